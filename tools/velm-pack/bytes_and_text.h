// bytes_and_text.h - little-endian fields and report text, shared by the
// packer's writers and its inspect reports.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

inline uint16_t Read16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
inline uint32_t Read32(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
inline uint64_t Read64(const uint8_t *p) { return (uint64_t)Read32(p) | ((uint64_t)Read32(p + 4) << 32); }

inline void Put16(uint8_t *p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
inline void Put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
inline void Put64(uint8_t *p, uint64_t v) {
    for (int i = 0; i < 8; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// Appends printf-style text to a report.
inline void Add(std::string *out, const char *format, ...) __attribute__((format(printf, 2, 3)));
inline void Add(std::string *out, const char *format, ...) {
    va_list args, copy;
    va_start(args, format);
    va_copy(copy, args);
    int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length > 0) {
        size_t at = out->size();
        out->resize(at + (size_t)length + 1);
        vsnprintf(&(*out)[at], (size_t)length + 1, format, args);
        out->resize(at + (size_t)length);
    }
    va_end(args);
}

// Header bytes shown as text: printable ASCII as is, anything else as ".".
inline std::string Printable(const uint8_t *p, size_t n) {
    std::string text;
    for (size_t i = 0; i < n; i++) text += p[i] >= 0x20 && p[i] < 0x7F ? (char)p[i] : '.';
    return text;
}

inline std::string Hex(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < n; i++) {
        text += digits[p[i] >> 4];
        text += digits[p[i] & 15];
    }
    return text;
}
