// payload_test.cpp - the envelope's tests in their order, the digest and the
// archive magic, and what the manifest keeps.
#include "archive_fixtures.h"
#include "engine/keys.h"
#include "engine/payload.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

static void Put64At(Bytes *b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; i++) (*b)[at + i] = (uint8_t)(v >> (8 * i));
}

static Bytes GoodArchive() {
    ArchiveFields fields;
    fields.entryCount = 1;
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
    void TearDown() override { ReleasePayload(); }
};

TEST_F(PayloadOpen, OpensAndFillsTheManifest) {
    Bytes archive = GoodArchive();
    Bytes envelope = Envelope(archive, TestKey, 999); // the envelope's build number is not checked
    ASSERT_TRUE(OpenPayloadBytes(envelope.data(), envelope.size(), TestKey));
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

    ReleasePayload();
    EXPECT_EQ(EmbeddedPayload.archiveSize, 0u);
    EXPECT_EQ(Manifest.entryCount, 0u);
}

TEST_F(PayloadOpen, FullWidthTextsKeepTheirFirstBytes) {
    ArchiveFields fields;
    fields.versionText = std::string(32, 'v');
    fields.stageText = std::string(24, 's');
    Bytes envelope = Envelope(ArchiveHeader(fields), TestKey);
    ASSERT_TRUE(OpenPayloadBytes(envelope.data(), envelope.size(), TestKey));
    EXPECT_EQ(std::string(Manifest.versionText), std::string(31, 'v'));
    EXPECT_EQ(std::string(Manifest.stageText), std::string(23, 's'));
}

TEST_F(PayloadOpen, AnEmptyArchiveOpens) {
    Bytes envelope = Envelope(ArchiveHeader(ArchiveFields()), TestKey); // exactly 96 bytes, no entries
    ASSERT_TRUE(OpenPayloadBytes(envelope.data(), envelope.size(), TestKey));
    EXPECT_EQ(EmbeddedPayload.archiveSize, 96u);
    EXPECT_EQ(Manifest.entryCount, 0u);
}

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
        Bytes envelope = good;
        c.damage(&envelope);
        EXPECT_FALSE(OpenPayloadBytes(envelope.data(), envelope.size(), TestKey)) << c.what;
        EXPECT_FALSE(EmbeddedPayload.verified) << c.what;
        EXPECT_EQ(Manifest.entryCount, 0u) << c.what;
    }
    uint8_t otherKey[32];
    memcpy(otherKey, TestKey, 32);
    otherKey[0] ^= 1;
    EXPECT_FALSE(OpenPayloadBytes(good.data(), good.size(), otherKey));
    EXPECT_FALSE(OpenPayloadBytes(nullptr, 100, TestKey));
}

TEST_F(PayloadOpen, ALargeArchiveIsDigestedWhereverItChanges) {
    // Read in 1 MiB blocks: a flipped bit in the first, a middle or the
    // last block is still found.
    ArchiveFields fields;
    fields.entryCount = 1;
    Bytes archive = ArchiveHeader(fields);
    AppendStoredFile(&archive, "paks/world.pak", PatternBytes(3 * 1024 * 1024 + 7, 5));
    const Bytes good = Envelope(archive, TestKey);
    ASSERT_TRUE(OpenPayloadBytes(good.data(), good.size(), TestKey));
    EXPECT_EQ(OpenArchiveBytes(), archive);
    ReleasePayload();
    for (size_t at : {(size_t)68 + 200, (size_t)68 + 1024 * 1024 + 3, good.size() - 1}) {
        Bytes envelope = good;
        envelope[at] ^= 0x20;
        EXPECT_FALSE(OpenPayloadBytes(envelope.data(), envelope.size(), TestKey)) << at;
        EXPECT_FALSE(EmbeddedPayload.verified) << at;
    }
}

TEST_F(PayloadOpen, ACorrectDigestOverTheWrongMagicIsRefused) {
    Bytes archive = GoodArchive();
    memcpy(archive.data(), "VELMPAK2", 8);
    Bytes envelope = Envelope(archive, TestKey);
    EXPECT_FALSE(OpenPayloadBytes(envelope.data(), envelope.size(), TestKey));
    EXPECT_FALSE(EmbeddedPayload.verified);
}

TEST_F(PayloadOpen, ResourceLookupNeedsBothOutputs) {
    const uint8_t *data = nullptr;
    uint64_t size = 0;
    EXPECT_FALSE(LoadRcdataResource(201, nullptr, &size));
    EXPECT_FALSE(LoadRcdataResource(201, &data, nullptr));
    EXPECT_FALSE(LoadRcdataResource(4711, &data, &size));
}

TEST(Keys, KeyTextIsSixtyFourHexCharacters) {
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
