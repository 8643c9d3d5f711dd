// embedded_payload_test.cpp - the payload this build embeds as resource 201
// opens with the built-in key and its header alone, carries the demo game's
// manifest, and every entry decodes to its CRC in a read that checks the
// whole payload as it goes; the program's own file holds the resource's
// bytes where the platform layer says.
#include "engine/archive.h"
#include "engine/entry_reader.h"
#include "engine/payload.h"
#include "engine/primitives.h"
#include "platform/platform.h"
#include "setup/payload_check.h"
#include "setup/setup.h"

#include <gtest/gtest.h>
#include <raylib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

TEST(EmbeddedPayload, OpensAndEveryEntryVerifies) {
    SetTraceLogLevel(LOG_NONE);
    ASSERT_TRUE(OpenEmbeddedPayload());
    EXPECT_TRUE(EmbeddedPayload.headerRead);
    EXPECT_FALSE(EmbeddedPayload.verified) << "no pass of its own before the read";
    EXPECT_STREQ(Manifest.versionText, "0.2.17");
    EXPECT_STREQ(Manifest.stageText, "Pre-Alpha");
    EXPECT_EQ(Manifest.stageIndex, 0);
    EXPECT_EQ(Manifest.buildNumber, 27u);
    ASSERT_GT(Manifest.entryCount, 10u);
    printf("embedded payload: Velm v%s %s (Build %u), %u files, %llu + %llu bytes\n", Manifest.versionText,
           Manifest.stageText, Manifest.buildNumber, Manifest.entryCount,
           (unsigned long long)Manifest.clientBytes, (unsigned long long)Manifest.serverBytes);

    // Read from the program's own file, piece by piece, as an install reads it.
    uint64_t client = 0, server = 0;
    uint32_t entries = 0;
    bool sawServer = false;
    EntryReader reader;
    StartEntryReader(&reader, &EmbeddedPayload, Manifest.entryCount, nullptr, nullptr);
    DecodedEntry piece;
    while (NextDecodedEntry(&reader, &piece)) {
        EXPECT_EQ(piece.state, ENTRY_READY) << piece.entry.name;
        ReleaseDecodedEntry(&piece);
        if (piece.state != ENTRY_READY) break;
        if (!piece.lastPart) continue;
        const ArchiveEntry &entry = piece.entry;
        entries++;
        if (entry.component == COMPONENT_WORLD_SERVER) {
            server += entry.fileSize;
            sawServer = true;
        } else {
            client += entry.fileSize;
        }
    }
    EXPECT_TRUE(EntryReaderVerified(&reader)) << "the whole payload checked by the read";
    StopEntryReader(&reader);
    EXPECT_EQ(entries, Manifest.entryCount);
    EXPECT_TRUE(sawServer);
    EXPECT_EQ(client, Manifest.clientBytes);
    EXPECT_EQ(server, Manifest.serverBytes);
    ReleasePayload();
}

TEST(EmbeddedPayload, TheProgramFileHoldsTheResourceWhereItIsFound) {
    const unsigned char *image = nullptr;
    uint64_t size = 0;
    ASSERT_TRUE(PlatformFindRcdata(201, &image, &size));
    uint64_t offset = 0, sizeInFile = 0;
    ASSERT_TRUE(PlatformFindRcdataInFile(201, &offset, &sizeInFile)) << PlatformLastError();
    EXPECT_EQ(sizeInFile, size);
    EXPECT_GT(offset, 0u); // after the program's headers, at least

    PlatformFile program = PlatformOpenProgramFile();
    ASSERT_NE(program, nullptr) << PlatformLastError();
    uint64_t fileSize = 0;
    ASSERT_TRUE(PlatformGetFileSize(program, &fileSize));
    ASSERT_LE(offset + size, fileSize);
    // Read in blocks that do not divide the size, so the last one is short.
    std::vector<unsigned char> block(1000003);
    uint64_t differing = 0;
    for (uint64_t done = 0; done < size;) {
        uint32_t n = (uint32_t)(size - done < block.size() ? size - done : block.size());
        ASSERT_TRUE(PlatformReadFileAt(program, offset + done, block.data(), n)) << done;
        if (memcmp(block.data(), image + done, n) != 0 && differing == 0) differing = done + 1;
        done += n;
    }
    EXPECT_EQ(differing, 0u) << "the block at " << differing - 1 << " differs";
    PlatformCloseFile(program);
}

TEST(EmbeddedPayload, TheCheckCountsItsBytesAndCanBeCancelled) {
    // The wizard's road: the envelope found at once, the archive checked
    // after, with its progress; a cancelled check never passes.
    std::atomic<uint64_t> done{0};
    std::atomic<bool> cancel{true};
    ASSERT_TRUE(StartEmbeddedPayload());
    EXPECT_EQ(Manifest.entryCount, 0u) << "nothing is trusted before the check";
    EXPECT_FALSE(VerifyEmbeddedPayload(&done, &cancel));
    EXPECT_FALSE(EmbeddedPayload.verified);
    cancel = false;
    ASSERT_TRUE(VerifyEmbeddedPayload(&done, &cancel));
    EXPECT_EQ(done.load(), EmbeddedPayload.archiveSize);
    EXPECT_GT(Manifest.entryCount, 10u);
    ReleasePayload();
}

TEST(EmbeddedPayload, TheWizardsCheckBeginsAfterTheFirstFrameAndOnlyThen) {
    // Found at start, the check waits (running, nothing read) until the
    // wizard begins it; stopped before, it never begins and nothing passes.
    ASSERT_TRUE(FindPayloadToCheck());
    EXPECT_TRUE(PayloadCheckRunning());
    PlatformSleep(50);
    EXPECT_EQ(PayloadCheckProgress(), 0.0f) << "nothing is read before the first frame";
    StopPayloadCheck();
    EXPECT_FALSE(PayloadCheckRunning());
    EXPECT_FALSE(::Setup.payloadReady);
    ReleasePayload();

    ASSERT_TRUE(FindPayloadToCheck());
    BeginPayloadCheck();
    while (PayloadCheckRunning()) PlatformSleep(5);
    EXPECT_TRUE(::Setup.payloadReady);
    EXPECT_EQ(PayloadCheckProgress(), 1.0f);
    EXPECT_GT(Manifest.entryCount, 10u);
    ReleasePayload();
}
