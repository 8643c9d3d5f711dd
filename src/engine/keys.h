// keys.h - the two 32-byte ChaCha20 keys compiled into the program: the
// payload key (the embedded game) and the package key (data packages and
// single asset files). They are build settings: each comes from a key file
// of 64 hexadecimal characters named at configure time, embedded as is and
// decoded only when needed. A key is never shown, logged or written.
#pragma once

#include <cstdint>

// Copies the key into out; false when the build carries no usable key.
bool PayloadKey(uint8_t out[32]);
bool PackageKey(uint8_t out[32]);

// Decodes 64 hexadecimal characters, surrounding whitespace ignored, into
// 32 bytes. False for anything else.
bool DecodeKeyText(const char *text, uint8_t out[32]);
