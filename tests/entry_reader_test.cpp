// entry_reader_test.cpp - the install run's read-ahead: entries come out in
// archive order, decoded and checked, the filter applied, nothing after the
// first failure, and a stop part-way frees what was decoded ahead.
#include "archive_fixtures.h"
#include "engine/entry_reader.h"
#include "engine/payload.h"
#include "engine/primitives.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A chunk table of three: raw, then two DEFLATE streams, the middle one
// cut in half when broken.
Bytes ThreeChunks(const Bytes &file, bool broken) {
    // Integer division leaves the remainder to the last chunk: 1097 bytes split into 365, 365 and
    // 367.
    size_t third = file.size() / 3;
    Bytes a(file.begin(), file.begin() + third), b(file.begin() + third, file.begin() + 2 * third),
        c(file.begin() + 2 * third, file.end());
    Bytes middle = Deflate(b);
    // The table below still declares b.size() decoded bytes for the halved stream, so the chunk
    // cannot inflate to the size it promises, while the raw chunk before it stays good.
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
        // Length and pattern both follow from i, so a test can rebuild the expected bytes from an
        // entry's index alone: entry 3 is 1291 bytes with seed 3.
        Bytes file = PatternBytes(1000 + 97 * (size_t)i, (uint32_t)i);
        // The CRC covers the plain file, not its stored form. Flipping one bit of it leaves the
        // data decodable, so the entry fails by its checksum and nothing else.
        uint32_t crc = Crc32(file.data(), file.size()) ^ (i == badCrcAt ? 1u : 0u);
        // The chunked test comes first: 0 and 21 are chunked although 3 divides them too.
        // badChunkAt therefore has an effect only on a multiple of 7.
        uint8_t flags = i % 7 == 0 ? ENTRY_FLAG_CHUNKED : i % 3 == 0 ? ENTRY_FLAG_DEFLATE : 0;
        Bytes stored = flags == ENTRY_FLAG_CHUNKED   ? ThreeChunks(file, i == badChunkAt)
                       : flags == ENTRY_FLAG_DEFLATE ? Deflate(file)
                                                     : file;
        AppendEntry(&archive, "assets/file_" + std::to_string(i), i % 5 == 4 ? 1 : 0, flags,
                    (uint32_t)file.size(), stored, crc);
        // With cutAt 24 the entries 0 to 24 are complete, 25 in all, while the header still says
        // 40.
        if (i == cutAt) break; // the archive ends inside the count it claims
    }
    return archive;
}

bool ClientOnly(const ArchiveEntry *entry, uint32_t, const void *) { return entry->component == 0; }

// Each case builds an archive with at most one defect, drains the reader piece by piece and
// compares every good piece with the regenerated file. What is left to compare at the end is how
// many entries came out whole and the state that ended the run.
TEST(EntryReader, InArchiveOrderUpToTheFirstFailure) {
    struct Case {
        const char *what;
        // Entry indexes, each -1 when the archive has no such defect.
        int badCrcAt, cutAt, badChunkAt;
        bool clientOnly;
        int stopAfter;        // pieces taken before StopEntryReader; -1: all
        // Counts entries whose last piece came out, not pieces. The filter drops 4, 9, ... 39,
        // leaving 32 of 40. Stopping after 5 pieces gives 3: entry 0 takes three pieces, 1 and 2
        // one each. Stopping after 10 gives 7: nine pieces finish entries 0 to 6 and the tenth is
        // the first of chunked entry 7.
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
        // The count stays 40 even for the archive cut short, so the reader has to run into the
        // missing entry itself.
        StartEntryReader(&reader, &payload, 40, c.clientOnly ? ClientOnly : nullptr, nullptr);
        int ready = 0;
        int previous = -1;
        uint64_t filled = 0; // of the entry coming out in pieces
        int pieces = 0, taken = 0;
        EntryState last = ENTRY_READY;
        DecodedEntry decoded;
        // The limit is tested before the call, so no piece beyond stopAfter is fetched and left
        // unreleased here.
        while ((c.stopAfter < 0 || taken++ < c.stopAfter) && NextDecodedEntry(&reader, &decoded)) {
            // Entries in order; the pieces of one entry in order, back to back.
            if (decoded.firstPart) {
                // Greater rather than one more, because the filter leaves gaps: 5 follows 3 when 4
                // is a server file.
                EXPECT_GT((int)decoded.index, previous);
                filled = 0;
                pieces = 0;
            } else {
                EXPECT_EQ((int)decoded.index, previous);
            }
            previous = (int)decoded.index;
            if (decoded.state != ENTRY_READY) {
                // Saved before the next call, which is handed the same struct. A failed piece
                // carries no data, so it is not released.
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
            // lastPart is read after the release, so releasing a piece must leave its other fields
            // readable.
            if (!decoded.lastPart) continue;
            EXPECT_EQ(filled, expected.size());
            EXPECT_EQ(pieces, decoded.index % 7 == 0 ? 3 : 1) << decoded.index;
            ready++;
        }
        StopEntryReader(&reader); // frees whatever was decoded ahead (checked by the leak sanitizer)
        // A second stop must be harmless.
        StopEntryReader(&reader);
        ClosePayload(&payload);
        EXPECT_EQ(ready, c.expectedReady);
        EXPECT_EQ(last, c.lastState);
    }
}

// Runs the same archive twice, once to the end and once abandoned with five entries still to come,
// so buffers are given back both by the caller and by the stop.
TEST(EntryReader, LargePiecesComeOutWholeThroughReusedBuffers) {
    // Pieces of 1 MiB and more go through the spare buffers: each must come
    // out with its own bytes while the ones before it are given back.
    ArchiveFields fields;
    fields.entryCount = 9;
    Bytes archive = ArchiveHeader(fields);
    std::vector<Bytes> files;
    for (int i = 0; i < 9; i++) {
        // Sizes cycle through about 1, 2 and 3 MiB, so a reused buffer meets pieces larger and
        // smaller than its last one. The seed differs per entry, so leftover bytes from another
        // file show up in the comparison.
        Bytes file = PatternBytes((size_t)(1 + i % 3) * 1024 * 1024 + 1000 * (size_t)i, (uint32_t)(100 + i));
        // Of the chunked entries only 5 has chunks above 1 MiB (3150728 / 3 = 1050242 bytes);
        // those of 1, 3 and 7 stay below it, mixing small pieces with large ones.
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

// One good envelope is built, then each case copies it, flips one bit and reads it back. Damage to
// the block table or archive header must stop the payload from opening; damage further in must let
// it open and surface only when an entry needs that block.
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
        // Where the entry's stored bytes will start within the archive. It must be computed before
        // AppendEntry2 makes the archive longer.
        dataAt[i] = archive.size() + ARCHIVE2_ENTRY_HEADER_SIZE + name.size();
        AppendEntry2(&archive, name, 0, flags[i], file.size(), stored, Crc32(file.data(), file.size()));
    }
    const uint32_t block = 64 * 1024;
    const Bytes good = Envelope2(archive, TestKey, block);
    // The archive follows the fixed part and a table of 32 bytes per block, the block count
    // rounded up: 200000 bytes would need 4 blocks, so 128 bytes of table.
    const size_t archiveAt = ENVELOPE2_FIXED_SIZE + 32 * ((archive.size() + block - 1) / block);
    struct Case {
        const char *what;
        // The offset of 100000 keeps the damage clear of entry 1: a 64 KiB block holding that byte
        // starts at least 34465 bytes into entry 2's data. The last-block case expects 2 ready,
        // not 3, because the 10-byte entry 3 shares its block with the end of entry 2; changing
        // the file sizes could put a block boundary between them and change that count.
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
        // Opening and verifying count as one step, so a case does not say which of the two refused
        // the envelope.
        bool opened = OpenPayloadMemory(&payload, envelope.data(), envelope.size(), TestKey) &&
                      VerifyPayload(&payload, nullptr, nullptr);
        EXPECT_EQ(opened, c.opens);
        if (!opened) {
            // Closing is also done after a failed open or check, so it must cope with a payload in
            // either state.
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
            // Counts pieces of the stored file alone: 4 MiB first, then the remaining 1 MiB and 3
            // bytes.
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

// An envelope's archive split into volumes of 1 MiB held in memory, read
// through a head as volumes beside the program are: the parts point into
// envelope, so a change made to it later reaches the reader.
bool OpenAsVolumes(Payload *payload, const Bytes &envelope, size_t headerSize) {
    const uint64_t volumeSize = PAYLOAD_MIN_VOLUME;
    uint64_t archiveBytes = envelope.size() - headerSize;
    uint32_t count = (uint32_t)((archiveBytes + volumeSize - 1) / volumeSize);
    Bytes head;
    PutBytes(&head, "VELMVOL1", 8);
    Put32(&head, count);
    Put32(&head, 0);
    Put64(&head, volumeSize);
    Put64(&head, archiveBytes);
    uint8_t base[32] = {'G', 'a', 'm', 'e'};
    PutBytes(&head, base, sizeof base);
    PutBytes(&head, envelope.data(), headerSize);
    VolumeHead read;
    if (!ReadVolumeHead(head.data(), head.size(), &read)) return false;
    std::vector<PayloadPart> volumes(count);
    for (uint32_t n = 0; n < count; n++) {
        volumes[n].memory = envelope.data() + headerSize + n * volumeSize;
        volumes[n].length = VolumeLength(&read, n + 1);
    }
    return OpenPayloadWithVolumes(payload, &read, volumes.data(), TestKey); // the head is copied
}

// What a filter saw: each entry's number and name, in the order it was asked.
struct FilterLog {
    std::vector<std::pair<uint32_t, std::string>> *seen;
};

bool ClientOnlyLogged(const ArchiveEntry *entry, uint32_t index, const void *context) {
    ((const FilterLog *)context)->seen->push_back({index, entry->name});
    return entry->component == 0;
}

TEST(EntryReader, TheReadIsThePayloadsCheck) {
    // A payload verified whole, then bytes of an entry changed (and, for a
    // file that is written, its CRC-32 rewritten so its own check passes)
    // before the install's read: version 1 finds it at the archive's end,
    // whatever the filter passed over; version 2 at the first changed block
    // it reads, and never in a block it does not read. Blocks of 4 MiB:
    //   0 client/first.bin   100000 bytes stored     block 0
    //   1 server/skipped.bin 9 MiB stored, server    blocks 0 to 2 (block 1 its own)
    //   2 client/large.bin   6 MiB stored            blocks 2 and 3
    //   3 client/last.txt    DEFLATE                 block 3
    const uint32_t block = 4u << 20;
    const std::vector<Bytes> files = {PatternBytes(100000, 1), PatternBytes(9u << 20, 2),
                                      PatternBytes(6u << 20, 3), PatternBytes(30000, 4)};
    const char *names[4] = {"client/first.bin", "server/skipped.bin", "client/large.bin", "client/last.txt"};
    const uint8_t components[4] = {0, 1, 0, 0};
    const uint8_t flags[4] = {0, 0, 0, ENTRY_FLAG_DEFLATE};
    struct Archive {
        Bytes envelope;
        size_t headerSize;            // of the envelope
        uint64_t dataAt[4], crcAt[4]; // in the archive
    } archives[2];
    for (int v = 0; v < 2; v++) {
        ArchiveFields fields;
        fields.entryCount = 4;
        Bytes archive = v == 0 ? ArchiveHeader(fields) : ArchiveHeader2(fields);
        Archive *a = &archives[v];
        for (int i = 0; i < 4; i++) {
            const Bytes &file = files[i];
            Bytes stored = flags[i] == ENTRY_FLAG_DEFLATE ? Deflate(file) : file;
            uint32_t crc = Crc32(file.data(), file.size());
            uint64_t at = archive.size();
            a->crcAt[i] = at + (v == 0 ? 12 : 4);
            a->dataAt[i] =
                at + (v == 0 ? ARCHIVE_ENTRY_HEADER_SIZE : ARCHIVE2_ENTRY_HEADER_SIZE) + strlen(names[i]);
            if (v == 0)
                AppendEntry(&archive, names[i], components[i], flags[i], (uint32_t)file.size(), stored, crc);
            else
                AppendEntry2(&archive, names[i], components[i], flags[i], file.size(), stored, crc);
        }
        a->envelope = v == 0 ? Envelope(archive, TestKey) : Envelope2(archive, TestKey, block);
        a->headerSize = v == 0 ? ENVELOPE_HEADER_SIZE
                               : ENVELOPE2_FIXED_SIZE + 32 * ((archive.size() + block - 1) / block);
    }
    ASSERT_GT(archives[1].dataAt[1] + (5u << 20), (uint64_t)block);
    ASSERT_LT(archives[1].dataAt[1] + (5u << 20), 2ull * block);
    ASSERT_GE(archives[1].dataAt[2] + 1000, 2ull * block);

    struct Case {
        const char *what;
        int version;
        int changed;   // the entry changed (-1: none)
        uint64_t at;   // the byte changed in its file
        bool crcToo;   // its CRC-32 rewritten to match
        bool filtered; // server files passed over
        int ready;     // entries that come out whole
        int failedAt;  // the index of the piece that fails (-1: none)
        bool verified;
    } cases[] = {
        {"version 1 as packed", 1, -1, 0, false, false, 4, -1, true},
        {"version 1 as packed, filtered", 1, -1, 0, false, true, 3, -1, true},
        {"version 1, the first file rewritten", 1, 0, 500, true, false, 4, 4, false},
        {"version 1, the first file rewritten, filtered", 1, 0, 500, true, true, 3, 4, false},
        {"version 1, the skipped file changed", 1, 1, 5u << 20, false, true, 3, 4, false},
        {"version 1, the large file rewritten past 4 MiB", 1, 2, 5u << 20, true, false, 4, 4, false},
        {"version 2 as packed", 2, -1, 0, false, false, 4, -1, true},
        {"version 2, the first file rewritten (the first block)", 2, 0, 500, true, false, 0, 0, false},
        {"version 2, the skipped file changed in a block never read", 2, 1, 5u << 20, false, true, 3, -1,
         true},
        {"version 2, the large file rewritten in the third block", 2, 2, 1000, true, true, 1, 2, false},
        {"version 2, the third block reached by the server file's end", 2, 2, 1000, true, false, 1, 1, false},
    };
    for (bool volumes : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(volumes ? "in volumes" : "in memory");
            SCOPED_TRACE(c.what);
            const Archive &a = archives[c.version - 1];
            Bytes envelope = a.envelope;
            Payload payload;
            bool opened = volumes ? OpenAsVolumes(&payload, envelope, a.headerSize)
                                  : OpenPayloadMemory(&payload, envelope.data(), envelope.size(), TestKey);
            ASSERT_TRUE(opened);
            ASSERT_TRUE(VerifyPayload(&payload, nullptr, nullptr));
            if (c.changed >= 0) {
                // The cipher is a stream: a change to the enciphered byte is
                // the same change to the deciphered one.
                const Bytes &file = files[c.changed];
                Bytes now = file;
                now[c.at] ^= 0x5A;
                envelope[a.headerSize + a.dataAt[c.changed] + c.at] ^= 0x5A;
                uint32_t crcChange = Crc32(file.data(), file.size()) ^ Crc32(now.data(), now.size());
                for (int j = 0; j < 4 && c.crcToo; j++)
                    envelope[a.headerSize + a.crcAt[c.changed] + j] ^= (uint8_t)(crcChange >> (8 * j));
            }
            std::vector<std::pair<uint32_t, std::string>> seen;
            FilterLog log = {&seen};
            EntryReader reader;
            StartEntryReader(&reader, &payload, 4, c.filtered ? ClientOnlyLogged : nullptr, &log);
            int ready = 0, failedAt = -1;
            DecodedEntry decoded;
            while (NextDecodedEntry(&reader, &decoded)) {
                ReleaseDecodedEntry(&decoded);
                if (decoded.state != ENTRY_READY) {
                    EXPECT_EQ(decoded.state, ENTRY_UNREADABLE);
                    failedAt = (int)decoded.index;
                    EXPECT_FALSE(NextDecodedEntry(&reader, &decoded)) << "nothing after the failure";
                    break;
                }
                if (decoded.lastPart) ready++;
            }
            EXPECT_EQ(EntryReaderVerified(&reader), c.verified);
            StopEntryReader(&reader);
            EXPECT_EQ(EntryReaderVerified(&reader), c.verified) << "still known after the stop";
            ClosePayload(&payload);
            EXPECT_EQ(ready, c.ready);
            EXPECT_EQ(failedAt, c.failedAt);
            if (c.filtered && failedAt < 0) {
                // Every header, the refused one too, with its number, in order.
                ASSERT_EQ(seen.size(), 4u);
                for (uint32_t i = 0; i < 4; i++) {
                    EXPECT_EQ(seen[i].first, i);
                    EXPECT_EQ(seen[i].second, names[i]);
                }
            }
        }
    }
}

TEST(EntryReader, NotVerifiedUntilTheEndIsReached) {
    // Stopped part-way, or before the last entry came out, the run has not
    // read a checked archive, even a sound one.
    ArchiveFields fields;
    fields.entryCount = 3;
    Bytes archive = ArchiveHeader(fields);
    for (int i = 0; i < 3; i++)
        AppendStoredFile(&archive, std::string(1, (char)('a' + i)), PatternBytes(5000, (uint32_t)i));
    Bytes envelope = Envelope(archive, TestKey);
    for (int taken : {0, 1, 3}) {
        SCOPED_TRACE(taken);
        Payload payload;
        ASSERT_TRUE(OpenPayloadMemory(&payload, envelope.data(), envelope.size(), TestKey));
        ASSERT_TRUE(ReadPayloadHeader(&payload));
        EntryReader reader;
        StartEntryReader(&reader, &payload, 3, nullptr, nullptr);
        DecodedEntry decoded;
        for (int i = 0; i < taken; i++) {
            ASSERT_TRUE(NextDecodedEntry(&reader, &decoded));
            EXPECT_EQ(decoded.state, ENTRY_READY);
            ReleaseDecodedEntry(&decoded);
        }
        EXPECT_FALSE(EntryReaderVerified(&reader)) << "the last entry out, the end not asked for yet";
        StopEntryReader(&reader);
        EXPECT_FALSE(EntryReaderVerified(&reader));
        ClosePayload(&payload);
    }
}

} // namespace
