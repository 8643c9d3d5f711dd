// payload_test.cpp - the envelope's tests in their order, the digest and the
// archive magic, and what the manifest keeps.
#include "archive_fixtures.h"
#include "engine/keys.h"
#include "engine/payload.h"
#include "engine/primitives.h"
#include "test_sandbox.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

// Seals small archives into envelopes in memory, damages copies of them, and checks that opening
// accepts the intact ones and refuses the rest. OpenPayloadBytes leaves its results in the globals
// EmbeddedPayload and Manifest, so the PayloadOpen tests share that state and the fixture releases
// it after each one. The volume test works on Payload objects of its own instead: WriteVolumes
// splits an envelope into files in the sandbox, and the returned head is opened against that
// folder. The key tests stand apart and touch neither the globals nor the disk.
static void Put64At(Bytes *b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; i++) (*b)[at + i] = (uint8_t)(v >> (8 * i));
}

// The smallest archive with content: a header and one stored file. Fields not set here keep the
// defaults of ArchiveFields, and the first test relies on them for the version and stage texts.
static Bytes GoodArchive() {
    ArchiveFields fields;
    fields.entryCount = 1;
    // The totals 5 and 7 differ, so a manifest that swaps them is caught. The 7 has no file behind
    // it, yet the archive opens: opening doesn't compare the totals with the entries.
    fields.clientBytes = 5;
    fields.serverBytes = 7;
    fields.stageIndex = 1;
    fields.buildNumber = 31;
    Bytes archive = ArchiveHeader(fields);
    AppendStoredFile(&archive, "README.md", TextBytes("hello"));
    return archive;
}

class PayloadOpen : public ::testing::Test {
  protected:
    // Runs even when an ASSERT ends a test early, so an opened payload can't leak into the next
    // test through the globals.
    void TearDown() override { ReleasePayload(); }
};

TEST_F(PayloadOpen, OpensAndFillsTheManifest) {
    Bytes archive = GoodArchive();
    Bytes envelope = Envelope(archive, TestKey, 999); // the envelope's build number is not checked
    ASSERT_TRUE(OpenPayloadBytes(envelope.data(), envelope.size(), TestKey));
    // Byte for byte what went in before sealing, so enciphering and deciphering cancel out.
    EXPECT_EQ(OpenArchiveBytes(), archive);
    EXPECT_EQ(Manifest.headerWords[0], 0);
    EXPECT_EQ(Manifest.headerWords[1], 2);
    EXPECT_EQ(Manifest.headerWords[2], 17);
    EXPECT_EQ(Manifest.stageIndex, 1);
    EXPECT_EQ(Manifest.buildNumber, 31u);
    EXPECT_EQ(Manifest.entryCount, 1u);
    EXPECT_EQ(Manifest.clientBytes, 5u);
    EXPECT_EQ(Manifest.serverBytes, 7u);
    EXPECT_STREQ(Manifest.versionText, "0.2.17");
    EXPECT_STREQ(Manifest.stageText, "Pre-Alpha");

    // Released here to look at what is left behind. TearDown then releases a second time, so a
    // repeated call has to be harmless.
    ReleasePayload();
    EXPECT_EQ(EmbeddedPayload.archiveSize, 0u);
    EXPECT_EQ(Manifest.entryCount, 0u);
}

TEST_F(PayloadOpen, FullWidthTextsKeepTheirFirstBytes) {
    ArchiveFields fields;
    // 32 and 24 characters fill their fields with no terminator. The manifest keeps one byte less
    // of each, 31 and 23, to make room for its own.
    fields.versionText = std::string(32, 'v');
    fields.stageText = std::string(24, 's');
    Bytes envelope = Envelope(ArchiveHeader(fields), TestKey);
    ASSERT_TRUE(OpenPayloadBytes(envelope.data(), envelope.size(), TestKey));
    EXPECT_EQ(std::string(Manifest.versionText), std::string(31, 'v'));
    EXPECT_EQ(std::string(Manifest.stageText), std::string(23, 's'));
}

// The accepted side of the size limit: 96 bytes open, while the 95-byte case in the next test is
// refused.
TEST_F(PayloadOpen, AnEmptyArchiveOpens) {
    Bytes envelope = Envelope(ArchiveHeader(ArchiveFields()), TestKey); // exactly 96 bytes, no entries
    ASSERT_TRUE(OpenPayloadBytes(envelope.data(), envelope.size(), TestKey));
    EXPECT_EQ(EmbeddedPayload.archiveSize, 96u);
    EXPECT_EQ(Manifest.entryCount, 0u);
}

// The offsets follow the envelope's header: magic at 0, format version at 8, a 12-byte nonce at
// 16, payloadSize at 28, a 32-byte digest at 36, and the enciphered archive from 68 on. So 16 + 11
// is the nonce's last byte and 36 + 31 the digest's.
TEST_F(PayloadOpen, EveryBrokenEnvelopeIsRefused) {
    const Bytes good = Envelope(GoodArchive(), TestKey);
    struct Case {
        const char *what;
        std::function<void(Bytes *)> damage;
    } cases[] = {
        {"shorter than the header", [](Bytes *b) { b->resize(67); }},
        {"wrong magic", [](Bytes *b) { (*b)[7] = '2'; }},
        {"format version 2", [](Bytes *b) { (*b)[8] = 2; }},
        {"payloadSize below 96",
         [](Bytes *b) {
             // The data shrinks together with the size field, so the two agree on 95 and a
             // comparison of their lengths would find nothing wrong.
             b->resize(68 + 95);
             Put64At(b, 28, 95);
         }},
        {"payloadSize one more than the data", [](Bytes *b) { Put64At(b, 28, b->size() - 68 + 1); }},
        {"payloadSize one less than the data", [](Bytes *b) { Put64At(b, 28, b->size() - 68 - 1); }},
        {"a flipped bit in the archive", [](Bytes *b) { (*b)[68 + 40] ^= 0x04; }},
        {"a flipped bit in the last byte", [](Bytes *b) { b->back() ^= 0x80; }},
        {"a flipped bit in the nonce", [](Bytes *b) { (*b)[16 + 11] ^= 0x01; }},
        {"a flipped bit in the digest", [](Bytes *b) { (*b)[36 + 31] ^= 0x10; }},
        {"a huge payloadSize", [](Bytes *b) { Put64At(b, 28, ~0ull); }},
    };
    for (const Case &c : cases) {
        // A new copy for each case, so damage from one doesn't carry over and hide what the next
        // one tests.
        Bytes envelope = good;
        c.damage(&envelope);
        EXPECT_FALSE(OpenPayloadBytes(envelope.data(), envelope.size(), TestKey)) << c.what;
        // A refusal must also leave nothing half open: neither a verified mark nor a manifest
        // filled before the failing check.
        EXPECT_FALSE(EmbeddedPayload.verified) << c.what;
        EXPECT_EQ(Manifest.entryCount, 0u) << c.what;
    }
    // The envelope is intact here and one bit of the key differs. Deciphering then yields other
    // bytes, which no longer match the stored digest.
    uint8_t otherKey[32];
    memcpy(otherKey, TestKey, 32);
    otherKey[0] ^= 1;
    EXPECT_FALSE(OpenPayloadBytes(good.data(), good.size(), otherKey));
    // A null pointer is refused although the size given with it is not zero.
    EXPECT_FALSE(OpenPayloadBytes(nullptr, 100, TestKey));
}

TEST_F(PayloadOpen, ALargeArchiveIsDigestedWhereverItChanges) {
    // Read in 1 MiB blocks and digested on a second thread a block behind
    // (from four blocks on): a flipped bit in the first, a middle or the
    // last block is still found.
    ArchiveFields fields;
    fields.entryCount = 1;
    Bytes archive = ArchiveHeader(fields);
    // 5 MiB and 7 bytes plus the headers make six blocks, the last one short, which is past the
    // four from which the second thread takes part.
    AppendStoredFile(&archive, "paks/world.pak", PatternBytes(5 * 1024 * 1024 + 7, 5));
    const Bytes good = Envelope(archive, TestKey);
    ASSERT_TRUE(OpenPayloadBytes(good.data(), good.size(), TestKey));
    EXPECT_EQ(OpenArchiveBytes(), archive);
    // The globals still describe the good archive; released, they can't be mistaken for the
    // outcome of a damaged one.
    ReleasePayload();
    // Past the 68-byte header these fall into block one, block four (3 MiB + 3) and the short last
    // block.
    for (size_t at : {(size_t)68 + 200, (size_t)68 + 3 * 1024 * 1024 + 3, good.size() - 1}) {
        Bytes envelope = good;
        envelope[at] ^= 0x20;
        EXPECT_FALSE(OpenPayloadBytes(envelope.data(), envelope.size(), TestKey)) << at;
        EXPECT_FALSE(EmbeddedPayload.verified) << at;
    }
}

TEST_F(PayloadOpen, TheHeaderAloneOpensAndTheReadToTheEndChecks) {
    // ReadPayloadHeader reads the archive header and nothing more of version
    // 1 (a change past it shows only at the end of a read), the first block
    // of version 2. FinishPayloadRead after the header: version 1 reads on
    // and digests every byte, version 2 jumps (a block never read is never
    // used); after everything read, version 2 has checked every block.
    ArchiveFields fields;
    fields.entryCount = 1;
    Bytes file = PatternBytes(3 * 1024 * 1024 + 11, 8);
    Bytes archive1 = ArchiveHeader(fields), archive2 = ArchiveHeader2(fields);
    AppendStoredFile(&archive1, "paks/world.pak", file);
    AppendEntry2(&archive2, "paks/world.pak", 0, 0, file.size(), file, Crc32(file.data(), file.size()));
    const uint32_t block = 256 * 1024;
    const Bytes envelope1 = Envelope(archive1, TestKey), envelope2 = Envelope2(archive2, TestKey, block);
    const size_t header2 = ENVELOPE2_FIXED_SIZE + 32 * ((archive2.size() + block - 1) / block);
    struct Case {
        const char *what;
        int version;
        long flipAt; // in the archive; -1 none, -2 the whole digest (version 1)
        bool headerReads, verifies, finishedFromTheHeader, finishedReadWhole;
    } cases[] = {
        {"version 1 as packed", 1, -1, true, true, true, true},
        {"version 1, the archive magic", 1, 2, false, false, false, false},
        {"version 1, a byte past the header", 1, 500, true, false, false, false},
        {"version 1, a middle byte", 1, 2 * 1024 * 1024, true, false, false, false},
        {"version 1, the last byte", 1, (long)archive1.size() - 1, true, false, false, false},
        {"version 1, the whole digest", 1, -2, true, false, false, false},
        {"version 2 as packed", 2, -1, true, true, true, true},
        {"version 2, a byte of the first block", 2, 500, false, false, false, false},
        {"version 2, a middle byte", 2, 2 * 1024 * 1024, true, true, true, false},
        {"version 2, the last byte", 2, (long)archive2.size() - 1, true, true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes envelope = c.version == 1 ? envelope1 : envelope2;
        size_t archiveAt = c.version == 1 ? ENVELOPE_HEADER_SIZE : header2;
        if (c.flipAt >= 0) envelope[archiveAt + (size_t)c.flipAt] ^= 0x08;
        if (c.flipAt == -2) envelope[36] ^= 0x08;
        Payload payload;
        ASSERT_TRUE(OpenPayloadMemory(&payload, envelope.data(), envelope.size(), TestKey));
        EXPECT_EQ(ReadPayloadHeader(&payload), c.headerReads);
        EXPECT_EQ(payload.headerRead, c.headerReads);
        EXPECT_FALSE(payload.verified) << "the header alone is no check";
        EXPECT_EQ(payload.manifest.entryCount, c.headerReads ? 1u : 0u);
        for (bool whole : {false, true}) {
            PayloadReader in;
            ASSERT_TRUE(OpenPayloadReader(&in, &payload));
            Bytes read(whole ? payload.archiveSize : ARCHIVE_HEADER_SIZE);
            bool finished = ReadPayload(&in, read.data(), read.size()) && FinishPayloadRead(&in);
            EXPECT_EQ(finished, whole ? c.finishedReadWhole : c.finishedFromTheHeader) << whole;
            EXPECT_FALSE(FinishPayloadRead(&in) && c.version == 1) << "the digest is taken once";
            ClosePayloadReader(&in);
        }
        EXPECT_EQ(VerifyPayload(&payload, nullptr, nullptr), c.verifies);
        EXPECT_EQ(payload.verified, c.verifies);
        EXPECT_EQ(payload.headerRead, c.verifies);
        ClosePayload(&payload);
    }
}

TEST_F(PayloadOpen, ACorrectDigestOverTheWrongMagicIsRefused) {
    Bytes archive = GoodArchive();
    // Changed before sealing, so Envelope computes its digest over the wrong magic. Decipher and
    // digest both succeed, and just the check of the archive's own magic is left to refuse it.
    memcpy(archive.data(), "VELMPAK2", 8);
    Bytes envelope = Envelope(archive, TestKey);
    EXPECT_FALSE(OpenPayloadBytes(envelope.data(), envelope.size(), TestKey));
    EXPECT_FALSE(EmbeddedPayload.verified);
}

// The first two calls each lack one output. The third has both, so it is the unknown number 4711
// that fails.
TEST_F(PayloadOpen, ResourceLookupNeedsBothOutputs) {
    const uint8_t *data = nullptr;
    uint64_t size = 0;
    EXPECT_FALSE(LoadRcdataResource(201, nullptr, &size));
    EXPECT_FALSE(LoadRcdataResource(201, &data, nullptr));
    EXPECT_FALSE(LoadRcdataResource(4711, &data, &size));
}

TEST(Keys, KeyTextIsSixtyFourHexCharacters) {
    // Byte i has the value i, which makes the result easy to check: characters 2 and 3, "01",
    // become key[1] = 1. The digits a to f appear in both cases, since either must decode.
    const std::string hex = "000102030405060708090a0b0c0d0e0f101112131415161718191A1B1C1D1E1F";
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {hex, true},
        {"  \n" + hex + "\r\n\t ", true},
        {hex.substr(0, 63), false},
        {hex + "0", false},
        {hex.substr(0, 62) + "g0", false},
        {hex.substr(0, 32) + " " + hex.substr(32), false},
        {"", false},
    };
    // Blanks and line ends around the 64 digits are accepted, but a blank between them is not, nor
    // are 63 or 65 digits.
    for (const Case &c : cases) {
        uint8_t key[32] = {0};
        EXPECT_EQ(DecodeKeyText(c.text.c_str(), key), c.ok) << c.text;
        if (c.ok) {
            for (int i = 0; i < 32; i++) EXPECT_EQ(key[i], i);
        }
    }
    uint8_t key[32];
    EXPECT_TRUE(PayloadKey(key)); // this build carries both keys
    EXPECT_TRUE(PackageKey(key));
}

// A head for the envelope's archive split into volumes of volumeSize bytes
// named base-<n>.bin, written into folder; the head's bytes come back.
static Bytes WriteVolumes(const Bytes &envelope, size_t headerSize, uint64_t volumeSize,
                          const std::string &base, const std::string &folder) {
    // Layout of the head: magic at 0, volume count at 8, four zero bytes, volume size at 16,
    // archive size at 24, base name at 32, and from 64 on the envelope's own header. The damage
    // cases further down write to these offsets.
    Bytes head;
    PutBytes(&head, "VELMVOL1", 8);
    // The envelope's header travels in the head, so the volumes hold just the enciphered archive.
    uint64_t archiveBytes = envelope.size() - headerSize;
    // Rounds up, so a remainder gets a volume of its own: 3 MiB and some 5000 bytes in volumes of
    // 1 MiB give 4.
    uint32_t count = (uint32_t)((archiveBytes + volumeSize - 1) / volumeSize);
    Put32(&head, count);
    Put32(&head, 0);
    Put64(&head, volumeSize);
    Put64(&head, archiveBytes);
    uint8_t name[32] = {0};
    // A shorter name is padded with zeros from the buffer; a longer one is cut at 32 bytes.
    memcpy(name, base.data(), base.size() < 32 ? base.size() : 32);
    PutBytes(&head, name, 32);
    PutBytes(&head, envelope.data(), headerSize);
    for (uint32_t n = 1; n <= count; n++) {
        // Volumes count from 1: number 2 starts 1 volumeSize after the header, and the last ends
        // with the envelope, however short that leaves it.
        size_t start = headerSize + (size_t)(n - 1) * volumeSize;
        size_t end = n < count ? start + volumeSize : envelope.size();
        EXPECT_TRUE(WriteTestFile(folder + "\\" + base + "-" + std::to_string(n) + ".bin",
                                  std::string(envelope.begin() + (long)start, envelope.begin() + (long)end)));
    }
    return head;
}

TEST_F(PayloadOpen, VolumesBesideTheProgramReadAsOneArchive) {
    // Three volumes of 1 MiB and a short fourth, version 1 and version 2; a
    // volume missing, cut short or changed is refused, the first two by name.
    ArchiveFields fields;
    fields.entryCount = 1;
    Bytes archive = ArchiveHeader(fields);
    AppendStoredFile(&archive, "paks/world.pak", PatternBytes(3 * 1024 * 1024 + 5000, 9));
    Bytes archive2 = ArchiveHeader2(fields);
    Bytes file = PatternBytes(3 * 1024 * 1024 + 5000, 9);
    AppendEntry2(&archive2, "paks/world.pak", 0, 0, file.size(), file, Crc32(file.data(), file.size()));
    const uint32_t block = 256 * 1024;
    const Bytes envelope1 = Envelope(archive, TestKey), envelope2 = Envelope2(archive2, TestKey, block);
    // A version 2 header grows with its archive, 32 bytes for each started block. Twelve blocks of
    // 256 KiB hold 3 MiB and the rest starts a thirteenth, so 13 * 32 = 416 bytes follow the fixed
    // part.
    const size_t header2 = ENVELOPE2_FIXED_SIZE + 32 * ((archive2.size() + block - 1) / block);
    std::u16string wideFolder = Wide(SandboxFolder());
    struct Case {
        const char *what;
        int version;
        std::function<void(const std::string &folder)> damage;
        bool opens, verifies;
        const char *problem; // in PayloadProblem
    } cases[] = {
        {"version 1, whole", 1, [](const std::string &) {}, true, true, ""},
        {"version 2, whole", 2, [](const std::string &) {}, true, true, ""},
        {"the third missing", 1,
         [](const std::string &f) { PlatformDeleteFile((const WideChar *)Wide(f + "\\Game-3.bin").c_str()); },
         false, false, "Payload volume missing: "},
        {"the last cut short", 2,
         [](const std::string &f) {
             std::string bytes;
             ReadTestFile(f + "\\Game-4.bin", &bytes);
             WriteTestFile(f + "\\Game-4.bin", bytes.substr(0, bytes.size() - 1));
         },
         false, false, "Payload volume has the wrong size: "},
        {"a byte changed in the second", 1,
         [](const std::string &f) {
             std::string bytes;
             ReadTestFile(f + "\\Game-2.bin", &bytes);
             // The volume keeps its size, so opening succeeds and the change comes to light when
             // the payload is verified.
             bytes[777] ^= 1;
             WriteTestFile(f + "\\Game-2.bin", bytes);
         },
         true, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes &envelope = c.version == 1 ? envelope1 : envelope2;
        // Writes the four volumes anew for each case, which replaces the one that the case before
        // deleted, cut or changed.
        Bytes head = WriteVolumes(envelope, c.version == 1 ? ENVELOPE_HEADER_SIZE : header2, 1024 * 1024,
                                  "Game", SandboxFolder());
        c.damage(SandboxFolder());
        Payload payload;
        bool opened = OpenPayloadVolumes(&payload, head.data(), head.size(),
                                         (const WideChar *)wideFolder.c_str(), TestKey);
        EXPECT_EQ(opened, c.opens);
        // rfind from position 0 asks whether the message starts with the expected text. An empty
        // expectation matches any message.
        EXPECT_EQ(std::string(PayloadProblem).rfind(c.problem, 0), 0u) << PayloadProblem;
        if (c.problem[0] != 0) {
            EXPECT_NE(std::string(PayloadProblem).find("Game-"), std::string::npos);
        }
        bool verified = opened && VerifyPayload(&payload, nullptr, nullptr);
        if (verified && c.version == 2) {
            // Version 2 checks its blocks as they are read.
            Bytes read(payload.archiveSize);
            PayloadReader in;
            // For version 2 the verdict comes from this read: a block that fails its check makes
            // ReadPayload fail.
            verified = OpenPayloadReader(&in, &payload) && ReadPayload(&in, read.data(), read.size());
            ClosePayloadReader(&in);
            EXPECT_EQ(read, archive2);
        }
        EXPECT_EQ(verified, c.verifies);
        // Closed before the next round rewrites the volumes, because a file still open for reading
        // refuses writers.
        ClosePayload(&payload);
    }
    // A head that names more volumes than its sizes need, or an unsafe base.
    Bytes head = WriteVolumes(envelope1, ENVELOPE_HEADER_SIZE, 1024 * 1024, "Game", SandboxFolder());
    // The volumes on disk are whole again, so the head alone is at fault. The last case turns
    // 0x100000 into 0x0FFFFF, that is 1048575; the archive still needs four such volumes, so the
    // count fits and the lower limit has to refuse it.
    for (auto damage : std::vector<std::function<void(Bytes *)>>{
             [](Bytes *h) { (*h)[8] = 5; },                        // five volumes for four volumes' bytes
             [](Bytes *h) { memcpy(h->data() + 32, "..\\x", 4); }, // a base that leaves the folder
             [](Bytes *h) { // volumes of 1 MiB less one byte: below the least
                 (*h)[16] = 0xFF;
                 (*h)[17] = 0xFF;
                 (*h)[18] = 0x0F;
             },
         }) {
        Bytes bad = head;
        damage(&bad);
        Payload payload;
        EXPECT_FALSE(OpenPayloadVolumes(&payload, bad.data(), bad.size(),
                                        (const WideChar *)wideFolder.c_str(), TestKey));
    }
}
