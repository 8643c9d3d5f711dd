// file_digest.h - what a file of the game holds, in brief: its size, its
// CRC-32 (as the archive's entries carry it) and its SHA-256 (as the
// install-info file records what the install wrote), read once.
#pragma once

#include "engine/install_folder.h"

#include <cstddef>
#include <cstdint>

#define FILE_DIGEST_HEX_SIZE 65 // 64 hex digits and the terminator

typedef struct FileDigest {
    uint64_t size;
    uint32_t crc;
    uint8_t sha256[32];
} FileDigest;

// Reads the plain file relative below the folder (never through a link) to
// its end: its size, its CRC-32 and, with sha256, its SHA-256 (else left
// zero). False when it cannot be opened or read.
bool DigestInstalledFile(InstallFolder *folder, const char *relative, bool sha256, FileDigest *out);

// The SHA-256 as 64 lowercase hex digits, terminated.
void FormatSha256(const uint8_t sha256[32], char out[FILE_DIGEST_HEX_SIZE]);
// Reads 64 hex digits (either case) of text (length bytes); false for
// anything else.
bool ParseSha256(const char *text, size_t length, uint8_t out[32]);
