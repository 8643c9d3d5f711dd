// patch_archive.cpp - the patch archive's bounds tests: its header, its
// entries and dropped records, and the delta table of a delta entry. The
// layout is in patch_archive.h.
#include "engine/patch_archive.h"

#include "engine/byte_order.h"

#include <cstring>

static bool AllZero(const uint8_t *p, uint32_t n) {
    for (uint32_t i = 0; i < n; i++)
        if (p[i] != 0) return false;
    return true;
}

// A NUL-padded text field holds at least one NUL.
static bool TakeText(const uint8_t *field, uint32_t size, char *out) {
    if (memchr(field, 0, size) == nullptr) return false;
    memcpy(out, field, size);
    return true;
}

bool ParsePatchHeader(const uint8_t header[PATCH_HEADER_SIZE], PatchHeader *out) {
    memset(out, 0, sizeof *out);
    if (memcmp(header, "VELMPCH1", 8) != 0) return false;
    if (!TakeText(header + 8, 32, out->baseVersionText) || !TakeText(header + 40, 24, out->baseStageText))
        return false;
    out->baseBuildNumber = Read32(header + 64);
    out->baseStageIndex = Read16(header + 68);
    if (!AllZero(header + 70, 2)) return false;
    out->baseEntryCount = Read32(header + 72);
    out->droppedCount = Read32(header + 76);
    memcpy(out->baseArchiveDigest, header + 80, 32);
    return ParseArchiveHeader(header + 112, &out->manifest, &out->archiveVersion);
}

uint32_t PatchEntryFixedSize(const uint8_t first[4]) {
    return first[3] == PATCH_UNCHANGED ? PATCH_UNCHANGED_FIXED_SIZE : PATCH_ENTRY_FIXED_SIZE;
}

bool ParsePatchEntryHeader(const uint8_t *fixed, PatchEntry *entry) {
    memset(entry, 0, sizeof *entry);
    entry->nameLength = Read16(fixed);
    entry->component = fixed[2];
    entry->kind = fixed[3];
    if (entry->kind == PATCH_UNCHANGED) {
        entry->crc32 = Read32(fixed + 4);
        entry->fileSize = Read64(fixed + 8);
        entry->shared = Read16(fixed + 16);
        return entry->nameLength != 0 && entry->nameLength <= ARCHIVE_MAX_NAME &&
               entry->shared < entry->nameLength;
    }
    entry->flags = fixed[4];
    entry->crc32 = Read32(fixed + 8);
    entry->fileSize = Read64(fixed + 12);
    entry->storedSize = Read64(fixed + 20);
    entry->baseSize = Read64(fixed + 28);
    memcpy(entry->sha256, fixed + 36, 32);
    memcpy(entry->baseSha256, fixed + 68, 32);
    if (entry->nameLength == 0 || entry->nameLength > ARCHIVE_MAX_NAME) return false;
    if (!AllZero(fixed + 5, 3)) return false;
    bool whole = entry->kind == PATCH_ADDED || entry->kind == PATCH_REPLACED;
    bool hasBase = entry->kind == PATCH_REPLACED || entry->kind == PATCH_DELTA;
    if (entry->kind > PATCH_DELTA) return false;
    if (whole ? entry->flags > ENTRY_FLAG_CHUNKED : entry->flags != 0) return false;
    if (!hasBase && (entry->baseSize != 0 || !AllZero(fixed + 68, 32))) return false;
    // Only an empty file comes whole in no bytes; a delta has its count.
    if (whole && entry->storedSize == 0 && entry->fileSize != 0) return false;
    if (entry->kind == PATCH_DELTA && entry->storedSize < 4) return false;
    return true;
}

uint32_t PatchEntryNameBytes(const PatchEntry *entry) { return (uint32_t)entry->nameLength - entry->shared; }

bool TakePatchEntryName(PatchEntry *entry, const char *previous, const uint8_t *stored) {
    if (entry->shared > 0 && (previous == nullptr || strlen(previous) < entry->shared)) return false;
    if (entry->shared > 0) memcpy(entry->name, previous, entry->shared);
    memcpy(entry->name + entry->shared, stored, PatchEntryNameBytes(entry));
    entry->name[entry->nameLength] = 0;
    return ArchiveNameIsSafe(entry->name, entry->nameLength);
}

bool ParsePatchDroppedHeader(const uint8_t fixed[PATCH_DROPPED_FIXED_SIZE], PatchDropped *dropped) {
    memset(dropped, 0, sizeof *dropped);
    dropped->nameLength = Read16(fixed);
    dropped->baseSize = Read64(fixed + 8);
    memcpy(dropped->baseSha256, fixed + 16, 32);
    return dropped->nameLength != 0 && dropped->nameLength <= ARCHIVE_MAX_NAME && AllZero(fixed + 2, 6);
}

bool TakePatchDroppedName(PatchDropped *dropped, const uint8_t *name) {
    if (!ArchiveNameIsSafe((const char *)name, dropped->nameLength)) return false;
    memcpy(dropped->name, name, dropped->nameLength);
    dropped->name[dropped->nameLength] = 0;
    return true;
}

bool ReadPatchEntry(const uint8_t *archive, uint64_t size, uint64_t offset, const char *previous,
                    PatchEntry *entry) {
    if (archive == nullptr || offset > size || size - offset < 4) return false;
    uint32_t fixed = PatchEntryFixedSize(archive + offset);
    if (size - offset < fixed || !ParsePatchEntryHeader(archive + offset, entry)) return false;
    uint64_t left = size - offset - fixed, nameBytes = PatchEntryNameBytes(entry);
    if (left < nameBytes || left - nameBytes < entry->storedSize) return false;
    if (!TakePatchEntryName(entry, previous, archive + offset + fixed)) return false;
    entry->data = archive + offset + fixed + nameBytes;
    entry->nextOffset = offset + fixed + nameBytes + entry->storedSize;
    return true;
}

bool ReadPatchDropped(const uint8_t *archive, uint64_t size, uint64_t offset, PatchDropped *dropped) {
    if (archive == nullptr || offset > size || size - offset < PATCH_DROPPED_FIXED_SIZE) return false;
    if (!ParsePatchDroppedHeader(archive + offset, dropped)) return false;
    if (size - offset - PATCH_DROPPED_FIXED_SIZE < dropped->nameLength) return false;
    if (!TakePatchDroppedName(dropped, archive + offset + PATCH_DROPPED_FIXED_SIZE)) return false;
    dropped->nextOffset = offset + PATCH_DROPPED_FIXED_SIZE + dropped->nameLength;
    return true;
}

bool PatchEntryAsArchiveEntry(const PatchEntry *entry, ArchiveEntry *out) {
    memset(out, 0, sizeof *out);
    if (entry->kind != PATCH_ADDED && entry->kind != PATCH_REPLACED) return false;
    out->nameLength = entry->nameLength;
    out->component = entry->component;
    out->flags = entry->flags;
    out->fileSize = entry->fileSize;
    out->storedSize = entry->storedSize;
    out->crc32 = entry->crc32;
    memcpy(out->name, entry->name, sizeof out->name);
    out->data = entry->data;
    out->nextOffset = entry->nextOffset;
    return true;
}

void PatchEntryAsRunEntry(const PatchEntry *entry, ArchiveEntry *out) {
    memset(out, 0, sizeof *out);
    out->nameLength = entry->nameLength;
    out->component = entry->component;
    out->flags = entry->kind == PATCH_ADDED || entry->kind == PATCH_REPLACED ? entry->flags : 0;
    out->fileSize = entry->fileSize;
    out->storedSize = entry->storedSize;
    out->crc32 = entry->crc32;
    memcpy(out->name, entry->name, sizeof out->name);
    out->data = entry->data;
    out->nextOffset = entry->nextOffset;
    out->patched = true;
    out->patchKind = entry->kind;
    out->baseSize = entry->baseSize;
    memcpy(out->sha256, entry->sha256, 32);
    memcpy(out->baseSha256, entry->baseSha256, 32);
}

bool ParseDeltaChunkHeader(const uint8_t fixed[PATCH_DELTA_CHUNK_FIXED_SIZE], uint64_t baseSize,
                           DeltaChunk *chunk) {
    memset(chunk, 0, sizeof *chunk);
    chunk->newLength = Read32(fixed);
    chunk->baseOffset = Read64(fixed + 4);
    chunk->baseLength = Read32(fixed + 12);
    chunk->frameLength = Read32(fixed + 16);
    if (chunk->newLength == 0 || chunk->newLength > PATCH_MAX_DELTA_CHUNK) return false;
    if (chunk->baseLength > PATCH_MAX_DELTA_WINDOW) return false;
    if (chunk->baseOffset > baseSize || baseSize - chunk->baseOffset < chunk->baseLength) return false;
    return chunk->frameLength != 0;
}

// Reads the chunk at the walk's place; false when it is not sound or runs
// past the table.
static bool ReadDeltaChunk(const DeltaWalk *walk, uint64_t baseSize, DeltaChunk *chunk) {
    if (walk->tableSize - walk->position < PATCH_DELTA_CHUNK_FIXED_SIZE) return false;
    if (!ParseDeltaChunkHeader(walk->table + walk->position, baseSize, chunk)) return false;
    uint64_t left = walk->tableSize - walk->position - PATCH_DELTA_CHUNK_FIXED_SIZE;
    if (left < chunk->frameLength) return false;
    chunk->frame = walk->table + walk->position + PATCH_DELTA_CHUNK_FIXED_SIZE;
    chunk->offset = walk->filled;
    return true;
}

bool StartDeltaWalk(const PatchEntry *entry, DeltaWalk *walk) {
    memset(walk, 0, sizeof *walk);
    if (entry->kind != PATCH_DELTA || entry->data == nullptr || entry->storedSize < 4) return false;
    walk->table = entry->data;
    walk->tableSize = entry->storedSize;
    walk->count = Read32(entry->data);
    // Each chunk takes at least 21 bytes of the table.
    if ((uint64_t)walk->count > (walk->tableSize - 4) / (PATCH_DELTA_CHUNK_FIXED_SIZE + 1)) return false;
    DeltaWalk check = *walk;
    check.position = 4;
    for (uint32_t i = 0; i < check.count; i++) {
        DeltaChunk chunk;
        if (!ReadDeltaChunk(&check, entry->baseSize, &chunk)) return false;
        check.position += PATCH_DELTA_CHUNK_FIXED_SIZE + chunk.frameLength;
        check.filled += chunk.newLength;
        if (check.filled > entry->fileSize) return false;
    }
    if (check.position != walk->tableSize || check.filled != entry->fileSize) return false;
    walk->position = 4;
    return true;
}

bool NextDeltaChunk(DeltaWalk *walk, DeltaChunk *chunk) {
    if (walk->next >= walk->count) return false;
    // StartDeltaWalk checked the table whole; the base size was checked there.
    if (!ReadDeltaChunk(walk, UINT64_MAX, chunk)) return false;
    walk->position += PATCH_DELTA_CHUNK_FIXED_SIZE + chunk->frameLength;
    walk->filled += chunk->newLength;
    walk->next++;
    return true;
}
