// file_digest.cpp - see file_digest.h.
#include "engine/file_digest.h"

#include "engine/primitives.h"
#include "platform/platform.h"

#include <cstdlib>
#include <cstring>

// One buffer of this size serves the whole file, so memory use does not grow with the file's
// length.
#define DIGEST_READ_SIZE (1u << 20)

bool DigestInstalledFile(InstallFolder *folder, const char *relative, bool sha256, FileDigest *out) {
    memset(out, 0, sizeof *out);
    PlatformFile file = OpenInstalledFileForReading(folder, relative);
    if (file == nullptr) return false;
    uint64_t size = 0;
    uint8_t *buffer = (uint8_t *)malloc(DIGEST_READ_SIZE);
    bool ok = buffer != nullptr && PlatformGetFileSize(file, &size);
    Sha256Context sha;
    Sha256Init(&sha);
    uint32_t crc = 0;
    // An empty file skips the loop and still succeeds, with CRC 0 and the SHA-256 of no bytes.
    for (uint64_t at = 0; ok && at < size;) {
        // Compared in 64 bits before narrowing, so sizes past 4 GiB work; 2.5 MiB is read as 1
        // MiB, 1 MiB, then 512 KiB.
        uint32_t piece = size - at < DIGEST_READ_SIZE ? (uint32_t)(size - at) : DIGEST_READ_SIZE;
        ok = PlatformReadFileAt(file, at, buffer, piece);
        if (!ok) break;
        crc = Crc32Continue(crc, buffer, piece);
        if (sha256) Sha256Update(&sha, buffer, piece);
        at += piece;
    }
    free(buffer);
    PlatformCloseFile(file);
    // Results are stored only past this point, so a failure leaves out all zero.
    if (!ok) return false;
    out->size = size;
    out->crc = crc;
    if (sha256) Sha256Final(&sha, out->sha256);
    return true;
}

void FormatSha256(const uint8_t sha256[32], char out[FILE_DIGEST_HEX_SIZE]) {
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 32; i++) {
        // High nibble first: byte 0xA7 becomes "a7".
        out[i * 2] = digits[sha256[i] >> 4];
        out[i * 2 + 1] = digits[sha256[i] & 15];
    }
    out[64] = 0;
}

static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ParseSha256(const char *text, size_t length, uint8_t out[32]) {
    // Checked before any indexing, so text needs no terminator.
    if (length != 64) return false;
    for (int i = 0; i < 32; i++) {
        int high = HexDigit(text[i * 2]), low = HexDigit(text[i * 2 + 1]);
        // On a bad digit, out keeps the bytes parsed before it.
        if (high < 0 || low < 0) return false;
        out[i] = (uint8_t)(high * 16 + low);
    }
    return true;
}
