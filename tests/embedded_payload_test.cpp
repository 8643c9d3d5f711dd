// embedded_payload_test.cpp - the payload this build embeds as resource 201
// opens with the built-in key, carries the demo game's manifest, and every
// entry decodes to its CRC.
#include "engine/archive.h"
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

    uint64_t offset = 96, client = 0, server = 0;
    bool sawServer = false;
    for (uint32_t i = 0; i < Manifest.entryCount; i++) {
        ArchiveEntry entry;
        ASSERT_TRUE(ReadArchiveEntry(archiveData, archiveSize, offset, &entry)) << i;
        uint8_t *data = nullptr;
        bool owned = false;
        ASSERT_TRUE(DecodeEntryData(&entry, &data, &owned)) << entry.name;
        EXPECT_EQ(Crc32(data, entry.fileSize), entry.crc32) << entry.name;
        if (owned) free(data);
        if (entry.component == COMPONENT_WORLD_SERVER) {
            server += entry.fileSize;
            sawServer = true;
        } else {
            client += entry.fileSize;
        }
        offset = entry.nextOffset;
    }
    EXPECT_TRUE(sawServer);
    EXPECT_EQ(client, Manifest.clientBytes);
    EXPECT_EQ(server, Manifest.serverBytes);
    ReleasePayload();
}
