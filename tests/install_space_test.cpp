// install_space_test.cpp - the room a first install takes as the drive
// counts it: sizes rounded up to the allocation unit, one unit per folder of
// the tree, the run's own files, the world server and uninstaller choices;
// and the margin rule.
#include "archive_fixtures.h"
#include "engine/archive.h"
#include "engine/install_space.h"
#include "engine/payload.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

TEST(RoundUpToUnit, WholeUnitsAndNoneForAnEmptyFile) {
    struct Case {
        uint64_t size;
        uint32_t unit;
        uint64_t rounded;
    } cases[] = {
        {0, 4096, 0}, // an empty file takes no data block
        {1, 4096, 4096},
        {4095, 4096, 4096},
        {4096, 4096, 4096},
        {4097, 4096, 8192},
        {0, 65536, 0},
        {1, 65536, 65536},
        {65537, 65536, 131072},
        {5, 0, 4096}, // an unknown unit counts as 4096
        {4, 3, 6},    // any unit, not only powers of two
        {UINT64_MAX - 4095, 4096, UINT64_MAX - 4095},
        {UINT64_MAX - 4096, 4096, UINT64_MAX - 4095},
        {UINT64_MAX, 4096, UINT64_MAX}, // saturates, never wraps to a small number
        {UINT64_MAX, 1, UINT64_MAX},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RoundUpToUnit(c.size, c.unit), c.rounded) << c.size << " in units of " << c.unit;
}

TEST(InstallSpaceCovers, TheNeedPlusTheMargin) {
    EXPECT_TRUE(InstallSpaceCovers(INSTALL_SPACE_MARGIN, 0));
    EXPECT_FALSE(InstallSpaceCovers(INSTALL_SPACE_MARGIN - 1, 0));
    EXPECT_TRUE(InstallSpaceCovers(8192 + INSTALL_SPACE_MARGIN, 8192));
    EXPECT_FALSE(InstallSpaceCovers(8191 + INSTALL_SPACE_MARGIN, 8192));
    EXPECT_FALSE(InstallSpaceCovers(UINT64_MAX, UINT64_MAX - 10)); // never wraps past the margin
}

struct File {
    std::string name;
    size_t size;
    uint8_t component;
};

// Keeps the archive alive for as long as the payload reads it.
struct Game {
    Bytes archive;
    Payload payload;
    uint32_t count;
};

void OpenGame(Game *game, const std::vector<File> &files) {
    ArchiveFields fields;
    fields.entryCount = (uint32_t)files.size();
    for (const File &f : files)
        (f.component == COMPONENT_WORLD_SERVER ? fields.serverBytes : fields.clientBytes) += f.size;
    game->archive = ArchiveHeader(fields);
    for (const File &f : files)
        AppendStoredFile(&game->archive, f.name, PatternBytes(f.size, 7), f.component);
    game->count = fields.entryCount;
    ASSERT_TRUE(OpenPlainArchive(&game->payload, game->archive.data(), game->archive.size()));
}

// Files of 0, 1, 4095, 4096 and 4097 bytes in nested folders ("a", "a/b",
// the latter also spelled with "\"), a world-server file two folders down and
// the uninstaller at the root.
std::vector<File> SmallTree() {
    return {
        {"empty.txt", 0, 0},           {"a/one.bin", 1, 0},
        {"a/b/edge.bin", 4095, 0},     {"a/b/page.bin", 4096, 0},
        {"a\\b\\back.bin", 10, 0},     {"server/maps/big.map", 4097, COMPONENT_WORLD_SERVER},
        {"VelmUninstall.exe", 100, 0},
    };
}

TEST(CountInstallSpace, ASmallTreeAsTheDriveCountsIt) {
    Game game;
    OpenGame(&game, SmallTree());
    // The FILE= lines of the lists: each name and 7 bytes; 139 in all with
    // the server, 113 without. Each list holds them and the 8192 bytes of its
    // other lines; the pending list and the info file are counted side by side.
    struct Case {
        const char *what;
        uint32_t unit;
        bool server, uninstaller;
        uint32_t files, folders;
        uint64_t fileBytes, diskBytes;
    } cases[] = {
        // 6 files of data: 5 units + 2 for the 4097 bytes; 5 folders (the
        // install folder, a, a/b, server, server/maps); the version file;
        // lists of 8331 bytes: 3 units each.
        {"everything, 4 KiB", 4096, true, true, 7, 5, 12399, (7 + 5 + 1 + 3 + 3) * 4096ull},
        // The same in units of 64 KiB: 6 files, a unit each, the lists one each.
        {"everything, 64 KiB", 65536, true, true, 7, 5, 12399, (6 + 5 + 1 + 1 + 1) * 65536ull},
        {"unit unknown", 0, true, true, 7, 5, 12399, (7 + 5 + 1 + 3 + 3) * 4096ull},
        // Without the server: 5 files of data, 3 folders, lists of 8305 bytes.
        {"no server", 4096, false, true, 6, 3, 8302, (5 + 3 + 1 + 3 + 3) * 4096ull},
        // Without the uninstaller: no uninstaller, no lists.
        {"no uninstaller", 4096, false, false, 5, 3, 8202, (4 + 3 + 1) * 4096ull},
        {"server, no uninstaller", 65536, true, false, 6, 5, 12299, (5 + 5 + 1) * 65536ull},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        InstallSpaceNeed need;
        CountInstallSpace(&game.payload, game.count, c.server, c.uninstaller, c.unit, &need);
        EXPECT_EQ(need.unit, c.unit == 0 ? INSTALL_SPACE_DEFAULT_UNIT : c.unit);
        EXPECT_EQ(need.files, c.files);
        EXPECT_EQ(need.folders, c.folders);
        EXPECT_EQ(need.fileBytes, c.fileBytes);
        EXPECT_EQ(need.diskBytes, c.diskBytes);
        EXPECT_GE(need.diskBytes, need.fileBytes);
    }
    ClosePayload(&game.payload);
}

// Many folders, met in turn and again: each counted once, however far the
// set has grown since.
TEST(CountInstallSpace, EachFolderCountedOnceAmongThousands) {
    std::vector<File> files;
    for (int pass = 0; pass < 2; pass++)
        for (int i = 0; i < 3000; i++) {
            char name[32];
            snprintf(name, sizeof name, "f%d/deep/%s", i, pass == 0 ? "x" : "y");
            files.push_back({name, 0, 0});
        }
    Game game;
    OpenGame(&game, files);
    InstallSpaceNeed need;
    CountInstallSpace(&game.payload, game.count, true, false, 4096, &need);
    EXPECT_EQ(need.files, 6000u);
    EXPECT_EQ(need.folders, 1u + 2u * 3000u);
    EXPECT_EQ(need.diskBytes,
              (1u + 2u * 3000u + 1u) * 4096ull); // empty files: the folders and the version file
    ClosePayload(&game.payload);
}

} // namespace
