// embedded_payload_test.cpp - the payload this build embeds as resource 201
// opens with the built-in key, carries the demo game's manifest, and every
// entry decodes to its CRC.
#include "engine/archive.h"
#include "engine/entry_reader.h"
#include "engine/payload.h"
#include "engine/primitives.h"

#include <gtest/gtest.h>
#include <raylib.h>

#include <cstdlib>

TEST(EmbeddedPayload, OpensAndEveryEntryVerifies) {
    SetTraceLogLevel(LOG_NONE);
    ASSERT_TRUE(OpenEmbeddedPayload());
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
    StopEntryReader(&reader);
    EXPECT_EQ(entries, Manifest.entryCount);
    EXPECT_TRUE(sawServer);
    EXPECT_EQ(client, Manifest.clientBytes);
    EXPECT_EQ(server, Manifest.serverBytes);
    ReleasePayload();
}
