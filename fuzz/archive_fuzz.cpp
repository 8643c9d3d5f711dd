// archive_fuzz.cpp - arbitrary bytes through the payload reader: as a
// volume head, as an envelope of version 1 or 2 (opened with a fixed test
// key) and as a deciphered archive of either version whose
// entries are walked in memory and streamed through the entry reader,
// bounds-tested, decoded and checked, as the install worker does.
#include "engine/archive.h"
#include "engine/entry_reader.h"
#include "engine/payload.h"
#include "engine/primitives.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

static const uint8_t FuzzKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                    17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

static void WalkArchive(const uint8_t *archive, uint64_t size) {
    if (size < ARCHIVE_HEADER_SIZE) return;
    uint32_t count = (uint32_t)archive[20] | ((uint32_t)archive[21] << 8) | ((uint32_t)archive[22] << 16) |
                     ((uint32_t)archive[23] << 24);
    uint64_t offset = ARCHIVE_HEADER_SIZE;
    for (uint32_t i = 0; i < count && i < 4096; i++) {
        ArchiveEntry entry;
        if (!ReadArchiveEntry(archive, size, offset, &entry)) return;
        if (entry.nextOffset <= offset || entry.nextOffset > size)
            abort(); // the walk always moves on, inside
        offset = entry.nextOffset;
        uint8_t *data = nullptr;
        bool owned = false;
        if (!DecodeEntryData(&entry, &data, &owned)) continue;
        volatile uint32_t crc = Crc32(data, entry.fileSize); // reads every decoded byte
        (void)crc;
        if (owned) free(data);
    }
}

// The install's road: the entry reader over the payload, every piece taken.
static void StreamArchive(const Payload *payload) {
    EntryReader reader;
    StartEntryReader(&reader, payload,
                     payload->manifest.entryCount < 4096 ? payload->manifest.entryCount : 4096, nullptr,
                     nullptr);
    DecodedEntry piece;
    while (NextDecodedEntry(&reader, &piece)) {
        if (piece.state == ENTRY_READY) {
            volatile uint32_t crc = Crc32(piece.data, piece.partSize); // reads every decoded byte
            (void)crc;
        }
        ReleaseDecodedEntry(&piece);
    }
    StopEntryReader(&reader);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size >= 8 && memcmp(data, "VELMVOL1", 8) == 0) {
        // A volume head: its fields, then its envelope header over no volumes.
        VolumeHead head;
        if (ReadVolumeHead(data, size, &head)) {
            volatile uint64_t last = VolumeLength(&head, head.count);
            (void)last;
        }
        return 0;
    }
    if (size >= 8 && memcmp(data, "VELMEPK1", 8) == 0) {
        if (OpenPayloadBytes(data, size, FuzzKey)) {
            StreamArchive(&EmbeddedPayload);
            ReleasePayload();
        }
        return 0;
    }
    WalkArchive(data, size);
    Payload plain;
    if (OpenPlainArchive(&plain, data, size)) {
        StreamArchive(&plain);
        ClosePayload(&plain);
    }
    return 0;
}
