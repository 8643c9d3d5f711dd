// archive.cpp - the entry walk's bounds tests, the three ways a file is
// stored, and the one guarded DEFLATE call.
#include "engine/archive.h"

#include "engine/byte_order.h"
#include "engine/deflate_check.h"

#include <raylib.h>

#include <cstring>

bool ArchiveNameIsSafe(const char *name, uint32_t length) {
    if (name == nullptr || length == 0) return false;
    // No root, drive or UNC prefix: the first byte may not be a separator,
    // and no colon may appear anywhere ("C:x", "file:stream").
    if (name[0] == '/' || name[0] == '\\') return false;
    uint32_t componentStart = 0;
    for (uint32_t i = 0; i <= length; i++) {
        bool end = i == length;
        unsigned char c = end ? '/' : (unsigned char)name[i];
        if (!end && (c < 0x20 || c == 0x7F || c == ':')) return false;
        if (c != '/' && c != '\\') continue;
        uint32_t n = i - componentStart;
        const char *component = name + componentStart;
        if (n == 0) return false; // "a//b", a trailing separator
        if (n == 1 && component[0] == '.') return false;
        if (n == 2 && component[0] == '.' && component[1] == '.') return false;
        componentStart = i + 1;
    }
    return true;
}

bool ReadArchiveEntry(const uint8_t *archive, uint64_t size, uint64_t offset, ArchiveEntry *entry) {
    if (entry == nullptr) return false;
    memset(entry, 0, sizeof *entry);
    if (archive == nullptr) return false;
    if (offset > size || size - offset < ARCHIVE_ENTRY_HEADER_SIZE) return false;
    const uint8_t *p = archive + offset;
    uint16_t nameLength = Read16(p);
    if (nameLength == 0 || nameLength > ARCHIVE_MAX_NAME) return false;
    uint32_t storedSize = Read32(p + 8);
    uint64_t end = offset + ARCHIVE_ENTRY_HEADER_SIZE + nameLength + (uint64_t)storedSize;
    if (end > size) return false;
    if (!ArchiveNameIsSafe((const char *)p + ARCHIVE_ENTRY_HEADER_SIZE, nameLength)) return false;
    entry->nameLength = nameLength;
    entry->component = p[2];
    entry->flags = p[3];
    entry->fileSize = Read32(p + 4);
    entry->storedSize = storedSize;
    entry->crc32 = Read32(p + 12);
    memcpy(entry->name, p + ARCHIVE_ENTRY_HEADER_SIZE, nameLength);
    entry->name[nameLength] = 0;
    entry->data = p + ARCHIVE_ENTRY_HEADER_SIZE + nameLength;
    entry->nextOffset = end;
    return true;
}

// raylib's decoder for a stream the checker already accepted with the given
// output size; none unless it gives exactly that many bytes.
static uint8_t *DecodeCheckedStream(const uint8_t *stream, uint32_t streamSize, uint64_t expected) {
    if (expected == 0) return (uint8_t *)MemAlloc(1); // an empty file: nothing to decode
    int size = 0;
    unsigned char *decoded = DecompressData(stream, (int)streamSize, &size);
    if (decoded == nullptr) return nullptr;
    if (size < 0 || (uint64_t)size != expected) {
        MemFree(decoded);
        return nullptr;
    }
    return decoded;
}

uint8_t *InflateStream(const uint8_t *stream, uint32_t streamSize, int *decodedSize) {
    if (decodedSize != nullptr) *decodedSize = 0;
    if (stream == nullptr || streamSize > 0x7FFFFFFFu) return nullptr;
    if (streamSize == 0) return (uint8_t *)MemAlloc(1); // raylib's encoder writes nothing for an empty file
    // raylib's decoder trusts its input; only a stream that decodes cleanly
    // within its 64 MiB output limit is handed to it.
    uint64_t expected = 0;
    if (!DeflateStreamCheck(stream, streamSize, DEFLATE_MAX_OUTPUT, &expected)) return nullptr;
    uint8_t *decoded = DecodeCheckedStream(stream, streamSize, expected);
    if (decoded != nullptr && decodedSize != nullptr) *decodedSize = (int)expected;
    return decoded;
}

// Walks a chunk table without decoding: every chunk inside the stored data,
// every compressed chunk a well-formed stream of exactly its raw length, the
// raw lengths adding up to fileSize. Only then is fileSize allocated, so a
// table cannot make the reader allocate what it does not hold.
static bool ChunkTableFits(const uint8_t *stored, uint32_t storedSize, uint32_t fileSize) {
    uint32_t count = Read32(stored);
    uint64_t p = 4, filled = 0;
    for (uint32_t chunk = 0; chunk < count; chunk++) {
        if (p + 8 > storedSize) return false;
        uint32_t rawLength = Read32(stored + p), packedLength = Read32(stored + p + 4);
        if (rawLength == 0) return false;
        uint64_t length = packedLength != 0 ? packedLength : rawLength;
        if (p + 8 + length > storedSize || filled + rawLength > fileSize) return false;
        if (packedLength != 0) {
            uint64_t decoded = 0;
            if (!DeflateStreamCheck(stored + p + 8, packedLength, DEFLATE_MAX_OUTPUT, &decoded) ||
                decoded != rawLength)
                return false;
        }
        filled += rawLength;
        p += 8 + length;
    }
    return filled == fileSize;
}

static uint8_t *DecodeChunkTable(const uint8_t *stored, uint32_t storedSize, uint32_t fileSize) {
    if (stored == nullptr || storedSize < 4 || fileSize == 0) return nullptr;
    if (!ChunkTableFits(stored, storedSize, fileSize)) return nullptr;
    uint8_t *out = (uint8_t *)MemAlloc(fileSize); // MemAlloc gives zeroed memory
    if (out == nullptr) return nullptr;
    // The table fits: every chunk lies inside it and every stream was checked
    // to give exactly its raw length.
    uint32_t count = Read32(stored);
    uint64_t p = 4, filled = 0;
    for (uint32_t chunk = 0; chunk < count; chunk++) {
        uint32_t rawLength = Read32(stored + p), packedLength = Read32(stored + p + 4);
        if (packedLength != 0) {
            uint8_t *decoded = DecodeCheckedStream(stored + p + 8, packedLength, rawLength);
            if (decoded == nullptr) {
                MemFree(out);
                return nullptr;
            }
            memcpy(out + filled, decoded, rawLength);
            MemFree(decoded);
        } else {
            memcpy(out + filled, stored + p + 8, rawLength);
        }
        filled += rawLength;
        p += 8 + (packedLength != 0 ? packedLength : rawLength);
    }
    return out;
}

bool DecodeEntryData(const ArchiveEntry *entry, uint8_t **out, bool *owned) {
    if (entry == nullptr || out == nullptr || owned == nullptr) return false;
    *out = nullptr;
    *owned = false;
    if (entry->flags & ENTRY_FLAG_CHUNKED) {
        uint8_t *decoded = DecodeChunkTable(entry->data, entry->storedSize, entry->fileSize);
        if (decoded == nullptr) return false;
        *out = decoded;
        *owned = true;
        return true;
    }
    if (entry->flags & ENTRY_FLAG_DEFLATE) {
        int size = 0;
        uint8_t *decoded = InflateStream(entry->data, entry->storedSize, &size);
        if (decoded == nullptr) return false;
        if ((uint32_t)size != entry->fileSize) {
            MemFree(decoded);
            return false;
        }
        *out = decoded;
        *owned = true;
        return true;
    }
    // Stored as is: the file is read in place, and never past its data.
    if (entry->fileSize > entry->storedSize) return false;
    *out = (uint8_t *)entry->data;
    return true;
}
