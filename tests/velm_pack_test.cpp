// velm_pack_test.cpp - the packer's library: payloads built from small trees
// in a temporary folder are opened and walked with the setup program's own
// reader (OpenPayloadBytes, ReadArchiveEntry, DecodeEntryData, Crc32). Also
// the storage choice, globs, name and setting refusals, key files, the
// inspect report and the replacing write.
#include "engine/archive.h"
#include "engine/payload.h"
#include "engine/primitives.h"

#include "../tools/velm-pack/inspect.h"
#include "../tools/velm-pack/key_file.h"
#include "../tools/velm-pack/pack_payload.h"

#include <gtest/gtest.h>
#include <raylib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

typedef std::vector<uint8_t> Bytes;

const uint8_t TestKey[32] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x23, 0x45,
                             0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5,
                             0x96, 0x87, 0x78, 0x69, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x0F};
const char TestKeyHex[] = "1032547698badcfe0123456789abcdeff0e1d2c3b4a5968778695a4b3c2d1e0f";

Bytes RandomBytes(size_t length, uint32_t seed) {
    std::mt19937_64 rng(seed);
    Bytes bytes(length);
    for (size_t i = 0; i < length; i += 8) {
        uint64_t v = rng();
        memcpy(&bytes[i], &v, length - i < 8 ? length - i : 8);
    }
    return bytes;
}

// A short phrase over and over: compresses well and fast.
Bytes RepeatedBytes(size_t length, const char *phrase) {
    Bytes bytes(length);
    size_t n = std::min(strlen(phrase), length);
    memcpy(bytes.data(), phrase, n);
    for (size_t done = n; done < length; done *= 2)
        memcpy(&bytes[done], bytes.data(), std::min(done, length - done));
    return bytes;
}

Bytes TextBytes(size_t length, uint32_t seed) {
    static const char *const words[] = {"wolf", "oak", "lantern", "\"health\": ", "bread", "{",
                                        "}",    ",\n", "42"};
    std::mt19937 rng(seed);
    std::string text;
    while (text.size() < length) text += words[rng() % 9], text += ' ';
    text.resize(length);
    return Bytes(text.begin(), text.end());
}

// A fresh folder under the system's temporary folder, removed at the end.
struct TempTree {
    fs::path root;
};

TempTree MakeTempTree() {
    char pattern[] = "/tmp/velm-pack-test.XXXXXX";
    const char *made = mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    return TempTree{fs::path(made != nullptr ? made : "/tmp/velm-pack-test-failed")};
}

void RemoveTempTree(const TempTree &tree) {
    std::error_code ec;
    fs::remove_all(tree.root, ec);
}

void WriteFile(const fs::path &path, const Bytes &data) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!data.empty()) {
        ASSERT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
    }
    fclose(f);
}

PackSettings Settings() {
    PackSettings settings = {};
    settings.versionText = "0.2.17";
    settings.stageText = "Pre-Alpha";
    settings.stageIndex = 0;
    settings.buildNumber = 27;
    return settings;
}

// One entry as the setup program's walk sees it, decoded.
struct WalkedEntry {
    std::string name;
    uint8_t component, flags;
    uint32_t fileSize, storedSize, crc32;
    Bytes storedData; // the entry's data as stored (for chunk tables)
    Bytes content;    // decoded; empty above 16 MiB, where the checked CRC stands for it
};

// Opens the envelope with the reader and walks every entry, checking each
// decode and CRC. The manifest is copied out before the payload is released.
bool OpenAndWalk(const Bytes &envelope, const uint8_t key[32], PayloadManifest *manifest,
                 std::vector<WalkedEntry> *entries) {
    entries->clear();
    SetTraceLogLevel(LOG_WARNING); // raylib reports every DEFLATE call at INFO
    if (!OpenPayloadBytes(envelope.data(), envelope.size(), key)) return false;
    *manifest = Manifest;
    uint64_t offset = ARCHIVE_HEADER_SIZE;
    bool ok = true;
    for (uint32_t i = 0; i < Manifest.entryCount && ok; i++) {
        ArchiveEntry entry;
        if (!ReadArchiveEntry(archiveData, archiveSize, offset, &entry)) {
            ADD_FAILURE() << "entry " << i << " unreadable";
            ok = false;
            break;
        }
        uint8_t *data = nullptr;
        bool owned = false;
        if (!DecodeEntryData(&entry, &data, &owned)) {
            ADD_FAILURE() << entry.name << " does not decode";
            ok = false;
            break;
        }
        EXPECT_EQ(Crc32(data, entry.fileSize), entry.crc32) << entry.name;
        WalkedEntry walked{entry.name,
                           entry.component,
                           entry.flags,
                           entry.fileSize,
                           entry.storedSize,
                           entry.crc32,
                           Bytes(entry.data, entry.data + entry.storedSize),
                           entry.fileSize <= 16 * 1024 * 1024 ? Bytes(data, data + entry.fileSize) : Bytes()};
        entries->push_back(std::move(walked));
        if (owned) MemFree(data);
        offset = entry.nextOffset;
    }
    EXPECT_EQ(offset, archiveSize) << "bytes after the last entry";
    ReleasePayload();
    return ok;
}

const WalkedEntry *Find(const std::vector<WalkedEntry> &entries, const std::string &name) {
    for (const WalkedEntry &entry : entries)
        if (entry.name == name) return &entry;
    return nullptr;
}

uint32_t Get32(const uint8_t *p) { return (uint32_t)p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// Seals any archive bytes the way the packer does, so tests can hand the
// inspector archives with a valid digest but damaged content.
Bytes Seal(const Bytes &archive, const uint8_t key[32]) {
    Bytes envelope(ENVELOPE_HEADER_SIZE, 0);
    memcpy(envelope.data(), "VELMEPK1", 8);
    envelope[8] = 1;
    for (int i = 0; i < 12; i++) envelope[16 + i] = (uint8_t)(0xA0 + i);
    uint64_t size = archive.size();
    for (int i = 0; i < 8; i++) envelope[28 + i] = (uint8_t)(size >> (8 * i));
    Sha256Context sha;
    Sha256Init(&sha);
    Sha256Update(&sha, archive.data(), archive.size());
    Sha256Final(&sha, envelope.data() + 36);
    Bytes body = archive;
    ChaCha20Context cipher;
    ChaCha20Init(&cipher, key, envelope.data() + 16, 1);
    ChaCha20Xor(&cipher, body.data(), body.size());
    envelope.insert(envelope.end(), body.begin(), body.end());
    return envelope;
}

class PackTest : public ::testing::Test {
  protected:
    void SetUp() override { tree = MakeTempTree(); }
    void TearDown() override { RemoveTempTree(tree); }
    fs::path At(const char *name) { return tree.root / name; }
    TempTree tree;
};

// ---------------------------------------------------------------------------
// Whole payloads.
// ---------------------------------------------------------------------------
TEST_F(PackTest, SmallTreeRoundTripsInNameOrderWithHeaderAndTotals) {
    Bytes text = TextBytes(20000, 1), noise = RandomBytes(50000, 2), server = TextBytes(30000, 3);
    WriteFile(At("game/notes/readme.txt"), text);
    WriteFile(At("game/noise.bin"), noise);
    WriteFile(At("game/empty.txt"), Bytes());
    WriteFile(At("game/B.dat"), Bytes{0x42});
    WriteFile(At("game/velm_server.exe"), server);
    WriteFile(At("game/bin/velm_server.exe"), Bytes{1, 2, 3}); // the default glob matches base names
    WriteFile(At("game/notes-old.txt"), Bytes{'x'});           // '-' sorts before '/'

    PackSettings settings = Settings();
    settings.versionText = "0.2.17 Pre-Alpha";
    settings.stageText = "Pre-Alpha";
    settings.stageIndex = 2;
    settings.buildNumber = 4000000123u;
    Bytes envelope;
    PackSummary summary;
    std::string error;
    ASSERT_TRUE(PackPayload(At("game").string(), settings, TestKey, &envelope, &summary, &error)) << error;
    EXPECT_EQ(summary.envelopeSize, envelope.size());
    EXPECT_EQ(Get32(envelope.data() + 12), 4000000123u); // the envelope's build

    PayloadManifest manifest;
    std::vector<WalkedEntry> entries;
    ASSERT_TRUE(OpenAndWalk(envelope, TestKey, &manifest, &entries));
    std::vector<std::string> names;
    for (const WalkedEntry &entry : entries) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"B.dat", "bin/velm_server.exe", "empty.txt", "noise.bin",
                                               "notes-old.txt", "notes/readme.txt", "velm_server.exe"}));

    EXPECT_EQ(manifest.headerWords[0], 0);
    EXPECT_EQ(manifest.headerWords[1], 2);
    EXPECT_EQ(manifest.headerWords[2], 17);
    EXPECT_EQ(manifest.stageIndex, 2);
    EXPECT_EQ(manifest.buildNumber, 4000000123u);
    EXPECT_EQ(manifest.entryCount, 7u);
    EXPECT_STREQ(manifest.versionText, "0.2.17 Pre-Alpha");
    EXPECT_STREQ(manifest.stageText, "Pre-Alpha");
    EXPECT_EQ(manifest.serverBytes, server.size() + 3);
    EXPECT_EQ(manifest.clientBytes, text.size() + noise.size() + 0 + 1 + 1);
    EXPECT_EQ(summary.serverBytes, manifest.serverBytes);
    EXPECT_EQ(summary.clientBytes, manifest.clientBytes);

    struct Expected {
        const char *name;
        const Bytes *content;
        uint8_t component, flags;
    } expected[] = {
        {"notes/readme.txt", &text, 0, ENTRY_FLAG_DEFLATE},
        {"noise.bin", &noise, 0, 0},
        {"velm_server.exe", &server, COMPONENT_WORLD_SERVER, ENTRY_FLAG_DEFLATE},
    };
    for (const Expected &e : expected) {
        const WalkedEntry *entry = Find(entries, e.name);
        ASSERT_NE(entry, nullptr) << e.name;
        EXPECT_EQ(entry->content, *e.content) << e.name;
        EXPECT_EQ(entry->component, e.component) << e.name;
        EXPECT_EQ(entry->flags, e.flags) << e.name;
    }
    EXPECT_EQ(Find(entries, "noise.bin")->storedSize, noise.size()); // stored: storedSize = fileSize
    EXPECT_LT(Find(entries, "notes/readme.txt")->storedSize, text.size());
    const WalkedEntry *empty = Find(entries, "empty.txt");
    EXPECT_EQ(empty->flags, 0);
    EXPECT_EQ(empty->fileSize, 0u);
    EXPECT_EQ(empty->storedSize, 0u);
    EXPECT_EQ(Find(entries, "bin/velm_server.exe")->component, COMPONENT_WORLD_SERVER);
    EXPECT_EQ(Find(entries, "B.dat")->content, Bytes{0x42});
}

TEST_F(PackTest, TwoRunsUseDifferentNoncesOverTheSameArchive) {
    WriteFile(At("game/a.txt"), TextBytes(5000, 4));
    Bytes first, second;
    PackSummary summary;
    std::string error;
    ASSERT_TRUE(PackPayload(At("game").string(), Settings(), TestKey, &first, &summary, &error)) << error;
    ASSERT_TRUE(PackPayload(At("game").string(), Settings(), TestKey, &second, &summary, &error)) << error;
    ASSERT_EQ(first.size(), second.size());
    EXPECT_NE(Bytes(first.begin() + 16, first.begin() + 28), Bytes(second.begin() + 16, second.begin() + 28));
    EXPECT_EQ(Bytes(first.begin() + 36, first.begin() + 68), Bytes(second.begin() + 36, second.begin() + 68))
        << "the same archive has the same digest";
    EXPECT_NE(Bytes(first.begin() + 68, first.end()), Bytes(second.begin() + 68, second.end()));
    PayloadManifest manifest;
    std::vector<WalkedEntry> a, b;
    ASSERT_TRUE(OpenAndWalk(first, TestKey, &manifest, &a));
    ASSERT_TRUE(OpenAndWalk(second, TestKey, &manifest, &b));
    EXPECT_EQ(a[0].content, b[0].content);
}

TEST_F(PackTest, ServerGlobsChooseTheComponentAndTheTotals) {
    WriteFile(At("game/velm_server.exe"), Bytes(100, 'a'));
    WriteFile(At("game/server/world.dat"), Bytes(200, 'b'));
    WriteFile(At("game/server/maps/vale.map"), Bytes(400, 'c'));
    WriteFile(At("game/server.cfg"), Bytes(800, 'd'));
    WriteFile(At("game/assets/server.cfg"), Bytes(1600, 'e'));
    PackSettings settings = Settings();
    settings.serverGlobs = {"server/*", "server.cfg"}; // no default once globs are given
    Bytes envelope;
    PackSummary summary;
    std::string error;
    ASSERT_TRUE(PackPayload(At("game").string(), settings, TestKey, &envelope, &summary, &error)) << error;
    PayloadManifest manifest;
    std::vector<WalkedEntry> entries;
    ASSERT_TRUE(OpenAndWalk(envelope, TestKey, &manifest, &entries));
    struct {
        const char *name;
        uint8_t component;
    } cases[] = {{"velm_server.exe", 0},
                 {"server/world.dat", 1},
                 {"server/maps/vale.map", 0}, // "*" stays within one folder
                 {"server.cfg", 1},
                 {"assets/server.cfg", 1}}; // a glob without "/" matches the base name
    for (const auto &c : cases) {
        const WalkedEntry *entry = Find(entries, c.name);
        ASSERT_NE(entry, nullptr) << c.name;
        EXPECT_EQ(entry->component, c.component) << c.name;
    }
    EXPECT_EQ(manifest.serverBytes, 200u + 800 + 1600);
    EXPECT_EQ(manifest.clientBytes, 100u + 400);
}

TEST(PackGlob, MatchesStarAndQuestionMarkWithinOneNamePart) {
    struct Case {
        const char *glob, *name;
        bool matches;
    } cases[] = {
        {"velm_server.exe", "velm_server.exe", true},
        {"velm_server.exe", "bin/velm_server.exe", true},
        {"velm_server.exe", "velm_server.exe.bak", false},
        {"*.dll", "server/steam_api64.dll", true},
        {"*.dll", "dll", false},
        {"?elm.exe", "velm.exe", true},
        {"?elm.exe", "elm.exe", false},
        {"server/*", "server/world.dat", true},
        {"server/*", "server/maps/vale.map", false},
        {"server/*", "other/server/world.dat", false},
        {"server/*/*.map", "server/maps/vale.map", true},
        {"*/*.map", "server/vale.map", true},
        {"a*b*c", "aXbYbZc", true}, // the last "*" backtracks
        {"a*b*c", "aXbYbZ", false},
        {"*", "anything.bin", true},
        {"**", "", true},
        {"server*", "server/x", false}, // no "/" in the glob: only the base name "x" is matched
    };
    for (const Case &c : cases)
        EXPECT_EQ(PackGlobMatches(c.glob, c.name), c.matches) << c.glob << " " << c.name;
}

// ---------------------------------------------------------------------------
// Storage of big files.
// ---------------------------------------------------------------------------

// Walks a chunk table, giving each chunk's raw and packed length.
std::vector<std::pair<uint32_t, uint32_t>> Chunks(const Bytes &table) {
    std::vector<std::pair<uint32_t, uint32_t>> chunks;
    uint32_t count = Get32(table.data());
    size_t p = 4;
    for (uint32_t i = 0; i < count && p + 8 <= table.size(); i++) {
        uint32_t raw = Get32(&table[p]), packed = Get32(&table[p + 4]);
        chunks.push_back({raw, packed});
        p += 8 + (packed != 0 ? packed : raw);
    }
    EXPECT_EQ(p, table.size());
    return chunks;
}

TEST_F(PackTest, BigFilesUseChunkTablesWhereTheyAreSmallerOrRequired) {
    const uint32_t mib = 1024 * 1024;
    // 9 MiB: one chunk's worth of incompressible data, then zeros. A raw
    // chunk carries no block headers, so the table beats one stream.
    Bytes mixed = RandomBytes(9 * mib, 5);
    memset(mixed.data() + 4 * mib, 0, 5 * mib);
    // 9 MiB that compresses evenly: one stream wins (no chunk headers, no
    // restart of the window).
    Bytes text = RepeatedBytes(9 * mib, "{\"oak\": 17, \"lantern\": [2, 3]},\n");
    // Just over 64 MiB of cheap repetitive data: too big for one stream.
    Bytes big = RepeatedBytes(DEFLATE_MAX_OUTPUT + 1, "velm-bank-");
    WriteFile(At("game/mixed.pak"), mixed);
    WriteFile(At("game/text.json"), text);
    WriteFile(At("game/music.bank"), big);

    Bytes envelope;
    PackSummary summary;
    std::string error;
    ASSERT_TRUE(PackPayload(At("game").string(), Settings(), TestKey, &envelope, &summary, &error)) << error;
    EXPECT_EQ(summary.chunkedCount, 2u);
    EXPECT_EQ(summary.deflateCount, 1u);
    PayloadManifest manifest;
    std::vector<WalkedEntry> entries;
    ASSERT_TRUE(OpenAndWalk(envelope, TestKey, &manifest, &entries));

    const WalkedEntry *m = Find(entries, "mixed.pak");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->flags, ENTRY_FLAG_CHUNKED);
    EXPECT_TRUE(m->content == mixed);
    auto chunks = Chunks(m->storedData);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].second, 0u) << "incompressible chunk kept raw";
    EXPECT_GT(chunks[1].second, 0u);
    EXPECT_GT(chunks[2].second, 0u);
    EXPECT_EQ(chunks[2].first, 1 * mib);

    const WalkedEntry *t = Find(entries, "text.json");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->flags, ENTRY_FLAG_DEFLATE);
    EXPECT_TRUE(t->content == text);

    const WalkedEntry *b = Find(entries, "music.bank");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->flags, ENTRY_FLAG_CHUNKED);
    EXPECT_EQ(b->fileSize, big.size());
    EXPECT_EQ(b->crc32, Crc32(big.data(), big.size())) << "the walk checked the decoded file against this";
    chunks = Chunks(b->storedData);
    ASSERT_EQ(chunks.size(), 17u);
    uint64_t total = 0;
    for (const auto &chunk : chunks) {
        EXPECT_LE(chunk.first, DEFLATE_MAX_OUTPUT);
        total += chunk.first;
    }
    EXPECT_EQ(total, big.size());
    EXPECT_EQ(chunks[16].first, 1u);
    EXPECT_EQ(chunks[16].second, 0u) << "a one-byte chunk does not shrink";
}

TEST(EncodeFileData, StreamsAreByteForByteRaylibsCompressData) {
    // Below 1 MiB CompressData stays inside its buffer, so it can be the
    // reference: the packer calls the same encoder at the same level.
    SetTraceLogLevel(LOG_WARNING);
    for (size_t size : {1000, 300000, 900000}) {
        Bytes text = TextBytes(size, (uint32_t)size);
        PackedData packed;
        std::string error;
        ASSERT_TRUE(EncodeFileData(text.data(), (uint32_t)text.size(), &packed, &error)) << error;
        ASSERT_EQ(packed.flags, ENTRY_FLAG_DEFLATE);
        int referenceSize = 0;
        unsigned char *reference = CompressData(text.data(), (int)text.size(), &referenceSize);
        ASSERT_NE(reference, nullptr);
        EXPECT_TRUE(packed.bytes == Bytes(reference, reference + referenceSize)) << size;
        MemFree(reference);
    }
}

TEST(EncodeFileData, IncompressibleBigFilesAreStored) {
    // One stream of stored blocks and a chunk table of raw chunks are both
    // larger than the file. (Over 1 MiB of such input is also where raylib's
    // CompressData overruns its buffer.)
    Bytes noise = RandomBytes(9 * 1024 * 1024 + 4096, 7);
    PackedData packed;
    std::string error;
    ASSERT_TRUE(EncodeFileData(noise.data(), (uint32_t)noise.size(), &packed, &error)) << error;
    EXPECT_EQ(packed.flags, 0);
    EXPECT_TRUE(packed.bytes == noise);
}

// ---------------------------------------------------------------------------
// Refusals.
// ---------------------------------------------------------------------------
TEST(PackNames, RefusesWhatTheReaderOrWindowsWouldRefuse) {
    std::string longest = std::string(200, 'a') + "/" + std::string(58, 'b'); // 259 bytes
    struct Case {
        std::string name;
        bool accepted;
    } cases[] = {
        {"assets/ui/fonts/VelmSerif-Regular.ttf", true},
        {"console.txt", true},
        {"assets/f\xC3\xBC\x72st.txt", true}, // UTF-8 is fine
        {longest, true},
        {longest + "b", false}, // 260 bytes
        {"bad:name.txt", false},
        {"tab\tname", false},
        {"a\\b.txt", false},
        {"what?.txt", false},
        {"a|b", false},
        {"trailing.", false},
        {"dir /x", false},
        {"CON", false},
        {"assets/nul.txt", false},
        {"com1.log", false},
        {"\xFF\xFE.txt", false},
        {"\xC0\xAF.txt", false}, // overlong "/"
    };
    for (const Case &c : cases) {
        const char *problem = PackNameProblem(c.name);
        EXPECT_EQ(problem == nullptr, c.accepted) << c.name << ": " << (problem ? problem : "accepted");
    }
}

TEST_F(PackTest, RefusesTreesItCannotPackAndNamesTheFile) {
    std::string folder255(255, 'f'); // one name part at the file system's limit
    struct Case {
        const char *label;
        std::vector<std::string> files;
        const char *symlink; // a link to add, or null
        const char *mention;
    } cases[] = {
        {"colon", {"ok.txt", "bad:name.txt"}, nullptr, "bad:name.txt"},
        {"control character", {"new\nline.txt"}, nullptr, "\"new\\x0aline.txt\""}, // shown escaped
        {"260 bytes", {folder255 + "/abcd"}, nullptr, "/abcd"},
        {"differ in case", {"Readme.txt", "README.txt"}, nullptr, "differ only in case"},
        {"symbolic link", {"a.txt"}, "link.txt", "link.txt\" is a symbolic link"},
    };
    for (const Case &c : cases) {
        fs::path game = tree.root / (std::string("game-") + c.label);
        for (const std::string &name : c.files) WriteFile(game / name, Bytes{'x'});
        if (c.symlink != nullptr) fs::create_symlink("a.txt", game / c.symlink);
        Bytes envelope;
        PackSummary summary;
        std::string error;
        EXPECT_FALSE(PackPayload(game.string(), Settings(), TestKey, &envelope, &summary, &error)) << c.label;
        EXPECT_NE(error.find(c.mention), std::string::npos) << c.label << ": " << error;
        EXPECT_TRUE(envelope.empty()) << c.label;
    }
    // 259 bytes is fine.
    WriteFile(tree.root / "game-259" / folder255 / "abc", Bytes{'x'});
    Bytes envelope;
    PackSummary summary;
    std::string error;
    EXPECT_TRUE(
        PackPayload((tree.root / "game-259").string(), Settings(), TestKey, &envelope, &summary, &error))
        << error;
    Bytes missing;
    EXPECT_FALSE(
        PackPayload((tree.root / "no-such").string(), Settings(), TestKey, &missing, &summary, &error));
}

TEST(PackSettings, RefusesTextsThatDoNotFitTheHeader) {
    struct Case {
        const char *version, *stage;
        uint16_t index;
        bool accepted;
    } cases[] = {
        {"0.2.17", "Pre-Alpha", 0, true},
        {"0.2.17 Pre-Alpha Build 27 (xyz)", "12345678901234567890123", 3, true}, // 31 and 23 bytes
        {"12345678901234567890123456789012", "Beta", 2, false},                  // 32 bytes
        {"1.0", "123456789012345678901234", 2, false},                           // 24 bytes
        {"1.0", "Release", 4, false},
        {"", "Alpha", 1, false},
        {"1.65536", "Alpha", 1, false},
    };
    for (const Case &c : cases) {
        PackSettings settings = Settings();
        settings.versionText = c.version;
        settings.stageText = c.stage;
        settings.stageIndex = c.index;
        std::string error;
        EXPECT_EQ(CheckPackSettings(settings, &error), c.accepted)
            << c.version << " / " << c.stage << ": " << error;
    }
}

TEST(PackSettings, VersionWordsAreTheFirstThreeNumbers) {
    struct Case {
        const char *text;
        uint16_t words[3];
    } cases[] = {
        {"0.2.17", {0, 2, 17}}, {"0.2.17 Pre-Alpha (Build 27)", {0, 2, 17}},
        {"1.4", {1, 4, 0}},     {"v2.0.1-rc3", {2, 0, 1}},
        {"Alpha", {0, 0, 0}},   {"65535.0.1", {65535, 0, 1}},
    };
    for (const Case &c : cases) {
        uint16_t words[3] = {9, 9, 9};
        ASSERT_TRUE(ParseVersionWords(c.text, words)) << c.text;
        EXPECT_EQ(words[0], c.words[0]) << c.text;
        EXPECT_EQ(words[1], c.words[1]) << c.text;
        EXPECT_EQ(words[2], c.words[2]) << c.text;
    }
}

// ---------------------------------------------------------------------------
// Key files.
// ---------------------------------------------------------------------------
TEST_F(PackTest, KeyFilesHoldExactlySixtyFourHexCharacters) {
    std::string upper = TestKeyHex;
    for (char &ch : upper) ch = (char)toupper(ch);
    struct Case {
        const char *label;
        std::string content;
        bool accepted;
    } cases[] = {
        {"plain", TestKeyHex, true},
        {"newline and spaces around", std::string("  \n") + TestKeyHex + "\r\n\n", true},
        {"upper case", upper, true},
        {"63 characters", std::string(TestKeyHex).substr(1), false},
        {"65 characters", std::string(TestKeyHex) + "0", false},
        {"not hex", "g" + std::string(TestKeyHex).substr(1), false},
        {"space inside", std::string(TestKeyHex).substr(0, 32) + " " + std::string(TestKeyHex).substr(32),
         false},
        {"NUL after the key", std::string(TestKeyHex) + std::string("\0junk", 5), false},
        {"empty", "", false},
    };
    for (const Case &c : cases) {
        fs::path path = At("key");
        WriteFile(path, Bytes(c.content.begin(), c.content.end()));
        uint8_t key[32];
        memset(key, 0xEE, sizeof key);
        std::string error;
        bool ok = ReadKeyFile(path.c_str(), key, &error);
        EXPECT_EQ(ok, c.accepted) << c.label;
        if (ok) {
            EXPECT_EQ(memcmp(key, TestKey, 32), 0) << c.label;
        } else {
            EXPECT_EQ(error, "key file " + path.string() + " must hold 64 hexadecimal characters") << c.label;
            EXPECT_EQ(Bytes(key, key + 32), Bytes(32, 0)) << c.label;
        }
    }
    uint8_t key[32];
    std::string error;
    EXPECT_FALSE(ReadKeyFile(At("missing").c_str(), key, &error));
    EXPECT_NE(error.find(At("missing").string()), std::string::npos) << error;
}

// ---------------------------------------------------------------------------
// The inspect report.
// ---------------------------------------------------------------------------
class InspectTest : public PackTest {
  protected:
    void SetUp() override {
        PackTest::SetUp();
        WriteFile(At("game/velm.exe"), TextBytes(30000, 8));
        WriteFile(At("game/assets/noise.ogg"), RandomBytes(9000, 9));
        WriteFile(At("game/velm_server.exe"), TextBytes(7000, 10));
        PackSummary summary;
        std::string error;
        ASSERT_TRUE(PackPayload(At("game").string(), Settings(), TestKey, &envelope, &summary, &error))
            << error;
        std::vector<PackFile> files;
        ASSERT_TRUE(ListGameTree(At("game").string(), Settings(), &files, &error)) << error;
        ASSERT_TRUE(AppendArchive(files, Settings(), &archive, &summary, &error)) << error;
    }
    Bytes envelope, archive;
};

bool EndsWith(const std::string &text, const std::string &tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(InspectTest, AGoodPayloadVerifiesAndListsEveryEntryWithoutTheKey) {
    std::string report;
    EXPECT_TRUE(InspectPayload(envelope.data(), envelope.size(), TestKey, &report)) << report;
    EXPECT_TRUE(EndsWith(report, "payload OK: 3 entries\n")) << report;
    for (const char *text :
         {"magic VELMEPK1", "format version 1", "build 27", "digest: ok", "header words 0.2.17",
          "\"Pre-Alpha\"", "assets/noise.ogg", "velm_server.exe", "server", "stored", "deflate"})
        EXPECT_NE(report.find(text), std::string::npos) << text << "\n" << report;
    EXPECT_EQ(report.find(TestKeyHex), std::string::npos);
    EXPECT_EQ(archiveData, nullptr) << "the payload is released";
}

TEST_F(InspectTest, EachEnvelopeFailureIsNamed) {
    uint8_t wrongKey[32];
    memcpy(wrongKey, TestKey, 32);
    wrongKey[31] ^= 1;
    struct Case {
        const char *label;
        Bytes bytes;
        const uint8_t *key;
        const char *mention;
    } cases[] = {
        {"too short", Bytes(envelope.begin(), envelope.begin() + 60), TestKey, "too short"},
        {"magic", envelope, TestKey, "envelope magic"},
        {"version", envelope, TestKey, "format version is 2"},
        {"payloadSize below 96", envelope, TestKey, "below the 96-byte"},
        {"payloadSize vs file", envelope, TestKey, "does not match the"},
        {"flipped byte", envelope, TestKey, "digest does not match"},
        {"wrong key", envelope, wrongKey, "digest does not match"},
        {"archive magic", Seal(Bytes(archive.size(), 'Z'), TestKey), TestKey, "archive magic"},
    };
    cases[1].bytes[3] = 'X';
    cases[2].bytes[8] = 2;
    cases[3].bytes[28] = 95;
    for (int i = 29; i < 36; i++) cases[3].bytes[i] = 0;
    cases[4].bytes.push_back(0);
    cases[5].bytes[ENVELOPE_HEADER_SIZE + 500] ^= 0x10;
    for (const Case &c : cases) {
        std::string report;
        EXPECT_FALSE(InspectPayload(c.bytes.data(), c.bytes.size(), c.key, &report)) << c.label;
        size_t last = report.rfind("payload FAILED: ");
        ASSERT_NE(last, std::string::npos) << c.label << "\n" << report;
        EXPECT_NE(report.find(c.mention, last), std::string::npos) << c.label << "\n" << report;
        EXPECT_EQ(report.find(TestKeyHex), std::string::npos) << c.label;
    }
}

TEST_F(InspectTest, DamagedEntriesUnderAValidDigestAreReported) {
    // Entry 0 is assets/noise.ogg (stored): a wrong CRC. Entry 1 is
    // velm.exe (deflate): a broken stream.
    Bytes badCrc = archive;
    badCrc[ARCHIVE_HEADER_SIZE + 12] ^= 0xFF;
    uint32_t nameLength = badCrc[ARCHIVE_HEADER_SIZE] | badCrc[ARCHIVE_HEADER_SIZE + 1] << 8;
    uint64_t second = ARCHIVE_HEADER_SIZE + 16 + nameLength + Get32(&badCrc[ARCHIVE_HEADER_SIZE + 8]);
    uint32_t secondName = badCrc[second] | badCrc[second + 1] << 8;
    Bytes badStream = archive;
    badStream[second + 16 + secondName] = 0xFF; // an invalid block type
    Bytes badBounds = archive;
    badBounds[ARCHIVE_HEADER_SIZE + 8] = 0xFF; // storedSize far past the end
    badBounds[ARCHIVE_HEADER_SIZE + 11] = 0x7F;
    Bytes badTotal = archive;
    badTotal[24] ^= 1; // clientBytes
    struct Case {
        const char *label;
        Bytes archive;
        const char *mention;
    } cases[] = {
        {"crc", badCrc, "crc32 mismatch"},
        {"stream", badStream, "decoding failed"},
        {"bounds", badBounds, "entry 0 at offset 96 is corrupt"},
        {"totals", badTotal, "clientBytes"},
    };
    for (const Case &c : cases) {
        Bytes sealed = Seal(c.archive, TestKey);
        std::string report;
        EXPECT_FALSE(InspectPayload(sealed.data(), sealed.size(), TestKey, &report)) << c.label;
        EXPECT_NE(report.find("digest: ok"), std::string::npos) << c.label << "\n" << report;
        EXPECT_NE(report.find(c.mention), std::string::npos) << c.label << "\n" << report;
        EXPECT_NE(report.find("payload FAILED: "), std::string::npos) << c.label << "\n" << report;
    }
}

// ---------------------------------------------------------------------------
// The replacing write.
// ---------------------------------------------------------------------------
TEST_F(PackTest, WriteReplacesWholeOrLeavesNothing) {
    fs::path out = At("payload.bin");
    WriteFile(out, Bytes(10, 'o'));
    std::string error;
    Bytes data = RandomBytes(3000, 11);
    ASSERT_TRUE(WriteFileReplacing(out.string(), data.data(), data.size(), &error)) << error;
    FILE *f = fopen(out.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    Bytes back(4000);
    back.resize(fread(back.data(), 1, back.size(), f));
    fclose(f);
    EXPECT_TRUE(back == data);

    // A folder in the way: the rename fails and no temporary file stays.
    fs::create_directories(At("taken/inside"));
    EXPECT_FALSE(WriteFileReplacing(At("taken").string(), data.data(), data.size(), &error));
    EXPECT_FALSE(WriteFileReplacing(At("no-folder/payload.bin").string(), data.data(), data.size(), &error));
    int count = 0;
    for (const auto &entry : fs::directory_iterator(tree.root)) {
        (void)entry;
        count++;
    }
    EXPECT_EQ(count, 2) << "payload.bin and taken only";
}

} // namespace
