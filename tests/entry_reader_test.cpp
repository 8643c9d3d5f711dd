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

// 40 entries: every third DEFLATE-compressed, every fifth a world-server file.
Bytes MakeArchive(int badCrcAt, int cutAt) {
    ArchiveFields fields;
    fields.entryCount = 40;
    Bytes archive = ArchiveHeader(fields);
    for (int i = 0; i < 40; i++) {
        Bytes file = PatternBytes(1000 + 97 * (size_t)i, (uint32_t)i);
        uint32_t crc = Crc32(file.data(), file.size()) ^ (i == badCrcAt ? 1u : 0u);
        bool packed = i % 3 == 0;
        AppendEntry(&archive, "assets/file_" + std::to_string(i), i % 5 == 4 ? 1 : 0,
                    packed ? ENTRY_FLAG_DEFLATE : 0, (uint32_t)file.size(), packed ? Deflate(file) : file,
                    crc);
        if (i == cutAt) break; // the archive ends inside the count it claims
    }
    return archive;
}

bool ClientOnly(const ArchiveEntry *entry, const void *) { return entry->component == 0; }

TEST(EntryReader, InArchiveOrderUpToTheFirstFailure) {
    struct Case {
        const char *what;
        int badCrcAt, cutAt;
        bool clientOnly;
        int stopAfter;        // entries taken before StopEntryReader; -1: all
        int expectedReady;    // entries that come out ready
        EntryState lastState; // of the entry after them (ENTRY_READY: none)
    } cases[] = {
        {"all of them", -1, -1, false, -1, 40, ENTRY_READY},
        {"the filter passes over server files", -1, -1, true, -1, 32, ENTRY_READY},
        {"a CRC mismatch ends it", 17, -1, false, -1, 17, ENTRY_CRC_MISMATCH},
        {"a filtered entry is never decoded", 19, -1, true, -1, 32, ENTRY_READY},
        {"an archive cut short", -1, 24, false, -1, 25, ENTRY_CORRUPT},
        {"a stop part-way", -1, -1, false, 3, 3, ENTRY_READY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes archive = MakeArchive(c.badCrcAt, c.cutAt);
        EntryReader reader;
        StartEntryReader(&reader, archive.data(), archive.size(), 40, c.clientOnly ? ClientOnly : nullptr,
                         nullptr);
        int ready = 0;
        int previous = -1;
        EntryState last = ENTRY_READY;
        DecodedEntry decoded;
        while ((c.stopAfter < 0 || ready < c.stopAfter) && NextDecodedEntry(&reader, &decoded)) {
            EXPECT_GT((int)decoded.index, previous);
            previous = (int)decoded.index;
            if (decoded.state != ENTRY_READY) {
                last = decoded.state;
                EXPECT_EQ(decoded.data, nullptr);
                EXPECT_FALSE(NextDecodedEntry(&reader, &decoded)); // nothing after a failure
                break;
            }
            Bytes expected = PatternBytes(1000 + 97 * (size_t)decoded.index, decoded.index);
            EXPECT_EQ(decoded.entry.fileSize, expected.size());
            EXPECT_EQ(memcmp(decoded.data, expected.data(), expected.size()), 0) << decoded.index;
            EXPECT_EQ(decoded.entry.name, "assets/file_" + std::to_string(decoded.index));
            if (c.clientOnly) {
                EXPECT_NE(decoded.index % 5, 4u);
            }
            ReleaseDecodedEntry(&decoded);
            ready++;
        }
        StopEntryReader(&reader); // frees whatever was decoded ahead (checked by the leak sanitizer)
        StopEntryReader(&reader);
        EXPECT_EQ(ready, c.expectedReady);
        EXPECT_EQ(last, c.lastState);
    }
}

} // namespace
