// vfs_hooks_test.cpp - paths to package names, lookup, reading from the disk
// first and the packages second, single asset files, and raylib's file
// loading through the hooks.
#include "archive_fixtures.h"
#include "engine/archive.h"
#include "engine/primitives.h"
#include "test_sandbox.h"
#include "ui/file_loading.h"
#include "vfs/vfs.h"
#include "vfs_fixtures.h"

#include <gtest/gtest.h>
#include <raylib.h>

#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------
// Paths and names
// ---------------------------------------------------------------------------

static std::string Normalised(const char *path, int capacity = VFS_NAME_SIZE) {
    // The buffer is larger than the capacity passed on and filled with '#', so a result left
    // without its terminator shows up as trailing '#' in the comparison.
    std::string out((size_t)capacity + 8, '#');
    VfsNormalisePath(path, out.data(), capacity);
    return out.substr(0, strlen(out.c_str()));
}

// The table pins how the rules combine. Backslashes become slashes and runs of them shrink to one,
// leading "./" parts go, and the text is cut to start at the last "assets" folder unless it
// already begins with one. Without such a folder, one leading "bin/" is dropped. Folder names
// match in any case but only as a whole, so "myassets" and "assetsx" do not count.
TEST(VfsNormalisePath, Examples) {
    const char *cases[][2] = {
        {"C:\\Games\\Velm\\assets/arial.ttf", "assets/arial.ttf"},
        {".\\assets\\arial.ttf", "assets/arial.ttf"},
        {"x/assets/y/assets/z.png", "assets/z.png"},
        {"bin/data/a.txt", "data/a.txt"},
        {"BIN\\data\\a.txt", "data/a.txt"},
        {"assets/x/assets/y", "assets/x/assets/y"},     // already inside: the whole text
        {"Assets\\UI\\Font.TTF", "Assets/UI/Font.TTF"}, // the case is kept
        {"game/ASSETS/ui/a.ttf", "ASSETS/ui/a.ttf"},
        {"assets", "assets"},
        {"game/assets", "assets"},
        {"/assets", "assets"},
        {"game\\\\assets\\\\", "assets/"},
        {"bin/assets/x", "assets/x"},
        {"../assets/a.png", "assets/a.png"},
        {"././a//b\\\\c", "a/b/c"},
        {".//a", "a"},
        {"./../a", "../a"},
        {"bin", "bin"},
        {"bin/", ""},
        {"./bin/x", "x"},
        {"a/bin/x", "a/bin/x"},
        {"myassets/x", "myassets/x"},
        {"data/assetsx/y", "data/assetsx/y"},
        {"a/b/", "a/b/"},
        {"\\\\server\\share\\assets\\a", "assets/a"},
        {"Gr\xC3\xBC\xC3\x9F/assets/\xC3\x9F.png", "assets/\xC3\x9F.png"},
        {"", ""},
    };
    for (auto &c : cases) EXPECT_EQ(Normalised(c[0]), c[1]) << c[0];
    // A null path must give an empty name, not a crash.
    EXPECT_EQ(Normalised(nullptr), "");
}

TEST(VfsNormalisePath, CapacityAndLongPaths) {
    // The capacity includes the terminator: 7 leaves room for the six letters of "assets", and 1
    // for the terminator alone.
    EXPECT_EQ(Normalised("assets/arial.ttf", 7), "assets");
    EXPECT_EQ(Normalised("assets/arial.ttf", 1), "");
    // The last element is 0 so that the array can still be compared as a string after a call that
    // must leave it untouched.
    char out[4] = {'x', 'y', 'z', 0};
    VfsNormalisePath("assets/a", out, 0); // nothing written
    EXPECT_STREQ(out, "xyz");
    // Nothing to compare here: the call only has to return without writing through the null
    // pointer.
    VfsNormalisePath("assets/a", nullptr, 16);
    // The working copy holds 1023 bytes; separators folded away do not count.
    std::string longPath(2000, 'a');
    EXPECT_EQ(Normalised(longPath.c_str(), 4096), std::string(1023, 'a'));
    // Four slashes fold into one, which takes one of the 1023 bytes, so 1022 of the 1023 letters
    // still fit. Were the raw slashes counted, only 1019 would.
    std::string folded = "////" + std::string(1023, 'b');
    EXPECT_EQ(Normalised(folded.c_str(), 4096), "/" + std::string(1022, 'b'));
}

// The result is the difference of the first two folded bytes that differ, with the end of a text
// counting as 0. So "abc" against "ab" gives 'c', and a null pointer compares like an empty text.
// Exact values are expected, not just the sign.
TEST(VfsStrCaseCmp, FoldsOnlyAToZ) {
    struct Case {
        const char *a, *b;
        int expected;
    };
    const Case cases[] = {
        {"abc", "ABC", 0},
        {"Assets/UI", "aSSETS/ui", 0},
        {"", "", 0},
        {"a", "b", -1},
        {"b", "a", 1},
        {"abc", "ab", 'c'},
        {"ab", "ABC", -'c'},
        {"Z", "[", 'z' - '['},          // "[" is not a letter: no folding
        {"\xC3\xA9", "\xC3\x89", 0x20}, // é and É differ
        {"\xFF", "a", 0xFF - 'a'},      // unsigned bytes
        {nullptr, "", 0},
        {nullptr, "a", -'a'},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VfsStrCaseCmp(c.a, c.b), c.expected) << (c.a ? c.a : "(none)") << " / " << c.b;
}

// ---------------------------------------------------------------------------
// Lookup and reading
// ---------------------------------------------------------------------------

class VfsHooks : public ::testing::Test {
  protected:
    std::string folder; // a fresh sandbox folder per test
    void SetUp() override {
        // Mounted packages outlive a single test, so leftovers from an earlier one would answer
        // the lookups made here.
        VfsUnmountAll();
        // Compressed and chunked entries need a decompressor, which is handed in from outside; the
        // tests that read such entries depend on this call.
        VfsSetCodec(InflateStreamInto);
        // Numbered folders, hooks1, hooks2 and so on, keep the loose files of one test from being
        // found on disk by the next.
        static int run = 0;
        folder = SandboxPath("hooks" + std::to_string(++run));
        ASSERT_TRUE(MakeFolder(folder));
    }
    void TearDown() override { VfsUnmountAll(); }

    // Packages are searched in the order they are mounted, so the order of the Mount calls matters
    // to a test. The path is returned for comparing with the reported holder or for changing the
    // file later.
    std::string Mount(const std::string &name, const VfsFixturePackage &package) {
        std::string path = folder + "\\" + name;
        // The checks here are EXPECT and not ASSERT, because ASSERT can only be used in functions
        // that return nothing.
        EXPECT_TRUE(WriteBytes(path, PackageBytes(package, TestKey)));
        EXPECT_TRUE(VfsMountPackageWithKey(path.c_str(), TestKey)) << path;
        return path;
    }
};

// VfsReadFile as text; "<none>" when it gives none (its size then 0).
static std::string ReadText(const std::string &path) {
    // A junk start value shows whether a failed read really sets the size to 0 or merely leaves it
    // alone.
    uint64_t size = 12345;
    uint8_t *data = VfsReadFile(path.c_str(), &size);
    if (data == nullptr) return size == 0 ? "<none>" : "<none, size set>";
    std::string text((const char *)data, size);
    // The reader must add a zero byte behind the content that the size does not count, so that
    // callers can use the buffer as a C string. The caller owns the buffer and frees it.
    bool terminated = data[size] == 0;
    free(data);
    return terminated ? text : "<unterminated>";
}

// The two main.lua records in the first package have equal names once case is folded, and the
// second package holds the name again. Only "main 1" may come back, which fixes both orders:
// record within a package, and package among packages. The relative paths must not exist below the
// working folder, since the disk is asked before the packages.
TEST_F(VfsHooks, FindsTheCleanNameWhateverTheSpelling) {
    VfsFixturePackage first;
    first.entries.push_back(StoredEntry("assets/fonts/Arial.ttf", TextBytes("arial")));
    first.entries.push_back(StoredEntry("scripts/main.lua", TextBytes("main 1")));
    first.entries.push_back(
        StoredEntry("Scripts/Main.lua", TextBytes("main 2"))); // later record: never found
    first.entries.push_back(StoredEntry("assets/\xC3\xBCn\xC3\xAF.txt", TextBytes("utf-8")));
    first.entries.push_back(StoredEntry("assets", TextBytes("the folder name")));
    VfsFixturePackage second;
    second.entries.push_back(StoredEntry("scripts/main.lua", TextBytes("main 3")));
    second.entries.push_back(StoredEntry("only/second.txt", TextBytes("second")));
    std::string firstPath = Mount("first.vpak", first);
    std::string secondPath = Mount("second.vpak", second);

    struct Case {
        const char *path;
        const char *content; // none: not found
    };
    const Case cases[] = {
        {"assets/fonts/Arial.ttf", "arial"},
        {"C:\\Games\\Velm\\assets\\fonts\\arial.ttf", "arial"},
        {".\\ASSETS//fonts\\\\ARIAL.TTF", "arial"},
        {"././assets/fonts/arial.ttf", "arial"},
        {"bin/scripts/main.lua", "main 1"},
        {"SCRIPTS\\MAIN.LUA", "main 1"}, // the first record, the first package
        {"only/second.txt", "second"},
        {"assets/\xC3\xBCn\xC3\xAF.txt", "utf-8"},
        {"assets/\xC3\x9Cn\xC3\x8F.txt", nullptr}, // upper-case letters outside A to Z differ
        {"game/assets", "the folder name"},
        {"assets/fonts", nullptr},
        {"fonts/arial.ttf", nullptr},
        {"", nullptr},
    };
    for (const Case &c : cases) {
        // Starts as junk, so a miss has to clear it to null to pass.
        const char *holder = "junk";
        const PackageEntry *entry = VfsFindEntry(c.path, &holder);
        if (c.content == nullptr) {
            EXPECT_EQ(entry, nullptr) << c.path;
            EXPECT_EQ(holder, nullptr) << c.path;
            EXPECT_FALSE(VfsFileExists(c.path)) << c.path;
            continue;
        }
        ASSERT_NE(entry, nullptr) << c.path;
        // Only the content "second" comes from the second package; every other hit must name the
        // first package's file.
        EXPECT_STREQ(holder, strcmp(c.content, "second") == 0 ? secondPath.c_str() : firstPath.c_str())
            << c.path;
        EXPECT_TRUE(VfsFileExists(c.path)) << c.path;
        EXPECT_EQ(ReadText(c.path), c.content) << c.path;
    }
    EXPECT_EQ(VfsFindEntry(nullptr, nullptr), nullptr);
    EXPECT_FALSE(VfsFileExists(nullptr));
    EXPECT_EQ(ReadText(""), "<none>");
}

// The name is one repeated letter, so any lookup that cut a longer path down to 511 bytes would
// match it by mistake. Each longer path must therefore miss, whether it is too long for the name
// or for the working copy.
TEST_F(VfsHooks, ALongPathIsNeverCutIntoAShorterName) {
    std::string name(511, 'n');
    VfsFixturePackage p;
    p.entries.push_back(StoredEntry(name, TextBytes("longest")));
    Mount("long.vpak", p);
    EXPECT_EQ(ReadText(name), "longest");
    EXPECT_EQ(VfsFindEntry((name + "x").c_str(), nullptr), nullptr);  // 512 bytes
    EXPECT_EQ(VfsFindEntry((name + "/b").c_str(), nullptr), nullptr); // its tail would be cut off
    std::string overlong(1100, 'n');                                  // cut by the working copy
    EXPECT_EQ(VfsFindEntry(overlong.c_str(), nullptr), nullptr);
}

// SetUp has unmounted everything and this test mounts nothing, so whatever is found must come from
// the disk.
TEST_F(VfsHooks, WithoutPackagesOnlyTheDiskIsRead) {
    std::string file = folder + "\\loose.txt";
    ASSERT_TRUE(WriteTestFile(file, "loose"));
    EXPECT_EQ(VfsFindEntry(file.c_str(), nullptr), nullptr);
    EXPECT_TRUE(VfsFileExists(file.c_str()));
    EXPECT_EQ(ReadText(file), "loose");
    EXPECT_EQ(ReadText(folder + "\\missing.txt"), "<none>");
    EXPECT_FALSE(VfsFileExists((folder + "\\missing.txt").c_str()));
    EXPECT_FALSE(VfsFileExists(folder.c_str())); // a folder is not a file
    EXPECT_EQ(ReadText(folder), "<none>");
    // An asset file is still decoded.
    VfsFixtureEntry e = StoredEntry("", TextBytes("deciphered"));
    // Written under the build's key, because VfsReadFile takes no key from its caller.
    ASSERT_TRUE(WriteBytes(folder + "\\asset.bin", AssetFileBytes(e, BuildPackageKey())));
    EXPECT_EQ(ReadText(folder + "\\asset.bin"), "deciphered");
}

// The absolute sandbox paths normalise to names such as "assets/a.txt", so one and the same path
// can be answered by the disk or by the package.
TEST_F(VfsHooks, TheDiskComesFirst) {
    VfsFixturePackage p;
    p.entries.push_back(StoredEntry("assets/a.txt", TextBytes("from the package")));
    p.entries.push_back(DeflatedEntry("assets/b.txt", TextBytes("b from the package")));
    p.entries.push_back(StoredEntry("assets/ui", TextBytes("a name that is a folder on disk")));
    Mount("game.vpak", p);
    ASSERT_TRUE(MakeFolder(folder + "\\assets"));
    ASSERT_TRUE(MakeFolder(folder + "\\assets\\ui"));
    ASSERT_TRUE(WriteTestFile(folder + "\\assets\\a.txt", "loose"));
    ASSERT_TRUE(WriteTestFile(folder + "\\assets\\empty.txt", ""));

    EXPECT_EQ(ReadText(folder + "\\assets\\a.txt"), "loose");
    EXPECT_EQ(ReadText(folder + "\\assets\\b.txt"), "b from the package");
    EXPECT_EQ(ReadText(folder + "\\assets\\empty.txt"), "");
    // A folder on disk is not a file: the packages answer.
    EXPECT_TRUE(VfsFileExists((folder + "\\assets\\ui").c_str()));
    EXPECT_EQ(ReadText(folder + "\\assets\\ui"), "a name that is a folder on disk");
    // A non-ASCII folder on disk.
    std::string named = folder + "\\Gr\xC3\xBC\xC3\x9F \xE6\x9D\xB1";
    ASSERT_TRUE(MakeFolder(named));
    ASSERT_TRUE(WriteTestFile(named + "\\r\xC3\xBCne.txt", "rune"));
    EXPECT_TRUE(VfsFileExists((named + "\\r\xC3\xBCne.txt").c_str()));
    EXPECT_EQ(ReadText(named + "\\r\xC3\xBCne.txt"), "rune");
}

TEST_F(VfsHooks, AssetFilesOnDisk) {
    const uint8_t *key = BuildPackageKey();
    ASSERT_NE(key, nullptr);
    // The package holds entries under the names of three files below, so a wrong fallback from
    // disk to package would show as "package copy".
    VfsFixturePackage p;
    p.entries.push_back(StoredEntry("assets/damaged.bin", TextBytes("package copy")));
    p.entries.push_back(StoredEntry("assets/old.bin", TextBytes("package copy")));
    p.entries.push_back(StoredEntry("assets/short.bin", TextBytes("package copy")));
    Mount("game.vpak", p);
    ASSERT_TRUE(MakeFolder(folder + "\\assets"));
    std::string base = folder + "\\assets\\";

    VfsFixtureEntry good = DeflatedEntry("", TextBytes("Velm, the dusk realm. Velm, the dusk realm!"));
    ASSERT_TRUE(WriteBytes(base + "good.bin", AssetFileBytes(good, key)));
    VfsFixtureEntry damaged = good;
    // One flipped bit in the expected checksum, while the stored bytes themselves stay intact and
    // still decompress.
    damaged.crc ^= 1;
    ASSERT_TRUE(WriteBytes(base + "damaged.bin", AssetFileBytes(damaged, key)));
    ASSERT_TRUE(WriteBytes(base + "old.bin", AssetFileBytes(good, key, 2)));
    // The right magic followed by filler, one byte less than the 36-byte header.
    Bytes short35 = TextBytes("DAROVI1!");
    short35.resize(35, 0x41);
    ASSERT_TRUE(WriteBytes(base + "short.bin", short35));
    // Enciphered under a key other than the build's, so deciphering yields bytes that cannot pass
    // the checks.
    ASSERT_TRUE(WriteBytes(base + "test-key.bin", AssetFileBytes(good, TestKey)));

    EXPECT_EQ(ReadText(base + "good.bin"), "Velm, the dusk realm. Velm, the dusk realm!");
    // A damaged asset file fails; the package's entry of that name does not stand in.
    EXPECT_EQ(ReadText(base + "damaged.bin"), "<none>");
    EXPECT_EQ(ReadText(base + "old.bin"), "<none>");
    EXPECT_EQ(ReadText(base + "test-key.bin"), "<none>");
    // 35 bytes cannot hold the header: an ordinary file.
    EXPECT_EQ(ReadText(base + "short.bin"), std::string(short35.begin(), short35.end()));
}

TEST_F(VfsHooks, DecodeAssetFile) {
    const std::string text = "Velm, the dusk realm. Velm, the dusk realm!";
    VfsFixtureEntry stored = StoredEntry("", TextBytes(text));
    VfsFixtureEntry deflated = DeflatedEntry("", TextBytes(text));
    VfsFixtureEntry chunked = ChunkedEntry("", TextBytes(text), 10);
    Bytes good = AssetFileBytes(deflated, TestKey);
    // Bytes behind the stored ones are ignored, since storedSize alone decides how much is read.
    Bytes trailing = good;
    trailing.push_back(0xEE);
    // The text has 43 bytes and the header claims 44, the smallest possible overrun.
    VfsFixtureEntry onePast = stored;
    onePast.storedSize = (int64_t)stored.stored.size() + 1;
    VfsFixtureEntry wrapping = stored; // 36 + storedSize wraps to below the length in 32 bits
    // 36 + 0xFFFFFFF0 is 0x100000014, which is only 20 in 32 bits and would pass as less than the
    // 79 bytes of the file. The sum has to be made in 64 bits.
    wrapping.storedSize = 0xFFFFFFF0;
    VfsFixtureEntry empty = StoredEntry("", Bytes());
    Bytes badMagic = good;
    badMagic[7] = '?';

    struct Case {
        const char *label;
        Bytes bytes;
        const char *expected; // none: fails
    };
    const Case cases[] = {
        {"stored", AssetFileBytes(stored, TestKey), text.c_str()},
        {"deflate", good, text.c_str()},
        {"chunked", AssetFileBytes(chunked, TestKey), text.c_str()},
        {"empty", AssetFileBytes(empty, TestKey), ""},
        {"bytes after the stored bytes", trailing, text.c_str()},
        {"stored bytes one past the end", AssetFileBytes(onePast, TestKey), nullptr},
        {"storedSize near 2^32", AssetFileBytes(wrapping, TestKey), nullptr},
        {"version 2", AssetFileBytes(deflated, TestKey, 2), nullptr},
        {"version 0", AssetFileBytes(deflated, TestKey, 0), nullptr},
        {"magic", badMagic, nullptr},
        {"35 bytes", Bytes(good.begin(), good.begin() + 35), nullptr},
        {"header only, storedSize not 0", Bytes(good.begin(), good.begin() + 36), nullptr},
    };
    for (const Case &c : cases) {
        // Preset to junk so that each failure must be seen to write 0.
        uint64_t size = 777;
        uint8_t *out = VfsDecodeAssetFileWithKey(c.bytes.data(), c.bytes.size(), &size, TestKey);
        if (c.expected == nullptr) {
            EXPECT_EQ(out, nullptr) << c.label;
            EXPECT_EQ(size, 0u) << c.label;
            free(out);
            continue;
        }
        ASSERT_NE(out, nullptr) << c.label;
        EXPECT_EQ(std::string((const char *)out, size), c.expected) << c.label;
        EXPECT_EQ(out[size], 0) << c.label;
        free(out);
    }
    EXPECT_EQ(VfsDecodeAssetFileWithKey(nullptr, 100, nullptr, TestKey), nullptr);
    // VfsDecodeAssetFile deciphers with the build's key.
    EXPECT_EQ(VfsDecodeAssetFile(good.data(), good.size(), nullptr), nullptr);
    Bytes buildKeyed = AssetFileBytes(deflated, BuildPackageKey());
    uint8_t *out = VfsDecodeAssetFile(buildKeyed.data(), buildKeyed.size(), nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ((const char *)out, text.c_str());
    free(out);
}

// Mounting accepts records whose offsets or sizes point outside the file; the bounds are enforced
// when an entry is read.
TEST_F(VfsHooks, EntriesOutsideTheirPackageFileAreNotRead) {
    VfsFixturePackage p;
    auto add = [&](const char *name, int64_t dataOffset, int64_t storedSize, const std::string &file) {
        VfsFixtureEntry e = StoredEntry(name, TextBytes(file));
        e.dataOffset = dataOffset;
        e.storedSize = storedSize;
        p.entries.push_back(e);
    };
    add("assets/good.txt", -1, -1, "good bytes");
    add("assets/empty.txt", (int64_t)0x7FFFFFFFFFFFFFF0, 0,
        ""); // no bytes to read: the offset does not matter
    // The seven records are first added with placeholder values, because the real ones are worked
    // out from the file length, which depends on the names of all records.
    for (int i = 0; i < 7; i++) add(("assets/bad" + std::to_string(i) + ".txt").c_str(), 0, 0, "");
    uint64_t length = 36 + RecordBytes(p) + 10; // only the good entry has stored bytes
    struct Bounds {
        int64_t dataOffset, storedSize;
    };
    // The good entry's ten bytes end the file. A start at length leaves nothing to read, and
    // length - 9 with 10 bytes ends at length + 1.
    const Bounds bad[7] = {
        {(int64_t)length, 1},                // starts at the end of the file
        {(int64_t)length - 9, 10},           // one byte past it
        {(int64_t)0x8000000000000000ull, 1}, // past any signed 64-bit position
        {(int64_t)0xFFFFFFFFFFFFFFFEull, 4}, // the end wraps around 2^64
        {0, (int64_t)0x80000000u},           // storedSize over 2^31 - 2
        {0, (int64_t)0x7FFFFFFEu},           // at the limit, far past the file
        {36 + (int64_t)RecordBytes(p), 0xFFFFFFFF},
    };
    for (int i = 0; i < 7; i++) {
        // The bad records follow the good and the empty one, hence the 2.
        p.entries[2 + i].dataOffset = bad[i].dataOffset;
        p.entries[2 + i].storedSize = bad[i].storedSize;
        // With fileSize 1 the record no longer describes an empty file, so an empty result cannot
        // pass for a correct one.
        p.entries[2 + i].fileSize = 1;
    }
    std::string path = Mount("bounds.vpak", p);
    ASSERT_EQ(VfsGetMountedPackage(0)->entryCount, 9u);
    EXPECT_EQ(ReadText("assets/good.txt"), "good bytes");
    EXPECT_EQ(ReadText("assets/empty.txt"), "");
    for (int i = 0; i < 7; i++) {
        std::string name = "assets/bad" + std::to_string(i) + ".txt";
        // Existence is answered from the index alone, so a record that cannot be read still counts
        // as an existing file.
        EXPECT_TRUE(VfsFileExists(name.c_str())) << name;
        EXPECT_EQ(ReadText(name), "<none>") << name;
    }

    // The file replaced on disk by a shorter one: the old offsets are past its end.
    std::string content;
    ASSERT_TRUE(ReadTestFile(path, &content));
    // The good entry's data comes last in the file, so dropping one byte cuts off its tenth.
    ASSERT_TRUE(WriteTestFile(path, content.substr(0, content.size() - 1)));
    EXPECT_EQ(ReadText("assets/good.txt"), "<none>");
    ASSERT_TRUE(WriteTestFile(path, content));
    // It reads again without a new mount: the index stays in memory, while the stored bytes are
    // fetched from the file on each read.
    EXPECT_EQ(ReadText("assets/good.txt"), "good bytes");
    // And gone.
    ASSERT_TRUE(PlatformDeleteFile((const WideChar *)Wide(path).c_str()));
    EXPECT_EQ(ReadText("assets/good.txt"), "<none>");
}

// ---------------------------------------------------------------------------
// raylib's loaders through the hooks
// ---------------------------------------------------------------------------

TEST_F(VfsHooks, RaylibLoadsThroughTheHooks) {
    UiInstallFileLoading();
    const std::string text = "Velm, the dusk realm. Velm, the dusk realm!";
    Bytes big = PatternBytes(200000, 3);
    VfsFixturePackage p;
    p.entries.push_back(DeflatedEntry("assets/ui/readme.txt", TextBytes(text)));
    p.entries.push_back(ChunkedEntry("assets/ui/big.bin", big, 65536));
    p.entries.push_back(StoredEntry("assets/ui/empty.txt", Bytes()));
    Mount("ui.vpak", p);
    std::string loose = folder + "\\loose.txt";
    ASSERT_TRUE(WriteTestFile(loose, "loose text"));
    std::string asset = folder + "\\asset.txt";
    ASSERT_TRUE(
        WriteBytes(asset, AssetFileBytes(StoredEntry("", TextBytes("asset text")), BuildPackageKey())));

    int size = -1;
    unsigned char *data = LoadFileData((folder + "\\game\\assets\\ui\\big.bin").c_str(), &size);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(size, (int)big.size());
    EXPECT_EQ(memcmp(data, big.data(), big.size()), 0);
    UnloadFileData(data);

    char *loaded = LoadFileText("assets/ui/readme.txt");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(std::string(loaded), text);
    UnloadFileText(loaded);

    loaded = LoadFileText("assets/ui/empty.txt");
    ASSERT_NE(loaded, nullptr);
    EXPECT_STREQ(loaded, "");
    UnloadFileText(loaded);

    loaded = LoadFileText(loose.c_str());
    ASSERT_NE(loaded, nullptr);
    EXPECT_STREQ(loaded, "loose text");
    UnloadFileText(loaded);

    data = LoadFileData(asset.c_str(), &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string((const char *)data, (size_t)size), "asset text");
    EXPECT_EQ(data[size], 0);
    UnloadFileData(data);

    size = -1;
    EXPECT_EQ(LoadFileData("assets/ui/missing.bin", &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(LoadFileText("assets/ui/missing.txt"), nullptr);

    // The callbacks themselves leave the size at 0 whenever they give none.
    size = 99;
    EXPECT_EQ(UiLoadFileData("assets/ui/missing.bin", &size), nullptr);
    EXPECT_EQ(size, 0);
    size = 99;
    EXPECT_EQ(UiLoadFileData(nullptr, &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(UiLoadFileText(nullptr), nullptr);
    data = UiLoadFileData("assets/ui/readme.txt", nullptr);
    ASSERT_NE(data, nullptr);
    MemFree(data);
}
