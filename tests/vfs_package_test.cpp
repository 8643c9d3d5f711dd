// vfs_package_test.cpp - data packages: what mounts and what does not, the
// mount table, the standard packages and where they come from, and the
// decoding rules of one stored file.
#include "archive_fixtures.h"
#include "engine/archive.h"
#include "engine/primitives.h"
#include "test_sandbox.h"
#include "vfs/vfs.h"
#include "vfs_fixtures.h"

#include <gtest/gtest.h>
#include <raylib.h>

#include <cstdlib>
#include <cstring>

#ifndef _WIN32
#include <unistd.h>
#endif

// Builds package files byte by byte in a sandbox folder, mounts them through the process-wide
// mount table and checks what is accepted, in which order, and what an entry reads back as. The
// fixture empties that table around a test and sets the codec; its Write and Read helpers carry a
// package from description to file and from mounted entry to text. The standard-package fixture
// adds an executable folder and a current folder to it. The decoding tests skip files and the
// table and hand enciphered bytes straight to the decoder, and the hash test needs no fixture.
// Tables of labelled cases put a limit's accepted value beside the refused one.
class VfsPackage : public ::testing::Test {
  protected:
    // The codec is set again for each test because DeflateAndChunksNeedACodec leaves it null;
    // without this line the tests after it could read stored entries but no deflated or chunked
    // ones.
    void SetUp() override {
        VfsUnmountAll();
        VfsSetCodec(InflateStreamInto);
    }
    void TearDown() override { VfsUnmountAll(); }

    // Writes the package into the sandbox and returns its path.
    static std::string Write(const std::string &name, const Bytes &bytes) {
        std::string path = SandboxPath(name);
        // EXPECT rather than ASSERT, since the fatal form returns without a value and does not
        // compile in a function that returns a string. The path comes back even after a failed
        // write, so the mount that follows fails too.
        EXPECT_TRUE(WriteBytes(path, bytes)) << path;
        return path;
    }
    // The key defaults to TestKey, which goes with VfsMountPackageWithKey; a package meant for
    // VfsMountPackage must be written with BuildPackageKey().
    static std::string Write(const std::string &name, const VfsFixturePackage &package,
                             const uint8_t *key = TestKey) {
        return Write(name, PackageBytes(package, key));
    }
    // Finds the entry by walking the records with an exact, case-sensitive compare, so it does not
    // depend on the name hash or on VfsFindEntry. Failure and absence come back as marker strings,
    // which lets a caller compare text in one step and see in the failure message which of the two
    // happened.
    static std::string Read(const MountedPackage *package, const char *name) {
        for (uint32_t i = 0; i < package->entryCount; i++) {
            if (strcmp(package->entries[i].name, name) != 0) continue;
            uint64_t size = 0;
            uint8_t *data = VfsReadEntry(package, &package->entries[i], &size);
            if (data == nullptr) return "<failed>";
            // The text is built from the pointer and the size, so zero bytes in a binary entry do
            // not cut it short. The buffer belongs to the caller and is released with free once
            // copied.
            std::string text((const char *)data, size);
            free(data);
            return text;
        }
        return "<absent>";
    }
};

// One entry for each way of storing a file: as is, deflated and chunked. Many tests change one
// thing in this package, and its names and contents are repeated in their expectations.
static VfsFixturePackage ThreeFiles() {
    VfsFixturePackage p;
    p.entries.push_back(StoredEntry("scripts/main.lua", TextBytes("print('Velm')")));
    p.entries.push_back(DeflatedEntry("assets/ui/Dusk.txt", TextBytes("the dusk realm, the dusk realm")));
    // The name holds a two-byte UTF-8 letter, so its length is 16 bytes for 15 letters. A hex
    // escape runs on over following hex digits; it ends here because n is not one.
    p.entries.push_back(ChunkedEntry("assets/r\xC3\xBCne.bin", PatternBytes(3000, 7), 1024));
    return p;
}

TEST_F(VfsPackage, MountsAndReadsEveryRecord) {
    VfsFixturePackage p = ThreeFiles();
    std::string path = Write("three.vpak", p);
    ASSERT_TRUE(VfsMountPackageWithKey(path.c_str(), TestKey));
    ASSERT_EQ(VfsMountedPackageCount(), 1);
    const MountedPackage *package = VfsGetMountedPackage(0);
    ASSERT_NE(package, nullptr);
    EXPECT_STREQ(package->path, path.c_str());
    ASSERT_EQ(package->entryCount, 3u);
    // File data begins after the 36-byte header and the whole index, where a record takes 36 bytes
    // plus its name. The names have 16, 18 and 16 bytes, so the first file lies at 36 + 52 + 54 +
    // 52 = 194.
    uint64_t offset = 36;
    for (const VfsFixtureEntry &e : p.entries) offset += 36 + e.name.size();
    for (uint32_t i = 0; i < 3; i++) {
        const PackageEntry &entry = package->entries[i];
        EXPECT_EQ(entry.name, p.entries[i].name);
        EXPECT_EQ(entry.nameHash, VfsNameHash(p.entries[i].name.c_str()));
        EXPECT_EQ(entry.flags, p.entries[i].flags);
        EXPECT_EQ(entry.fileSize, p.entries[i].fileSize);
        EXPECT_EQ(entry.storedSize, p.entries[i].stored.size());
        EXPECT_EQ(entry.crc32, p.entries[i].crc);
        EXPECT_EQ(entry.dataOffset, offset);
        // The stored files follow one another in record order with no gap: the 13 bytes of the
        // first, at 194, put the second at 207.
        offset += p.entries[i].stored.size();
    }
    EXPECT_EQ(Read(package, "scripts/main.lua"), "print('Velm')");
    EXPECT_EQ(Read(package, "assets/ui/Dusk.txt"), "the dusk realm, the dusk realm");
    Bytes rune = PatternBytes(3000, 7);
    EXPECT_EQ(Read(package, "assets/r\xC3\xBCne.bin"), std::string(rune.begin(), rune.end()));
    EXPECT_EQ(VfsGetMountedPackage(1), nullptr);
    EXPECT_EQ(VfsGetMountedPackage(-1), nullptr);
}

TEST_F(VfsPackage, HeadersThatDoNotMount) {
    Bytes good = PackageBytes(ThreeFiles(), TestKey);
    ASSERT_TRUE(VfsMountPackageWithKey(Write("good.vpak", good).c_str(), TestKey)); // the fixture is sound
    // Empties the table again so that the count of 0 expected after each bad package shows that
    // the bad one left no record.
    VfsUnmountAll();

    struct Case {
        const char *label;
        Bytes bytes;
    };
    // Starts from a fresh ThreeFiles() each time, so a case differs from the sound package in just
    // the field it changes. The parameter is a plain function pointer, so the lambdas passed in
    // cannot capture anything.
    auto with = [](void (*change)(VfsFixturePackage *)) {
        VfsFixturePackage p = ThreeFiles();
        change(&p);
        return PackageBytes(p, TestKey);
    };
    Bytes badCrc = good;
    // The index starts at byte 36, so this flips a bit in the fifth byte of the first record while
    // the CRC in the header stays as it was.
    badCrc[40] ^= 1; // one index byte
    // The first four cases cut the file: nothing, one byte less than a header, a header alone, and
    // 36 + 158 - 1 = 193 bytes, one short of the full index. The count 65536 and the size
    // 16,777,217 are each one above the largest accepted value, which LargestCountAndIndexMount
    // covers. The index size 100000 is within that limit but longer than the file.
    std::vector<Case> cases = {
        {"empty file", Bytes()},
        {"35 bytes", Bytes(good.begin(), good.begin() + 35)},
        {"header only", Bytes(good.begin(), good.begin() + 36)},
        {"index one byte short",
         Bytes(good.begin(), good.begin() + 36 + (std::ptrdiff_t)RecordBytes(ThreeFiles()) - 1)},
        {"magic", with([](VfsFixturePackage *p) { p->magic = "VUVEVIZ2"; })},
        {"version 0", with([](VfsFixturePackage *p) { p->formatVersion = 0; })},
        {"version 2", with([](VfsFixturePackage *p) { p->formatVersion = 2; })},
        {"entry count 65536", with([](VfsFixturePackage *p) { p->entryCount = 65536; })},
        {"entry count 0xFFFFFFFF", with([](VfsFixturePackage *p) { p->entryCount = 0xFFFFFFFF; })},
        {"index size 0", with([](VfsFixturePackage *p) { p->indexSize = 0; })},
        {"index size 16,777,217", with([](VfsFixturePackage *p) { p->indexSize = 16777217; })},
        {"index size 0xFFFFFFFF", with([](VfsFixturePackage *p) { p->indexSize = 0xFFFFFFFF; })},
        {"index size past the file", with([](VfsFixturePackage *p) { p->indexSize = 100000; })},
        {"index CRC", with([](VfsFixturePackage *p) { p->indexCrc = 12345; })},
        {"index byte changed", badCrc},
        {"another key", PackageBytes(ThreeFiles(), BuildPackageKey())},
    };
    for (const Case &c : cases) {
        // The same file is overwritten for each case. That works because a refused package leaves
        // no record; a mounted one would make the next mount of this path return true without
        // regard to the new bytes.
        std::string path = Write("bad.vpak", c.bytes);
        EXPECT_FALSE(VfsMountPackageWithKey(path.c_str(), TestKey)) << c.label;
        EXPECT_EQ(VfsMountedPackageCount(), 0) << c.label;
    }
    EXPECT_FALSE(VfsMountPackageWithKey(SandboxPath("missing.vpak").c_str(), TestKey));
    // POSIX systems let a folder be opened for reading, so a refusal here cannot rest on the open
    // call alone.
    EXPECT_FALSE(VfsMountPackageWithKey(SandboxFolder(), TestKey)); // a folder
    EXPECT_FALSE(VfsMountPackageWithKey("", TestKey));
    EXPECT_FALSE(VfsMountPackageWithKey(nullptr, TestKey));
    EXPECT_FALSE(VfsMountPackage(nullptr));
    EXPECT_EQ(VfsMountedPackageCount(), 0);
}

#ifndef _WIN32
// A package whose length cannot be asked (a pipe, which cannot seek) is
// refused, even though its bytes would make a good package: the size check
// and the seek back cannot be skipped.
TEST_F(VfsPackage, APackageWhoseLengthCannotBeAskedIsRefused) {
    Bytes good = PackageBytes(ThreeFiles(), TestKey);
    ASSERT_LT(good.size(), 65536u); // fits the pipe's buffer: no writer needed while reading
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // All bytes go into the pipe before the mount starts, because the same thread writes and
    // reads. The count is checked so that a partial write is not mistaken for a refused package.
    ASSERT_EQ(write(ends[1], good.data(), good.size()), (ssize_t)good.size());
    // On Linux this path opens the pipe's reading end by name, which lets a mount function that
    // takes only a path meet a file that cannot seek.
    std::string path = "/proc/self/fd/" + std::to_string(ends[0]);
    EXPECT_FALSE(VfsMountPackageWithKey(path.c_str(), TestKey));
    EXPECT_EQ(VfsMountedPackageCount(), 0);
    // Both ends stay open until the mount has returned: the path exists only while the reading end
    // is open.
    close(ends[0]);
    close(ends[1]);
}
#endif

// The header is sound in these packages apart from the counts and sizes under test, so the outcome
// depends on how the records fill the index. A case's entries value is compared only when the
// package is expected to mount.
TEST_F(VfsPackage, IndexRecords) {
    struct Case {
        const char *label;
        VfsFixturePackage package;
        bool mounts;
        uint32_t entries;
    };
    VfsFixturePackage oneByteShort = ThreeFiles();
    oneByteShort.indexCut = 1; // the last name runs one byte past indexSize
    VfsFixturePackage tail = ThreeFiles();
    tail.indexTail = TextBytes("bytes after the last record");
    VfsFixturePackage tailOutsideCrc = tail;
    tailOutsideCrc.crcWithoutTail = true; // the CRC covers every index byte, the tail too
    // Surplus index bytes are not an error, so a count that is too low hides the later records:
    // two of three are mounted.
    VfsFixturePackage fewer = ThreeFiles();
    fewer.entryCount = 2; // the third record is then bytes after the last one
    VfsFixturePackage more = ThreeFiles();
    more.entryCount = 4;
    // The declared fourth record is laid over the tail. Its first byte is the low byte of
    // nameLength, so 36 bytes with a 1 in front promise one name byte that the index does not
    // hold.
    more.indexTail = Bytes(36, 0); // a fixed part, nameLength 1, but no name
    more.indexTail[0] = 1;
    VfsFixturePackage endsExactly = ThreeFiles();
    endsExactly.entryCount = 4;
    // 36 bytes of fixed part and one of name: the record may touch the end of the index but not
    // cross it. Its other fields are all 0, and the package still mounts.
    endsExactly.indexTail = Bytes(37, 0);
    endsExactly.indexTail[0] = 1; // nameLength 1, and its name ends the index exactly
    endsExactly.indexTail[36] = 'x';
    VfsFixturePackage fixedPartShort = ThreeFiles();
    fixedPartShort.entryCount = 4;
    // One byte less than a record's fixed part, so the fourth record cannot even be read up to its
    // name.
    fixedPartShort.indexTail = Bytes(35, 0);
    VfsFixturePackage empty;
    // A package without entries mounts only if its index is not empty. This one has a single index
    // byte; emptyNoIndex has none and is refused like the header case with index size 0.
    empty.indexTail = Bytes(1, 0x5A);
    VfsFixturePackage emptyNoIndex;
    // 511 bytes is the longest name that mounts and 512 the first that does not. The name's length
    // is counted without a terminator.
    VfsFixturePackage name511;
    name511.entries.push_back(StoredEntry(std::string(511, 'n'), TextBytes("x")));
    VfsFixturePackage name512;
    name512.entries.push_back(StoredEntry(std::string(512, 'n'), TextBytes("x")));
    VfsFixturePackage nameEmpty;
    nameEmpty.entries.push_back(StoredEntry("", TextBytes("x")));
    VfsFixturePackage nameWithZero;
    // The length 7 is given because a string built from the literal alone would stop at the zero
    // byte and become the valid name a.txt.
    nameWithZero.entries.push_back(StoredEntry(std::string("a.txt\0b", 7), TextBytes("x")));
    // The two names are equal once A to Z are folded. Mounting does not reject or merge them; both
    // records stay in the table.
    VfsFixturePackage duplicates;
    duplicates.entries.push_back(StoredEntry("a.txt", TextBytes("1")));
    duplicates.entries.push_back(StoredEntry("A.TXT", TextBytes("2")));

    std::vector<Case> cases = {
        {"a name one byte past the index", oneByteShort, false, 0},
        {"bytes after the last record", tail, true, 3},
        {"bytes after the last record outside the CRC", tailOutsideCrc, false, 0},
        {"entry count below the records", fewer, true, 2},
        {"a record with no room for its name", more, false, 0},
        {"a last record ending at the index's end", endsExactly, true, 4},
        {"a fixed part cut short", fixedPartShort, false, 0},
        {"entry count 0, one index byte", empty, true, 0},
        {"entry count 0, no index", emptyNoIndex, false, 0},
        {"name of 511 bytes", name511, true, 1},
        {"name of 512 bytes", name512, false, 0},
        {"empty name", nameEmpty, false, 0},
        {"a zero byte in a name", nameWithZero, false, 0},
        {"duplicate names", duplicates, true, 2},
    };
    for (const Case &c : cases) {
        // Every case uses the same path, and mounting a path that is already in the table returns
        // true without adding a record. Without this call a case after a mounted one would be
        // judged by the earlier package.
        VfsUnmountAll();
        std::string path = Write("records.vpak", c.package);
        EXPECT_EQ(VfsMountPackageWithKey(path.c_str(), TestKey), c.mounts) << c.label;
        EXPECT_EQ(VfsMountedPackageCount(), c.mounts ? 1 : 0) << c.label;
        if (c.mounts) {
            EXPECT_EQ(VfsGetMountedPackage(0)->entryCount, c.entries) << c.label;
        }
    }
}

TEST_F(VfsPackage, LargestCountAndIndexMount) {
    // 65535 records and an index of exactly 16 MiB.
    VfsFixturePackage p;
    uint64_t indexSize = 0;
    for (uint32_t i = 0; i < 65535; i++) {
        char name[16];
        // The zero padding gives each name 6 bytes, so a record takes 42 and all 65535 take
        // 2,752,470.
        snprintf(name, sizeof name, "f%05u", i);
        VfsFixtureEntry e = StoredEntry(name, Bytes());
        indexSize += 36 + strlen(name);
        p.entries.push_back(e);
    }
    // Fills the index up to the limit: 16,777,216 - 2,752,470 leaves 14,024,746 bytes. They count
    // towards the index size and its CRC but belong to no record.
    p.indexTail = Bytes(16777216 - indexSize, 0x33);
    std::string path = Write("largest.vpak", p);
    ASSERT_TRUE(VfsMountPackageWithKey(path.c_str(), TestKey));
    const MountedPackage *package = VfsGetMountedPackage(0);
    ASSERT_EQ(package->entryCount, 65535u);
    EXPECT_STREQ(package->entries[65534].name, "f65534");
    // An entry of no bytes must still give a buffer: a null pointer would show up here as the
    // failure marker instead of an empty text.
    EXPECT_EQ(Read(package, "f65534"), "");
}

TEST_F(VfsPackage, TheMountTable) {
    std::string paths[5];
    for (int i = 0; i < 5; i++) {
        VfsFixturePackage p;
        // The content is the package's own number, so reading n.txt later tells which package a
        // slot of the table holds.
        p.entries.push_back(StoredEntry("n.txt", TextBytes(std::to_string(i))));
        paths[i] = Write("Pack" + std::to_string(i) + ".vpak", p);
    }
    ASSERT_TRUE(VfsMountPackageWithKey(paths[0].c_str(), TestKey));
    // The same path again, and in another letter case: one record, true both times.
    EXPECT_TRUE(VfsMountPackageWithKey(paths[0].c_str(), TestKey));
    std::string upper = paths[0];
    // Where file names are case-sensitive, the upper-case path names no file, so the mount can
    // return true only by matching the table before it opens anything.
    for (char &c : upper)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    EXPECT_TRUE(VfsMountPackageWithKey(upper.c_str(), TestKey));
    EXPECT_EQ(VfsMountedPackageCount(), 1);

    for (int i = 1; i < 4; i++) EXPECT_TRUE(VfsMountPackageWithKey(paths[i].c_str(), TestKey)) << i;
    EXPECT_EQ(VfsMountedPackageCount(), 4);
    EXPECT_FALSE(VfsMountPackageWithKey(paths[4].c_str(), TestKey)); // a fifth is refused
    EXPECT_EQ(VfsMountedPackageCount(), 4);
    // The table is full at this point, so the search for an already mounted path has to come
    // before the check for a free slot.
    EXPECT_TRUE(VfsMountPackageWithKey(paths[2].c_str(), TestKey)); // already mounted
    // Slots keep the order of mounting, and neither the refused fifth package nor the repeated
    // mounts have moved or replaced a record.
    for (int i = 0; i < 4; i++) {
        EXPECT_STREQ(VfsGetMountedPackage(i)->path, paths[i].c_str());
        EXPECT_EQ(Read(VfsGetMountedPackage(i), "n.txt"), std::to_string(i));
    }
    VfsUnmountAll();
    EXPECT_EQ(VfsMountedPackageCount(), 0);
    // The package refused before mounts now, so the refusal came from the full table and not from
    // the file, and unmounting gives the slots back.
    EXPECT_TRUE(VfsMountPackageWithKey(paths[4].c_str(), TestKey));
}

TEST_F(VfsPackage, VfsMountPackageUsesThePackageKey) {
    ASSERT_NE(BuildPackageKey(), nullptr);
    std::string withBuildKey = Write("build-key.vpak", ThreeFiles(), BuildPackageKey());
    std::string withTestKey = Write("test-key.vpak", ThreeFiles(), TestKey);
    // The wrong key has to be refused first, while the table is empty; the package read below is
    // then the one written with the build key.
    EXPECT_FALSE(VfsMountPackage(withTestKey.c_str()));
    ASSERT_TRUE(VfsMountPackage(withBuildKey.c_str()));
    EXPECT_EQ(Read(VfsGetMountedPackage(0), "assets/ui/Dusk.txt"), "the dusk realm, the dusk realm");
}

// ---------------------------------------------------------------------------
// The standard packages
// ---------------------------------------------------------------------------

class VfsStandardPackages : public VfsPackage {
  protected:
    // The executable's folder ends in a separator and the current folder does not. The tests join
    // file names to them accordingly, and VfsMountStandardPackages has to cope with both forms.
    std::string exe, cwd;
    void SetUp() override {
        // This override hides the base version, so the base must be called for the empty mount
        // table and the codec.
        VfsPackage::SetUp();
        // The counter gives each test in the process folders of its own. Otherwise a package
        // written by one test would still lie there for the next, and NothingToMount would find
        // something to mount.
        static int run = 0;
        std::string base = SandboxPath("standard" + std::to_string(++run));
        exe = base + "\\bin\\";
        cwd = base + "\\work";
        ASSERT_TRUE(MakeFolder(base));
        ASSERT_TRUE(MakeFolder(base + "\\bin"));
        ASSERT_TRUE(MakeFolder(cwd));
    }
    // A package under the build key holding "which.txt" = label, and name.
    static Bytes Standard(const std::string &label, const std::string &name = "shared.txt") {
        // VfsMountStandardPackages takes no key, so these packages are written under the build
        // key. The label is the content of both entries, which lets a test tell the source of a
        // package from either one.
        VfsFixturePackage p;
        p.entries.push_back(StoredEntry("which.txt", TextBytes(label)));
        p.entries.push_back(StoredEntry(name, TextBytes(label)));
        return PackageBytes(p, BuildPackageKey());
    }
    static std::string Which(int index) {
        const MountedPackage *package = VfsGetMountedPackage(index);
        // An empty slot gives a marker instead of a null dereference, so a missing package shows
        // as a readable mismatch.
        return package == nullptr ? "<none>" : Read(package, "which.txt");
    }
};

TEST_F(VfsStandardPackages, BesideTheExecutableWinsOverTheCurrentFolder) {
    ASSERT_TRUE(WriteBytes(exe + "velm_scripts.vpak", Standard("exe scripts")));
    ASSERT_TRUE(WriteBytes(cwd + "\\velm_scripts.vpak", Standard("cwd scripts")));
    ASSERT_TRUE(WriteBytes(cwd + "\\velm_assets.vpak", Standard("cwd assets")));
    VfsMountStandardPackages(exe.c_str(), cwd.c_str());
    // The choice is made for each of the two packages by itself: scripts come from beside the
    // executable and assets from the current folder. The second scripts package is not mounted as
    // well, or the count would be 3.
    ASSERT_EQ(VfsMountedPackageCount(), 2);
    EXPECT_EQ(Which(0), "exe scripts");
    EXPECT_STREQ(VfsGetMountedPackage(0)->path, (exe + "velm_scripts.vpak").c_str());
    EXPECT_EQ(Which(1), "cwd assets");
}

TEST_F(VfsStandardPackages, TheCurrentFolderWhenBesideTheExecutableFails) {
    // 100 bytes are more than the 36 of a header, so the file is refused for what it holds and not
    // for being too short. A failed mount, not just a missing file, leads on to the current
    // folder.
    ASSERT_TRUE(WriteBytes(exe + "velm_scripts.vpak", Bytes(100, 0))); // not a package
    ASSERT_TRUE(MakeFolder(exe + "velm_assets.vpak"));                 // a folder
    ASSERT_TRUE(WriteBytes(cwd + "\\velm_scripts.vpak", Standard("cwd scripts")));
    ASSERT_TRUE(WriteBytes(cwd + "\\velm_assets.vpak", Standard("cwd assets")));
    VfsMountStandardPackages(exe.c_str(), cwd.c_str());
    ASSERT_EQ(VfsMountedPackageCount(), 2);
    EXPECT_EQ(Which(0), "cwd scripts");
    EXPECT_EQ(Which(1), "cwd assets");
}

TEST_F(VfsStandardPackages, ScriptsBeforeAssetsAndTheScriptsWinOnEqualNames) {
    // The assets are written first, so the order in the table cannot come from the order in which
    // the files were made.
    ASSERT_TRUE(WriteBytes(exe + "velm_assets.vpak", Standard("assets")));
    ASSERT_TRUE(WriteBytes(exe + "velm_scripts.vpak", Standard("scripts")));
    VfsMountStandardPackages(exe.substr(0, exe.size() - 1).c_str(), cwd.c_str()); // no trailing separator
    ASSERT_EQ(VfsMountedPackageCount(), 2);
    EXPECT_EQ(Which(0), "scripts");
    EXPECT_EQ(Which(1), "assets");
    const char *holder = nullptr;
    // Both packages hold shared.txt. The lookup folds letter case and goes by mounting order, so
    // the entry comes from slot 0; holder receives the path of the package it was found in.
    ASSERT_NE(VfsFindEntry("SHARED.txt", &holder), nullptr);
    EXPECT_STREQ(holder, VfsGetMountedPackage(0)->path);
}

TEST_F(VfsStandardPackages, NothingToMount) {
    VfsMountStandardPackages(exe.c_str(), cwd.c_str());
    // A null or empty executable folder is accepted and simply contributes nothing.
    VfsMountStandardPackages(nullptr, cwd.c_str());
    VfsMountStandardPackages("", cwd.c_str());
    EXPECT_EQ(VfsMountedPackageCount(), 0);
    // The process's own standard packages: none beside the test program.
    VfsMountDefaultPackages();
    VfsMountDefaultPackages();
    EXPECT_EQ(VfsMountedPackageCount(), 0);
}

// ---------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------

TEST(VfsNameHash, FoldsOnlyAToZ) {
    EXPECT_EQ(VfsNameHash(""), 0x811C9DC5u);
    EXPECT_EQ(VfsNameHash("a"), 0xE40C292Cu);      // FNV-1a reference values
    EXPECT_EQ(VfsNameHash("foobar"), 0xBF9CF968u); //
    EXPECT_EQ(VfsNameHash("FooBar"), VfsNameHash("foobar"));
    EXPECT_EQ(VfsNameHash("ASSETS/UI/A.TTF"), VfsNameHash("assets/ui/a.ttf"));
    // The second bytes, 0x89 and 0xA9, differ by 0x20 just as A and a do, so folding by setting
    // that bit on every byte would make these two names equal.
    EXPECT_NE(VfsNameHash("\xC3\x89"), VfsNameHash("\xC3\xA9")); // É and é stay apart
    // These characters lie just outside the letters: [ is 0x5B, one after Z, and @ is 0x40, one
    // before A. Each is paired with the character 0x20 above it, so a range check that is off by
    // one fails here.
    EXPECT_NE(VfsNameHash("["), VfsNameHash("{"));               // only A to Z move
    EXPECT_NE(VfsNameHash("@"), VfsNameHash("`"));
}

// ---------------------------------------------------------------------------
// Decoding one stored file
// ---------------------------------------------------------------------------

struct DecodeCase {
    const char *label;
    uint16_t flags;
    Bytes stored;       // before enciphering
    // Wider than the decoder's 32-bit size so that -1 can mean the real size while 0xFFFFFFFF
    // remains usable as a claimed one.
    int64_t storedSize; // -1: stored.size()
    uint32_t fileSize;
    uint32_t crc;
    std::string expected; // Failed: fails
};

// Spelled like the marker that Read returns, and usable as an expected text because no case
// decodes to it.
static const char Failed[] = "<failed>";

static uint32_t CrcOf(const std::string &text) { return Crc32((const uint8_t *)text.data(), text.size()); }

// Decodes a case under TestKey; the result or "<failed>".
static std::string DecodeWith(const DecodeCase &c, const uint8_t *key = TestKey) {
    static const uint8_t nonce[12] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2};
    // Enciphering uses TestKey whatever key is passed in; the parameter only changes the key for
    // decoding, which is how a wrong key is tried.
    Bytes enciphered = Encipher(c.stored, TestKey, nonce);
    // A case may claim more bytes than the buffer holds, such as 0x7FFFFFFF. The decoder has to
    // refuse such a case before it reads that far.
    uint32_t storedSize = c.storedSize >= 0 ? (uint32_t)c.storedSize : (uint32_t)enciphered.size();
    uint8_t *out = VfsDecodeDataWithKey(enciphered.empty() ? nullptr : enciphered.data(), storedSize, c.flags,
                                        nonce, c.fileSize, c.crc, key);
    if (out == nullptr) return Failed;
    std::string text((const char *)out, c.fileSize);
    // The decoder puts a zero byte after the fileSize bytes of content, so its buffer is one byte
    // longer than the file. The check must come before free.
    bool terminated = out[c.fileSize] == 0;
    free(out);
    return terminated ? text : "<unterminated>";
}

TEST_F(VfsPackage, DecodeStoredAndDeflate) {
    const std::string text = "Velm, the dusk realm. Velm, the dusk realm!";
    const uint32_t n = (uint32_t)text.size(), crc = CrcOf(text);
    Bytes packed = Deflate(TextBytes(text));
    Bytes garbage = TextBytes("not a deflate stream at all");
    // Stored data needs storedSize equal to fileSize. Deflated data must decode to exactly
    // fileSize bytes, yet may have bytes left over after the stream. The flags 0xFFFC leave the
    // two lowest bits clear, which are the ones with a meaning, so the data counts as stored.
    std::vector<DecodeCase> cases = {
        {"stored", 0, TextBytes(text), -1, n, crc, text},
        {"stored, unknown flag bits ignored", 0xFFFC, TextBytes(text), -1, n, crc, text},
        {"stored empty", 0, Bytes(), -1, 0, 0, ""},
        {"stored empty, CRC not 0", 0, Bytes(), -1, 0, 1, Failed},
        {"stored, fileSize below storedSize", 0, TextBytes(text), -1, n - 1, crc, Failed},
        {"stored, fileSize above storedSize", 0, TextBytes(text), -1, n + 1, crc, Failed},
        {"stored, CRC mismatch", 0, TextBytes(text), -1, n, crc ^ 1, Failed},
        {"deflate", ENTRY_FLAG_DEFLATE, packed, -1, n, crc, text},
        {"deflate with bytes after the stream", ENTRY_FLAG_DEFLATE,
         [&] {
             Bytes b = packed;
             b.push_back(0xEE);
             return b;
         }(),
         -1, n, crc, text},
        {"deflate decodes short of fileSize", ENTRY_FLAG_DEFLATE, packed, -1, n + 1, crc, Failed},
        {"deflate decodes past fileSize", ENTRY_FLAG_DEFLATE, packed, -1, n - 1, crc, Failed},
        {"deflate cut short", ENTRY_FLAG_DEFLATE, Bytes(packed.begin(), packed.end() - 3), -1, n, crc,
         Failed},
        {"deflate not a stream", ENTRY_FLAG_DEFLATE, garbage, -1, n, crc, Failed},
        {"deflate, storedSize 0", ENTRY_FLAG_DEFLATE, Bytes(), -1, 0, 0, Failed},
        {"deflate, CRC mismatch", ENTRY_FLAG_DEFLATE, packed, -1, n, crc + 1, Failed},
        {"fileSize 0x7FFFFFFF", 0, TextBytes(text), -1, 0x7FFFFFFF, crc, Failed},
        {"storedSize 0x7FFFFFFF", 0, TextBytes(text), 0x7FFFFFFF, n, crc, Failed},
        {"storedSize 0xFFFFFFFF", ENTRY_FLAG_DEFLATE, packed, 0xFFFFFFFF, n, crc, Failed},
        {"deflate, fileSize 0x7FFFFFFF", ENTRY_FLAG_DEFLATE, packed, -1, 0x7FFFFFFF, crc, Failed},
    };
    for (const DecodeCase &c : cases) EXPECT_EQ(DecodeWith(c), c.expected) << c.label;
    // Stored data under another key deciphers to different bytes of the same length, so the sizes
    // still agree and it is the CRC that turns it down.
    EXPECT_EQ(DecodeWith(cases[0], BuildPackageKey()), Failed); // another key
    // No stored bytes behind a size that is not 0.
    uint8_t nonce[12] = {0};
    // Both sizes are 5, so they agree with each other and the null pointer itself has to be the
    // reason for the refusal.
    EXPECT_EQ(VfsDecodeDataWithKey(nullptr, 5, 0, nonce, 5, 0, TestKey), nullptr);
}

TEST_F(VfsPackage, DecodeChunked) {
    Bytes a = PatternBytes(700, 1), b = PatternBytes(300, 2), c = TextBytes("tail");
    Bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    all.insert(all.end(), c.begin(), c.end());
    const std::string whole(all.begin(), all.end());
    // The chunks add up to 700 + 0 + 300 + 4 = 1004 bytes, and the CRC covers the joined, unpacked
    // content, not the single chunks.
    const uint32_t n = (uint32_t)all.size(), crc = Crc32(all.data(), all.size());
    std::vector<Chunk> mixed = {{(uint32_t)a.size(), Deflate(a), true},
                                {0, Bytes(), false}, // an empty chunk is allowed here
                                {(uint32_t)b.size(), b, false},
                                {(uint32_t)c.size(), Deflate(c), true}};
    // The count written to the table is given apart from the chunks, which lets the cases below
    // declare 5 or 0xFFFFFFFF chunks while only four follow.
    Bytes table = ChunkTable(4, mixed);
    Bytes trailing = table;
    trailing.push_back(0);
    Bytes twoShort = ChunkTable(5, mixed);
    // The chunk declares 701 raw bytes, but its stream yields 700.
    std::vector<Chunk> lying = {{(uint32_t)a.size() + 1, Deflate(a), true}};
    // A raw chunk that declares 100 bytes with only 50 behind it, so copying it would run past the
    // stored data.
    std::vector<Chunk> past = {{100, Bytes(50, 1), false}};
    // Deflating nothing still gives a stream of some bytes, so this chunk has packed data although
    // its raw length is 0.
    std::vector<Chunk> emptyStream = {{0, Deflate(Bytes()), true}};
    // The count takes the first 4 bytes, so 4 is the smallest valid storedSize and 3 is refused.
    // Unlike a plain deflate entry, a chunked one must end exactly with its last chunk: one extra
    // byte fails. The cut to 8 bytes leaves the count and 4 bytes of the first chunk's header,
    // which is longer than that.
    std::vector<DecodeCase> cases = {
        {"raw and packed chunks", ENTRY_FLAG_CHUNKED, table, -1, n, crc, whole},
        {"chunked wins over deflate", ENTRY_FLAG_CHUNKED | ENTRY_FLAG_DEFLATE, table, -1, n, crc, whole},
        {"count 0, storedSize 4, fileSize 0", ENTRY_FLAG_CHUNKED, ChunkTable(0, {}), -1, 0, 0, ""},
        {"count 0, fileSize 1", ENTRY_FLAG_CHUNKED, ChunkTable(0, {}), -1, 1, 0, Failed},
        {"count 0 with a byte after it", ENTRY_FLAG_CHUNKED, Bytes(5, 0), -1, 0, 0, Failed},
        {"a packed chunk of raw length 0", ENTRY_FLAG_CHUNKED, ChunkTable(1, emptyStream), -1, 0, 0, ""},
        {"bytes after the last chunk", ENTRY_FLAG_CHUNKED, trailing, -1, n, crc, Failed},
        {"storedSize 3", ENTRY_FLAG_CHUNKED, Bytes(3, 0), -1, 0, 0, Failed},
        {"storedSize 0", ENTRY_FLAG_CHUNKED, Bytes(), -1, 0, 0, Failed},
        {"count past the chunks", ENTRY_FLAG_CHUNKED, twoShort, -1, n, crc, Failed},
        {"count 0xFFFFFFFF", ENTRY_FLAG_CHUNKED, ChunkTable(0xFFFFFFFF, mixed), -1, n, crc, Failed},
        {"chunks short of fileSize", ENTRY_FLAG_CHUNKED, table, -1, n + 1, crc, Failed},
        {"chunks past fileSize", ENTRY_FLAG_CHUNKED, table, -1, n - 1, crc, Failed},
        {"a chunk past storedSize", ENTRY_FLAG_CHUNKED, ChunkTable(1, past), -1, 100, 0, Failed},
        {"a stream short of its rawLength", ENTRY_FLAG_CHUNKED, ChunkTable(1, lying), -1,
         (uint32_t)a.size() + 1, 0, Failed},
        {"storedSize cut inside a chunk header", ENTRY_FLAG_CHUNKED, table, 8, n, crc, Failed},
        {"CRC mismatch", ENTRY_FLAG_CHUNKED, table, -1, n, crc ^ 0x80000000u, Failed},
        {"fileSize 0x7FFFFFFF", ENTRY_FLAG_CHUNKED, table, -1, 0x7FFFFFFF, crc, Failed},
    };
    for (const DecodeCase &dc : cases) EXPECT_EQ(DecodeWith(dc), dc.expected) << dc.label;
}

TEST_F(VfsPackage, DeflateAndChunksNeedACodec) {
    const std::string text = "raw chunk";
    std::vector<Chunk> raw = {{(uint32_t)text.size(), TextBytes(text), false}};
    DecodeCase chunked = {"raw chunks only",
                          ENTRY_FLAG_CHUNKED,
                          ChunkTable(1, raw),
                          -1,
                          (uint32_t)text.size(),
                          CrcOf(text),
                          text};
    DecodeCase deflate = {"deflate", ENTRY_FLAG_DEFLATE,    Deflate(TextBytes(text)),
                          -1,        (uint32_t)text.size(), CrcOf(text),
                          text};
    DecodeCase stored = {"stored", 0, TextBytes(text), -1, (uint32_t)text.size(), CrcOf(text), text};
    // Both forms have to decode with the codec in place first; only then do the failures below
    // show that the missing codec is the cause.
    ASSERT_EQ(DecodeWith(chunked), text);
    ASSERT_EQ(DecodeWith(deflate), text);
    VfsSetCodec(nullptr);
    // This entry has no packed chunk, yet it fails as well: the chunked form as a whole needs a
    // codec, not just the chunks that are deflated.
    EXPECT_EQ(DecodeWith(chunked), Failed);
    EXPECT_EQ(DecodeWith(deflate), Failed);
    EXPECT_EQ(DecodeWith(stored), text);
}
