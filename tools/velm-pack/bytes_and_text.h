// bytes_and_text.h - little-endian fields and report text, shared by the
// packer's writers and its inspect reports.
#pragma once

#include "engine/byte_order.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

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
