// archive.cpp - the entry walk's bounds tests, the three ways a file is
// stored, and the one DEFLATE call.
#include "engine/archive.h"

#include "engine/byte_order.h"

#include <libdeflate.h>

#include <cstdlib>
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

uint32_t EntryHeaderSize(uint32_t archiveVersion) {
    return archiveVersion == 2 ? ARCHIVE2_ENTRY_HEADER_SIZE : ARCHIVE_ENTRY_HEADER_SIZE;
}

bool ParseEntryHeader(const uint8_t *p, uint32_t archiveVersion, ArchiveEntry *entry) {
    memset(entry, 0, sizeof *entry);
    uint16_t nameLength = Read16(p);
    if (nameLength == 0 || nameLength > ARCHIVE_MAX_NAME) return false;
    entry->nameLength = nameLength;
    entry->component = p[2];
    entry->flags = p[3];
    if (archiveVersion == 2) {
        entry->crc32 = Read32(p + 4);
        entry->fileSize = Read64(p + 8);
        entry->storedSize = Read64(p + 16);
    } else {
        entry->fileSize = Read32(p + 4);
        entry->storedSize = Read32(p + 8);
        entry->crc32 = Read32(p + 12);
    }
    return true;
}

bool TakeEntryName(ArchiveEntry *entry, const uint8_t *name) {
    if (!ArchiveNameIsSafe((const char *)name, entry->nameLength)) return false;
    memcpy(entry->name, name, entry->nameLength);
    entry->name[entry->nameLength] = 0;
    return true;
}

bool ReadArchiveEntry(const uint8_t *archive, uint64_t size, uint64_t offset, ArchiveEntry *entry) {
    if (entry == nullptr) return false;
    memset(entry, 0, sizeof *entry);
    if (archive == nullptr) return false;
    uint32_t version = size >= 8 && memcmp(archive, "VELMPAK2", 8) == 0 ? 2 : 1;
    uint32_t headerSize = EntryHeaderSize(version);
    if (offset > size || size - offset < headerSize) return false;
    const uint8_t *p = archive + offset;
    ArchiveEntry read;
    if (!ParseEntryHeader(p, version, &read)) return false;
    uint64_t left = size - offset - headerSize;
    if (read.nameLength > left || read.storedSize > left - read.nameLength) return false;
    if (!TakeEntryName(&read, p + headerSize)) return false;
    read.data = p + headerSize + read.nameLength;
    read.nextOffset = offset + headerSize + read.nameLength + read.storedSize;
    *entry = read;
    return true;
}

bool DeflateCanGive(uint64_t streamSize, uint64_t outSize) {
    return outSize <= DEFLATE_MAX_OUTPUT && (outSize + 1031) / 1032 <= streamSize;
}

bool InflateStreamInto(const uint8_t *stream, uint32_t streamSize, uint8_t *out, uint32_t outSize) {
    if (outSize != 0 && out == nullptr) return false;
    if (outSize > DEFLATE_MAX_OUTPUT) return false;
    if (streamSize == 0) return outSize == 0; // the packer writes no stream for an empty file
    if (stream == nullptr || !DeflateCanGive(streamSize, outSize)) return false;
    // A decompressor is only tables and holds nothing between calls; one per
    // call keeps this safe on any thread.
    libdeflate_decompressor *decompressor = libdeflate_alloc_decompressor();
    if (decompressor == nullptr) return false;
    uint8_t none = 0;
    // Without an actual-size pointer libdeflate fails a stream that gives
    // fewer bytes than outSize (SHORT_OUTPUT) as well as one that would give
    // more (INSUFFICIENT_SPACE).
    libdeflate_result result = libdeflate_deflate_decompress(decompressor, stream, streamSize,
                                                             outSize != 0 ? out : &none, outSize, nullptr);
    libdeflate_free_decompressor(decompressor);
    return result == LIBDEFLATE_SUCCESS;
}

// Walks a chunk table without decoding: every chunk inside the stored data,
// no raw length 0, no packed chunk claiming more than it can give, the raw
// lengths adding up to fileSize. Only then is anything allocated, so a table
// cannot make the reader allocate what it does not hold.
static bool ChunkTableFits(const uint8_t *stored, uint64_t storedSize, uint64_t fileSize) {
    uint32_t count = Read32(stored);
    uint64_t p = 4, filled = 0;
    for (uint32_t chunk = 0; chunk < count; chunk++) {
        if (p + 8 > storedSize) return false;
        uint32_t rawLength = Read32(stored + p), packedLength = Read32(stored + p + 4);
        if (rawLength == 0) return false;
        if (packedLength != 0 && !DeflateCanGive(packedLength, rawLength)) return false;
        uint64_t length = packedLength != 0 ? packedLength : rawLength;
        if (p + 8 + length > storedSize || filled + rawLength > fileSize) return false;
        filled += rawLength;
        p += 8 + length;
    }
    return filled == fileSize;
}

bool StartChunkWalk(const ArchiveEntry *entry, ChunkWalk *walk) {
    memset(walk, 0, sizeof *walk);
    if (entry == nullptr || entry->data == nullptr || entry->storedSize < 4 || entry->fileSize == 0)
        return false;
    if (!ChunkTableFits(entry->data, entry->storedSize, entry->fileSize)) return false;
    walk->stored = entry->data;
    walk->count = Read32(entry->data);
    walk->position = 4;
    return true;
}

bool NextChunk(ChunkWalk *walk, ArchiveChunk *chunk) {
    if (walk->next >= walk->count) return false;
    const uint8_t *p = walk->stored + walk->position;
    chunk->offset = walk->filled;
    chunk->rawLength = Read32(p);
    chunk->packedLength = Read32(p + 4);
    chunk->bytes = p + 8;
    walk->next++;
    walk->filled += chunk->rawLength;
    walk->position += 8 + (uint64_t)(chunk->packedLength != 0 ? chunk->packedLength : chunk->rawLength);
    return true;
}

static uint8_t *DecodeChunkTable(const ArchiveEntry *entry) {
    ChunkWalk walk;
    if (!StartChunkWalk(entry, &walk)) return nullptr;
    uint8_t *out = (uint8_t *)malloc(entry->fileSize);
    if (out == nullptr) return nullptr;
    // Each chunk goes straight to its place in the file.
    ArchiveChunk chunk;
    while (NextChunk(&walk, &chunk)) {
        if (chunk.packedLength != 0) {
            if (!InflateStreamInto(chunk.bytes, chunk.packedLength, out + chunk.offset, chunk.rawLength)) {
                free(out);
                return nullptr;
            }
        } else {
            memcpy(out + chunk.offset, chunk.bytes, chunk.rawLength);
        }
    }
    return out;
}

bool DecodeEntryData(const ArchiveEntry *entry, uint8_t **out, bool *owned) {
    if (entry == nullptr || out == nullptr || owned == nullptr) return false;
    *out = nullptr;
    *owned = false;
    if (entry->flags & ENTRY_FLAG_CHUNKED) {
        uint8_t *decoded = DecodeChunkTable(entry);
        if (decoded == nullptr) return false;
        *out = decoded;
        *owned = true;
        return true;
    }
    if (entry->flags & ENTRY_FLAG_DEFLATE) {
        if (entry->storedSize > UINT32_MAX) return false;
        if (entry->fileSize != 0 && !DeflateCanGive(entry->storedSize, entry->fileSize)) return false;
        uint8_t *decoded = (uint8_t *)malloc(entry->fileSize > 0 ? entry->fileSize : 1);
        if (decoded == nullptr) return false;
        if (!InflateStreamInto(entry->data, (uint32_t)entry->storedSize, decoded,
                               (uint32_t)entry->fileSize)) {
            free(decoded);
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
