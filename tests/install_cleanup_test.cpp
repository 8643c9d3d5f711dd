// install_cleanup_test.cpp - what the previous installation's list removes
// before a new run: which FILE lines count, which folders go, and that no
// line can reach a file outside the install folder.
#include "engine/file_output.h"
#include "engine/install_cleanup.h"
#include "test_sandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// Each test gets "<sandbox>\<test name>\Velm" as its install folder, with the
// folder above it free for files that must survive.
class Cleanup : public ::testing::Test {
  protected:
    std::string root, folder;

    void SetUp() override {
        root = std::string(SandboxFolder()) + "\\" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        folder = root + "\\Velm";
        ASSERT_TRUE(CreateFolderPath(folder.c_str()));
    }
    std::string At(const std::string &relative) const { return folder + "\\" + relative; }
    void Put(const std::string &path) const {
        ASSERT_TRUE(WriteWholeFile(path.c_str(), "x", 1, nullptr, 0)) << path;
    }
    // The previous run's install-info file: its header, then lines as given.
    void List(const std::string &lines) const {
        std::string text = "VERSION=Velm v0.2.17 ALPHA (Build 27)\r\nDIR=" + folder + "\r\n" + lines;
        ASSERT_TRUE(WriteWholeFile(At(INSTALL_INFO_FILE_NAME).c_str(), text.data(), text.size(), nullptr, 0));
    }
};

TEST_F(Cleanup, OnlyListedAssetsAndTheTwoDocumentsAreDeleted) {
    struct Case {
        const char *line;
        const char *file; // on disk, below the folder
        bool deleted;
    } cases[] = {
        {"FILE=assets/ui/fonts/a.ttf", "assets\\ui\\fonts\\a.ttf", true},
        {"FILE=assets\\trees\\oak.png", "assets\\trees\\oak.png", true},
        {"FILE=ASSETS/Food/BREAD.PNG", "ASSETS\\Food\\BREAD.PNG", true},
        {"FILE=Assets\\audio/mixed.ogg", "Assets\\audio\\mixed.ogg", true},
        {"FILE=readme.MD", "readme.MD", true},
        {"FILE=VERSION.TXT", "VERSION.TXT", true},
        {"FILE=velm.exe", "velm.exe", false},
        {"FILE=VelmUninstall.exe", "VelmUninstall.exe", false},
        {"FILE=docs/README.md", "docs\\README.md", false},
        {"FILE=README.md.bak", "README.md.bak", false},
        {"FILE=assetsX/tree.png", "assetsX\\tree.png", false},
        {"file=assets/small-prefix.png", "assets\\small-prefix.png", false},
        {"File=assets/mixed-prefix.png", "assets\\mixed-prefix.png", false},
        {" FILE=assets/blank-first.png", "assets\\blank-first.png", false},
        {"SHORTCUT=assets/shortcut.png", "assets\\shortcut.png", false},
        {"", "assets\\never-listed.png", false},
    };
    std::string lines;
    for (const Case &c : cases) {
        Put(At(c.file));
        if (c.line[0] != 0) lines += std::string(c.line) + "\r\n";
    }
    List(lines);

    RemovePreviousInstall(folder.c_str());

    for (const Case &c : cases) EXPECT_EQ(IsFile(At(c.file)), !c.deleted) << c.line;
    EXPECT_TRUE(IsFile(At(INSTALL_INFO_FILE_NAME)));
}

TEST_F(Cleanup, LineEndingsOfEveryKindAreTheSame) {
    const char *names[] = {"lf.png", "crlf.png", "two-cr.png", "last-without-end.png"};
    for (const char *name : names) Put(At(std::string("assets\\") + name));
    List("FILE=assets/lf.png\nFILE=assets/crlf.png\r\nFILE=assets/two-cr.png\r\r\nFILE=assets/"
         "last-without-end.png");

    RemovePreviousInstall(folder.c_str());

    for (const char *name : names) EXPECT_FALSE(IsFile(At(std::string("assets\\") + name))) << name;
    EXPECT_FALSE(IsFolder(At("assets")));
}

TEST_F(Cleanup, ThePendingListOfARunThatFailedCountsToo) {
    for (const char *f : {"assets\\ui\\a.png", "assets\\trees\\b.png", "velm.exe"}) Put(At(f));
    List("FILE=assets/ui/a.png\r\n");
    std::string pending = "VERSION=Velm v0.2.18 Pre-Alpha (Build 28)\r\nDIR=" + folder +
                          "\r\nFILE=assets/trees/b.png\r\nFILE=velm.exe\r\nSHORTCUT=C:\\x.lnk\r\n"
                          "STARTMENU_DIR=C:\\Start\\Velm\r\nFILE=assets/cut";
    std::string cut(INSTALL_INFO_LINE_SIZE + 10, 'c'); // an overlong line is never kept whole
    pending += cut + "\r\n";
    ASSERT_TRUE(
        WriteWholeFile(At(INSTALL_PENDING_FILE_NAME).c_str(), pending.data(), pending.size(), nullptr, 0));

    // Its lines go into the next run's list: every kind the uninstaller reads but the header.
    size_t length = 0;
    char *kept = ReadPendingLines(folder.c_str(), &length);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(std::string(kept, length),
              "FILE=assets/trees/"
              "b.png\r\nFILE=velm.exe\r\nSHORTCUT=C:\\x.lnk\r\nSTARTMENU_DIR=C:\\Start\\Velm\r\n");
    free(kept);

    RemovePreviousInstall(folder.c_str());
    EXPECT_FALSE(IsFile(At("assets\\ui\\a.png")));
    EXPECT_FALSE(IsFile(At("assets\\trees\\b.png")));
    EXPECT_TRUE(IsFile(At("velm.exe")));
    EXPECT_TRUE(IsFile(At(INSTALL_PENDING_FILE_NAME))); // the next run replaces it

    ASSERT_TRUE(PlatformDeleteFile((const WideChar *)Wide(At(INSTALL_PENDING_FILE_NAME)).c_str()));
    EXPECT_EQ(ReadPendingLines(folder.c_str(), &length), nullptr);
    EXPECT_EQ(length, 0u);
}

TEST_F(Cleanup, AFileTheListDidNotNameKeepsItsFolderAndParents) {
    const char *listed[] = {"assets/props/woodland_tree/tree.png", "assets/props/rock.png",
                            "assets/trees/oak.png", "assets/ui/fonts/a.ttf", "assets/ui/frame.png"};
    std::string lines;
    for (const char *path : listed) {
        std::string onDisk = path;
        for (char &c : onDisk)
            if (c == '/') c = '\\';
        Put(At(onDisk));
        lines += std::string("FILE=") + path + "\r\n";
    }
    Put(At("assets\\props\\woodland_tree\\mine.png")); // added by the user
    Put(At("velm.exe"));
    List(lines + "FILE=velm.exe\r\n");

    RemovePreviousInstall(folder.c_str());

    EXPECT_TRUE(IsFile(At("assets\\props\\woodland_tree\\mine.png")));
    EXPECT_TRUE(IsFolder(At("assets\\props")));
    EXPECT_TRUE(IsFolder(At("assets")));
    EXPECT_FALSE(IsFile(At("assets\\props\\rock.png")));
    EXPECT_FALSE(IsFolder(At("assets\\trees")));
    EXPECT_FALSE(IsFolder(At("assets\\ui")));
    EXPECT_TRUE(IsFile(At("velm.exe")));
    EXPECT_TRUE(IsFolder(folder));
}

TEST_F(Cleanup, TrailingSeparatorsNameTheSameFolder) {
    const char *suffixes[] = {"\\", "/", "\\\\//", "/\\"};
    for (const char *suffix : suffixes) {
        Put(At("assets\\audio\\theme.ogg"));
        List("FILE=assets/audio/theme.ogg\r\n");
        RemovePreviousInstall((folder + suffix).c_str());
        EXPECT_FALSE(IsFile(At("assets\\audio\\theme.ogg"))) << suffix;
        EXPECT_FALSE(IsFolder(At("assets"))) << suffix;
    }
}

TEST_F(Cleanup, NoListedPathReachesOutsideTheFolder) {
    std::string victim = root + "\\victim.txt"; // beside the install folder
    Put(victim);
    Put(At("velm.exe"));
    Put(At("assets\\ok.png"));
    std::string lines = "FILE=assets/../../victim.txt\r\n"
                        "FILE=assets\\..\\..\\victim.txt\r\n"
                        "FILE=assets/sub/../../../victim.txt\r\n"
                        "FILE=assets/.. /../victim.txt\r\n"
                        "FILE=assets/../velm.exe\r\n"
                        "FILE=assets:..\\..\\victim.txt\r\n"
                        "FILE=" +
                        victim +
                        "\r\n"
                        "FILE=\\\\?\\" +
                        victim +
                        "\r\n"
                        "FILE=/assets/../victim.txt\r\n"
                        "FILE=assets/ok.png\r\n";
    List(lines);

    RemovePreviousInstall(folder.c_str());

    EXPECT_TRUE(IsFile(victim));
    EXPECT_TRUE(IsFile(At("velm.exe")));
    EXPECT_FALSE(IsFile(At("assets\\ok.png"))); // the list itself was read
}

TEST_F(Cleanup, FolderWithNonAsciiName) {
    folder = root +
             "\\Spiele \xE2\x80\x93 Velm \xC3\x9Cn\xC3\xAF\x63\xC3\xB8\x64\xC3\xA9 \xE4\xB8\x96\xE7\x95\x8C";
    ASSERT_TRUE(CreateFolderPath(folder.c_str()));
    Put(At("assets\\food\\p\xC3\xA4in.png"));
    Put(At("README.md"));
    List("FILE=assets/food/p\xC3\xA4in.png\r\nFILE=README.md\r\n");

    RemovePreviousInstall(folder.c_str());

    EXPECT_FALSE(IsFile(At("assets\\food\\p\xC3\xA4in.png")));
    EXPECT_FALSE(IsFile(At("README.md")));
    EXPECT_FALSE(IsFolder(At("assets")));
}

TEST_F(Cleanup, WithoutAListOnlyEmptyAssetFoldersGo) {
    ASSERT_TRUE(CreateFolderPath(At("assets\\ui\\fonts").c_str()));
    ASSERT_TRUE(CreateFolderPath(At("assets\\enemies").c_str()));
    Put(At("assets\\wardrobe\\hat.png"));

    RemovePreviousInstall(folder.c_str());

    EXPECT_FALSE(IsFolder(At("assets\\ui")));
    EXPECT_FALSE(IsFolder(At("assets\\enemies")));
    EXPECT_TRUE(IsFile(At("assets\\wardrobe\\hat.png")));

    RemovePreviousInstall(nullptr); // nothing to clean, nothing touched
    RemovePreviousInstall("");
    RemovePreviousInstall("\\/\\");
    EXPECT_TRUE(IsFile(At("assets\\wardrobe\\hat.png")));
}

// Pads folder with short components to exactly length bytes.
static std::string FolderOfLength(const std::string &folder, size_t length) {
    std::string path = folder;
    while (path.size() + 14 < length) path += "\\component";
    path += "\\";
    while (path.size() < length) path += "f";
    return path;
}

TEST_F(Cleanup, FolderPathsThatDoNotFitAreNotCut) {
    // "<folder>\assets\props\woodland_tree" takes 267 bytes here; cut to
    // 259 it would name the empty folder "woodl", which must stay.
    folder = FolderOfLength(root, 240);
    ASSERT_EQ(folder.size(), 240u);
    ASSERT_TRUE(CreateFolderPath(At("assets\\props\\woodl").c_str()));
    ASSERT_TRUE(CreateFolderPath(At("assets\\trees").c_str()));

    RemovePreviousInstall(folder.c_str());

    EXPECT_TRUE(IsFolder(At("assets\\props\\woodl")));
    EXPECT_FALSE(IsFolder(At("assets\\trees"))); // 253 bytes: fits, so removed

    // A folder above 259 bytes is left alone - not cleaned as its first 259
    // bytes, which here are a folder with a list of its own - unless only
    // trailing separators make it that long.
    std::string prefix = FolderOfLength(root + "\\long", 259);
    std::string longFolder = prefix + "\\tail";
    std::string shortEnough = FolderOfLength(root + "\\short", 259);
    for (const std::string &f : {prefix, longFolder, shortEnough}) {
        folder = f;
        Put(At("README.md"));
        List("FILE=README.md\r\n");
    }
    RemovePreviousInstall(longFolder.c_str());
    RemovePreviousInstall((shortEnough + "\\\\\\\\\\\\").c_str());
    EXPECT_TRUE(IsFile(longFolder + "\\README.md"));
    EXPECT_TRUE(IsFile(prefix + "\\README.md"));
    EXPECT_FALSE(IsFile(shortEnough + "\\README.md"));
}

#ifndef _WIN32
// A line longer than the line buffer arrives in pieces. With a folder as
// short as "D:" the first piece of this line, read alone, names a file
// that exists - a path cut short, which must not be deleted.
TEST_F(Cleanup, TheFirstPieceOfAnOverlongLineIsNotAPath) {
    std::string euros =
        "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2"
        "\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"; // ten euro signs, 30 bytes
    std::string cut = "assets/";
    for (int i = 0; i < 18; i++) cut += euros + "/";
    cut += euros.substr(0, 27) + "ab";
    ASSERT_EQ(cut.size(), (size_t)INSTALL_INFO_LINE_SIZE - 1 - 5); // fills the buffer after "FILE="
    std::string cutOnDisk = cut;
    for (char &c : cutOnDisk)
        if (c == '/') c = '\\';

    folder = "D:";
    // Longer than WriteWholeFile takes as UTF-8: made level by level.
    for (size_t at = cutOnDisk.find('\\'); at != std::string::npos; at = cutOnDisk.find('\\', at + 1))
        PlatformCreateDirectory((const WideChar *)Wide(At(cutOnDisk.substr(0, at))).c_str());
    ASSERT_TRUE(WriteTestFile(At(cutOnDisk), "x"));
    Put(At("assets\\whole.png"));
    std::string text = "FILE=" + cut + "cdef.png\r\nFILE=assets/whole.png\r\n";
    ASSERT_TRUE(WriteWholeFile(At(INSTALL_INFO_FILE_NAME).c_str(), text.data(), text.size(), nullptr, 0));

    RemovePreviousInstall("D:\\");

    EXPECT_TRUE(IsFile(At(cutOnDisk)));
    EXPECT_FALSE(IsFile(At("assets\\whole.png")));
}
#endif
