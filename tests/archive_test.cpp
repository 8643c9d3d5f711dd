// archive_test.cpp - the entry walk's bounds, names that must never reach
// the disk, and the three storage forms with their failure rules.
#include "archive_fixtures.h"
#include "engine/archive.h"
#include "engine/primitives.h"

#include <gtest/gtest.h>
#include <raylib.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>

// Reads entry 0 of an archive made of one header-less entry at offset 0.
static bool ReadOnly(const Bytes &archive, ArchiveEntry *entry) {
    // These fixtures carry no 96-byte archive header, so the walk starts at byte 0;
    // WalksEntriesBackToBack, which has one, starts at 96.
    return ReadArchiveEntry(archive.data(), archive.size(), 0, entry);
}

// Decodes entry 0 and checks its CRC; returns the file or "<failed>".
static std::string Decode(const Bytes &archive) {
    ArchiveEntry entry;
    // Three markers tell a test which stage refused: "<corrupt>" when the entry cannot be read,
    // "<failed>" when its data cannot be decoded, "<crc>" when it decodes to bytes with another
    // checksum.
    if (!ReadOnly(archive, &entry)) return "<corrupt>";
    uint8_t *data = nullptr;
    bool owned = false;
    if (!DecodeEntryData(&entry, &data, &owned)) return "<failed>";
    // The length comes from fileSize and not from a terminator, so zero bytes in binary files
    // survive. The copy and the CRC both have to be taken before the buffer is freed.
    std::string file((const char *)data, entry.fileSize);
    // DecodeEntryData does not compare the CRC itself: an entry with a wrong one still decodes, so
    // its callers must check.
    bool crcOk = Crc32(data, entry.fileSize) == entry.crc32;
    // Ownership varies by entry: only when owned comes back true does the buffer belong to the
    // caller, to be released with free.
    if (owned) free(data);
    return crcOk ? file : "<crc>";
}

TEST(ArchiveWalk, BoundsOfNameAndData) {
    Bytes archive;
    // 259 characters is the longest name accepted; with its terminator it takes 260 bytes.
    AppendStoredFile(&archive, std::string(259, 'n'), TextBytes("x"));
    ArchiveEntry entry;
    ASSERT_TRUE(ReadOnly(archive, &entry));
    EXPECT_EQ(entry.nameLength, 259);
    EXPECT_EQ(strlen(entry.name), 259u);
    EXPECT_EQ(entry.nextOffset, archive.size()); // data ends exactly at the archive's end

    // The bytes are unchanged and only the size passed in shrinks, so the entry's single data byte
    // now lies outside the bounds.
    EXPECT_FALSE(ReadArchiveEntry(archive.data(), archive.size() - 1, 0, &entry)); // one byte short

    Bytes longName;
    AppendStoredFile(&longName, std::string(260, 'n'), TextBytes("x"));
    EXPECT_FALSE(ReadOnly(longName, &entry));
    Bytes noName;
    AppendStoredFile(&noName, "", TextBytes("x"));
    EXPECT_FALSE(ReadOnly(noName, &entry));

    EXPECT_FALSE(ReadArchiveEntry(archive.data(), 15, 0, &entry));                // no room for the header
    EXPECT_FALSE(ReadArchiveEntry(archive.data(), archive.size(), 1000, &entry)); // offset past the end
    // A size of 100 would leave room for a header, so the null pointer itself has to be refused.
    EXPECT_FALSE(ReadArchiveEntry(nullptr, 100, 0, &entry));
}

TEST(ArchiveWalk, WalksEntriesBackToBack) {
    // The header keeps its default entryCount of 0 although three entries follow. ReadArchiveEntry
    // gets only the bytes and an offset, so applying the count is up to the caller, as the fixed
    // loop does here.
    Bytes archive = ArchiveHeader(ArchiveFields());
    AppendStoredFile(&archive, "velm.exe", TextBytes("MZ game"));
    AppendStoredFile(&archive, "velm_server.exe", TextBytes("MZ server"), 1);
    // An entry without data still has a header and a name, so nextOffset must move past those.
    AppendStoredFile(&archive, "assets/ui/fonts/a.ttf", TextBytes(""));
    archive.push_back(0xEE); // bytes after the last entry are ignored
    const char *names[] = {"velm.exe", "velm_server.exe", "assets/ui/fonts/a.ttf"};
    uint64_t offset = 96;
    for (int i = 0; i < 3; i++) {
        ArchiveEntry entry;
        // ASSERT and not EXPECT: after a failed read, nextOffset would be no valid place to go on
        // from.
        ASSERT_TRUE(ReadArchiveEntry(archive.data(), archive.size(), offset, &entry)) << i;
        EXPECT_STREQ(entry.name, names[i]);
        EXPECT_EQ(entry.component, i == 1 ? 1 : 0);
        offset = entry.nextOffset;
    }
    // The walk ends on the stray 0xEE byte, one before the end, so reaching the archive's size is
    // no test for the last entry.
    EXPECT_EQ(offset, archive.size() - 1);
}

TEST(ArchiveWalk, NamesThatWouldLeaveTheFolderAreCorrupt) {
    // Both slashes count as separators. The list covers absolute and drive paths, "." and ".."
    // parts, empty parts (doubled or trailing separators), colons, and control characters
    // including 0x7f.
    const char *hostile[] = {
        "/etc/passwd", "\\Windows\\evil.dll", "C:\\evil.exe",   "C:evil.exe",   "\\\\server\\share\\x",
        "..",          "../velm.exe",         "assets/../../x", "a\\..\\..\\b", "./velm.exe",
        "assets/./x",  "assets//x",           "assets/",        "a\\",          "velm.exe:stream",
        "a\tb",        "new\nline",           "bell\x07",       "del\x7f",
    };
    for (const char *name : hostile) {
        Bytes archive;
        AppendStoredFile(&archive, name, TextBytes("x"));
        ArchiveEntry entry;
        // The name is refused while the entry is being read, so a caller never gets as far as
        // decoding its data.
        EXPECT_FALSE(ReadOnly(archive, &entry)) << name;
        EXPECT_FALSE(ArchiveNameIsSafe(name, (uint32_t)strlen(name))) << name;
    }
    // Parts are compared whole, not searched for dots: "..." and "a..b" pass where ".." fails. The
    // bytes of non-ASCII UTF-8 names are above 0x7f and must not be taken for control characters,
    // even where char is signed.
    const char *fine[] = {"velm.exe",
                          "assets/props/woodland_tree/oak.mesh",
                          "assets\\ui\\fonts\\a.ttf",
                          "Grüße/日本.txt",
                          "...",
                          "a..b/.hidden",
                          "README.md"};
    for (const char *name : fine) EXPECT_TRUE(ArchiveNameIsSafe(name, (uint32_t)strlen(name))) << name;
}

TEST(ArchiveDecode, StoredEntries) {
    Bytes empty;
    // The CRC-32 of no bytes is 0, so this entry passes the checksum as well.
    AppendEntry(&empty, "empty.txt", 0, 0, 0, Bytes(), 0);
    EXPECT_EQ(Decode(empty), "");

    Bytes plain;
    AppendStoredFile(&plain, "a.txt", TextBytes("stored as is"));
    EXPECT_EQ(Decode(plain), "stored as is");

    Bytes overlong; // claims more bytes than it stores: never read past the data
    // If this decoded, the copy in Decode would take 100 bytes from a buffer of 5.
    AppendEntry(&overlong, "a.txt", 0, 0, 100, TextBytes("short"), 0);
    EXPECT_EQ(Decode(overlong), "<failed>");

    Bytes badCrc;
    // The sizes agree at 3 bytes, which leaves the checksum as the only fault.
    AppendEntry(&badCrc, "a.txt", 0, 0, 3, TextBytes("abc"), 0x12345678);
    EXPECT_EQ(Decode(badCrc), "<crc>");

    Bytes otherBits; // flag bits other than the two known ones are ignored
    Bytes file = TextBytes("flags");
    AppendEntry(&otherBits, "a.txt", 0, 0xF0, 5, file, Crc32(file.data(), 5));
    EXPECT_EQ(Decode(otherBits), "flags");
}

TEST(ArchiveDecode, DeflateEntries) {
    Bytes file = PatternBytes(100000, 7);
    Bytes packed = Deflate(file);
    // Each case carries the CRC of the full file. The wrong sizes must still give "<failed>" and
    // not "<crc>", so the decoder has to notice them before any checksum is compared.
    uint32_t crc = Crc32(file.data(), file.size());
    std::string expected((const char *)file.data(), file.size());
    // The stream yields 100000 bytes, so a fileSize of 99999 or 100001 must fail: output is
    // neither cut off nor left short.
    struct Case {
        const char *what;
        uint32_t fileSize;
        Bytes stored;
        bool ok;
    } cases[] = {
        {"whole stream", (uint32_t)file.size(), packed, true},
        {"inflates to one byte more than fileSize", (uint32_t)file.size() - 1, packed, false},
        {"inflates to one byte less than fileSize", (uint32_t)file.size() + 1, packed, false},
        {"truncated stream", (uint32_t)file.size(), Bytes(packed.begin(), packed.begin() + packed.size() / 2),
         false},
        {"garbage", (uint32_t)file.size(), PatternBytes(5000, 3), false},
    };
    for (const Case &c : cases) {
        Bytes archive;
        AppendEntry(&archive, "f.bin", 0, ENTRY_FLAG_DEFLATE, c.fileSize, c.stored, crc);
        std::string got = Decode(archive);
        // Comparing inside EXPECT_TRUE makes a mismatch report the case's name instead of 100000
        // binary bytes.
        if (c.ok)
            EXPECT_TRUE(got == expected) << c.what;
        else
            EXPECT_EQ(got, "<failed>") << c.what;
    }
    Bytes empty;
    // Deflating nothing still gives a stream, one that ends without output; this differs from an
    // entry with no stored bytes.
    AppendEntry(&empty, "empty.bin", 0, ENTRY_FLAG_DEFLATE, 0, Deflate(Bytes()), 0);
    EXPECT_EQ(Decode(empty), "");
}

TEST(ArchiveDecode, ChunkedEntries) {
    Bytes a = PatternBytes(70000, 1), b = PatternBytes(3000, 2), c = PatternBytes(50000, 3);
    // The chunks decode back to back in table order, 70000 + 3000 + 50000 = 123000 bytes, and the
    // CRC covers the joined file, not single chunks.
    Bytes whole = a;
    whole.insert(whole.end(), b.begin(), b.end());
    whole.insert(whole.end(), c.begin(), c.end());
    uint32_t size = (uint32_t)whole.size(), crc = Crc32(whole.data(), whole.size());
    std::string expected((const char *)whole.data(), whole.size());
    std::vector<Chunk> mixed = {{(uint32_t)a.size(), Deflate(a), true},
                                {(uint32_t)b.size(), b, false},
                                {(uint32_t)c.size(), Deflate(c), true}};
    Bytes trailing = ChunkTable(3, mixed);
    trailing.push_back(0xAB); // bytes after the last chunk are ignored

    // Where a fault is not about the total, the raw lengths still add up to fileSize, so the sum
    // cannot be what refuses it. In the last case both say 70001 and only inflating shows 70000;
    // in the huge claim the two lengths add up to exactly 0xFFFFFFF0.
    struct Case {
        const char *what;
        uint8_t flags;
        uint32_t fileSize;
        Bytes stored;
        bool ok;
    } cases[] = {
        {"compressed and raw chunks", ENTRY_FLAG_CHUNKED, size, ChunkTable(3, mixed), true},
        {"both flag bits: chunked wins", ENTRY_FLAG_CHUNKED | ENTRY_FLAG_DEFLATE, size, ChunkTable(3, mixed),
         true},
        {"trailing bytes", ENTRY_FLAG_CHUNKED, size, trailing, true},
        {"chunk count 0", ENTRY_FLAG_CHUNKED, size, ChunkTable(0, {}), false},
        {"chunks short of fileSize", ENTRY_FLAG_CHUNKED, size + 1, ChunkTable(3, mixed), false},
        {"chunks past fileSize", ENTRY_FLAG_CHUNKED, size - 1, ChunkTable(3, mixed), false},
        {"storedSize 3", ENTRY_FLAG_CHUNKED, size, Bytes{1, 0, 0}, false},
        {"fileSize 0", ENTRY_FLAG_CHUNKED, 0, ChunkTable(0, {}), false},
        {"rawLength 0", ENTRY_FLAG_CHUNKED, size, ChunkTable(1, {{0, Bytes(), false}}), false},
        {"count larger than the table", ENTRY_FLAG_CHUNKED, size, ChunkTable(4, mixed), false},
        {"chunk runs past storedSize", ENTRY_FLAG_CHUNKED, 10, ChunkTable(1, {{10, Bytes(5, 1), false}}),
         false},
        // Checked before anything is allocated: no 4 GB buffer for a 36 KB entry.
        {"claims far more than it holds", ENTRY_FLAG_CHUNKED, 0xFFFFFFF0u,
         ChunkTable(2, {{(uint32_t)a.size(), Deflate(a), true},
                        {0xFFFFFFF0u - (uint32_t)a.size(), Deflate(b), true}}),
         false},
        {"packed chunk of the wrong size", ENTRY_FLAG_CHUNKED, (uint32_t)a.size() + 1,
         ChunkTable(1, {{(uint32_t)a.size() + 1, Deflate(a), true}}), false},
    };
    for (const Case &k : cases) {
        Bytes archive;
        AppendEntry(&archive, "big.bank", 0, k.flags, k.fileSize, k.stored, crc);
        std::string got = Decode(archive);
        if (k.ok)
            EXPECT_TRUE(got == expected) << k.what;
        else
            EXPECT_EQ(got, "<failed>") << k.what;
    }
}

TEST(ArchiveDecode, AStreamOverTheCodecLimitFails) {
    Bytes zeros((size_t)DEFLATE_MAX_OUTPUT + 1, 0);
    Bytes packed = Deflate(zeros);
    // Gives the large input back before Decode and the output buffer below need memory of that
    // order.
    zeros = Bytes();
    Bytes archive;
    // fileSize matches the stream's real output, so only the limit can make this fail.
    AppendEntry(&archive, "huge.bin", 0, ENTRY_FLAG_DEFLATE, DEFLATE_MAX_OUTPUT + 1, packed, 0);
    EXPECT_EQ(Decode(archive), "<failed>");
    Bytes out((size_t)DEFLATE_MAX_OUTPUT + 1);
    // The buffer fits the output exactly, which shows that InflateStreamInto enforces the limit
    // itself and does not leave it to the entry decoder.
    EXPECT_FALSE(InflateStreamInto(packed.data(), (uint32_t)packed.size(), out.data(), (uint32_t)out.size()));
}

// The one DEFLATE call: the stream must fill the buffer exactly.
TEST(InflateStreamInto, FillsExactlyTheBufferOrFails) {
    Bytes file = PatternBytes(70000, 5);
    Bytes packed = Deflate(file);
    Bytes trailing = packed;
    trailing.insert(trailing.end(), {0xDE, 0xAD});
    // Well-formed DEFLATE that some decoders get wrong: an empty stored block
    // that is not the last, then a final stored block holding "a".
    const Bytes emptyStoredFirst = {0x00, 0x00, 0x00, 0xFF, 0xFF, 0x01, 0x01, 0x00, 0xFE, 0xFF, 'a'};
    // A final stored block whose LEN runs far past its input.
    const Bytes storedOverrun = {0x01, 0xFF, 0xFF, 0x00, 0x00, 'a', 'b'};
    // In failing rows expected only sets the buffer's size and is never compared. The overrun row
    // uses 0xFFFF bytes to match the block's LEN, so the missing input is the fault and not the
    // room.
    struct Case {
        const char *what;
        Bytes stream;
        Bytes expected; // the bytes the buffer must hold
        // -1 means expected's size; the type is signed so that 0 stays usable as a real size.
        int64_t room;   // the buffer's size when not expected's
        bool ok;
    } cases[] = {
        {"whole stream", packed, file, -1, true},
        {"bytes after the final block", trailing, file, -1, true},
        {"empty stored block before the last", emptyStoredFirst, TextBytes("a"), -1, true},
        {"no stream for an empty file", Bytes(), Bytes(), -1, true},
        {"buffer one byte short", packed, file, (int64_t)file.size() - 1, false},
        {"buffer one byte long", packed, file, (int64_t)file.size() + 1, false},
        {"no stream for a file", Bytes(), file, -1, false},
        {"truncated", Bytes(packed.begin(), packed.end() - 9), file, -1, false},
        {"stored block past its input", storedOverrun, Bytes(0xFFFF, 0), -1, false},
        {"reserved block type", Bytes{0x07, 0, 0, 0}, TextBytes("x"), -1, false},
        {"garbage", PatternBytes(3000, 9), file, -1, false},
    };
    for (const Case &c : cases) {
        size_t room = c.room >= 0 ? (size_t)c.room : c.expected.size();
        // One byte more than the callee is told about, as a guard. It also keeps out.data() usable
        // when room is 0.
        Bytes out(room + 1, 0xCC);
        // An empty stream goes in as a null pointer with size 0, which must succeed for a buffer
        // of 0 bytes and fail for any row that has room to fill.
        bool ok = InflateStreamInto(c.stream.empty() ? nullptr : c.stream.data(), (uint32_t)c.stream.size(),
                                    out.data(), (uint32_t)room);
        EXPECT_EQ(ok, c.ok) << c.what;
        if (c.ok) {
            EXPECT_TRUE(std::equal(c.expected.begin(), c.expected.end(), out.begin())) << c.what;
        }
        // Checked after failures too: with the buffer one byte short, room is 69999 and the
        // stream's last byte would land on the guard.
        EXPECT_EQ(out[room], 0xCC) << c.what << ": wrote past the buffer";
    }
}
