// entry_reader_test.cpp - the install run's read-ahead: entries come out in
// archive order, decoded and checked, the filter applied, nothing after the
// first failure, and a stop part-way frees what was decoded ahead.
#include "archive_fixtures.h"
#include "engine/entry_reader.h"
#include "engine/payload.h"
#include "engine/primitives.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A chunk table of three: raw, then two DEFLATE streams, the middle one
// cut in half when broken.
Bytes ThreeChunks(const Bytes &file, bool broken) {
    size_t third = file.size() / 3;
    Bytes a(file.begin(), file.begin() + third), b(file.begin() + third, file.begin() + 2 * third),
        c(file.begin() + 2 * third, file.end());
    Bytes middle = Deflate(b);
    if (broken) middle.resize(middle.size() / 2);
    return ChunkTable(3, {{(uint32_t)a.size(), a, false},
                          {(uint32_t)b.size(), middle, true},
                          {(uint32_t)c.size(), Deflate(c), true}});
}

// 40 entries: every seventh chunked, else every third DEFLATE-compressed;
// every fifth a world-server file.
Bytes MakeArchive(int badCrcAt, int cutAt, int badChunkAt = -1) {
    ArchiveFields fields;
    fields.entryCount = 40;
    Bytes archive = ArchiveHeader(fields);
    for (int i = 0; i < 40; i++) {
        Bytes file = PatternBytes(1000 + 97 * (size_t)i, (uint32_t)i);
        uint32_t crc = Crc32(file.data(), file.size()) ^ (i == badCrcAt ? 1u : 0u);
        uint8_t flags = i % 7 == 0 ? ENTRY_FLAG_CHUNKED : i % 3 == 0 ? ENTRY_FLAG_DEFLATE : 0;
        Bytes stored = flags == ENTRY_FLAG_CHUNKED   ? ThreeChunks(file, i == badChunkAt)
                       : flags == ENTRY_FLAG_DEFLATE ? Deflate(file)
                                                     : file;
        AppendEntry(&archive, "assets/file_" + std::to_string(i), i % 5 == 4 ? 1 : 0, flags,
                    (uint32_t)file.size(), stored, crc);
        if (i == cutAt) break; // the archive ends inside the count it claims
    }
    return archive;
}

bool ClientOnly(const ArchiveEntry *entry, uint32_t, const void *) { return entry->component == 0; }

TEST(EntryReader, InArchiveOrderUpToTheFirstFailure) {
    struct Case {
        const char *what;
        int badCrcAt, cutAt, badChunkAt;
        bool clientOnly;
        int stopAfter;        // pieces taken before StopEntryReader; -1: all
        int expectedReady;    // entries that come out ready
        EntryState lastState; // of the entry after them (ENTRY_READY: none)
    } cases[] = {
        {"all of them", -1, -1, -1, false, -1, 40, ENTRY_READY},
        {"the filter passes over server files", -1, -1, -1, true, -1, 32, ENTRY_READY},
        {"a CRC mismatch ends it", 17, -1, -1, false, -1, 17, ENTRY_CRC_MISMATCH},
        {"a chunked file's CRC mismatch shows on its last piece", 21, -1, -1, false, -1, 21,
         ENTRY_CRC_MISMATCH},
        {"a chunk that does not inflate ends it", -1, -1, 14, false, -1, 14, ENTRY_UNDECODABLE},
        {"a filtered entry is never decoded", 19, -1, -1, true, -1, 32, ENTRY_READY},
        {"a filtered chunked entry is never decoded", -1, -1, 14, true, -1, 32, ENTRY_READY},
        {"an archive cut short", -1, 24, -1, false, -1, 25, ENTRY_CORRUPT},
        {"a stop part-way", -1, -1, -1, false, 5, 3, ENTRY_READY},
        {"a stop inside a chunked file", -1, -1, -1, false, 10, 7, ENTRY_READY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes archive = MakeArchive(c.badCrcAt, c.cutAt, c.badChunkAt);
        Payload payload;
        ASSERT_TRUE(OpenPlainArchive(&payload, archive.data(), archive.size()));
        EntryReader reader;
        StartEntryReader(&reader, &payload, 40, c.clientOnly ? ClientOnly : nullptr, nullptr);
        int ready = 0;
        int previous = -1;
        uint64_t filled = 0; // of the entry coming out in pieces
        int pieces = 0, taken = 0;
        EntryState last = ENTRY_READY;
        DecodedEntry decoded;
        while ((c.stopAfter < 0 || taken++ < c.stopAfter) && NextDecodedEntry(&reader, &decoded)) {
            // Entries in order; the pieces of one entry in order, back to back.
            if (decoded.firstPart) {
                EXPECT_GT((int)decoded.index, previous);
                filled = 0;
                pieces = 0;
            } else {
                EXPECT_EQ((int)decoded.index, previous);
            }
            previous = (int)decoded.index;
            if (decoded.state != ENTRY_READY) {
                last = decoded.state;
                EXPECT_EQ(decoded.data, nullptr);
                EXPECT_FALSE(NextDecodedEntry(&reader, &decoded)); // nothing after a failure
                break;
            }
            Bytes expected = PatternBytes(1000 + 97 * (size_t)decoded.index, decoded.index);
            EXPECT_EQ(decoded.entry.fileSize, expected.size());
            EXPECT_EQ(decoded.partOffset, filled);
            ASSERT_LE(decoded.partOffset + decoded.partSize, expected.size());
            EXPECT_EQ(memcmp(decoded.data, expected.data() + decoded.partOffset, decoded.partSize), 0)
                << decoded.index;
            filled += decoded.partSize;
            pieces++;
            EXPECT_EQ(decoded.entry.name, "assets/file_" + std::to_string(decoded.index));
            if (c.clientOnly) {
                EXPECT_NE(decoded.index % 5, 4u);
            }
            ReleaseDecodedEntry(&decoded);
            if (!decoded.lastPart) continue;
            EXPECT_EQ(filled, expected.size());
            EXPECT_EQ(pieces, decoded.index % 7 == 0 ? 3 : 1) << decoded.index;
            ready++;
        }
        StopEntryReader(&reader); // frees whatever was decoded ahead (checked by the leak sanitizer)
        StopEntryReader(&reader);
        ClosePayload(&payload);
        EXPECT_EQ(ready, c.expectedReady);
        EXPECT_EQ(last, c.lastState);
    }
}

TEST(EntryReader, LargePiecesComeOutWholeThroughReusedBuffers) {
    // Pieces of 1 MiB and more go through the spare buffers: each must come
    // out with its own bytes while the ones before it are given back.
    ArchiveFields fields;
    fields.entryCount = 9;
    Bytes archive = ArchiveHeader(fields);
    std::vector<Bytes> files;
    for (int i = 0; i < 9; i++) {
        Bytes file = PatternBytes((size_t)(1 + i % 3) * 1024 * 1024 + 1000 * (size_t)i, (uint32_t)(100 + i));
        bool chunked = i % 2 == 1;
        AppendEntry(&archive, "paks/part_" + std::to_string(i), 0,
                    chunked ? ENTRY_FLAG_CHUNKED : ENTRY_FLAG_DEFLATE, (uint32_t)file.size(),
                    chunked ? ThreeChunks(file, false) : Deflate(file), Crc32(file.data(), file.size()));
        files.push_back(file);
    }
    for (bool stopEarly : {false, true}) {
        SCOPED_TRACE(stopEarly ? "stopped after four entries" : "all of them");
        Payload payload;
        ASSERT_TRUE(OpenPlainArchive(&payload, archive.data(), archive.size()));
        EntryReader reader;
        StartEntryReader(&reader, &payload, 9, nullptr, nullptr);
        DecodedEntry decoded;
        int ready = 0;
        while ((!stopEarly || ready < 4) && NextDecodedEntry(&reader, &decoded)) {
            ASSERT_EQ(decoded.state, ENTRY_READY);
            const Bytes &file = files[decoded.index];
            ASSERT_LE(decoded.partOffset + decoded.partSize, file.size());
            EXPECT_EQ(memcmp(decoded.data, file.data() + decoded.partOffset, decoded.partSize), 0)
                << decoded.index << " at " << decoded.partOffset;
            ReleaseDecodedEntry(&decoded);
            if (decoded.lastPart) ready++;
        }
        StopEntryReader(&reader); // frees the spares and what was decoded ahead
        ClosePayload(&payload);
        EXPECT_EQ(ready, stopEarly ? 4 : 9);
    }
}

TEST(EntryReader, Version2IsCheckedBlockByBlockAsItIsRead) {
    // 64 KiB blocks: a stored file of 5 MiB comes out in two pieces, and a
    // damaged block ends the run at the entry that reads it, after the ones
    // before it came out whole.
    ArchiveFields fields;
    fields.entryCount = 4;
    Bytes archive = ArchiveHeader2(fields);
    std::vector<Bytes> files = {PatternBytes(5 * 1024 * 1024 + 3, 1), PatternBytes(70000, 2),
                                PatternBytes(300000, 3), PatternBytes(10, 4)};
    const uint8_t flags[4] = {0, ENTRY_FLAG_DEFLATE, ENTRY_FLAG_CHUNKED, 0};
    uint64_t dataAt[4];
    for (int i = 0; i < 4; i++) {
        const Bytes &file = files[i];
        Bytes stored = flags[i] == ENTRY_FLAG_CHUNKED   ? ThreeChunks(file, false)
                       : flags[i] == ENTRY_FLAG_DEFLATE ? Deflate(file)
                                                        : file;
        std::string name = "paks/v2_" + std::to_string(i);
        dataAt[i] = archive.size() + ARCHIVE2_ENTRY_HEADER_SIZE + name.size();
        AppendEntry2(&archive, name, 0, flags[i], file.size(), stored, Crc32(file.data(), file.size()));
    }
    const uint32_t block = 64 * 1024;
    const Bytes good = Envelope2(archive, TestKey, block);
    const size_t archiveAt = ENVELOPE2_FIXED_SIZE + 32 * ((archive.size() + block - 1) / block);
    struct Case {
        const char *what;
        size_t flipAt; // in the envelope; 0: none
        bool opens;
        int ready;
        EntryState last;
    } cases[] = {
        {"whole", 0, true, 4, ENTRY_READY},
        {"a block of the chunked file", archiveAt + dataAt[2] + 100000, true, 2, ENTRY_UNREADABLE},
        {"the last block (also the chunked file's end)", good.size() - 1, true, 2, ENTRY_UNREADABLE},
        {"the block table", ENVELOPE2_FIXED_SIZE + 40, false, 0, ENTRY_READY},
        {"the archive header", archiveAt + 20, false, 0, ENTRY_READY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes envelope = good;
        if (c.flipAt != 0) envelope[c.flipAt] ^= 0x40;
        Payload payload;
        bool opened = OpenPayloadMemory(&payload, envelope.data(), envelope.size(), TestKey) &&
                      VerifyPayload(&payload, nullptr, nullptr);
        EXPECT_EQ(opened, c.opens);
        if (!opened) {
            ClosePayload(&payload);
            continue;
        }
        EXPECT_EQ(payload.manifest.entryCount, 4u);
        EntryReader reader;
        StartEntryReader(&reader, &payload, 4, nullptr, nullptr);
        DecodedEntry decoded;
        int ready = 0, pieces = 0;
        EntryState last = ENTRY_READY;
        while (NextDecodedEntry(&reader, &decoded)) {
            if (decoded.state != ENTRY_READY) {
                last = decoded.state;
                break;
            }
            const Bytes &file = files[decoded.index];
            ASSERT_LE(decoded.partOffset + decoded.partSize, file.size());
            EXPECT_EQ(memcmp(decoded.data, file.data() + decoded.partOffset, decoded.partSize), 0);
            ReleaseDecodedEntry(&decoded);
            if (decoded.index == 0) pieces++;
            if (decoded.lastPart) ready++;
        }
        StopEntryReader(&reader);
        ClosePayload(&payload);
        EXPECT_EQ(ready, c.ready);
        EXPECT_EQ(last, c.last);
        if (c.ready > 0) {
            EXPECT_EQ(pieces, 2) << "the 5 MiB stored file in pieces of at most 4 MiB";
        }
    }
}

} // namespace
