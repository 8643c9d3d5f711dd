// patch_fuzz.cpp - arbitrary bytes through the patch archive's reader, as
// a deciphered patch archive in memory: the header, every entry and dropped
// record bounds-tested, each delta table walked to its last frame and each
// whole entry decoded and checked as an archive entry, as the setup
// program will apply them.
#include "engine/archive.h"
#include "engine/patch_archive.h"
#include "engine/primitives.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    PatchHeader header;
    if (size < PATCH_HEADER_SIZE || !ParsePatchHeader(data, &header)) return 0;
    uint64_t offset = PATCH_HEADER_SIZE;
    char previous[ARCHIVE_MAX_NAME + 1] = "";
    for (uint32_t i = 0; i < header.manifest.entryCount && i < 4096; i++) {
        PatchEntry entry;
        if (!ReadPatchEntry(data, size, offset, previous, &entry)) return 0;
        if (strlen(entry.name) != entry.nameLength) abort(); // the name as long as it says
        memcpy(previous, entry.name, sizeof previous);
        if (entry.nextOffset <= offset || entry.nextOffset > size) abort(); // the walk moves on, inside
        offset = entry.nextOffset;
        DeltaWalk walk;
        ArchiveEntry whole;
        if (entry.kind == PATCH_DELTA && StartDeltaWalk(&entry, &walk)) {
            DeltaChunk chunk;
            uint64_t filled = 0;
            while (NextDeltaChunk(&walk, &chunk)) {
                if (chunk.frame < data || chunk.frame + chunk.frameLength > data + size) abort();
                if (chunk.baseOffset + chunk.baseLength > entry.baseSize) abort();
                filled += chunk.newLength;
            }
            if (filled != entry.fileSize) abort();
        } else if (PatchEntryAsArchiveEntry(&entry, &whole)) {
            uint8_t *decoded = nullptr;
            bool owned = false;
            if (DecodeEntryData(&whole, &decoded, &owned)) {
                volatile uint32_t crc = Crc32(decoded, whole.fileSize); // reads every decoded byte
                (void)crc;
                if (owned) free(decoded);
            }
        }
    }
    for (uint32_t i = 0; i < header.droppedCount && i < 4096; i++) {
        PatchDropped dropped;
        if (!ReadPatchDropped(data, size, offset, &dropped)) return 0;
        if (dropped.nextOffset <= offset || dropped.nextOffset > size) abort();
        offset = dropped.nextOffset;
    }
    return 0;
}
