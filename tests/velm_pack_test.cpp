// velm_pack_test.cpp - the packer's library: payloads built from small trees
// in a temporary folder are opened and walked with the setup program's own
// reader (OpenPayloadBytes, ReadArchiveEntry, DecodeEntryData, Crc32), and
// data packages and asset files are mounted and decoded by its package
// reader (src/vfs). Also the storage choice, globs, name and setting
// refusals, key files, the inspect reports and the replacing write.
#include "engine/archive.h"
#include "engine/byte_order.h"
#include "engine/payload.h"
#include "engine/keys.h"
#include "engine/primitives.h"
#include "vfs/vfs.h"

#include "../tools/velm-pack/verify.h"
#include "../tools/velm-pack/key_file.h"
#include "../tools/velm-pack/pack_package.h"
#include "../tools/velm-pack/pack_payload.h"
#include "../tools/velm-pack/program_payload.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <raylib.h>

#include <cstdlib>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The buffer type that these tests pass around. It owns its bytes and == compares content, so
// packer output, file content and expected slices can be compared directly.
typedef std::vector<uint8_t> Bytes;

// The key the packages and most of the payloads here are made under. TestKeyHex must spell the
// same 32 bytes, since the key file test reads the text and compares the result with this array.
// The whole-envelope hash of the fixed game depends on it too, while the archive digest beside
// that hash does not.
const uint8_t TestKey[32] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x23, 0x45,
                             0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5,
                             0x96, 0x87, 0x78, 0x69, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x0F};
// TestKey as lower-case text. The key file test derives its good and bad files from it, and the
// inspect tests search the reports for it to show that a report does not print the key.
const char TestKeyHex[] = "1032547698badcfe0123456789abcdeff0e1d2c3b4a5968778695a4b3c2d1e0f";

// Noise that DEFLATE cannot shrink. The standard fixes the output of mt19937_64 for a given seed,
// so the same length and seed give the same bytes on each run, which the fixed game's hashes rely
// on. The numbers are copied in the machine's byte order.
Bytes RandomBytes(size_t length, uint32_t seed) {
    std::mt19937_64 rng(seed);
    Bytes bytes(length);
    for (size_t i = 0; i < length; i += 8) {
        uint64_t v = rng();
        // Each draw fills 8 bytes and the last step takes what is left: for a length of 13, i = 0
        // copies 8 bytes and i = 8 copies 5. Without the shorter last copy the write would run
        // past the vector.
        memcpy(&bytes[i], &v, length - i < 8 ? length - i : 8);
    }
    return bytes;
}

// A short phrase over and over: compresses well and fast.
Bytes RepeatedBytes(size_t length, const char *phrase) {
    // Fills the buffer by copying its own start, so 64 MiB takes a few dozen memcpy calls at most.
    // The phrase must not be empty: done starts at its length and doubling zero would not move it.
    // A phrase longer than the buffer is cut by the min.
    Bytes bytes(length);
    size_t n = std::min(strlen(phrase), length);
    memcpy(bytes.data(), phrase, n);
    // The filled part doubles in each round. With a 10-byte phrase and a length of 35, done goes
    // 10, 20, and the last round copies min(20, 15) = 15 bytes. At most done bytes are copied, so
    // source and target do not overlap, as memcpy demands.
    for (size_t done = n; done < length; done *= 2)
        memcpy(&bytes[done], bytes.data(), std::min(done, length - done));
    return bytes;
}

// Text from a vocabulary of nine words in seeded random order: it compresses, but less than
// RepeatedBytes because the order does not repeat. The modulus 9 must equal the number of words in
// the array.
Bytes TextBytes(size_t length, uint32_t seed) {
    static const char *const words[] = {"wolf", "oak", "lantern", "\"health\": ", "bread", "{",
                                        "}",    ",\n", "42"};
    std::mt19937 rng(seed);
    std::string text;
    while (text.size() < length) text += words[rng() % 9], text += ' ';
    // The loop stops once the text is at least as long as asked, so the last word usually
    // overshoots. The cut gives the exact length the tests count on in their size totals.
    text.resize(length);
    return Bytes(text.begin(), text.end());
}

// A fresh folder under the system's temporary folder, removed at the end.
struct TempTree {
    // There is no destructor: the folder is deleted by RemoveTempTree, which PackTest calls in
    // TearDown. Copying a TempTree therefore copies just the path.
    fs::path root;
};

// Makes a new folder with mkdtemp, which creates it under a name not yet in use. Tests running at
// the same time therefore do not share one.
TempTree MakeTempTree() {
    // A writable array, not a pointer to a literal, because mkdtemp replaces the six X characters
    // in place and returns this same buffer.
    char pattern[] = "/tmp/velm-pack-test.XXXXXX";
    const char *made = mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    return TempTree{fs::path(made != nullptr ? made : "/tmp/velm-pack-test-failed")};
}

void RemoveTempTree(const TempTree &tree) {
    // With the error_code overload a failed removal does not throw out of TearDown. remove_all
    // deletes symbolic links themselves and does not follow them, which matters for the tests that
    // plant links.
    std::error_code ec;
    fs::remove_all(tree.root, ec);
}

// Writes one file and creates its parent folders, replacing content that was there. The ASSERT
// macros return from this helper alone: a failure marks the test as failed, but the calling test
// goes on with its next line.
void WriteFile(const fs::path &path, const Bytes &data) {
    std::error_code ec;
    // The error is dropped on purpose: if the folder cannot be made, the fopen below fails and is
    // reported with the path.
    fs::create_directories(path.parent_path(), ec);
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    // An empty vector may hand out a null data pointer, which is not a valid buffer for fwrite.
    // The opened and closed file is already the empty file that was asked for.
    if (!data.empty()) {
        ASSERT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
    }
    fclose(f);
}

// The settings that the tests start from. The values return in other places: the inspect report is
// searched for "build 27" and "header words 0.2.17", and the fixed game's hashes cover them.
// Fields not set here keep the struct's defaults, with which a small tree becomes a version 1
// archive in one file.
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
    // The members are copies because the archive buffer they come from is a local of OpenAndWalk
    // and is gone when the walk returns. The order of the members matters: OpenAndWalk fills them
    // by position.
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
    // Callers reuse one vector for several payloads, so it is emptied even when the open below
    // fails; old entries cannot pass for new ones.
    entries->clear();
    SetTraceLogLevel(LOG_WARNING); // raylib reports every DEFLATE call at INFO
    // A successful open fills the reader's globals Manifest and EmbeddedPayload, which the lines
    // below use. A refused envelope returns here, before there is something to read or release.
    if (!OpenPayloadBytes(envelope.data(), envelope.size(), key)) return false;
    *manifest = Manifest;
    // The plain archive is read whole into memory because ReadArchiveEntry works on a contiguous
    // buffer with offsets from the archive's start.
    Bytes archive(EmbeddedPayload.archiveSize);
    PayloadReader in;
    EXPECT_TRUE(OpenPayloadReader(&in, &EmbeddedPayload) && ReadPayload(&in, archive.data(), archive.size()));
    ClosePayloadReader(&in);
    const uint8_t *archiveData = archive.data();
    uint64_t archiveSize = archive.size();
    // The first entry follows the fixed archive header, and each entry then tells where the next
    // one begins. An entry with a wrong length would send the following read to the wrong place,
    // so one bad header fails the walk.
    uint64_t offset = ARCHIVE_HEADER_SIZE;
    bool ok = true;
    // The count comes from the manifest, not from reaching the end of the bytes. Together with the
    // offset check after the loop this proves that the header's count and the real entries agree.
    for (uint32_t i = 0; i < Manifest.entryCount && ok; i++) {
        ArchiveEntry entry;
        if (!ReadArchiveEntry(archiveData, archiveSize, offset, &entry)) {
            ADD_FAILURE() << "entry " << i << " unreadable";
            ok = false;
            break;
        }
        uint8_t *data = nullptr;
        // The decoder reports through this flag whether the buffer it returns was allocated for
        // the caller. It is freed further down, after the content has been copied.
        bool owned = false;
        if (!DecodeEntryData(&entry, &data, &owned)) {
            ADD_FAILURE() << entry.name << " does not decode";
            ok = false;
            break;
        }
        // The stored CRC covers the decoded file, not the bytes as they lie in the archive, so
        // this checks storage, decoding and header in one step.
        EXPECT_EQ(Crc32(data, entry.fileSize), entry.crc32) << entry.name;
        // Filled by position in the order of WalkedEntry's members. The 16 MiB limit spares a
        // second copy of the big bank files, so a test must not compare content above that size;
        // for music.bank the CRC is compared instead.
        WalkedEntry walked{entry.name,
                           entry.component,
                           entry.flags,
                           (uint32_t)entry.fileSize,
                           (uint32_t)entry.storedSize,
                           entry.crc32,
                           Bytes(entry.data, entry.data + entry.storedSize),
                           entry.fileSize <= 16 * 1024 * 1024 ? Bytes(data, data + entry.fileSize) : Bytes()};
        entries->push_back(std::move(walked));
        if (owned) free(data);
        offset = entry.nextOffset;
    }
    // Equality here means that the entries cover the archive to its last byte: no gap, no tail and
    // no entry beyond the count.
    EXPECT_EQ(offset, archiveSize) << "bytes after the last entry";
    // Failures inside the loop break instead of returning so that this release runs for them as
    // well. The next OpenPayloadBytes then starts from a released global payload.
    ReleasePayload();
    return ok;
}

// Exact, case-sensitive lookup by linear search; null when the name is missing. The pointer refers
// into the caller's vector and becomes invalid once OpenAndWalk clears that vector again.
const WalkedEntry *Find(const std::vector<WalkedEntry> &entries, const std::string &name) {
    for (const WalkedEntry &entry : entries)
        if (entry.name == name) return &entry;
    return nullptr;
}

// Little-endian read without a bounds check, so the caller must have four bytes at p. The last
// byte is widened before the shift because a uint8_t promotes to int, where a byte of 0x80 or more
// shifted by 24 would not fit. The build 27 lies in the header as 1B 00 00 00 and reads back as
// 27.
uint32_t Get32(const uint8_t *p) { return (uint32_t)p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// Seals any archive bytes the way the packer does, so tests can hand the
// inspector archives with a valid digest but damaged content.
Bytes Seal(const Bytes &archive, const uint8_t key[32]) {
    // The header is built by hand: magic at 0, format version at 8, build at 12 (left 0), nonce at
    // 16 to 27, archive size at 28 to 35, digest at 36 to 67. The enciphered archive follows it.
    Bytes envelope(ENVELOPE_HEADER_SIZE, 0);
    memcpy(envelope.data(), "VELMEPK1", 8);
    envelope[8] = 1;
    // A fixed nonce instead of the one derived from key and archive. The reader deciphers with
    // whatever nonce the header carries, which is why these envelopes still reach the digest check
    // and pass it.
    for (int i = 0; i < 12; i++) envelope[16 + i] = (uint8_t)(0xA0 + i);
    uint64_t size = archive.size();
    for (int i = 0; i < 8; i++) envelope[28 + i] = (uint8_t)(size >> (8 * i));
    Sha256Context sha;
    Sha256Init(&sha);
    // The digest is taken over the plain archive, so the reader can verify it only after
    // deciphering. That is what lets a damaged archive carry a valid digest here.
    Sha256Update(&sha, archive.data(), archive.size());
    Sha256Final(&sha, envelope.data() + 36);
    // ChaCha20Xor works in place, so it gets a copy and the caller's archive stays plain. The
    // counter starts at 1, the same start the hand-written reader further down uses.
    Bytes body = archive;
    ChaCha20Context cipher;
    ChaCha20Init(&cipher, key, envelope.data() + 16, 1);
    ChaCha20Xor(&cipher, body.data(), body.size());
    envelope.insert(envelope.end(), body.begin(), body.end());
    return envelope;
}

// Declared early because the helpers from here on use both functions, while their definitions
// stand with the package tests near the end.
Bytes ReadBytes(const fs::path &path);
std::vector<std::string> FolderListing(const fs::path &folder);

// PackPayloadToFile into a file of its own, read back whole; empty after a
// failure.
bool PackPayloadBytes(const std::string &folder, const PackSettings &settings, const uint8_t key[32],
                      Bytes *envelope, PackSummary *summary, std::string *error) {
    // The counter separates calls within one process and the process id separates test processes
    // that run in parallel. The output lies outside the tree being packed, so it cannot become one
    // of the packed files.
    static int counter = 0;
    fs::path out = fs::temp_directory_path() /
                   ("velm-pack-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".bin");
    bool ok = PackPayloadToFile(folder, settings, key, out.string(), summary, error);
    *envelope = ok ? ReadBytes(out) : Bytes();
    // Runs after success and failure alike. After a failed pack there may be no file to remove, so
    // the result is not looked at.
    std::error_code ec;
    fs::remove(out, ec);
    return ok;
}

// Base fixture: each test gets its own empty folder. Fixtures that override SetUp or TearDown call
// these versions too, SetUp first so that the tree exists, TearDown last so that it is still there
// during their own work.
class PackTest : public ::testing::Test {
  protected:
    void SetUp() override { tree = MakeTempTree(); }
    void TearDown() override { RemoveTempTree(tree); }
    // Builds a path inside the tree without creating it; WriteFile makes the folders on the way.
    fs::path At(const char *name) { return tree.root / name; }
    TempTree tree;
};

// ---------------------------------------------------------------------------
// Whole payloads.
// ---------------------------------------------------------------------------
TEST_F(PackTest, SmallTreeRoundTripsInNameOrderWithHeaderAndTotals) {
    // The files are written in an order unlike the sorted one, so the order found in the archive
    // has to come from the packer and not from the file system.
    Bytes text = TextBytes(20000, 1), noise = RandomBytes(50000, 2), server = TextBytes(30000, 3);
    WriteFile(At("game/notes/readme.txt"), text);
    WriteFile(At("game/noise.bin"), noise);
    WriteFile(At("game/empty.txt"), Bytes());
    // The capital B is part of the test: names sort by byte value, and 'B' (0x42) comes before the
    // lower-case letters, so this entry must be the first.
    WriteFile(At("game/B.dat"), Bytes{0x42});
    WriteFile(At("game/velm_server.exe"), server);
    WriteFile(At("game/bin/velm_server.exe"), Bytes{1, 2, 3}); // the default glob matches base names
    WriteFile(At("game/notes-old.txt"), Bytes{'x'});           // '-' sorts before '/'

    PackSettings settings = Settings();
    settings.versionText = "0.2.17 Pre-Alpha";
    settings.stageText = "Pre-Alpha";
    settings.stageIndex = 2;
    // Larger than 2147483647, the greatest signed 32-bit number, so a build number that passed
    // through a signed field or was cut would not come back the same.
    settings.buildNumber = 4000000123u;
    Bytes envelope;
    PackSummary summary;
    std::string error;
    ASSERT_TRUE(PackPayloadBytes(At("game").string(), settings, TestKey, &envelope, &summary, &error))
        << error;
    EXPECT_EQ(summary.envelopeSize, envelope.size());
    // The build stands in the envelope header, outside the enciphered part, and again in the
    // archive's manifest, which is checked below. The two copies must agree.
    EXPECT_EQ(Get32(envelope.data() + 12), 4000000123u); // the envelope's build

    PayloadManifest manifest;
    std::vector<WalkedEntry> entries;
    ASSERT_TRUE(OpenAndWalk(envelope, TestKey, &manifest, &entries));
    std::vector<std::string> names;
    for (const WalkedEntry &entry : entries) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"B.dat", "bin/velm_server.exe", "empty.txt", "noise.bin",
                                               "notes-old.txt", "notes/readme.txt", "velm_server.exe"}));

    // The three words are parsed out of the version text: "0.2.17 Pre-Alpha" gives 0, 2 and 17,
    // and the text itself is kept whole beside them.
    EXPECT_EQ(manifest.headerWords[0], 0);
    EXPECT_EQ(manifest.headerWords[1], 2);
    EXPECT_EQ(manifest.headerWords[2], 17);
    EXPECT_EQ(manifest.stageIndex, 2);
    EXPECT_EQ(manifest.buildNumber, 4000000123u);
    EXPECT_EQ(manifest.entryCount, 7u);
    EXPECT_STREQ(manifest.versionText, "0.2.17 Pre-Alpha");
    EXPECT_STREQ(manifest.stageText, "Pre-Alpha");
    // The totals count file sizes before compression. Both files named velm_server.exe belong to
    // the server: 30000 + 3 = 30003. The client has the rest: 20000 + 50000 + 0 + 1 + 1 = 70002.
    EXPECT_EQ(manifest.serverBytes, server.size() + 3);
    EXPECT_EQ(manifest.clientBytes, text.size() + noise.size() + 0 + 1 + 1);
    EXPECT_EQ(summary.serverBytes, manifest.serverBytes);
    EXPECT_EQ(summary.clientBytes, manifest.clientBytes);

    // One file for each outcome: text that shrinks, noise that does not and is stored with flags
    // 0, and a server file, whose component differs while its storage follows the same choice.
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
    // An empty file is stored: a DEFLATE stream takes at least a byte or so, which could not be
    // smaller than nothing.
    EXPECT_EQ(empty->flags, 0);
    EXPECT_EQ(empty->fileSize, 0u);
    EXPECT_EQ(empty->storedSize, 0u);
    EXPECT_EQ(Find(entries, "bin/velm_server.exe")->component, COMPONENT_WORLD_SERVER);
    EXPECT_EQ(Find(entries, "B.dat")->content, Bytes{0x42});
}

// The nonce as an independent HMAC (OpenSSL's) computes it from the key and
// the digest the envelope carries.
Bytes ExpectedNonce(const uint8_t key[32], const Bytes &envelope) {
    Bytes message(reinterpret_cast<const uint8_t *>("velm payload nonce"),
                  reinterpret_cast<const uint8_t *>("velm payload nonce") + 18);
    // Bytes 36 to 67 of the envelope are the digest of the plain archive. With the 18 characters
    // of the label in front, the message is 50 bytes long.
    message.insert(message.end(), envelope.begin() + 36, envelope.begin() + 68);
    uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    // OpenSSL serves as the second opinion, so an error in the engine's own HmacSha256 cannot
    // cancel itself out. Of the 32 bytes of the MAC the envelope uses the first 12, the length of
    // a ChaCha20 nonce.
    HMAC(EVP_sha256(), key, 32, message.data(), message.size(), mac, &length);
    return Bytes(mac, mac + 12);
}

// Repeatable output and a stream cipher fit together only when the nonce depends on the content:
// two different archives enciphered under one key and one nonce would share a keystream. The test
// therefore varies first the archive and then the key and follows digest and nonce through both
// changes.
TEST_F(PackTest, TheSameTreeGivesTheSameBytesAndTheNonceFollowsKeyAndArchive) {
    WriteFile(At("game/a.txt"), TextBytes(5000, 4));
    WriteFile(At("game/b/noise.bin"), RandomBytes(3000, 5));
    Bytes first, second, changed, otherKey;
    PackSummary summary;
    std::string error;
    ASSERT_TRUE(PackPayloadBytes(At("game").string(), Settings(), TestKey, &first, &summary, &error))
        << error;
    ASSERT_TRUE(PackPayloadBytes(At("game").string(), Settings(), TestKey, &second, &summary, &error))
        << error;
    // The comparison covers the whole envelope, so nothing that varies between runs, such as a
    // time, a random number or the order in which threads finish, may reach the bytes.
    EXPECT_TRUE(first == second) << "two runs over the same tree differ";
    EXPECT_EQ(Bytes(first.begin() + 16, first.begin() + 28), ExpectedNonce(TestKey, first));

    // One byte of one file changed: another archive, another nonce.
    Bytes text = TextBytes(5000, 4);
    // One bit is flipped and the length stays the same, so sizes and totals in the headers do not
    // change and the new digest comes from content alone.
    text[2500] ^= 1;
    WriteFile(At("game/a.txt"), text);
    ASSERT_TRUE(PackPayloadBytes(At("game").string(), Settings(), TestKey, &changed, &summary, &error))
        << error;
    EXPECT_NE(Bytes(first.begin() + 36, first.begin() + 68),
              Bytes(changed.begin() + 36, changed.begin() + 68));
    EXPECT_NE(Bytes(first.begin() + 16, first.begin() + 28),
              Bytes(changed.begin() + 16, changed.begin() + 28));
    EXPECT_EQ(Bytes(changed.begin() + 16, changed.begin() + 28), ExpectedNonce(TestKey, changed));

    // The same archive under another key: another nonce, the same digest.
    uint8_t other[32];
    // Each byte is XORed with a non-zero value, so the second key differs from TestKey in every
    // position while still being fixed from run to run.
    for (int i = 0; i < 32; i++) other[i] = (uint8_t)(TestKey[i] ^ 0x5A);
    ASSERT_TRUE(PackPayloadBytes(At("game").string(), Settings(), other, &otherKey, &summary, &error))
        << error;
    // The digest covers the plain archive and so does not depend on the key; the nonce does. This
    // also shows that the key has no influence on how the files are packed.
    EXPECT_EQ(Bytes(changed.begin() + 36, changed.begin() + 68),
              Bytes(otherKey.begin() + 36, otherKey.begin() + 68));
    EXPECT_NE(Bytes(changed.begin() + 16, changed.begin() + 28),
              Bytes(otherKey.begin() + 16, otherKey.begin() + 28));
    EXPECT_EQ(Bytes(otherKey.begin() + 16, otherKey.begin() + 28), ExpectedNonce(other, otherKey));

    PayloadManifest manifest;
    std::vector<WalkedEntry> entries;
    ASSERT_TRUE(OpenAndWalk(changed, TestKey, &manifest, &entries));
    EXPECT_TRUE(Find(entries, "a.txt")->content == text);
    ASSERT_TRUE(OpenAndWalk(otherKey, other, &manifest, &entries));
    EXPECT_TRUE(Find(entries, "a.txt")->content == text);
}

// Lower-case hex, two digits a byte, to match the expected hashes written in the tests. The buffer
// has three characters because snprintf also writes a terminating zero.
std::string Hex(const uint8_t *bytes, size_t length) {
    std::string text;
    char pair[3];
    for (size_t i = 0; i < length; i++) {
        snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

// A hash over a whole buffer as text, used where an entire envelope has to match a known value.
std::string Sha256Hex(const Bytes &bytes) {
    Sha256Context sha;
    uint8_t digest[32];
    Sha256Init(&sha);
    Sha256Update(&sha, bytes.data(), bytes.size());
    Sha256Final(&sha, digest);
    return Hex(digest, sizeof digest);
}

// Low word first, as in the volume head and in version 2 headers. Both halves are widened before
// the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t Get64(const uint8_t *p) { return (uint64_t)Get32(p) | (uint64_t)Get32(p + 4) << 32; }

// The head and volumes of a payload, read back.
struct ReadVolumes {
    // The head file as it lies on disk: 64 bytes of volume header and then the envelope's own
    // header.
    Bytes head;
    // The volumes in file order: index 0 holds the file whose name ends in "-1.bin".
    std::vector<Bytes> volumes;
};

// Finds the volumes the way they are laid out: the count stands at offset 8 of the head and the
// names come from the head's own name, so "out/fixed.bin" leads to "out/fixed-1.bin",
// "out/fixed-2.bin" and so on.
ReadVolumes ReadHeadAndVolumes(const fs::path &head) {
    ReadVolumes read;
    read.head = ReadBytes(head);
    // Without the full 64-byte header there is no count to read. The empty volume list then makes
    // the caller's checks fail.
    if (read.head.size() < 64) return read;
    std::string base = head.stem().string();
    // A volume that is missing comes back from ReadBytes as an empty buffer. It still takes its
    // place in the list, so the size check in ExpectVolumesOf reports it under its number.
    for (uint32_t n = 1; n <= Get32(&read.head[8]); n++)
        read.volumes.push_back(ReadBytes(head.parent_path() / (base + "-" + std::to_string(n) + ".bin")));
    return read;
}

// Checks a head and its volumes against the envelope of the same game in
// one file: the head carries the envelope's header, the volumes in order
// its enciphered archive, each of its length.
void ExpectVolumesOf(const ReadVolumes &read, const Bytes &envelope, size_t headerSize, uint64_t volumeSize,
                     const std::string &base) {
    // Everything below indexes into the 64-byte header, so a shorter head ends this helper.
    // Layout: magic at 0, volume count at 8, zero at 12, volume size at 16, archive size at 24,
    // base name at 32, envelope header from 64.
    ASSERT_GE(read.head.size(), 64u);
    EXPECT_EQ(std::string((const char *)read.head.data(), 8), "VELMVOL1");
    uint64_t archiveBytes = envelope.size() - headerSize;
    // Division rounded up. For an archive of 5243008 bytes in volumes of 1048579 bytes, five
    // volumes hold 5242895 bytes and the remaining 113 need a sixth.
    EXPECT_EQ(Get32(&read.head[8]), (archiveBytes + volumeSize - 1) / volumeSize);
    EXPECT_EQ(Get32(&read.head[12]), 0u);
    EXPECT_EQ(Get64(&read.head[16]), volumeSize);
    EXPECT_EQ(Get64(&read.head[24]), archiveBytes);
    // The name field is 32 bytes filled up with zeros. Base names are limited to 31 characters, so
    // at least one zero follows the name.
    Bytes name(32, 0);
    memcpy(name.data(), base.data(), base.size());
    EXPECT_EQ(Bytes(&read.head[32], &read.head[64]), name);
    EXPECT_EQ(Bytes(read.head.begin() + 64, read.head.end()),
              Bytes(envelope.begin(), envelope.begin() + (long)headerSize));
    Bytes joined;
    for (size_t n = 0; n < read.volumes.size(); n++) {
        // A volume is full unless it is the last, which holds the rest. With the numbers above, n
        // = 5 gives 5243008 - 5 * 1048579 = 113.
        EXPECT_EQ(read.volumes[n].size(), std::min<uint64_t>(volumeSize, archiveBytes - n * volumeSize))
            << n + 1;
        joined.insert(joined.end(), read.volumes[n].begin(), read.volumes[n].end());
    }
    // The volumes carry the enciphered bytes of the one-file envelope unchanged. Splitting
    // therefore neither enciphers again nor needs a nonce for each volume.
    EXPECT_TRUE(joined == Bytes(envelope.begin() + (long)headerSize, envelope.end()))
        << "the volumes do not hold the enciphered archive";
}

// The small files both fixed games start with (seeds from base on), and a
// file that is a chunk table when read whole.
void WriteSmallFiles(const fs::path &game, size_t noiseSize, uint32_t base) {
    // The seeds base + 1 to base + 4 are taken here; a caller adding files should use others. The
    // fixed game's hashes cover these exact sizes, seeds and names, so a change here means new
    // expected hashes there.
    const size_t mib = 1024 * 1024;
    WriteFile(game / "readme.txt", TextBytes(20000, base + 1));
    WriteFile(game / "noise.bin", RandomBytes(noiseSize, base + 2));
    WriteFile(game / "empty.txt", Bytes());
    WriteFile(game / "velm_server.exe", TextBytes(30000, base + 3));
    Bytes mixed = RandomBytes(9 * mib, base + 4);
    // Chunks are 4 MiB long. The first one is pure noise and stays raw, the other 5 MiB are zeros
    // and shrink to almost nothing, which is the mix for which a chunk table beats a single
    // stream.
    memset(mixed.data() + 4 * mib, 0, 5 * mib);
    WriteFile(game / "data/mixed.pak", mixed);
}

// A game of fixed content that takes every way a file is stored: as it is,
// one stream, a chunk table of a file read whole, and files above 64 MiB,
// read a chunk at a time: incompressible (stored), compressible from the
// first chunk, and compressible only in its last chunks.
void WriteFixedGame(const fs::path &game) {
    // The sizes just above 64 MiB are deliberate: up to that limit a file is read whole, one byte
    // more makes the packer read it chunk by chunk. Seeds 105 and 106 follow those that
    // WriteSmallFiles uses for base 100.
    const size_t mib = 1024 * 1024;
    WriteSmallFiles(game, 50000, 100);
    WriteFile(game / "data/noise.bank", RandomBytes(64 * mib + 1, 105));
    WriteFile(game / "data/text.bank", RepeatedBytes(64 * mib + 3, "{\"wolf\": [1, 2], \"oak\": 3}\n"));
    // Compressible throughout until its first 8 MiB are overwritten with noise below. A packer
    // that judged the file by its first chunks would wrongly keep it stored.
    Bytes late = RepeatedBytes(64 * mib + 1, "[\"bread\", 4], [\"lantern\", 9]\n");
    Bytes noise = RandomBytes(8 * mib, 106); // two chunks that gain nothing, then ones that do
    memcpy(late.data(), noise.data(), noise.size());
    WriteFile(game / "data/late.bank", late);
}

// The bytes version 1 payloads are made of do not change: the fixed game
// under the test key (libdeflate 1.14, as scripts/deps.sh installs it).
TEST_F(PackTest, TheFixedGameGivesTheSameVersionOnePayloadAsEver) {
    // Guards the format by comparing with recorded hashes. A failure means that packed bytes
    // changed, through the packer, the compression library, or the content and settings the game
    // is made from.
    WriteFixedGame(At("game"));
    Bytes envelope;
    PackSummary summary;
    std::string error;
    ASSERT_TRUE(PackPayloadBytes(At("game").string(), Settings(), TestKey, &envelope, &summary, &error))
        << error;
    // The digest is read at offsets 36 to 67 below, so a short or empty envelope has to end the
    // test here.
    ASSERT_GT(envelope.size(), (size_t)ENVELOPE_HEADER_SIZE);
    EXPECT_EQ(summary.storedCount, 3u); // empty.txt, noise.bin, data/noise.bank
    // The three tables are data/mixed.pak, data/text.bank and data/late.bank.
    EXPECT_EQ(summary.chunkedCount, 3u);
    // Two hashes narrow down a failure. This one covers the plain archive: if it differs, the
    // packing of files changed. If it holds and the next one fails, the change is in the envelope
    // header, the nonce or the encryption.
    EXPECT_EQ(Hex(envelope.data() + 36, 32),
              "3e49e312cb25e0c6037c2d79b488f2d6e3d154cb9908b0ee7868ffbaf43b42e9");
    EXPECT_EQ(Sha256Hex(envelope), "012bc6cb88ff28327690be156329c32615f103f5cd2d4cc09d3ca816d8bfa464");

    // In volumes of 1 MiB, the same bytes: late.bank went out as it is for
    // two chunks before it started over as a table, cut back across
    // volumes.
    PackSettings settings = Settings();
    // The settings equal those of the first run except for the volume size, so the bytes spread
    // over the volumes must be those of the envelope above.
    settings.volumeSize = 1024 * 1024;
    fs::path head = At("out/fixed.bin");
    fs::create_directories(At("out"));
    ASSERT_TRUE(PackPayloadToFile(At("game").string(), settings, TestKey, head.string(), &summary, &error))
        << error;
    ReadVolumes read = ReadHeadAndVolumes(head);
    ExpectVolumesOf(read, envelope, ENVELOPE_HEADER_SIZE, settings.volumeSize, "fixed");
    // One head plus the volumes and nothing else: the temporary files used while writing are gone.
    EXPECT_EQ(FolderListing(At("out")).size(), read.volumes.size() + 1);
}

TEST(HmacSha256, MatchesTheRfc4231Vectors) {
    // Test cases 1, 2, 6 (a key longer than the 64-byte block) and 7.
    Bytes longKey(131, 0xAA);
    const std::string longText = "This is a test using a larger than block-size key and a larger than "
                                 "block-size data. The key needs to "
                                 "be hashed before being used by the HMAC algorithm.";
    // The nonce tests trust HmacSha256 to agree with OpenSSL for a 32-byte key; these cases add
    // keys of 4, 20 and 131 bytes. A key longer than the block is hashed first, which is a
    // separate path in the algorithm.
    struct {
        Bytes key;
        std::string message;
        const char *mac;
    } cases[] = {
        {Bytes(20, 0x0B), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {Bytes{'J', 'e', 'f', 'e'}, "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {longKey, "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {longKey, longText, "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto &c : cases) {
        uint8_t mac[32];
        HmacSha256(c.key.data(), c.key.size(), reinterpret_cast<const uint8_t *>(c.message.data()),
                   c.message.size(), mac);
        // 64 digits and a terminating zero. Each snprintf writes two digits and a zero that the
        // next round overwrites; the round for i = 31 puts its digits at 62 and 63 and the final
        // zero at 64.
        char hex[65];
        for (int i = 0; i < 32; i++) snprintf(hex + 2 * i, 3, "%02x", mac[i]);
        EXPECT_STREQ(hex, c.mac) << c.message;
    }
}

TEST_F(PackTest, ServerGlobsChooseTheComponentAndTheTotals) {
    // The sizes double from file to file, so a sum belongs to one set of files alone. A wrong
    // total at the end tells directly which file went to the wrong component.
    WriteFile(At("game/velm_server.exe"), Bytes(100, 'a'));
    WriteFile(At("game/server/world.dat"), Bytes(200, 'b'));
    WriteFile(At("game/server/maps/vale.map"), Bytes(400, 'c'));
    WriteFile(At("game/server.cfg"), Bytes(800, 'd'));
    WriteFile(At("game/assets/server.cfg"), Bytes(1600, 'e'));
    PackSettings settings = Settings();
    // Giving globs replaces the default list instead of adding to it, so velm_server.exe is
    // expected as a client file (component 0) in this test.
    settings.serverGlobs = {"server/*", "server.cfg"}; // no default once globs are given
    Bytes envelope;
    PackSummary summary;
    std::string error;
    ASSERT_TRUE(PackPayloadBytes(At("game").string(), settings, TestKey, &envelope, &summary, &error))
        << error;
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
    // 200 + 800 + 1600 = 2600 bytes for the server and 100 + 400 = 500 for the client, in
    // uncompressed sizes.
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
    // Reads the table layout: a 32-bit chunk count, then for each chunk its raw length, its packed
    // length and its data. The table must hold at least the four bytes of the count.
    std::vector<std::pair<uint32_t, uint32_t>> chunks;
    uint32_t count = Get32(table.data());
    size_t p = 4;
    // The loop also stops when a chunk header would not fit into the table. In that case the
    // position does not land on the table's end and the check after the loop fails.
    for (uint32_t i = 0; i < count && p + 8 <= table.size(); i++) {
        uint32_t raw = Get32(&table[p]), packed = Get32(&table[p + 4]);
        chunks.push_back({raw, packed});
        // A packed length of 0 marks a chunk kept raw, so its data is raw bytes long. A raw 4 MiB
        // chunk moves the position by 8 + 4194304 bytes.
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
    // The noise covers exactly the first 4 MiB chunk. If the boundary lay elsewhere, a chunk would
    // mix noise and zeros and the expectation of a raw first chunk would no longer hold.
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
    ASSERT_TRUE(PackPayloadBytes(At("game").string(), Settings(), TestKey, &envelope, &summary, &error))
        << error;
    // The tables are mixed.pak and music.bank; the single stream is text.json. Nothing in this
    // tree ends up stored.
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
    // 9 MiB split into 4 MiB chunks gives 4 + 4 + 1. The first is the noise with packed length 0,
    // the other two are zeros and must have a packed length, and the last has a raw length of 1
    // MiB.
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
    // The content of this entry is empty because the file is larger than 16 MiB, so the source's
    // CRC is compared with the one in the entry.
    EXPECT_EQ(b->crc32, Crc32(big.data(), big.size())) << "the walk checked the decoded file against this";
    chunks = Chunks(b->storedData);
    // 64 MiB plus one byte gives 16 full chunks of 4 MiB and a seventeenth that holds the last
    // byte.
    ASSERT_EQ(chunks.size(), 17u);
    uint64_t total = 0;
    for (const auto &chunk : chunks) {
        // The reader decodes a chunk as one stream, so a chunk must not exceed the largest output
        // a stream may have.
        EXPECT_LE(chunk.first, DEFLATE_MAX_OUTPUT);
        total += chunk.first;
    }
    EXPECT_EQ(total, big.size());
    EXPECT_EQ(chunks[16].first, 1u);
    EXPECT_EQ(chunks[16].second, 0u) << "a one-byte chunk does not shrink";
}

TEST(EncodeFileData, StreamsInflateThroughTheSetupProgramsDecoder) {
    // Text, half-noise and a size past raylib's old encoder buffer: each
    // stream fills exactly its file through InflateStreamInto.
    Bytes mixed = RandomBytes(3 * 1024 * 1024, 11);
    // Every second byte becomes i >> 12, which stays the same for 4096 positions and, cut to a
    // byte, starts over after 1 MiB. The bytes between remain noise, so the file shrinks, but by
    // less than half.
    for (size_t i = 0; i < mixed.size(); i += 2) mixed[i] = (uint8_t)(i >> 12);
    for (const Bytes &file : {TextBytes(1000, 1), TextBytes(900000, 2), mixed}) {
        PackedData packed;
        std::string error;
        ASSERT_TRUE(EncodeFileData(file.data(), (uint32_t)file.size(), &packed, &error)) << error;
        // The sizes differ widely, yet each file has to become one stream. Checking the flags
        // first matters because the inflate call below would make no sense for a stored file or a
        // chunk table.
        ASSERT_EQ(packed.flags, ENTRY_FLAG_DEFLATE) << file.size();
        EXPECT_LT(packed.bytes.size(), file.size());
        Bytes back(file.size());
        EXPECT_TRUE(InflateStreamInto(packed.bytes.data(), (uint32_t)packed.bytes.size(), back.data(),
                                      (uint32_t)back.size()));
        EXPECT_TRUE(back == file) << file.size();
    }
}

TEST(EncodeFileData, IncompressibleBigFilesAreStored) {
    // One stream of stored blocks and a chunk table of raw chunks are both
    // larger than the file.
    Bytes noise = RandomBytes(9 * 1024 * 1024 + 4096, 7);
    // The table for this file would hold three raw chunks of 4 MiB, 4 MiB and 1 MiB + 4096 bytes
    // and cost 4 + 3 * 8 = 28 bytes on top of the file. Storing the file as it is has no such cost
    // and has to win.
    PackedData packed;
    std::string error;
    ASSERT_TRUE(EncodeFileData(noise.data(), (uint32_t)noise.size(), &packed, &error)) << error;
    EXPECT_EQ(packed.flags, 0);
    EXPECT_TRUE(Bytes(packed.bytes.begin(), packed.bytes.end()) == noise);
}

// ---------------------------------------------------------------------------
// Refusals.
// ---------------------------------------------------------------------------
TEST(PackNames, RefusesWhatTheReaderOrWindowsWouldRefuse) {
    // The longest accepted path is 259 bytes: 200 + 1 + 58. It is split by a slash because a
    // single name part of that length could not exist on common file systems.
    std::string longest = std::string(200, 'a') + "/" + std::string(58, 'b'); // 259 bytes
    // PackNameProblem returns null for a good name and otherwise a text with the reason. The rules
    // apply to each part of the path: "dir /x" fails for a folder ending in a space,
    // "assets/nul.txt" and "com1.log" because Windows reserves device names even with an
    // extension. Bytes must form valid UTF-8, in which the overlong form of "/" is not allowed.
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
    // A name part may have 255 bytes on disk, so a path of 260 bytes needs a folder: 255 + 1 + 4.
    // The same folder with a three-letter file gives the 259 bytes accepted at the end of the
    // test.
    std::string folder255(255, 'f'); // one name part at the file system's limit
    struct Case {
        const char *label;
        // The files that make up the tree, written with one byte each; their content plays no
        // part.
        std::vector<std::string> files;
        const char *symlink; // a link to add, or null
        // A piece of the error text that identifies the file, so a refusal for some other reason
        // does not pass.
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
        // The pairs that differ only in case need a temporary folder on a case-sensitive file
        // system. Elsewhere the second write would land in the first file and leave nothing to
        // refuse.
        for (const std::string &name : c.files) WriteFile(game / name, Bytes{'x'});
        // The link points to a regular file inside the tree, so its target is harmless and
        // present. It is refused for being a link.
        if (c.symlink != nullptr) fs::create_symlink("a.txt", game / c.symlink);
        Bytes envelope;
        PackSummary summary;
        std::string error;
        EXPECT_FALSE(PackPayloadBytes(game.string(), Settings(), TestKey, &envelope, &summary, &error))
            << c.label;
        EXPECT_NE(error.find(c.mention), std::string::npos) << c.label << ": " << error;
        // PackPayloadBytes leaves the envelope empty after a failure, so this also confirms that
        // its result and its output agree.
        EXPECT_TRUE(envelope.empty()) << c.label;
    }
    // 259 bytes is fine.
    WriteFile(tree.root / "game-259" / folder255 / "abc", Bytes{'x'});
    Bytes envelope;
    PackSummary summary;
    std::string error;
    EXPECT_TRUE(
        PackPayloadBytes((tree.root / "game-259").string(), Settings(), TestKey, &envelope, &summary, &error))
        << error;
    // A folder that does not exist must be an error of its own, not an empty tree that packs well.
    Bytes missing;
    EXPECT_FALSE(
        PackPayloadBytes((tree.root / "no-such").string(), Settings(), TestKey, &missing, &summary, &error));
}

// Windows uppercases each UTF-16 unit of a name to compare it: names equal
// that way are one file once installed, and a file named as a folder of
// another entry cannot be made at all. Folders that differ only in case are
// one folder, and a name the install writes itself would be overwritten.
TEST_F(PackTest, RefusesNamesWindowsInstallsAsOneAndNamesBoth) {
    // Each case is one tree. The refused ones cover accented, Greek and Cyrillic letters, a file
    // that collides with a folder, and names the install uses for itself. For the collisions the
    // error must name both partners, because a maintainer of the game folder has to rename one of
    // them.
    struct Case {
        const char *label;
        std::vector<std::string> files;
        std::vector<std::string> mentions; // empty: packed
    } cases[] = {
        {"umlaut",
         {"\xC3\x84rger.txt", "\xC3\xA4rger.txt"},
         {"\"\xC3\x84rger.txt\"", "\"\xC3\xA4rger.txt\""}},
        {"sigma",
         {"docs/\xCE\xA3.txt", "docs/\xCF\x83.txt"},
         {"\"docs/\xCE\xA3.txt\"", "\"docs/\xCF\x83.txt\""}},
        {"cyrillic folder", {"\xD0\x96/a.txt", "\xD0\xB6"}, {"folder \"\xD0\x96\"", "file \"\xD0\xB6\""}},
        {"file beside folder", {"Data/x", "data"}, {"folder \"Data\"", "file \"data\"", "\"Data/x\""}},
        {"deeper, file first", {"a/SUB", "a/sub/x.txt"}, {"file \"a/SUB\"", "folder \"a/sub\""}},
        {"through a folder in another case", {"A/b/c.txt", "a/B/C.TXT"}, {"\"A/b/c.txt\"", "\"a/B/C.TXT\""}},
        {"version file", {"velm_version.txt"}, {"\"velm_version.txt\"", "install folder itself"}},
        {"info file", {"VELMINSTALLINFO.TXT"}, {"\"VELMINSTALLINFO.TXT\""}},
        {"new info file", {"VelmInstallInfo.txt.velm-new"}, {"\"VelmInstallInfo.txt.velm-new\""}},
        {"a name the run stages under",
         {"bin/game.dll", "bin/game.dll.VELM-NEW"},
         {"\"bin/game.dll.VELM-NEW\""}},
        {"a folder the run stages under", {"data/shaders.velm-new/x.fx"}, {"\"data/shaders.velm-new/x.fx\""}},
        {"pending list", {"velminstallinfo.txt.PENDING"}, {"\"velminstallinfo.txt.PENDING\""}},
        {"own name as a folder", {"Velm_Version.TXT/x.txt"}, {"\"Velm_Version.TXT\""}},
        {"probe file", {".__velm_probe_17.tmp"}, {"\".__velm_probe_17.tmp\""}},
        // Packed: one folder in two cases, simple mapping only (no "SS" for
        // sharp s), units above the basic plane kept as Windows keeps them,
        // and the installer's names below the top or as the uninstaller.
        {"folders merge", {"a/B/c", "a/b/d", "A/b/e"}, {}},
        {"sharp s",
         {"stra\xC3\x9F"
          "e.txt",
          "STRASSE.txt"},
         {}},
        {"deseret", {"\xF0\x90\x90\x80.txt", "\xF0\x90\x90\xA8.txt"}, {}},
        {"own names deeper", {"docs/velm_version.txt", "VelmUninstall.exe"}, {}},
    };
    // One folder per case, named after its label, so the files of one case cannot collide with
    // those of another.
    for (const Case &c : cases) {
        fs::path game = tree.root / (std::string("game-") + c.label);
        for (const std::string &name : c.files) WriteFile(game / name, Bytes{'x'});
        Bytes envelope;
        PackSummary summary;
        std::string error;
        bool packed = PackPayloadBytes(game.string(), Settings(), TestKey, &envelope, &summary, &error);
        // The expectation is derived from the table: a case without mentions has to pack, one with
        // mentions has to be refused.
        EXPECT_EQ(packed, c.mentions.empty()) << c.label << ": " << error;
        for (const std::string &mention : c.mentions)
            EXPECT_NE(error.find(mention), std::string::npos) << c.label << ": " << error;
        EXPECT_EQ(envelope.empty(), !c.mentions.empty()) << c.label;
    }
    // A file list made by hand meets the same check.
    std::vector<PackFile> files = {{"Data", (tree.root / "x").string(), 1, 0},
                                   {"data/x", (tree.root / "x").string(), 1, 0}};
    // The source file is written after the list was made, which is fine: the list holds its path
    // and a size of 1, and the file would be opened during packing at the earliest.
    WriteFile(tree.root / "x", Bytes{'x'});
    std::vector<uint8_t> archive;
    PackSummary summary;
    std::string error;
    // AppendArchive takes a list and not a folder, so the check made while listing a tree does not
    // protect this way in. The clash here is the file "Data" against the folder of "data/x".
    EXPECT_FALSE(AppendArchive(files, Settings(), &archive, &summary, &error));
    EXPECT_NE(error.find("file \"Data\""), std::string::npos) << error;
    // A refusal leaves the output buffer empty, with no partly written archive in it.
    EXPECT_TRUE(archive.empty());
}

TEST(PackSettings, RefusesTextsThatDoNotFitTheHeader) {
    // The longest accepted texts are 31 bytes for the version and 23 for the stage; one byte more
    // is refused instead of cut. Stage indexes 0 to 3 pass and 4 does not. The version text must
    // not be empty, and a number in it has to fit 16 bits, so 65536 is one too many.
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
    // Missing numbers become 0, so "1.4" gives 1, 4, 0, and text without a number gives three
    // zeros. Characters before the first number are skipped ("v2.0.1-rc3") and numbers after the
    // third are ignored, as with the 27 of "Build 27".
    struct Case {
        const char *text;
        uint16_t words[3];
    } cases[] = {
        {"0.2.17", {0, 2, 17}}, {"0.2.17 Pre-Alpha (Build 27)", {0, 2, 17}},
        {"1.4", {1, 4, 0}},     {"v2.0.1-rc3", {2, 0, 1}},
        {"Alpha", {0, 0, 0}},   {"65535.0.1", {65535, 0, 1}},
    };
    for (const Case &c : cases) {
        // Filled with 9 beforehand so that a word the parser leaves untouched shows up. Otherwise
        // the expected zeros of "Alpha" could be there by luck.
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
    // White space around the key is allowed, for editors that add a line end, but nothing may
    // stand inside it or follow it. The file with a NUL is built with an explicit length; a plain
    // literal would end at the NUL and look like a good key.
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
        // The filler makes a refusal testable: the key must come back as 32 zeros, which proves
        // that ReadKeyFile cleared it and did not leave it as it was or half filled.
        memset(key, 0xEE, sizeof key);
        std::string error;
        bool ok = ReadKeyFile(path.c_str(), key, &error);
        EXPECT_EQ(ok, c.accepted) << c.label;
        if (ok) {
            EXPECT_EQ(memcmp(key, TestKey, 32), 0) << c.label;
        } else {
            // The message is compared whole. It names the file and the rule and gives away nothing
            // of the file's content.
            EXPECT_EQ(error, "key file " + path.string() + " must hold 64 hexadecimal characters") << c.label;
            EXPECT_EQ(Bytes(key, key + 32), Bytes(32, 0)) << c.label;
        }
    }
    // A file that cannot be opened is a different failure with its own message; only the path in
    // it is fixed here.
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
    // The names are chosen for their order in the archive: assets/noise.ogg is entry 0 and stored,
    // velm.exe is entry 1 and a stream, velm_server.exe comes last. The damage test computes
    // offsets from that order. A failed ASSERT in SetUp keeps the test body from running.
    void SetUp() override {
        PackTest::SetUp();
        WriteFile(At("game/velm.exe"), TextBytes(30000, 8));
        WriteFile(At("game/assets/noise.ogg"), RandomBytes(9000, 9));
        WriteFile(At("game/velm_server.exe"), TextBytes(7000, 10));
        PackSummary summary;
        std::string error;
        ASSERT_TRUE(PackPayloadBytes(At("game").string(), Settings(), TestKey, &envelope, &summary, &error))
            << error;
        // The plain archive is built in addition to the envelope, because an entry can be damaged
        // on purpose only before it is hashed and enciphered. Seal turns the edited copy back into
        // an envelope.
        std::vector<PackFile> files;
        ASSERT_TRUE(ListGameTree(At("game").string(), Settings(), &files, &error)) << error;
        ASSERT_TRUE(AppendArchive(files, Settings(), &archive, &summary, &error)) << error;
    }
    // The sealed form for the tests on the envelope and the plain form for the tests on entries.
    // Tests edit copies and leave these two as they are.
    Bytes envelope, archive;
};

// The length test comes first: for a text shorter than the tail the subtraction would wrap around
// and compare would throw.
bool EndsWith(const std::string &text, const std::string &tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(InspectTest, AGoodPayloadVerifiesAndListsEveryEntryWithoutTheKey) {
    std::string report;
    EXPECT_TRUE(InspectPayload(envelope.data(), envelope.size(), TestKey, &report)) << report;
    EXPECT_TRUE(EndsWith(report, "payload OK: 3 entries\n")) << report;
    // Fragments from the envelope header, the manifest and the entry list. Their wording is part
    // of the test, so a change in the report's text has to be made here as well.
    for (const char *text :
         {"magic VELMEPK1", "format version 1", "build 27", "digest: ok", "header words 0.2.17",
          "\"Pre-Alpha\"", "assets/noise.ogg", "velm_server.exe", "server", "stored", "deflate"})
        EXPECT_NE(report.find(text), std::string::npos) << text << "\n" << report;
    EXPECT_EQ(report.find(TestKeyHex), std::string::npos);
    // The inspector opens the payload through the same globals as the setup program. It has to
    // release them, or the next open in this process would start from leftovers.
    EXPECT_EQ(EmbeddedPayload.archiveSize, 0u) << "the payload is released";
}

TEST_F(InspectTest, EachEnvelopeFailureIsNamed) {
    // One flipped bit in the last key byte changes the whole keystream. The result looks like
    // damage, so the expected message is the same as for a flipped byte.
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
    // The copies in the table are damaged here by their index, so these lines have to follow when
    // the order of the cases changes.
    cases[1].bytes[3] = 'X';
    cases[2].bytes[8] = 2;
    // The size field takes bytes 28 to 35. Its lowest byte becomes 95 and the rest 0: one less
    // than the 96 bytes of an archive header, the smallest archive there can be.
    cases[3].bytes[28] = 95;
    for (int i = 29; i < 36; i++) cases[3].bytes[i] = 0;
    // An extra byte at the end makes the file longer than header plus stated size. It is refused
    // for its length, before the digest comes into play.
    cases[4].bytes.push_back(0);
    cases[5].bytes[ENVELOPE_HEADER_SIZE + 500] ^= 0x10;
    for (const Case &c : cases) {
        std::string report;
        EXPECT_FALSE(InspectPayload(c.bytes.data(), c.bytes.size(), c.key, &report)) << c.label;
        // The report ends with a line for the failure. Searching from the last such line makes
        // sure that the reason stands in the verdict and not just somewhere in the text above it.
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
    // A version 1 entry header has 16 bytes: name length at 0, component at 2, flags at 3, file
    // size at 4, stored size at 8, CRC at 12. Inverting one CRC byte leaves the entry readable and
    // its content intact, so the CRC is the one thing that fails.
    badCrc[ARCHIVE_HEADER_SIZE + 12] ^= 0xFF;
    uint32_t nameLength = badCrc[ARCHIVE_HEADER_SIZE] | badCrc[ARCHIVE_HEADER_SIZE + 1] << 8;
    // The second entry begins after the first one's header, name and data: 96 + 16 + 16 for
    // "assets/noise.ogg" + 9000 bytes of stored noise = 9128.
    uint64_t second = ARCHIVE_HEADER_SIZE + 16 + nameLength + Get32(&badCrc[ARCHIVE_HEADER_SIZE + 8]);
    uint32_t secondName = badCrc[second] | badCrc[second + 1] << 8;
    Bytes badStream = archive;
    // This is the first byte of the DEFLATE stream. Its low three bits hold the final-block flag
    // and the block type; 0xFF gives type 3, which the format reserves.
    badStream[second + 16 + secondName] = 0xFF; // an invalid block type
    Bytes badBounds = archive;
    // The 9000 in this field lies there as 28 23 00 00. With the first byte set to FF and the
    // fourth to 7F it reads 0x7F0023FF, more than 2 billion bytes, which cannot fit in the
    // archive.
    badBounds[ARCHIVE_HEADER_SIZE + 8] = 0xFF; // storedSize far past the end
    badBounds[ARCHIVE_HEADER_SIZE + 11] = 0x7F;
    Bytes badTotal = archive;
    // The client total is 30000 + 9000 = 39000 and becomes 39001. The entries themselves are
    // intact, so only adding up their sizes can find the difference.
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
        // Sealing after the damage gives a digest that matches the damaged bytes. The report must
        // therefore say "digest: ok" and still fail, which proves that the inspector walks the
        // entries instead of stopping at the digest.
        Bytes sealed = Seal(c.archive, TestKey);
        std::string report;
        EXPECT_FALSE(InspectPayload(sealed.data(), sealed.size(), TestKey, &report)) << c.label;
        EXPECT_NE(report.find("digest: ok"), std::string::npos) << c.label << "\n" << report;
        EXPECT_NE(report.find(c.mention), std::string::npos) << c.label << "\n" << report;
        EXPECT_NE(report.find("payload FAILED: "), std::string::npos) << c.label << "\n" << report;
    }
}

// ---------------------------------------------------------------------------
// The payload inside a built program.
// ---------------------------------------------------------------------------
void Put16At(Bytes *b, size_t at, uint16_t v) { Put16(b->data() + at, v); }
// Takes the vector and an offset so that the header fields below read as a table. There is no
// bounds check, so the image must have its full size before the first call.
void Put32At(Bytes *b, size_t at, uint32_t v) { Put32(b->data() + at, v); }
void Put64At(Bytes *b, size_t at, uint64_t v) { Put64(b->data() + at, v); }

// A small PE32+ image as the linker lays VelmSetup.exe out: one section,
// .rsrc at RVA 0x1000 and file offset 0x200, holding the resource tree
// type 10 -> name 201 -> language 0x409 -> data, then the payload.
#define PE_RESOURCES 0x200
// The tree in front of the payload takes 0x58 bytes: three directories of 16 + 8 bytes, at 0, 0x18
// and 0x30, and a data entry of 16 bytes at 0x48. The payload thus starts at file offset 0x258.
#define PE_PAYLOAD_AT (PE_RESOURCES + 0x58)
Bytes SmallPe(const Bytes &payload) {
    // The image gets its final size at once, filled with zeros. Fields that are not written below
    // are therefore zero, among them the other data directories.
    Bytes pe(PE_PAYLOAD_AT + payload.size(), 0);
    pe[0] = 'M', pe[1] = 'Z';
    // The field at 0x3C tells where the PE signature stands. The 20-byte file header follows at
    // 0x44 and the optional header at 0x58.
    Put32At(&pe, 0x3C, 0x40);
    memcpy(pe.data() + 0x40, "PE\0\0", 4);
    Put16At(&pe, 0x44, 0x8664); // machine
    Put16At(&pe, 0x46, 1);      // sections
    Put16At(&pe, 0x54, 240);    // optional header size
    size_t optional = 0x58;
    Put16At(&pe, optional, 0x20B);
    // In the PE32+ form the number of data directories stands at 108 and the directories, 8 bytes
    // each, begin at 112. Resources are number 2, hence 112 + 16. Sixteen of them end at 112 + 128
    // = 240, the optional header size given above.
    Put32At(&pe, optional + 108, 16);                         // data directories
    Put32At(&pe, optional + 112 + 16, 0x1000);                // resources: RVA
    Put32At(&pe, optional + 112 + 20, 0x58 + payload.size()); //            size
    size_t section = optional + 240;
    memcpy(pe.data() + section, ".rsrc", 5);
    Put32At(&pe, section + 8, 0x58 + payload.size());  // virtual size
    // Virtual address 0x1000 and raw offset 0x200 differ on purpose: a finder that used an RVA as
    // a file offset would land in the wrong place.
    Put32At(&pe, section + 12, 0x1000);                // virtual address
    Put32At(&pe, section + 16, 0x58 + payload.size()); // raw size
    Put32At(&pe, section + 20, PE_RESOURCES);          // raw offset
    size_t r = PE_RESOURCES;
    // A resource directory has a 16-byte header with the count of numbered entries at offset 14;
    // the entries follow, each an id and an offset of 4 bytes.
    Put16At(&pe, r + 14, 1); // the root: one numbered entry
    Put32At(&pe, r + 16, 10);
    // The high bit marks the offset as leading to another directory, and offsets count from the
    // start of the resources. The language entry further down lacks the bit and so leads to the
    // data entry.
    Put32At(&pe, r + 20, 0x80000000u | 0x18);
    Put16At(&pe, r + 0x18 + 14, 1); // RT_RCDATA: one name
    Put32At(&pe, r + 0x18 + 16, 201);
    Put32At(&pe, r + 0x18 + 20, 0x80000000u | 0x30);
    Put16At(&pe, r + 0x30 + 14, 1); // 201: one language
    Put32At(&pe, r + 0x30 + 16, 0x409);
    Put32At(&pe, r + 0x30 + 20, 0x48);
    // Unlike the offsets in the tree, the data entry holds an RVA. The finder has to translate it
    // through the section: 0x1058 - 0x1000 + 0x200 = 0x258, which is PE_PAYLOAD_AT.
    Put32At(&pe, r + 0x48, 0x1000 + 0x58); // the data entry
    Put32At(&pe, r + 0x48 + 4, (uint32_t)payload.size());
    memcpy(pe.data() + PE_PAYLOAD_AT, payload.data(), payload.size());
    return pe;
}

// A small ELF64 file as velm-setup carries its payload: three sections
// (none, .shstrtab, .velm_rcdata_201); the payload at 0x40, the names
// after it, the section headers last.
Bytes SmallElf(const Bytes &payload) {
    // The name table starts with an empty name. ".shstrtab" begins at 1 and takes 9 characters and
    // a zero, so the payload section's name begins at 11; the two section headers below refer to
    // these positions.
    const char names[] = "\0.shstrtab\0" PROGRAM_PAYLOAD_SECTION;
    // The section headers start at the next multiple of 8 after the names. With a 64-byte payload
    // the names start at 128 and take 28 bytes; 156 is rounded up to 160.
    size_t namesAt = 0x40 + payload.size(), table = (namesAt + sizeof names + 7) & ~(size_t)7;
    Bytes elf(table + 3 * 64, 0);
    // The literal is written in two parts because a hex escape takes in all hex digits that follow
    // it, and the E of "ELF" is one.
    memcpy(elf.data(),
           "\x7f"
           "ELF",
           4);
    // Identification bytes of the ELF format: 64-bit class, little-endian data, version 1. The
    // finder refuses files with another class.
    elf[4] = 2, elf[5] = 1, elf[6] = 1;
    // The ELF header gives the offset of the section headers here, then their size (64), their
    // number (3) and which of them holds the names (1). Header 0 stays all zeros, as the format
    // asks.
    Put64At(&elf, 0x28, table);
    Put16At(&elf, 0x3A, 64);
    Put16At(&elf, 0x3C, 3);
    Put16At(&elf, 0x3E, 1);
    memcpy(elf.data() + 0x40, payload.data(), payload.size());
    memcpy(elf.data() + namesAt, names, sizeof names);
    Put32At(&elf, table + 64, 1); // .shstrtab
    Put32At(&elf, table + 64 + 4, 3);
    Put64At(&elf, table + 64 + 24, namesAt);
    Put64At(&elf, table + 64 + 32, sizeof names);
    // Name position, type 1 for a section with bytes in the file, then offset and size. The
    // payload lies directly behind the 64-byte file header.
    Put32At(&elf, table + 128, 11); // .velm_rcdata_201
    Put32At(&elf, table + 128 + 4, 1);
    Put64At(&elf, table + 128 + 24, 0x40);
    Put64At(&elf, table + 128 + 32, payload.size());
    return elf;
}

TEST(ProgramPayload, FoundInAWindowsAndALinuxProgram) {
    // The content does not matter to the finder, which goes by headers alone. Noise also makes it
    // unlikely that the payload itself looks like a program.
    Bytes payload = RandomBytes(300, 31);
    uint64_t offset = 0, length = 0;
    std::string error;
    Bytes pe = SmallPe(payload);
    EXPECT_EQ(ProgramKindOf(pe.data(), pe.size()), PROGRAM_WINDOWS);
    ASSERT_TRUE(FindProgramPayload(pe.data(), pe.size(), &offset, &length, &error)) << error;
    // The result is an offset into the file, not an address in memory, so a caller can cut the
    // payload out of the bytes directly.
    EXPECT_EQ(offset, (uint64_t)PE_PAYLOAD_AT);
    EXPECT_EQ(length, payload.size());
    Bytes elf = SmallElf(payload);
    EXPECT_EQ(ProgramKindOf(elf.data(), elf.size()), PROGRAM_LINUX);
    ASSERT_TRUE(FindProgramPayload(elf.data(), elf.size(), &offset, &length, &error)) << error;
    EXPECT_EQ(offset, 0x40u);
    EXPECT_EQ(length, payload.size());
    // One byte is too short for either signature, so the kind has to be decided without reading
    // further.
    EXPECT_EQ(ProgramKindOf(payload.data(), 1), PROGRAM_NONE);
}

TEST(ProgramPayload, HeadersThatDoNotHoldTogetherAreRefusedByName) {
    Bytes payload = RandomBytes(300, 32);
    // The same positions as in SmallPe: the section header after the 240-byte optional header, and
    // the start of the resource tree. A change of layout there has to be repeated here.
    size_t section = 0x58 + 240, r = PE_RESOURCES;
    // Each case overwrites one field of a good program, so the error belongs to that field. Some
    // values are chosen close to valid: 301 bytes where the payload has 300, or a name position of
    // 4, which points into ".shstrtab" and reads "strtab". Section type 8 is the ELF type for
    // sections without bytes in the file.
    struct {
        const char *label;
        bool elf;
        size_t at; // in an ELF file: from its section headers when at >= 0x1000, less 0x1000
        int width; // 1, 2, 4 or 8 bytes
        uint64_t value;
        const char *error;
    } cases[] = {
        {"PE header past the end", false, 0x3C, 4, 0xFFFFFFF0u, "no PE header"},
        {"a PE32 magic no one knows", false, 0x58, 2, 0x107, "neither PE32 nor PE32+"},
        {"no resource directory", false, 0x58 + 108, 4, 2, "no resource directory"},
        {"65535 sections", false, 0x46, 2, 0xFFFF, "section table runs past"},
        {"resources larger than the section", false, 0x58 + 112 + 20, 4, 0x10000,
         "outside the file's sections"},
        {"section data past the end", false, section + 20, 4, 0x7FFFFFF0u, "outside the file's sections"},
        {"no RT_RCDATA", false, r + 16, 4, 3, "no RT_RCDATA"},
        {"no resource 201", false, r + 0x18 + 16, 4, 202, "no resource 201"},
        {"a subdirectory far outside", false, r + 20, 4, 0xFFFFFFF0u, "outside the resources"},
        {"entries past the resources", false, r + 14, 2, 0xFFFF, "run past the resources"},
        {"the language a directory", false, r + 0x30 + 20, 4, 0x80000048u, "is a directory"},
        {"the data entry outside", false, r + 0x30 + 20, 4, 0x7FFFFFF0u, "data entry lies outside"},
        {"an empty resource 201", false, r + 0x48 + 4, 4, 0, "built without a payload"},
        {"data past its section", false, r + 0x48 + 4, 4, 301, "runs past the end"},
        {"data at a wild RVA", false, r + 0x48, 4, 0xFFFFFFF0u, "runs past the end"},
        {"a 32-bit ELF", true, 4, 1, 1, "not a 64-bit little-endian"},
        {"section headers past the end", true, 0x28, 8, 0xFFFFFFFFFFFFFF00ull, "section headers run past"},
        {"odd section header size", true, 0x3A, 2, 40, "section headers run past"},
        {"no name table", true, 0x3E, 2, 3, "name table is missing"},
        {"names past the end", true, 0x1000 + 64 + 32, 8, 1ull << 40, "name table runs past"},
        {"no payload section", true, 0x1000 + 128, 4, 1, "no section .velm_rcdata_201"},
        {"payload section without bytes", true, 0x1000 + 128 + 4, 4, 8, "holds no bytes"},
        {"payload section past the end", true, 0x1000 + 128 + 32, 8, 1ull << 40, "runs past the end"},
    };
    for (const auto &c : cases) {
        Bytes program = c.elf ? SmallElf(payload) : SmallPe(payload);
        // The place of the ELF section headers depends on the payload's length, so it is read from
        // the file header at 0x28. A case with 0x1000 + 128 + 32 thus lands on the size field of
        // the third section header. The images are smaller than 0x1000 bytes, so plain offsets
        // cannot be mistaken for these.
        size_t at = c.elf && c.at >= 0x1000 ? (size_t)Read64(program.data() + 0x28) + c.at - 0x1000 : c.at;
        // The width matters: a wider write would also overwrite the neighbouring field and could
        // cause a different error from the one expected.
        if (c.width == 1) program[at] = (uint8_t)c.value;
        if (c.width == 2) Put16At(&program, at, (uint16_t)c.value);
        if (c.width == 4) Put32At(&program, at, (uint32_t)c.value);
        if (c.width == 8) Put64At(&program, at, c.value);
        uint64_t offset = 0, length = 0;
        std::string error;
        EXPECT_FALSE(FindProgramPayload(program.data(), program.size(), &offset, &length, &error)) << c.label;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.label << ": " << error;
    }
}

TEST(ProgramPayload, EveryCutAndEveryDamagedByteStaysInsideTheFile) {
    // Under the sanitizers: no read outside the bytes, whatever is cut or
    // overwritten; an answer, when there is one, lies inside the file.
    Bytes payload = RandomBytes(64, 33);
    // The payload is kept at 64 bytes because the work grows with the square of the file size:
    // each cut and each damaged byte makes a copy of the whole program.
    for (bool elf : {false, true}) {
        Bytes program = elf ? SmallElf(payload) : SmallPe(payload);
        for (size_t size = 0; size < program.size(); size++) {
            Bytes cut(program.begin(), program.begin() + size);
            // Drops spare capacity, so that the heap block ends where the data ends and a
            // sanitizer notices a read of even one byte beyond it.
            cut.shrink_to_fit();
            uint64_t offset = 0, length = 0;
            std::string error;
            if (FindProgramPayload(cut.data(), cut.size(), &offset, &length, &error)) {
                // Damage in the middle of the payload, or in a field the finder does not use,
                // still gives an answer. That is allowed; what counts is that the range given lies
                // within the file.
                EXPECT_LE(offset + length, cut.size()) << size;
            }
        }
        for (size_t at = 0; at < program.size(); at++) {
            // Three values that strain length and offset fields in different ways: nothing, a
            // large value with the top bit clear, and a value with all bits set.
            for (uint8_t value : {(uint8_t)0x00, (uint8_t)0x7F, (uint8_t)0xFF}) {
                Bytes damaged = program;
                damaged[at] = value;
                uint64_t offset = 0, length = 0;
                std::string error;
                if (FindProgramPayload(damaged.data(), damaged.size(), &offset, &length, &error)) {
                    EXPECT_LE(offset + length, damaged.size()) << at;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The replacing write.
// ---------------------------------------------------------------------------
TEST_F(PackTest, PayloadFilesAreWrittenAsTheyAreMadeOrNotAtAll) {
    // Large files among small ones: the threads share their pieces, and the
    // file on disk holds the same archive as a second run (the same digest).
    const uint32_t mib = 1024 * 1024;
    // 10 MiB with noise at both ends and 6 MiB of one letter in between. The chunks of 4, 4 and 2
    // MiB then compress very differently, so the pieces finish out of order when several threads
    // work on them.
    Bytes large = RandomBytes(10 * mib, 21);
    memset(large.data() + 2 * mib, 'v', 6 * mib);
    Bytes text = TextBytes(12 * mib, 22);
    WriteFile(At("game/a.txt"), TextBytes(3000, 23));
    WriteFile(At("game/b/large.pak"), large);
    WriteFile(At("game/b/small.bin"), RandomBytes(700, 24));
    WriteFile(At("game/c.json"), text);
    fs::path out = At("out/payload.bin");
    // An older file stands where the output goes, so the run has to replace it. Its ten bytes
    // would show if the new payload were written into it without replacing the whole.
    WriteFile(out, Bytes(10, 'o'));
    PackSummary summary;
    std::string error;
    ASSERT_TRUE(PackPayloadToFile(At("game").string(), Settings(), TestKey, out.string(), &summary, &error))
        << error;
    Bytes written = ReadBytes(out);
    EXPECT_EQ(summary.envelopeSize, written.size());
    Bytes again;
    ASSERT_TRUE(PackPayloadBytes(At("game").string(), Settings(), TestKey, &again, &summary, &error))
        << error;
    ASSERT_EQ(written.size(), again.size());
    // Bytes 36 to 67 hold the archive digest. Equal digests from two runs mean that the way the
    // threads shared the work left no trace in the archive.
    EXPECT_TRUE(Bytes(written.begin() + 36, written.begin() + 68) ==
                Bytes(again.begin() + 36, again.begin() + 68))
        << "the same archive digest";
    PayloadManifest manifest;
    std::vector<WalkedEntry> entries;
    ASSERT_TRUE(OpenAndWalk(written, TestKey, &manifest, &entries));
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_TRUE(Find(entries, "b/large.pak")->content == large);
    EXPECT_TRUE(Find(entries, "c.json")->content == text);
    EXPECT_EQ(Find(entries, "b/large.pak")->flags, ENTRY_FLAG_CHUNKED);
    EXPECT_EQ(Find(entries, "c.json")->flags, ENTRY_FLAG_DEFLATE);

    // A file that fails while large files are still being shared out: the
    // run stops, names the file, and the old payload stays as it was.
    WriteFile(At("game/0-first.txt"), Bytes(5, 'f'));
    std::vector<PackFile> files;
    ASSERT_TRUE(ListGameTree(At("game").string(), Settings(), &files, &error)) << error;
    // '0' sorts before the letters, so the new file is entry 0. Its listed size becomes 6 while
    // the file has 5 bytes, which looks to the packer as if the file had changed since it was
    // listed.
    files[0].size = 6;
    Bytes archive;
    EXPECT_FALSE(AppendArchive(files, Settings(), &archive, &summary, &error));
    EXPECT_EQ(error, At("game/0-first.txt").string() + " changed size while it was being packed");
    EXPECT_TRUE(archive.empty());
    fs::remove(At("game/0-first.txt"));
    // Where the changed size above was found while packing, this tree already fails when it is
    // listed. In both cases the file at the output path must not be touched.
    fs::create_symlink(At("game/a.txt"), At("game/0-first.txt")); // the tree cannot be packed
    EXPECT_FALSE(PackPayloadToFile(At("game").string(), Settings(), TestKey, out.string(), &summary, &error));
    EXPECT_TRUE(ReadBytes(out) == written) << "the old payload changed";
    // The listing shows that the failed run left no temporary file beside the payload.
    EXPECT_EQ(FolderListing(At("out")), std::vector<std::string>{"payload.bin"});
}

TEST_F(PackTest, WriteReplacesWholeOrLeavesNothing) {
    fs::path out = At("payload.bin");
    WriteFile(out, Bytes(10, 'o'));
    std::string error;
    Bytes data = RandomBytes(3000, 11);
    // The write goes to a temporary file that is renamed over the target, so a reader sees either
    // the old file or the new one and no mixture.
    ASSERT_TRUE(WriteFileReplacing(out.string(), data.data(), data.size(), &error)) << error;
    FILE *f = fopen(out.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // The buffer is larger than the 3000 bytes written, so bytes left over from elsewhere would be
    // read and found. It is then cut to what fread delivered.
    Bytes back(4000);
    back.resize(fread(back.data(), 1, back.size(), f));
    fclose(f);
    EXPECT_TRUE(back == data);

    // A folder in the way: the rename fails and no temporary file stays.
    fs::create_directories(At("taken/inside"));
    // A rename cannot put a file in the place of a folder. By then the data has been written under
    // the temporary name, so this is the case that would leave it behind.
    EXPECT_FALSE(WriteFileReplacing(At("taken").string(), data.data(), data.size(), &error));
    // The parent folder is missing here; the write reports that instead of creating the folder.
    EXPECT_FALSE(WriteFileReplacing(At("no-folder/payload.bin").string(), data.data(), data.size(), &error));
    // Counts whatever lies in the tree, so a leftover is found under whatever name it has.
    int count = 0;
    for (const auto &entry : fs::directory_iterator(tree.root)) {
        (void)entry;
        count++;
    }
    EXPECT_EQ(count, 2) << "payload.bin and taken only";
}

// ---------------------------------------------------------------------------
// Version 2 and volumes, read by hand here: the setup program's reader does
// not take them yet.
// ---------------------------------------------------------------------------
Bytes Sha256Of(const uint8_t *bytes, size_t size) {
    // Returns the digest as bytes, so that it can be compared with a slice of an envelope header;
    // Sha256Hex gives the same hash as text.
    Sha256Context sha;
    Bytes digest(32);
    Sha256Init(&sha);
    Sha256Update(&sha, bytes, size);
    Sha256Final(&sha, digest.data());
    return digest;
}

// One entry as read by hand from an archive of either version.
struct HandEntry {
    // Unlike WalkedEntry this holds the stored bytes alone; DecodeByHand produces the file from
    // them. Reading and decoding can then fail separately.
    std::string name;
    uint8_t component, flags;
    uint32_t crc;
    // 64 bits wide so that one struct serves both versions; version 1 fills them from 32-bit
    // fields.
    uint64_t fileSize, storedSize;
    Bytes stored;
};

// Reads every entry of a plain archive: the version's magic, the entry
// header's layout, each entry inside the archive, nothing after the last.
bool ReadArchiveByHand(const Bytes &archive, int version, std::vector<HandEntry> *entries) {
    // Shares no parsing code with the packer or the reader, so an error common to those two would
    // show here. On a false return the vector holds the entries read up to that point.
    entries->clear();
    if (archive.size() < ARCHIVE_HEADER_SIZE) return false;
    EXPECT_EQ(std::string((const char *)archive.data(), 8), version == 2 ? "VELMPAK2" : "VELMPAK1");
    uint32_t count = Get32(&archive[20]);
    // Entry headers have 16 bytes in version 1 and 24 in version 2. The archive header has the
    // same size in both, with the entry count at offset 20.
    size_t at = ARCHIVE_HEADER_SIZE, headerSize = version == 2 ? 24 : 16;
    for (uint32_t i = 0; i < count; i++) {
        if (at + headerSize > archive.size()) return false;
        const uint8_t *p = &archive[at];
        HandEntry entry = {};
        uint16_t nameLength = (uint16_t)(p[0] | p[1] << 8);
        entry.component = p[2];
        entry.flags = p[3];
        // Version 2 moves the CRC in front of the sizes, which keeps the two 64-bit fields at
        // offsets 8 and 16. Version 1 has file size, stored size and CRC at 4, 8 and 12. The first
        // four bytes are the same in both.
        if (version == 2) {
            entry.crc = Get32(p + 4);
            entry.fileSize = Get64(p + 8);
            entry.storedSize = Get64(p + 16);
        } else {
            entry.fileSize = Get32(p + 4);
            entry.storedSize = Get32(p + 8);
            entry.crc = Get32(p + 12);
        }
        at += headerSize;
        // Checked before name and data are copied, so a wrong length ends the reading instead of
        // running past the archive.
        if (at + nameLength + entry.storedSize > archive.size()) return false;
        entry.name.assign((const char *)&archive[at], nameLength);
        at += nameLength;
        entry.stored.assign(archive.begin() + (long)at, archive.begin() + (long)(at + entry.storedSize));
        at += entry.storedSize;
        entries->push_back(std::move(entry));
    }
    // False also when bytes follow the last entry, so a count that is too small is noticed.
    return at == archive.size();
}

// An entry's file, decoded by hand (the chunk table walked here) through
// the setup program's inflate call, its CRC checked.
Bytes DecodeByHand(const HandEntry &entry) {
    // The checks in here record failures but do not stop, and the file is returned as far as it
    // was decoded. The caller compares it with the original once more.
    Bytes file;
    if (entry.flags == 0) {
        file = entry.stored;
    } else if (entry.flags == ENTRY_FLAG_DEFLATE) {
        file.resize(entry.fileSize);
        EXPECT_TRUE(InflateStreamInto(entry.stored.data(), (uint32_t)entry.stored.size(), file.data(),
                                      (uint32_t)file.size()))
            << entry.name;
    } else {
        // The remaining flag value is the chunk table: a count, then raw length, packed length and
        // data for each chunk. The function relies on the table being well formed, which holds for
        // archives the packer has just made.
        uint32_t count = Get32(entry.stored.data());
        size_t at = 4;
        for (uint32_t i = 0; i < count; i++) {
            uint32_t raw = Get32(&entry.stored[at]), packed = Get32(&entry.stored[at + 4]);
            at += 8;
            size_t start = file.size();
            // The file grows by one chunk at a time, and the chunk is decoded into the new tail.
            // Each chunk is a stream of its own and needs nothing from those before it.
            file.resize(start + raw);
            if (packed == 0)
                memcpy(&file[start], &entry.stored[at], raw);
            else
                EXPECT_TRUE(InflateStreamInto(&entry.stored[at], packed, &file[start], raw)) << entry.name;
            at += packed != 0 ? packed : raw;
        }
        EXPECT_EQ(at, entry.stored.size()) << entry.name;
    }
    EXPECT_EQ(file.size(), entry.fileSize) << entry.name;
    EXPECT_EQ(Crc32(file.data(), file.size()), entry.crc) << entry.name;
    return file;
}

// Opens an envelope by hand: the header of its version (for version 2 the
// block table, its digest and each block's digest over the deciphered
// archive), the nonce the key and the archive give. The plain archive, or
// nothing when a check failed.
Bytes OpenEnvelopeByHand(const Bytes &envelope, const uint8_t key[32], int version) {
    size_t headerSize = ENVELOPE_HEADER_SIZE;
    // 76 is the length of a version 2 header without its block table. Version 1 headers are
    // shorter, but an envelope with even an empty archive is longer than that, so one limit serves
    // both.
    if (envelope.size() < 76 || memcmp(envelope.data(), "VELMEPK1", 8) != 0) return Bytes();
    EXPECT_EQ(Get32(&envelope[8]), (uint32_t)version);
    uint64_t payloadSize = Get64(&envelope[28]);
    const uint32_t blockSize = 4 * 1024 * 1024;
    // Stays 0 for version 1, so the block loop further down does nothing there.
    uint32_t blockCount = 0;
    if (version == 2) {
        EXPECT_EQ(Get32(&envelope[68]), blockSize);
        blockCount = Get32(&envelope[72]);
        EXPECT_EQ(blockCount, (payloadSize + blockSize - 1) / blockSize);
        // Each block adds a 32-byte digest to the header: two blocks give 76 + 64 = 140 bytes.
        headerSize = 76 + 32 * (size_t)blockCount;
        if (envelope.size() < headerSize) return Bytes();
        // In version 2 the digest at 36 covers the block table instead of the archive. The table
        // vouches for the blocks, so a reader can check a block without having read the whole
        // archive.
        EXPECT_EQ(Sha256Of(&envelope[76], 32 * (size_t)blockCount), Bytes(&envelope[36], &envelope[68]))
            << "the block table's digest";
    }
    // The size has to match exactly before the archive is cut out; the block arithmetic below
    // depends on it.
    if (envelope.size() != headerSize + payloadSize) {
        ADD_FAILURE() << "payloadSize " << payloadSize << " in an envelope of " << envelope.size()
                      << " bytes";
        return Bytes();
    }
    Bytes archive(envelope.begin() + (long)headerSize, envelope.end());
    ChaCha20Context cipher;
    // The nonce stands at offset 16 in both versions and the counter starts at 1. The whole
    // archive is one keystream, also in version 2; blocks divide the checking, not the encryption.
    ChaCha20Init(&cipher, key, &envelope[16], 1);
    ChaCha20Xor(&cipher, archive.data(), archive.size());
    Bytes digest = Sha256Of(archive.data(), archive.size());
    for (uint32_t block = 0; block < blockCount; block++) {
        // The last block is shorter: its length is what remains of the archive after the full
        // blocks before it.
        size_t start = (size_t)block * blockSize,
               length = std::min<size_t>(blockSize, archive.size() - start);
        // Digest number n takes the bytes from 76 + 32n up to 108 + 32n of the envelope, and it
        // covers the plain bytes of the block.
        EXPECT_EQ(Sha256Of(&archive[start], length),
                  Bytes(&envelope[76 + 32 * block], &envelope[108 + 32 * block]))
            << "block " << block;
    }
    if (version != 2) {
        EXPECT_EQ(digest, Bytes(&envelope[36], &envelope[68]));
    }
    // The nonce: HMAC-SHA256(key, label || digest of the whole archive), as OpenSSL computes it.
    Bytes message(reinterpret_cast<const uint8_t *>("velm payload nonce"),
                  reinterpret_cast<const uint8_t *>("velm payload nonce") + 18);
    // The nonce depends on the digest of the whole archive in both versions. A version 2 header
    // does not carry that digest, so it is computed above even where no header field is compared
    // with it.
    message.insert(message.end(), digest.begin(), digest.end());
    uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    HMAC(EVP_sha256(), key, 32, message.data(), message.size(), mac, &length);
    EXPECT_EQ(Bytes(&envelope[16], &envelope[28]), Bytes(mac, mac + 12)) << "the nonce";
    return archive;
}

// A game whose archive takes two 4 MiB blocks (the last one short), with
// files stored, streams, a chunk table of a file read whole and, when
// asked, one of a file read a chunk at a time.
void WriteTwoBlockGame(const fs::path &game, bool streamed) {
    // The raw 4 MiB chunk of mixed.pak and the 300000 bytes of noise come to 4494304 bytes before
    // the small entries. That is more than one 4 MiB block, less than two, and just enough for
    // five volumes of 1 MiB.
    const size_t mib = 1024 * 1024;
    WriteSmallFiles(game, 300000, 200);
    // 64 MiB and 5 bytes is above the limit for reading a file whole, yet its repeated phrase
    // packs so small that the archive still fits in two blocks.
    if (streamed) WriteFile(game / "data/music.bank", RepeatedBytes(64 * mib + 5, "velm-bank-"));
}

TEST_F(PackTest, VersionTwoHoldsTheSameEntriesInItsOwnLayout) {
    WriteTwoBlockGame(At("game"), true);
    PackSettings settings = Settings();
    // Asked for explicitly: with files this small the packer would choose version 1 by itself.
    settings.archiveVersion = 2;
    Bytes envelope;
    PackSummary summary;
    std::string error;
    ASSERT_TRUE(PackPayloadBytes(At("game").string(), settings, TestKey, &envelope, &summary, &error))
        << error;
    EXPECT_EQ(summary.archiveVersion, 2);
    EXPECT_EQ(summary.envelopeSize, envelope.size());
    EXPECT_EQ(Get32(&envelope[12]), 27u); // the build
    Bytes archive = OpenEnvelopeByHand(envelope, TestKey, 2);
    // Both bounds are preconditions for what follows. An archive within one block would not test
    // the table beyond its first digest.
    ASSERT_GT(archive.size(), 4u * 1024 * 1024) << "two blocks";
    ASSERT_LT(archive.size(), 8u * 1024 * 1024) << "two blocks";
    EXPECT_EQ(summary.archiveSize, archive.size());

    // The same files in version 1: the same header but for the magic, the
    // same entries but for the layout of their headers.
    std::vector<PackFile> files;
    ASSERT_TRUE(ListGameTree(At("game").string(), Settings(), &files, &error)) << error;
    Bytes first;
    ASSERT_TRUE(AppendArchive(files, Settings(), &first, &summary, &error)) << error;
    EXPECT_EQ(summary.archiveVersion, 1);
    // The archive header from offset 8 on holds version words, counts and totals, which describe
    // the files and not the layout. It must therefore be the same in both versions.
    EXPECT_EQ(Bytes(archive.begin() + 8, archive.begin() + ARCHIVE_HEADER_SIZE),
              Bytes(first.begin() + 8, first.begin() + ARCHIVE_HEADER_SIZE));
    std::vector<HandEntry> two, one;
    ASSERT_TRUE(ReadArchiveByHand(archive, 2, &two));
    ASSERT_TRUE(ReadArchiveByHand(first, 1, &one));
    ASSERT_EQ(two.size(), one.size());
    // The entry headers differ by 24 - 16 = 8 bytes, so the six entries make the version 2 archive
    // 48 bytes longer.
    EXPECT_EQ(archive.size(), first.size() + 8 * two.size()) << "8 bytes more per entry header";
    for (size_t i = 0; i < two.size(); i++) {
        EXPECT_EQ(two[i].name, one[i].name);
        EXPECT_EQ(two[i].component, one[i].component) << two[i].name;
        EXPECT_EQ(two[i].flags, one[i].flags) << two[i].name;
        EXPECT_EQ(two[i].crc, one[i].crc) << two[i].name;
        EXPECT_EQ(two[i].fileSize, one[i].fileSize) << two[i].name;
        EXPECT_TRUE(two[i].stored == one[i].stored) << two[i].name;
        // Compared with the file on disk, not just with the version 1 entry, since both archives
        // could hold the same wrong bytes.
        EXPECT_TRUE(DecodeByHand(two[i]) == ReadBytes(At("game") / two[i].name)) << two[i].name;
    }
    struct {
        const char *name;
        uint8_t flags, component;
    } expected[] = {{"data/mixed.pak", ENTRY_FLAG_CHUNKED, 0},
                    {"data/music.bank", ENTRY_FLAG_CHUNKED, 0},
                    {"empty.txt", 0, 0},
                    {"noise.bin", 0, 0},
                    {"readme.txt", ENTRY_FLAG_DEFLATE, 0},
                    {"velm_server.exe", ENTRY_FLAG_DEFLATE, 1}};
    // Must hold before the loop below, which indexes the expected table with the entry's number.
    ASSERT_EQ(two.size(), sizeof expected / sizeof expected[0]);
    for (size_t i = 0; i < two.size(); i++) {
        EXPECT_EQ(two[i].name, expected[i].name);
        EXPECT_EQ(two[i].flags, expected[i].flags) << two[i].name;
        EXPECT_EQ(two[i].component, expected[i].component) << two[i].name;
    }
}

// The archive versions the file sizes give, and what version 1 refuses. The
// files of 4 GiB are sparse and never read.
TEST_F(PackTest, FilesOfFourGibibytesNeedVersionTwo) {
    // A file of size zero next to the huge one, so the choice of version has to look at the
    // largest file and not at the first.
    WriteFile(At("game/small.txt"), Bytes{'x'});
    ASSERT_EQ(truncate(At("game/small.txt").c_str(), 0), 0);
    FILE *f = fopen(At("game/world.pak").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    // truncate extends the file without writing data, so it takes almost no disk space. The limit
    // plus one is 4294967296, the first size that a 32-bit field cannot hold.
    ASSERT_EQ(truncate(At("game/world.pak").c_str(), (off_t)PACK_MAX_FILE_SIZE + 1), 0);
    struct {
        // 0 leaves the choice to the packer, which takes version 2 here because of world.pak.
        int asked;
        bool listed;
        int version; // 0: refused
        const char *mention;
    } cases[] = {
        {0, true, 2, ""},
        {2, true, 2, ""},
        {1, false, 0, "\"world.pak\": it is 4294967296 bytes; files must be under 4 GiB"},
        {3, true, 0, "the archive version 3 is not 1 or 2"},
    };
    for (const auto &c : cases) {
        PackSettings settings = Settings();
        settings.archiveVersion = c.asked;
        std::vector<PackFile> files;
        std::string error;
        // The two kinds of refusal come at different points: a file too large for version 1 is
        // refused while the tree is listed, an unknown version number later, when the version is
        // chosen.
        EXPECT_EQ(ListGameTree(At("game").string(), settings, &files, &error), c.listed) << c.asked << error;
        if (!c.listed) {
            EXPECT_NE(error.find(c.mention), std::string::npos) << error;
            continue;
        }
        int version = 0;
        EXPECT_EQ(ChooseArchiveVersion(files, settings, &version, &error), c.version != 0) << c.asked;
        if (c.version != 0) {
            EXPECT_EQ(version, c.version) << c.asked;
        } else {
            EXPECT_NE(error.find(c.mention), std::string::npos) << error;
        }
    }
    // A list made by hand meets the same check before a byte is read, and a
    // file just under 4 GiB stays in version 1.
    std::vector<PackFile> files = {{"world.pak", At("game/world.pak").string(), PACK_MAX_FILE_SIZE + 1, 0}};
    PackSettings settings = Settings();
    settings.archiveVersion = 1;
    Bytes archive;
    PackSummary summary;
    std::string error;
    // The listing is bypassed here, so the packer itself has to notice that the listed size does
    // not fit the version asked for.
    EXPECT_FALSE(AppendArchive(files, settings, &archive, &summary, &error));
    EXPECT_EQ(error, "cannot pack \"world.pak\": files must be under 4 GiB in archive version 1");
    EXPECT_TRUE(archive.empty());
    // 4294967295 is the largest number a 32-bit size field can hold, so version 1 is still enough.
    // The size is changed in the list alone; choosing a version does not look at the file.
    files[0].size = PACK_MAX_FILE_SIZE;
    int version = 0;
    EXPECT_TRUE(ChooseArchiveVersion(files, Settings(), &version, &error));
    EXPECT_EQ(version, 1);
}

TEST_F(PackTest, VolumesHoldTheEncipheredArchiveBesideAHead) {
    WriteTwoBlockGame(At("game"), false); // files read a chunk at a time: see the fixed game
    const uint64_t mib = 1024 * 1024;
    // Names beside the head: an old volume past the new count, and names
    // that are not volumes of it (kept).
    for (const char *name :
         {"velm_payload-7.bin", "velm_payload-999.bin", "velm_payload-1000.bin", "velm_payload-07.bin",
          "velm_payload-x.bin", "velm_payload-7.bin.bak", "other-7.bin"})
        WriteFile(At("out") / name, Bytes{'o'});
    // Old volumes numbered 7 and 999 are expected to vanish, because a volume number runs from 1
    // to 999 without leading zeros. The names with 1000, 07, x or a further extension do not fit
    // that pattern, and a folder is no volume even when its name fits.
    fs::create_directories(At("out/velm_payload-8.bin")); // a folder: left alone
    struct {
        int version;
        uint64_t volumeSize;
        size_t count;
    } cases[] = {{1, mib, 5}, {2, mib, 5}, {2, 3 * mib, 2}};
    // The rounds share the output folder. The last one makes two volumes after rounds with five,
    // so volumes 3 to 5 of the earlier payload have to be removed.
    for (const auto &c : cases) {
        PackSettings settings = Settings();
        settings.archiveVersion = c.version;
        Bytes envelope;
        PackSummary summary;
        std::string error;
        ASSERT_TRUE(PackPayloadBytes(At("game").string(), settings, TestKey, &envelope, &summary, &error))
            << error;
        // 76 bytes and two digests of 32 bytes for version 2, since this game's archive has two
        // blocks.
        size_t headerSize = c.version == 2 ? 76 + 32 * 2 : ENVELOPE_HEADER_SIZE;
        // Set after the one-file envelope was made, so that envelope is the reference for the same
        // game in volumes.
        settings.volumeSize = c.volumeSize;
        fs::path head = At("out/velm_payload.bin");
        ASSERT_TRUE(
            PackPayloadToFile(At("game").string(), settings, TestKey, head.string(), &summary, &error))
            << error;
        EXPECT_EQ(summary.volumeCount, c.count);
        EXPECT_EQ(summary.headSize, 64 + headerSize);
        EXPECT_EQ(summary.envelopeSize, envelope.size());
        ReadVolumes read = ReadHeadAndVolumes(head);
        ASSERT_EQ(read.volumes.size(), c.count);
        ExpectVolumesOf(read, envelope, headerSize, c.volumeSize, "velm_payload");
        std::vector<std::string> expected = {
            "other-7.bin",        "velm_payload-07.bin", "velm_payload-1000.bin", "velm_payload-7.bin.bak",
            "velm_payload-8.bin", "velm_payload-x.bin",  "velm_payload.bin"};
        for (size_t n = 1; n <= c.count; n++)
            expected.push_back("velm_payload-" + std::to_string(n) + ".bin");
        // The list is put together from two groups, while FolderListing returns names in sorted
        // order.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(FolderListing(At("out")), expected)
            << "version " << c.version << ", " << c.count << " volumes";
    }
}

TEST_F(PackTest, VolumesThatCannotBeWrittenAreRefusedBeforeAnythingIsRead) {
    WriteFile(At("game/readme.txt"), TextBytes(5000, 301));
    FILE *f = fopen(At("game/world.pak").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    // With the readme and the headers the game comes to more than 999 MiB, so volumes of 1 MiB
    // could number 1000. The cases about names use 2 MiB, so the count cannot be the reason for
    // their refusal.
    ASSERT_EQ(truncate(At("game/world.pak").c_str(), 999 * 1024 * 1024), 0); // sparse, never read
    WriteFile(At("out/old.bin"), Bytes(10, 'o'));
    const uint64_t mib = 1024 * 1024;
    struct {
        const char *out;
        uint64_t volumeSize;
        const char *mention;
    } cases[] = {
        {"bad name.bin", 2 * mib, "the volumes' base name \"bad name\" (the name of "},
        {"fu\xC3\x9F.bin", 2 * mib, "must be 1 to 31 characters of A-Z, a-z, 0-9, '.', '_' and '-'"},
        {"a23456789012345678901234567890123.bin", 2 * mib, "\"a2345678901234567890123456789012"},
        {"tab\tname.bin", 2 * mib, "\"tab\\x09name\""},
        {"old.bin", mib - 1, "a volume must hold at least 1 MiB (1048576 bytes), not 1048575"},
        {"old.bin", mib, "volumes of 1048576 bytes could number 1000 for this game (at most 999)"},
    };
    for (const auto &c : cases) {
        PackSettings settings = Settings();
        settings.volumeSize = c.volumeSize;
        PackSummary summary;
        std::string error;
        EXPECT_FALSE(PackPayloadToFile(At("game").string(), settings, TestKey, (At("out") / c.out).string(),
                                       &summary, &error))
            << c.out;
        EXPECT_NE(error.find(c.mention), std::string::npos) << error;
        // Nothing may have been written, not even a temporary file, and the old output keeps its
        // place.
        EXPECT_EQ(FolderListing(At("out")), std::vector<std::string>{"old.bin"}) << c.out;
    }
    // 31 characters and a size that fits 999 volumes are fine.
    fs::remove(At("game/world.pak"));
    PackSettings settings = Settings();
    settings.volumeSize = mib;
    PackSummary summary;
    std::string error;
    // 28 letters and the three permitted marks make 31 characters, the longest base name.
    std::string name = std::string(28, 'a') + ".-_";
    EXPECT_TRUE(PackPayloadToFile(At("game").string(), settings, TestKey,
                                  (At("out") / (name + ".bin")).string(), &summary, &error))
        << error;
    // Without world.pak the archive is far smaller than 1 MiB and fits one volume. In the listing
    // "-1.bin" comes before ".bin" because '-' sorts before '.'.
    EXPECT_EQ(FolderListing(At("out")),
              (std::vector<std::string>{name + "-1.bin", name + ".bin", "old.bin"}));

    // A folder where the head goes: refused once everything is written,
    // before any rename; no temporary file stays.
    fs::create_directories(At("out/taken.bin"));
    EXPECT_FALSE(PackPayloadToFile(At("game").string(), settings, TestKey, At("out/taken.bin").string(),
                                   &summary, &error));
    EXPECT_EQ(error,
              "cannot write " + At("out/taken.bin").string() + ": a folder of that name is in the way");
    // The folder is still there and no volume named "taken-1.bin" has appeared, so the head's
    // place was checked before the first volume was moved to its final name.
    EXPECT_EQ(FolderListing(At("out")),
              (std::vector<std::string>{name + "-1.bin", name + ".bin", "old.bin", "taken.bin"}));
}

// The deciphered archive of an opened payload, read through the setup
// program's reader and checked to its end (version 1's whole digest,
// version 2's blocks); empty when it does not check.
Bytes ReadCheckedArchive(Payload *payload) {
    // Takes the steps in the order the setup program needs them: verify, open a reader, read the
    // whole, finish. The finish has to succeed as well, or the bytes read do not count.
    Bytes archive(payload->archiveSize);
    PayloadReader in;
    bool ok = VerifyPayload(payload, nullptr, nullptr) && OpenPayloadReader(&in, payload);
    if (ok) {
        ok = ReadPayload(&in, archive.data(), archive.size()) && FinishPayloadRead(&in);
        // Closed only when the open succeeded; a verify that fails leaves no reader to close.
        ClosePayloadReader(&in);
    }
    return ok ? archive : Bytes();
}

// A folder as the setup program names it on Linux: Z: is the root.
std::u16string WindowsFolder(const fs::path &folder) {
    // "/tmp/x" becomes "Z:\tmp\x". Each byte is widened to one unit, which is right for ASCII
    // paths such as the temporary folder's. The step through unsigned char keeps bytes from 0x80
    // up from turning into large values by sign extension.
    std::u16string wide = u"Z:";
    for (char c : folder.string()) wide += c == '/' ? u'\\' : (char16_t)(unsigned char)c;
    return wide;
}

// An envelope the packer wrote, split into volumes: the head carries its
// header, the volumes its enciphered bytes as they are, and the setup
// program opens the head and volumes and reads the archive the envelope
// holds. The files are random, so stored: 2 MiB less the archive header
// and one entry's header ("a.bin") is an archive of exactly 2 MiB.
TEST_F(PackTest, AnEnvelopeSplitsIntoVolumesItsBytesAsTheyAre) {
    // A stored file's archive is 96 bytes of archive header, the entry header, the 5 bytes of
    // "a.bin" and the file. That adds 96 + 16 + 5 = 117 bytes in version 1 and 96 + 24 + 5 = 125
    // in version 2, the numbers used in the table.
    const uint64_t mib = 1024 * 1024;
    struct {
        int version;
        uint64_t fileSize, archiveSize, volumeSize;
        uint32_t count;
    } cases[] = {
        {1, 2 * mib - 96 - 16 - 5, 2 * mib, mib, 2},     // even
        {2, 2 * mib - 96 - 24 - 5, 2 * mib, mib, 2},     // even
        {1, 3 * mib + 777, 3 * mib + 777 + 117, mib, 4}, // the last short
        // Two blocks; volumes not 64-byte aligned, the last of 113 bytes.
        {2, 5 * mib + 3, 5 * mib + 3 + 125, mib + 3, 6},
        {1, 3 * mib, 3 * mib + 117, 8 * mib, 1},            // one volume, short
        {2, 2 * mib - 96 - 24 - 5, 2 * mib, 3 * mib / 2, 2} // 1.5 MiB
    };
    fs::create_directories(At("out"));
    for (const auto &c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version) + ", volumes of " + std::to_string(c.volumeSize));
        // The game is made anew for each case while the output folder stays. The case with one
        // volume comes after one with six, so five old volumes have to disappear.
        fs::remove_all(At("game"));
        WriteFile(At("game/a.bin"), RandomBytes(c.fileSize, (uint32_t)c.fileSize));
        PackSettings settings = Settings();
        settings.archiveVersion = c.version;
        PackSummary packed;
        std::string error;
        ASSERT_TRUE(PackPayloadToFile(At("game").string(), settings, TestKey, At("envelope.bin").string(),
                                      &packed, &error))
            << error;
        ASSERT_EQ(packed.archiveSize, c.archiveSize);
        Bytes envelope = ReadBytes(At("envelope.bin"));
        // Found by subtraction, so it holds for both versions and whatever number of blocks the
        // table of digests covers.
        size_t headerSize = envelope.size() - c.archiveSize;

        fs::path head = At("out/VelmSetup.bin");
        VolumeSplitSummary summary;
        ASSERT_TRUE(SplitPayloadToVolumes(At("envelope.bin").string(), head.string(), c.volumeSize, TestKey,
                                          &summary, &error))
            << error;
        EXPECT_EQ(summary.formatVersion, c.version);
        EXPECT_EQ(summary.archiveSize, c.archiveSize);
        EXPECT_EQ(summary.volumeCount, c.count);
        EXPECT_EQ(summary.headSize, 64 + headerSize);
        // Splitting reads the envelope and must not change it, so a split can be repeated with
        // another volume size.
        EXPECT_TRUE(ReadBytes(At("envelope.bin")) == envelope) << "the envelope changed";
        ReadVolumes read = ReadHeadAndVolumes(head);
        ASSERT_EQ(read.volumes.size(), c.count);
        ExpectVolumesOf(read, envelope, headerSize, c.volumeSize, "VelmSetup");
        // Old volumes of a larger split are gone: the folder holds these.
        std::vector<std::string> expected = {"VelmSetup.bin"};
        for (uint32_t n = 1; n <= c.count; n++) expected.push_back("VelmSetup-" + std::to_string(n) + ".bin");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(FolderListing(At("out")), expected);

        // The setup program reads from the volumes the archive the envelope holds.
        Payload whole;
        // The reference is read through the same reader as the volumes, from memory, so the
        // comparison below is between two ways into one payload.
        ASSERT_TRUE(OpenPayloadMemory(&whole, envelope.data(), envelope.size(), TestKey));
        Bytes archive = ReadCheckedArchive(&whole);
        ClosePayload(&whole);
        ASSERT_EQ(archive.size(), c.archiveSize);
        Payload split;
        std::u16string folder = WindowsFolder(At("out"));
        // The head is handed over as bytes with the folder beside it. The volumes' names follow
        // from the base name inside the head, which is why the head carries it.
        ASSERT_TRUE(OpenPayloadVolumes(&split, read.head.data(), read.head.size(),
                                       (const WideChar *)folder.c_str(), TestKey))
            << PayloadProblem;
        EXPECT_EQ(split.formatVersion, (uint32_t)c.version);
        EXPECT_TRUE(ReadCheckedArchive(&split) == archive) << "the volumes do not read back as the archive";
        ClosePayload(&split);
    }
}

// What cannot be split is refused, named, before anything is written: the
// envelope and an earlier head and volumes stay as they were.
TEST_F(PackTest, WhatCannotBeSplitIsRefusedAndNothingIsLost) {
    const uint64_t mib = 1024 * 1024;
    // 5 MiB of noise is stored as it is and gives a second block of a little over 1 MiB. The
    // damage near the end of the file therefore lies in block 2.
    WriteFile(At("game/a.bin"), RandomBytes(5 * mib, 501)); // two blocks in version 2
    std::string error;
    PackSummary packed;
    for (int version : {1, 2}) {
        PackSettings settings = Settings();
        settings.archiveVersion = version;
        fs::path out = At(version == 1 ? "v1.bin" : "v2.bin");
        ASSERT_TRUE(PackPayloadToFile(At("game").string(), settings, TestKey, out.string(), &packed, &error))
            << error;
    }
    uint8_t otherKey[32];
    memcpy(otherKey, TestKey, 32);
    otherKey[31] ^= 1;
    // A byte of the archive changed: version 1 in its last MiB (found by
    // the whole digest at the end), version 2 in its second block.
    Bytes damaged1 = ReadBytes(At("v1.bin")), damaged2 = ReadBytes(At("v2.bin"));
    // The sizes stay as they were and the headers intact. The damage can thus be found only by
    // hashing the archive, after part of it may already have been copied.
    damaged1[damaged1.size() - 1000] ^= 0x20;
    damaged2[damaged2.size() - 1000] ^= 0x20;
    WriteFile(At("damaged1.bin"), damaged1);
    WriteFile(At("damaged2.bin"), damaged2);
    // Version 1 whose header says 999 MiB and a byte: its archive header
    // deciphers (the first bytes are the real ones), so only the count is
    // left to refuse it; the rest is a hole, never read.
    Bytes big = ReadBytes(At("v1.bin"));
    // The envelope is cut after the archive header, then its size field is raised and the file
    // extended to match. 999 MiB and one byte is 1047527425 bytes: 999 volumes of 1048576 bytes
    // leave one byte over, while volumes of 1048577 bytes are enough.
    big.resize(ENVELOPE_HEADER_SIZE + ARCHIVE_HEADER_SIZE);
    uint64_t bigArchive = 999 * mib + 1;
    for (int i = 0; i < 8; i++) big[28 + i] = (uint8_t)(bigArchive >> (8 * i));
    WriteFile(At("big.bin"), big);
    ASSERT_EQ(truncate(At("big.bin").c_str(), (off_t)(ENVELOPE_HEADER_SIZE + bigArchive)), 0);
    WriteFile(At("archive.bin"), Bytes{'V', 'E', 'L', 'M', 'P', 'A', 'K', '1', 0, 0, 0, 0});
    WriteFile(At("program.exe"), Bytes{'M', 'Z', 0x90, 0, 3, 0, 0, 0, 4, 0});
    WriteFile(At("short.bin"), Bytes{'V', 'E', 'L'});
    WriteFile(At("text.txt"), Bytes(100, 'x'));
    // An earlier split beside the heads, and a head that names it.
    fs::create_directories(At("out"));
    VolumeSplitSummary summary;
    ASSERT_TRUE(SplitPayloadToVolumes(At("v1.bin").string(), At("out/Old.bin").string(), mib, TestKey,
                                      &summary, &error))
        << error;
    // Names and contents of the earlier split are recorded here, before the old volume below is
    // added, so the checks in the loop add that name themselves.
    std::vector<std::string> before = FolderListing(At("out"));
    std::vector<Bytes> beforeBytes;
    for (const std::string &name : before) beforeBytes.push_back(ReadBytes(At("out") / name));
    WriteFile(At("out/VelmSetup-1.bin"), Bytes(10, 'o')); // an old volume of the head asked for

    // The mention names the input file and says what it is: a volume head, a plain archive, a
    // program, a folder. Someone who picks the wrong file can tell from the message which one is
    // wanted.
    struct {
        const char *in, *out;
        uint64_t volumeSize;
        bool otherKey;
        std::string mention;
    } cases[] = {
        {"v1.bin", "VelmSetup.bin", 1, false, "a volume must hold at least 1 MiB (1048576 bytes), not 1"},
        {"v1.bin", "VelmSetup.bin", mib - 1, false,
         "a volume must hold at least 1 MiB (1048576 bytes), not 1048575"},
        {"v1.bin", "bad name.bin", mib, false, "the volumes' base name \"bad name\""},
        {"v1.bin", "VelmSetup.bin", mib, true,
         "v1.bin does not open under this key: a wrong key or a damaged payload"},
        {"v2.bin", "VelmSetup.bin", mib, true,
         "v2.bin does not open under this key: a wrong key or a damaged payload"},
        {"damaged1.bin", "VelmSetup.bin", mib, false,
         "damaged1.bin: the archive does not match its digest: a damaged payload"},
        {"damaged2.bin", "VelmSetup.bin", mib, false,
         "damaged2.bin: block 2 of 2 does not match its digest: a damaged payload"},
        {"big.bin", "VelmSetup.bin", mib, false,
         "volumes of 1048576 bytes would number 1000 for this payload (at most 999): its archive is "
         "1047527425 "
         "bytes; give a volume size of at least 1048577 bytes"},
        {"out/Old.bin", "VelmSetup.bin", mib, false,
         "out/Old.bin is a volume head, not a payload envelope: its volumes ship beside it as they are"},
        {"archive.bin", "VelmSetup.bin", mib, false,
         "archive.bin is a plain archive, not a payload envelope"},
        {"program.exe", "VelmSetup.bin", mib, false, "program.exe is a program, not a payload envelope"},
        {"short.bin", "VelmSetup.bin", mib, false, "short.bin is not a payload envelope: it is 3 bytes"},
        {"text.txt", "VelmSetup.bin", mib, false,
         "text.txt is not a payload envelope: it begins with \"xxxxxxxx\", not \"VELMEPK1\""},
        {"missing.bin", "VelmSetup.bin", mib, false, "missing.bin"},
        {"out", "VelmSetup.bin", mib, false, "out is a folder, not a regular file"},
        {"out/Old-1.bin", "Old.bin", mib, false, "is not a payload envelope"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.in) + " -> " + c.out);
        // Read before the attempt and compared afterwards. A missing file reads as empty both
        // times, so the comparison holds for that case too.
        Bytes input = ReadBytes(At(c.in));
        EXPECT_FALSE(SplitPayloadToVolumes(At(c.in).string(), (At("out") / c.out).string(), c.volumeSize,
                                           c.otherKey ? otherKey : TestKey, &summary, &error));
        EXPECT_NE(error.find(c.mention), std::string::npos) << error;
        EXPECT_TRUE(ReadBytes(At(c.in)) == input);
        // VelmSetup-1.bin must survive each refusal although a successful split to VelmSetup.bin
        // would replace it. Old volumes may go only when the new ones are complete.
        std::vector<std::string> expected = before;
        expected.push_back("VelmSetup-1.bin");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(FolderListing(At("out")), expected) << "a file written or a temporary file left";
        for (size_t i = 0; i < before.size(); i++)
            EXPECT_TRUE(ReadBytes(At("out") / before[i]) == beforeBytes[i]) << before[i];
    }
    // An envelope the split would replace (the head) or remove (named as an
    // old volume of the head), though it is sound.
    fs::copy_file(At("v1.bin"), At("out/New-7.bin"));
    // With the first name the head would overwrite the input. With the second, New-7.bin looks
    // like an old volume of New.bin and would be deleted after the split. Both have to be
    // recognised from the names beforehand.
    for (const char *out : {"out/New-7.bin", "out/New.bin"}) {
        EXPECT_FALSE(SplitPayloadToVolumes(At("out/New-7.bin").string(), At(out).string(), mib, TestKey,
                                           &summary, &error));
        EXPECT_NE(error.find("would replace"), std::string::npos) << error;
        EXPECT_TRUE(ReadBytes(At("out/New-7.bin")) == ReadBytes(At("v1.bin")));
    }
}

// Each chunk of a file read a chunk at a time checks the file again: one
// cut or swapped while it is read stops the run, and the old head and
// volumes stay as they were. The change comes from the progress callback,
// on the writer's thread once a.txt is written: no more than 16 chunks of
// b.bank can have been read by then, and it has 22.
struct ChangeOnProgress {
    // The big file that the callback changes while the packer is reading it.
    fs::path file;
    // True puts a copy with the same bytes in the file's place, false cuts the file short. Size
    // and content therefore cannot reveal the first, and the file's identity cannot reveal the
    // second.
    bool swap;
    // Set by the first change, so that later progress calls leave the file alone; the test checks
    // it to be sure that the change took place.
    bool done;
};

void ChangeFileOnce(uint32_t, uint32_t, uint64_t bytesDone, uint64_t, void *user) {
    ChangeOnProgress *change = (ChangeOnProgress *)user;
    // Waits until bytes have been reported as done, which happens once a.txt is out. By then the
    // packer has listed the tree, so the change falls between the listing and the last chunk.
    if (change->done || bytesDone == 0) return;
    change->done = true;
    if (change->swap) {
        // The copy is made beside the file and renamed over it. The path then leads to a different
        // file with the same size and content.
        fs::path other = change->file.string() + ".new";
        fs::copy_file(change->file, other);
        fs::rename(other, change->file);
    } else {
        // The file has 84 MiB and 3 bytes, 22 chunks. The cut at 70 MiB lies behind the 16 chunks,
        // or 64 MiB, that may have been read already, so a later chunk is sure to meet the shorter
        // file.
        EXPECT_EQ(truncate(change->file.c_str(), 70 * 1024 * 1024), 0);
    }
}

TEST_F(PackTest, AFileReadAChunkAtATimeMustStayTheListedFileToTheLastChunk) {
    const size_t mib = 1024 * 1024;
    WriteFile(At("game/a.txt"), TextBytes(3000, 401)); // written before the big file
    PackSettings settings = Settings();
    settings.volumeSize = mib;
    PackSummary summary;
    std::string error;
    fs::path head = At("out/payload.bin");
    fs::create_directories(At("out"));
    // The first payload holds a.txt alone and is the old state that both failing runs have to
    // preserve.
    ASSERT_TRUE(PackPayloadToFile(At("game").string(), settings, TestKey, head.string(), &summary, &error))
        << error;
    ReadVolumes before = ReadHeadAndVolumes(head);
    Bytes big = RepeatedBytes(84 * mib + 3, "{\"lantern\": 7}\n");
    struct {
        bool swap;
        const char *mention;
    } cases[] = {{false, " changed size while it was being packed"},
                 {true, "\": it was replaced by another file after it was listed"}};
    for (const auto &c : cases) {
        // Written anew in each round because the round before cut or replaced it.
        WriteFile(At("game/b.bank"), big);
        ChangeOnProgress change = {At("game/b.bank"), c.swap, false};
        settings.progress = ChangeFileOnce;
        settings.progressUser = &change;
        EXPECT_FALSE(
            PackPayloadToFile(At("game").string(), settings, TestKey, head.string(), &summary, &error));
        EXPECT_TRUE(change.done);
        EXPECT_NE(error.find(At("game/b.bank").string() + (c.swap ? "" : c.mention)), std::string::npos)
            << error;
        EXPECT_NE(error.find(c.mention), std::string::npos) << error;
        ReadVolumes after = ReadHeadAndVolumes(head);
        // Head and volumes are compared together: a new volume beside the old head would make the
        // old payload unreadable.
        EXPECT_TRUE(after.head == before.head && after.volumes == before.volumes)
            << "the old payload changed";
        EXPECT_EQ(FolderListing(At("out")), (std::vector<std::string>{"payload-1.bin", "payload.bin"}));
    }
}

// ---------------------------------------------------------------------------
// Data packages and asset files, read back by the setup program's reader.
// ---------------------------------------------------------------------------
Bytes ReadBytes(const fs::path &path) {
    // A file that cannot be opened gives the same empty result as an empty file. Callers for whom
    // the difference matters check the size or compare with known content.
    Bytes bytes;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    uint8_t piece[65536];
    size_t n;
    while ((n = fread(piece, 1, sizeof piece, f)) > 0) bytes.insert(bytes.end(), piece, piece + n);
    fclose(f);
    return bytes;
}

// Names without their folder, files and folders alike, one level deep. The sort is needed because
// directory_iterator promises no order.
std::vector<std::string> FolderListing(const fs::path &folder) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class PackageTest : public PackTest {
  protected:
    // The reader's mount table and codec are global to the process, so each test starts with an
    // empty table and sets the decoder that compressed entries need.
    void SetUp() override {
        PackTest::SetUp();
        SetTraceLogLevel(LOG_WARNING);
        VfsUnmountAll();
        VfsSetCodec(InflateStreamInto);
    }
    void TearDown() override {
        // Packages are unmounted before the base class deletes the folder they were mounted from.
        VfsUnmountAll();
        PackTest::TearDown();
    }
    // Mounts a package under the test key; none when the reader refuses it.
    const MountedPackage *Mount(const fs::path &package) {
        // A new package is added at the end of the table, so the last index is the one just
        // mounted. This holds with other packages mounted as well.
        if (!VfsMountPackageWithKey(package.c_str(), TestKey)) return nullptr;
        return VfsGetMountedPackage(VfsMountedPackageCount() - 1);
    }
    Bytes Read(const MountedPackage *package, uint32_t i) {
        uint64_t size = 0;
        // The reader returns a heap buffer that the caller must free; it is copied into a vector
        // first. Null means that the entry did not decode, which is recorded with its name.
        uint8_t *data = VfsReadEntry(package, &package->entries[i], &size);
        if (data == nullptr) {
            ADD_FAILURE() << package->entries[i].name << " does not decode";
            return Bytes();
        }
        Bytes bytes(data, data + size);
        free(data);
        return bytes;
    }
};

TEST_F(PackageTest, RoundTripsThroughTheReaderUnderTheNamesItLooksUp) {
    const uint32_t mib = 1024 * 1024;
    Bytes text = TextBytes(40000, 21), noise = RandomBytes(30000, 22);
    Bytes mixed = RandomBytes(9 * mib, 23); // one raw chunk, then zeros: chunked
    memset(mixed.data() + 4 * mib, 0, 5 * mib);
    // A name of exactly 511 bytes, spread over folders of at most 255.
    std::string longName = std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(102, 'c');
    // "assets/" adds 7 characters to 200 + 1 + 200 + 1 + 102 = 504. 511 is the longest name the
    // package accepts, so this entry sits right at the limit.
    ASSERT_EQ(std::string("assets/" + longName).size(), 511u);
    // The content is a pointer so that several files can share one buffer; null stands for an
    // empty file.
    struct File {
        std::string path; // inside the folder
        const Bytes *content;
        uint16_t flags;
    } files[] = {
        {"ui/Logo.txt", &text, ENTRY_FLAG_DEFLATE},
        {"noise.bin", &noise, 0},
        {"empty.txt", nullptr, 0},
        {"music/mixed.bank", &mixed, ENTRY_FLAG_CHUNKED},
        {"bin/tool.dat", &text, ENTRY_FLAG_DEFLATE},
        {longName, &noise, 0},
    };
    for (const File &file : files) WriteFile(At("tree") / file.path, file.content ? *file.content : Bytes());

    PackageSummary summary;
    std::string error;
    fs::path out = At("velm_assets.vpak");
    // The folder name "assets" is put in front of each name in the index, which is how the game's
    // paths find the entries later.
    ASSERT_TRUE(
        PackPackage(At("tree").string(), "assets", TestKey, out.string(), nullptr, nullptr, &summary, &error))
        << error;
    EXPECT_EQ(summary.entryCount, 6u);
    EXPECT_EQ(summary.chunkedCount, 1u);
    EXPECT_EQ(summary.deflateCount, 2u);
    EXPECT_EQ(summary.packageSize, fs::file_size(out));
    EXPECT_EQ(FolderListing(tree.root), (std::vector<std::string>{"tree", "velm_assets.vpak"}))
        << "leftovers";

    const MountedPackage *package = Mount(out);
    ASSERT_NE(package, nullptr) << "the reader refuses the package";
    ASSERT_EQ(package->entryCount, 6u);
    Bytes head = ReadBytes(out);
    // As text: GCC 12's -O3 sees a compare of vector keys that reads too far.
    std::set<std::string> nonces = {std::string(head.begin() + 12, head.begin() + 24)};
    // The data begins after the fixed header and the index, so the first entry's offset follows
    // from the index size.
    uint64_t expectedOffset = PACKAGE_HEADER_SIZE + summary.indexSize;
    std::string previousName;
    for (uint32_t i = 0; i < package->entryCount; i++) {
        const PackageEntry &entry = package->entries[i];
        std::string name = entry.name;
        // Starts from the empty string, which sorts before every name. The strict comparison also
        // rules out a name that occurs twice.
        EXPECT_LT(previousName, name) << "index in name order";
        previousName = name;
        const File *file = nullptr;
        for (const File &f : files)
            if ("assets/" + f.path == name) file = &f;
        ASSERT_NE(file, nullptr) << name;
        EXPECT_EQ(entry.flags, file->flags) << name;
        EXPECT_TRUE(Read(package, i) == (file->content ? *file->content : Bytes())) << name;
        EXPECT_EQ(entry.dataOffset, expectedOffset) << name << ": stored bytes back to back after the index";
        expectedOffset += entry.storedSize;
        nonces.insert(std::string((const char *)entry.nonce, 12));
    }
    EXPECT_EQ(expectedOffset, summary.packageSize);
    // Six entries and the index are enciphered under one key, each as a stream of its own, so
    // seven different nonces are needed. A repeated one would make two streams use the same
    // keystream.
    EXPECT_EQ(nonces.size(), 7u) << "a nonce per entry and one for the index";

    // The paths the game uses find the entries.
    struct Lookup {
        // The lookup form treats both slashes alike, folds case, joins doubled separators and
        // drops what stands before the assets folder or a leading "bin/". The last row shows the
        // limit: a bin folder inside assets belongs to the name and stays.
        const char *path, *name;
    } lookups[] = {
        {"C:\\Games\\Velm\\assets\\ui\\Logo.txt", "assets/ui/Logo.txt"},
        {".\\ASSETS\\\\UI\\logo.TXT", "assets/ui/Logo.txt"},
        {"bin/assets/noise.bin", "assets/noise.bin"},
        {"assets/bin/tool.dat", "assets/bin/tool.dat"},
    };
    for (const Lookup &l : lookups) {
        const char *holder = nullptr;
        const PackageEntry *entry = VfsFindEntry(l.path, &holder);
        ASSERT_NE(entry, nullptr) << l.path;
        EXPECT_STREQ(entry->name, l.name) << l.path;
        EXPECT_STREQ(holder, out.c_str()) << l.path;
    }
}

TEST_F(PackageTest, AnEmptyFolderMakesAnEmptyPackageTheReaderMounts) {
    // An empty folder is not an error for packages; the result must still be a file that the
    // reader accepts.
    fs::create_directories(At("empty"));
    PackageSummary summary;
    std::string error;
    fs::path out = At("empty.vpak");
    ASSERT_TRUE(
        PackPackage(At("empty").string(), "", TestKey, out.string(), nullptr, nullptr, &summary, &error))
        << error;
    EXPECT_EQ(summary.indexSize, 1u) << "the reader wants an index of at least one byte";
    // The 36-byte header and the one index byte: 36 + 1 = 37.
    EXPECT_EQ(fs::file_size(out), 37u);
    const MountedPackage *package = Mount(out);
    ASSERT_NE(package, nullptr);
    EXPECT_EQ(package->entryCount, 0u);
}

TEST_F(PackageTest, EveryRunDrawsFreshNonces) {
    WriteFile(At("tree/a.txt"), TextBytes(3000, 24));
    PackageSummary summary;
    std::string error;
    // Packages are the opposite of payloads here. Their nonces are drawn at random, so two runs
    // over one tree give different files with the same content.
    ASSERT_TRUE(PackPackage(At("tree").string(), "", TestKey, At("1.vpak").string(), nullptr, nullptr,
                            &summary, &error));
    ASSERT_TRUE(PackPackage(At("tree").string(), "", TestKey, At("2.vpak").string(), nullptr, nullptr,
                            &summary, &error));
    Bytes first = ReadBytes(At("1.vpak")), second = ReadBytes(At("2.vpak"));
    ASSERT_EQ(first.size(), second.size());
    // Bytes 12 to 23 are the nonce of the index. Bytes 24 to 31, compared next, hold entry count
    // and index size in plain form and have to be equal.
    EXPECT_NE(Bytes(first.begin() + 12, first.begin() + 24), Bytes(second.begin() + 12, second.begin() + 24));
    EXPECT_EQ(Bytes(first.begin() + 24, first.begin() + 32), Bytes(second.begin() + 24, second.begin() + 32))
        << "same count and index size";
    // From offset 36 on come the index and the data, both enciphered, so new nonces change them
    // although the plain data is the same.
    EXPECT_NE(Bytes(first.begin() + 36, first.end()), Bytes(second.begin() + 36, second.end()));
    const MountedPackage *a = Mount(At("1.vpak"));
    const MountedPackage *b = Mount(At("2.vpak"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(memcmp(a->entries[0].nonce, b->entries[0].nonce, 12), 0);
    EXPECT_TRUE(Read(a, 0) == Read(b, 0));
}

TEST(PackageNames, OnlyNamesTheReaderLooksUpAsWritten) {
    // A package name is good only if the reader's lookup leaves it as it is; otherwise the entry
    // would be in the package but no path would lead to it. That is why an assets folder below the
    // top and a leading bin folder are refused, along with backslashes, empty parts and dot parts.
    struct Case {
        std::string name;
        bool accepted;
    } cases[] = {
        {"assets/ui/logo.png", true},
        {"Assets/UI/Logo.PNG", true}, // case is kept; lookups fold it
        {"scripts/main.lua", true},
        {"assets", true},
        {"assets/x/assets", true}, // a file named assets: its path is looked up as its name
        {"binary/x", true},
        {"assets/f\xC3\xBCr.txt", true},
        {"assets/" + std::string(504, 'n'), true}, // 511 bytes
        {"assets/" + std::string(505, 'n'), false},
        {"", false},
        {"data/assets/x.png", false}, // looked up as assets/x.png
        {"data/ASSETS/x.png", false},
        {"data/assets", false}, // looked up as assets
        // .../assets/assets/x is looked up as assets/x.
        {"assets/assets/x", false},
        {"Assets/ASSETS/x", false},
        {"assets/x/assets/y.png", false},
        {"bin/x.dat", false}, // looked up as x.dat
        {"Bin/x.dat", false},
        {"a\\b.txt", false},
        {"./a.txt", false},
        {"a//b.txt", false},
        {"/a.txt", false},
        {"a/", false},
        {"a/../b.txt", false},
        {"a/./b.txt", false},
    };
    for (const Case &c : cases) {
        const char *problem = PackageNameProblem(c.name);
        EXPECT_EQ(problem == nullptr, c.accepted) << c.name << ": " << (problem ? problem : "accepted");
        if (problem == nullptr) {
            // Ties the packer's rule to the reader's code: the lookup form of each accepted name
            // must be the name itself. If the reader's normalising changes, this check fails even
            // when the table above still passes.
            char normalised[VFS_NAME_SIZE];
            VfsNormalisePath(c.name.c_str(), normalised, sizeof normalised);
            EXPECT_EQ(c.name, normalised) << "the reader's own lookup form";
        }
    }
}

TEST_F(PackageTest, PrefixesNameTheFolderAndRefusalsNameTheFile) {
    WriteFile(At("tree/bin/tool.dat"), Bytes{'x'});
    WriteFile(At("tree/ui/logo.png"), Bytes{'y'});
    // The same two files are listed under each prefix, with and without a trailing slash. The
    // empty prefix leaves "bin/" at the top, where the lookup would drop it; "assets" in front
    // makes the same file acceptable.
    struct Case {
        const char *prefix;
        bool accepted;
        const char *first; // the first name, or what the error mentions
    } cases[] = {
        {"assets", true, "assets/bin/tool.dat"},
        {"assets/", true, "assets/bin/tool.dat"},
        {"game/data", true, "game/data/bin/tool.dat"},
        {"", false, "\"bin/tool.dat\": the name starts with \"bin/\""},
        {"mods/assets", false, "the name holds an assets folder below the top"},
        {"a\\b", false, "backslash"},
    };
    for (const Case &c : cases) {
        std::vector<PackFile> files;
        std::string error;
        bool ok = ListPackageTree(At("tree").string(), c.prefix, &files, &error);
        EXPECT_EQ(ok, c.accepted) << c.prefix << ": " << error;
        if (ok) {
            ASSERT_EQ(files.size(), 2u) << c.prefix;
            // The list is sorted by name, so the file under bin comes before the one under ui.
            EXPECT_EQ(files[0].name, c.first) << c.prefix;
        } else {
            EXPECT_NE(error.find(c.first), std::string::npos) << c.prefix << ": " << error;
        }
    }
}

TEST_F(PackageTest, RefusesWhatTheReaderCannotHoldAndKeepsTheOldPackage) {
    fs::path out = At("out/velm_assets.vpak");
    WriteFile(out, Bytes(10, 'o'));
    WriteFile(At("short.bin"), Bytes(5, 's'));
    // Makes names of an exact length: 7 for "assets/", nameLength - 13 fillers and 6 digits. The
    // digits keep the names apart and in order. A length below 13 would make the filler count wrap
    // around.
    auto many = [](size_t count, size_t nameLength) {
        std::vector<PackFile> files;
        for (size_t i = 0; i < count; i++) {
            char number[16];
            snprintf(number, sizeof number, "%06zu", i);
            std::string name = "assets/" + std::string(nameLength - 13, 'n') + number;
            files.push_back(PackFile{name, "/nonexistent", 0, 0});
        }
        return files;
    };
    // An index record takes 36 bytes and the name. 30672 names of 511 bytes need 30672 * 547 =
    // 16777584 bytes, more than 16 MiB; one name fewer gives 16777037, which is 179 below the
    // limit. The files do not exist, so "cannot open" proves that the limits were passed and
    // reading began.
    struct Case {
        const char *label;
        std::vector<PackFile> files;
        const char *mention;
    } cases[] = {
        {"65536 files", many(65536, 20), "at most 65535 files"},
        {"index over 16 MiB", many(30672, 511), "index would be 16777584 bytes"},
        // At the limits: refused only when the first file is read.
        {"65535 files", many(65535, 20), "cannot open /nonexistent"},
        {"an index of 16 MiB less 179 bytes", many(30671, 511), "cannot open /nonexistent"},
        {"512-byte name", many(1, 512), "over 511 bytes"},
        {"case twins",
         {{"assets/Logo.png", "/nonexistent", 0, 0}, {"assets/logo.png", "/nonexistent", 0, 0}},
         "cannot tell the names apart"},
        {"not the lookup form", {{"data/assets/x.png", "/nonexistent", 0, 0}}, "\"data/assets/x.png\""},
        {"over 2147483646 bytes",
         {{"assets/huge.bin", "/nonexistent", 0x7FFFFFFFull, 0}},
         "2147483647 bytes"},
        {"file changed size", {{"assets/short.bin", At("short.bin").string(), 10, 0}}, "changed size"},
    };
    for (const Case &c : cases) {
        PackageSummary summary;
        std::string error;
        EXPECT_FALSE(WritePackage(c.files, TestKey, out.string(), nullptr, nullptr, &summary, &error))
            << c.label;
        EXPECT_NE(error.find(c.mention), std::string::npos) << c.label << ": " << error;
        // A refused run leaves no counts in the summary that could be taken for a result.
        EXPECT_EQ(summary.entryCount, 0u) << c.label;
        EXPECT_TRUE(ReadBytes(out) == Bytes(10, 'o')) << c.label << ": the old package changed";
        EXPECT_EQ(FolderListing(At("out")), std::vector<std::string>{"velm_assets.vpak"}) << c.label;
    }
}

// A listed file replaced before it is read (a link to an outside file put in
// its place, another file renamed over it, its folder swapped for a link, a
// pipe) is refused with the file named, for payloads and packages alike;
// the package written before stays.
TEST_F(PackageTest, AFileReplacedAfterItWasListedIsRefusedAndNamed) {
    // The outside files have the same 6 bytes in size as the listed one, so a comparison of sizes
    // would not notice the exchange.
    WriteFile(At("outside/secret.txt"), Bytes(6, 's'));
    WriteFile(At("outside/sub/b.txt"), Bytes(6, 's'));
    const std::string replacedByLink = "it was replaced by a symbolic link after it was listed";
    const std::string replacedByFile = "it was replaced by another file after it was listed";
    const std::string replacedBySpecial =
        "it was replaced by something other than a regular file after it was listed";
    struct Case {
        // Each case changes the tree between listing and reading. What matters is the file that is
        // opened in the end: a swapped folder leads to another regular file through a link further
        // up, and is therefore reported as another file and not as a link.
        const char *label;
        std::function<void(const fs::path &game)> replace;
        const std::string &reason;
    } cases[] = {
        {"a link to an outside file",
         [&](const fs::path &game) {
             fs::remove(game / "sub/b.txt");
             fs::create_symlink(At("outside/secret.txt"), game / "sub/b.txt");
         },
         replacedByLink},
        {"another file renamed over it",
         [&](const fs::path &game) {
             WriteFile(game / "other.tmp", Bytes(6, 'o'));
             fs::rename(game / "other.tmp", game / "sub/b.txt");
         },
         replacedByFile},
        {"its folder swapped for a link to an outside folder",
         [&](const fs::path &game) {
             fs::rename(game / "sub", game / "sub-moved");
             fs::create_symlink(At("outside/sub"), game / "sub");
         },
         replacedByFile},
        {"a pipe", // would block an open that waits for a writer
         [&](const fs::path &game) {
             fs::remove(game / "sub/b.txt");
             ASSERT_EQ(mkfifo((game / "sub/b.txt").c_str(), 0600), 0);
         },
         replacedBySpecial},
    };
    fs::path out = At("out/velm_assets.vpak");
    WriteFile(out, Bytes(10, 'o'));
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Numbered folders keep the links and pipes of one case away from the next.
        fs::path game = tree.root / ("game-" + std::to_string(index++));
        WriteFile(game / "a.txt", Bytes(6, 'a'));
        WriteFile(game / "sub/b.txt", Bytes(6, 'b'));

        std::vector<PackFile> files;
        std::string error;
        ASSERT_TRUE(ListGameTree(game.string(), Settings(), &files, &error)) << error;
        ASSERT_EQ(files.size(), 2u);
        // The list already holds the path and identity of the original file; from here on the same
        // path leads to something else.
        c.replace(game);
        std::string expected = "cannot pack \"" + (game / "sub/b.txt").string() + "\": " + c.reason;
        Bytes archive;
        PackSummary summary;
        EXPECT_FALSE(AppendArchive(files, Settings(), &archive, &summary, &error));
        EXPECT_EQ(error, expected);

        std::vector<PackFile> packageFiles;
        // The payload half has altered the tree, so it is built again from nothing, listed for the
        // package and altered once more in the same way.
        fs::remove_all(game);
        WriteFile(game / "a.txt", Bytes(6, 'a'));
        WriteFile(game / "sub/b.txt", Bytes(6, 'b'));
        ASSERT_TRUE(ListPackageTree(game.string(), "assets", &packageFiles, &error)) << error;
        c.replace(game);
        PackageSummary packageSummary;
        EXPECT_FALSE(
            WritePackage(packageFiles, TestKey, out.string(), nullptr, nullptr, &packageSummary, &error));
        // The same text as for the payload: both writers have to recognise the replaced file in
        // the same way.
        EXPECT_EQ(error, expected);
        EXPECT_TRUE(ReadBytes(out) == Bytes(10, 'o')) << "the old package changed";
        EXPECT_EQ(FolderListing(At("out")), std::vector<std::string>{"velm_assets.vpak"});
    }
}

TEST_F(PackageTest, AssetFilesRoundTripThroughTheReader) {
    Bytes text = TextBytes(50000, 25), noise = RandomBytes(20000, 26);
    // An empty file, a compressible one, an incompressible one and a single byte, which has no
    // room to shrink and so is stored.
    struct Case {
        const char *label;
        Bytes content;
        uint16_t flags;
    } cases[] = {
        {"empty", Bytes(), 0},
        {"text", text, ENTRY_FLAG_DEFLATE},
        {"noise", noise, 0},
        {"one byte", Bytes{0x7F}, 0},
    };
    for (const Case &c : cases) {
        Bytes asset;
        std::string error;
        ASSERT_TRUE(BuildAssetFile(c.content.data(), c.content.size(), TestKey, &asset, &error)) << error;
        ASSERT_GE(asset.size(), (size_t)ASSET_FILE_HEADER_SIZE);
        EXPECT_EQ(std::string((const char *)asset.data(), 8), "DAROVI1!");
        // Header fields by offset: format version at 8 and flags at 10 with 16 bits each, content
        // size at 24 and stored size at 28 with 32 bits each. The stored bytes follow the header
        // to the end of the file.
        EXPECT_EQ(asset[8] | asset[9] << 8, 1);
        EXPECT_EQ(asset[10] | asset[11] << 8, c.flags) << c.label;
        EXPECT_EQ(Get32(&asset[24]), c.content.size()) << c.label;
        EXPECT_EQ(Get32(&asset[28]), asset.size() - ASSET_FILE_HEADER_SIZE) << c.label;
        // Set to 99 so that the empty case shows whether the decoder really writes a size of 0.
        uint64_t size = 99;
        uint8_t *decoded = VfsDecodeAssetFileWithKey(asset.data(), asset.size(), &size, TestKey);
        ASSERT_NE(decoded, nullptr) << c.label;
        EXPECT_TRUE(Bytes(decoded, decoded + size) == c.content) << c.label;
        free(decoded);
        uint8_t wrongKey[32];
        memcpy(wrongKey, TestKey, 32);
        wrongKey[0] ^= 1;
        decoded = VfsDecodeAssetFileWithKey(asset.data(), asset.size(), &size, wrongKey);
        // With content, the wrong key has to give null. Without content the cipher has nothing to
        // work on and the file decodes under both keys. Calling free on a null result does
        // nothing.
        EXPECT_EQ(decoded == nullptr, !c.content.empty()) << c.label << ": an empty file has no bytes to key";
        free(decoded);
    }
    Bytes asset;
    std::string error;
    // The size given is far larger than the 50000-byte buffer behind it, so the refusal has to
    // come from the number alone, before a byte is read.
    EXPECT_FALSE(BuildAssetFile(text.data(), 0x7FFFFFFFull, TestKey, &asset, &error));
    EXPECT_NE(error.find("at most 2147483646"), std::string::npos) << error;
    EXPECT_TRUE(asset.empty());
}

TEST_F(PackageTest, AnAssetFileUnderTheBuildsKeyLoadsThroughTheReadersDiskPath) {
    uint8_t key[32];
    // VfsReadFile takes no key, so the file has to be made with the key that the reader itself
    // uses in this build instead of TestKey.
    ASSERT_TRUE(PackageKey(key));
    Bytes text = TextBytes(70000, 27);
    WriteFile(At("plain.json"), text);
    uint64_t fileSize = 0, assetSize = 0;
    std::string error;
    ASSERT_TRUE(PackAssetFile(At("plain.json").string(), At("enciphered.json").string(), key, &fileSize,
                              &assetSize, &error))
        << error;
    memset(key, 0, sizeof key);
    EXPECT_EQ(fileSize, text.size());
    EXPECT_EQ(assetSize, fs::file_size(At("enciphered.json")));
    uint64_t size = 0;
    uint8_t *data = VfsReadFile(At("enciphered.json").c_str(), &size);
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(Bytes(data, data + size) == text);
    free(data);
    // The input is missing, so the output must not be created, not even as an empty file.
    EXPECT_FALSE(
        PackAssetFile(At("missing").string(), At("x").string(), TestKey, &fileSize, &assetSize, &error));
    EXPECT_FALSE(fs::exists(At("x")));
}

// ---------------------------------------------------------------------------
// The package and asset inspect reports.
// ---------------------------------------------------------------------------

// Deciphers a package's index with the test key, lets edit change it, then
// writes it back enciphered, with its CRC made right again when fixCrc.
void RewriteIndex(const fs::path &path, const std::function<void(Bytes *)> &edit, bool fixCrc) {
    // Offsets in a package: index nonce at 12, index size at 28, index CRC at 32, index from 36.
    // The edit may change bytes but must leave the length alone, since the index is copied back
    // into the same place.
    Bytes bytes = ReadBytes(path);
    uint32_t indexSize = Get32(&bytes[28]);
    Bytes index(bytes.begin() + 36, bytes.begin() + 36 + indexSize);
    ChaCha20Context cipher;
    ChaCha20Init(&cipher, TestKey, &bytes[12], 1);
    ChaCha20Xor(&cipher, index.data(), index.size());
    edit(&index);
    if (fixCrc) {
        // The CRC covers the plain index, so it has to be taken after the edit and before the
        // index is enciphered again.
        uint32_t crc = Crc32(index.data(), index.size());
        for (int i = 0; i < 4; i++) bytes[32 + i] = (uint8_t)(crc >> (8 * i));
    }
    // Deciphering has used up part of the keystream, so the cipher is set up again from the same
    // key, nonce and counter. The XOR then turns the plain index back into the form the reader
    // expects.
    ChaCha20Init(&cipher, TestKey, &bytes[12], 1);
    ChaCha20Xor(&cipher, index.data(), index.size());
    std::copy(index.begin(), index.end(), bytes.begin() + 36);
    WriteFile(path, bytes);
}

class PackageInspectTest : public PackageTest {
  protected:
    // Two entries with different storage: the text becomes a stream, the noise stays stored. The
    // tests on the index rely on these names and on their order.
    void SetUp() override {
        PackageTest::SetUp();
        WriteFile(At("tree/arial.ttf"), TextBytes(30000, 28));
        WriteFile(At("tree/arialbd.ttf"), RandomBytes(9000, 29));
        PackageSummary summary;
        std::string error;
        ASSERT_TRUE(PackPackage(At("tree").string(), "assets", TestKey, At("good.vpak").string(), nullptr,
                                nullptr, &summary, &error))
            << error;
        good = ReadBytes(At("good.vpak"));
    }
    // A copy of the good package to damage.
    fs::path Copy(const char *name, const std::function<void(Bytes *)> &damage) {
        // Works on a copy, so the bytes in good stay as they were for the next case.
        Bytes bytes = good;
        damage(&bytes);
        WriteFile(At(name), bytes);
        return At(name);
    }
    Bytes good;
};

TEST_F(PackageInspectTest, AGoodPackageVerifiesThroughTheReaderWithoutTheKey) {
    std::string report;
    EXPECT_TRUE(InspectPackage(At("good.vpak").c_str(), TestKey, &report)) << report;
    EXPECT_TRUE(EndsWith(report, "package OK: 2 entries\n")) << report;
    for (const char *text : {"magic VUVEVIZ1", "format version 1", "index: ok", "assets/arial.ttf",
                             "assets/arialbd.ttf", "deflate", "stored"})
        EXPECT_NE(report.find(text), std::string::npos) << text << "\n" << report;
    EXPECT_EQ(report.find(TestKeyHex), std::string::npos);
    // Inspecting mounts the package through the reader; afterwards the table must be empty, or a
    // later lookup could find entries of a package that was merely inspected.
    EXPECT_EQ(VfsMountedPackageCount(), 0) << "the table is left empty";
}

TEST_F(PackageInspectTest, EachFailureIsNamed) {
    uint8_t wrongKey[32];
    memcpy(wrongKey, TestKey, 32);
    wrongKey[5] ^= 0x40;
    uint32_t indexSize = Get32(&good[28]);
    // assets/arial.ttf comes first because '.' sorts before 'b', so its data starts directly after
    // the index. A flipped byte there damages a DEFLATE stream and leaves the index valid.
    size_t firstData = 36 + indexSize; // assets/arial.ttf's stored bytes
    auto set32 = [](Bytes *b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) (*b)[at + i] = (uint8_t)(v >> (8 * i));
    };
    // Copy runs while the table is built, so the damaged files exist before the loop starts. The
    // limits are tested one step outside: 65536 entries, an index of 0 bytes, one of 16777217
    // bytes, and files that end one byte too early, first within the index and then within the
    // data.
    struct Case {
        const char *label;
        fs::path path;
        const uint8_t *key;
        const char *mention;
    } cases[] = {
        {"flipped data byte", Copy("flip.vpak", [&](Bytes *b) { (*b)[firstData + 100] ^= 0x01; }), TestKey,
         "decoding or CRC check failed (deflate data)"},
        {"flipped index byte", Copy("index.vpak", [&](Bytes *b) { (*b)[40] ^= 0x01; }), TestKey,
         "index CRC does not match"},
        {"wrong key", At("good.vpak"), wrongKey, "index CRC does not match"},
        {"too short", Copy("short.vpak", [](Bytes *b) { b->resize(35); }), TestKey, "too short"},
        {"format version 2", Copy("v2.vpak", [](Bytes *b) { (*b)[8] = 2; }), TestKey, "format version is 2"},
        {"65536 entries", Copy("count.vpak", [&](Bytes *b) { set32(b, 24, 65536); }), TestKey, "above 65535"},
        {"indexSize 0", Copy("zero.vpak", [&](Bytes *b) { set32(b, 28, 0); }), TestKey, "not 1 to 16777216"},
        {"indexSize 16 MiB + 1", Copy("big.vpak", [&](Bytes *b) { set32(b, 28, 16777217); }), TestKey,
         "not 1 to 16777216"},
        {"index past the end", Copy("cut.vpak", [&](Bytes *b) { b->resize(36 + indexSize - 1); }), TestKey,
         "index runs past the end"},
        {"stored bytes past the end", Copy("tail.vpak", [](Bytes *b) { b->pop_back(); }), TestKey,
         "stored bytes run past the end"},
    };
    for (const Case &c : cases) {
        std::string report;
        EXPECT_FALSE(InspectPackage(c.path.c_str(), c.key, &report)) << c.label;
        // The verdict line has to be there as well as the reason. The reason may stand earlier in
        // the report, at the entry it belongs to.
        size_t last = report.rfind("package FAILED: ");
        ASSERT_NE(last, std::string::npos) << c.label << "\n" << report;
        EXPECT_NE(report.find(c.mention), std::string::npos) << c.label << "\n" << report;
        EXPECT_EQ(report.find(TestKeyHex), std::string::npos) << c.label;
        EXPECT_EQ(VfsMountedPackageCount(), 0) << c.label;
    }
}

TEST_F(PackageInspectTest, IndexesTheWriterWouldRefuseAreCaught) {
    // Records edited under a correct index CRC. Record 0 names
    // "assets/arial.ttf", record 1 (at 52) "assets/arialbd.ttf".
    struct Case {
        const char *label;
        std::function<void(Bytes *)> edit;
        const char *mention;
    } cases[] = {
        {"a name the reader never finds", [](Bytes *index) { memcpy(index->data() + 36, "bin/xx", 6); },
         "never found: the name starts with \"bin/\""},
        {"two names alike but for case",
         [](Bytes *index) { // two bytes are left after the last record, which the reader ignores
             memcpy(index->data() + 52 + 36, "ASSETS/ARIAL.TTF", 16);
             (*index)[52] = 16;
         },
         "never found: entry 0 has the same name"},
        {"a name length of 0", [](Bytes *index) { (*index)[52] = 0; }, "name length of 0"},
        {"a name past the index", [](Bytes *index) { (*index)[52] = 19; }, "name runs past the index"},
        {"a zero byte in a name", [](Bytes *index) { (*index)[40] = 0; }, "holds a zero byte"},
    };
    for (const Case &c : cases) {
        // Starts from the good package again, so the edits of the cases do not add up.
        fs::copy_file(At("good.vpak"), At("edited.vpak"), fs::copy_options::overwrite_existing);
        // The CRC is made right after the edit, so the inspector cannot stop at "index CRC does
        // not match" and has to look at the records themselves.
        RewriteIndex(At("edited.vpak"), c.edit, true);
        std::string report;
        EXPECT_FALSE(InspectPackage(At("edited.vpak").c_str(), TestKey, &report)) << c.label;
        EXPECT_NE(report.find(c.mention), std::string::npos) << c.label << "\n" << report;
    }
}

TEST_F(PackageTest, AssetInspectNamesEachFailure) {
    Bytes text = TextBytes(20000, 30), asset;
    std::string error;
    ASSERT_TRUE(BuildAssetFile(text.data(), text.size(), TestKey, &asset, &error)) << error;
    std::string report;
    EXPECT_TRUE(InspectAssetFile(asset.data(), asset.size(), TestKey, &report)) << report;
    // The size in the verdict is that of the decoded content, 20000 bytes, and not that of the
    // smaller file that was inspected.
    EXPECT_TRUE(EndsWith(report, "asset OK: 20000 bytes\n")) << report;
    EXPECT_NE(report.find("flags deflate"), std::string::npos) << report;

    uint8_t wrongKey[32];
    memcpy(wrongKey, TestKey, 32);
    // A wrong key deciphers to noise, which shows only as a failed decoding or CRC. The expected
    // message is therefore the same as for a flipped byte.
    wrongKey[31] ^= 0x80;
    struct Case {
        const char *label;
        Bytes bytes;
        const uint8_t *key;
        const char *mention;
    } cases[] = {
        {"flipped byte", asset, TestKey, "decoding or CRC check failed"},
        {"wrong key", asset, wrongKey, "decoding or CRC check failed"},
        {"35 bytes", Bytes(asset.begin(), asset.begin() + 35), TestKey, "too short"},
        {"format version 2", asset, TestKey, "format version is 2"},
        {"cut", Bytes(asset.begin(), asset.end() - 1), TestKey, "runs past the end"},
    };
    // This byte belongs to the enciphered data, behind a header that stays valid, so the failure
    // comes from decoding and not from the header checks.
    cases[0].bytes[ASSET_FILE_HEADER_SIZE + 10] ^= 0x20;
    cases[3].bytes[8] = 2;
    for (const Case &c : cases) {
        report.clear();
        EXPECT_FALSE(InspectAssetFile(c.bytes.data(), c.bytes.size(), c.key, &report)) << c.label;
        EXPECT_NE(report.find("asset FAILED: "), std::string::npos) << c.label << "\n" << report;
        EXPECT_NE(report.find(c.mention), std::string::npos) << c.label << "\n" << report;
    }
}

} // namespace
