// install_test.cpp - whole install runs on a small game built byte by byte:
// what lands in the folder, the version and install-info files, shortcuts,
// the uninstall entry, the progress record, and every way a run can end.
#include "archive_fixtures.h"
#include "install_fixtures.h"
#include "engine/archive.h"
#include "engine/file_output.h"
#include "engine/file_digest.h"
#include "engine/files_in_the_way.h"
#include "engine/install.h"
#include "setup/install_start.h"
#include "engine/install_info.h"
#include "engine/payload.h"
#include "engine/primitives.h"
#include "engine/shortcuts.h"
#include "setup/setup.h"
#include "test_sandbox.h"
#include "uninstall/uninstall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

TEST_F(InstallRun, FullInstallWritesEverything) {
    OpenGame(GameFiles());
    ASSERT_TRUE(Run()) << Install.error;
    for (const FixtureFile &f : GameFiles())
        EXPECT_TRUE(Read(Join(folder, f.name)) == std::string(f.content.begin(), f.content.end())) << f.name;
    EXPECT_EQ(Read(folder + "\\velm_version.txt"), "build=27\r\nversion=v0.2.17 Pre-Alpha (Build 27)\r\n");

    std::string desktop = ShellFolder(SHELL_FOLDER_DESKTOP),
                menu = ShellFolder(SHELL_FOLDER_PROGRAMS) + "\\Velm";
    std::string expected = "VERSION=Velm v0.2.17 Pre-Alpha (Build 27)\r\nDIR=" + folder + "\r\n";
    for (const FixtureFile &f : GameFiles()) expected += Listed(f);
    expected += "SHORTCUT=" + LinkPath(desktop + "\\Velm.lnk") + "\r\n";
    expected += "STARTMENU_DIR=" + menu + "\r\n";
    expected += "SHORTCUT=" + LinkPath(menu + "\\Velm.lnk") + "\r\n";
    expected += "SHORTCUT=" + LinkPath(menu + "\\Velm World Server.lnk") + "\r\n";
    expected += "SHORTCUT=" + LinkPath(menu + "\\Uninstall Velm.lnk") + "\r\n";
    EXPECT_EQ(Read(folder + "\\VelmInstallInfo.txt"), expected);
    EXPECT_TRUE(IsFile(LinkPath(desktop + "\\Velm.lnk")));
    EXPECT_TRUE(IsFile(LinkPath(menu + "\\Uninstall Velm.lnk")));

    EXPECT_FLOAT_EQ(Install.progress, 1.0f);
    EXPECT_STREQ(Install.status, "Installation complete!");
    EXPECT_STREQ(Install.error, "");
    ASSERT_EQ(Install.logCount, 12); // 9 files and 3 closing lines
    EXPECT_STREQ(Install.logText[0], "[OK] velm.exe");
    EXPECT_STREQ(Install.logDetail[0], "14 B");
    EXPECT_STREQ(Install.logText[5], "[OK] assets/ui/fonts/velm.ttf");
    EXPECT_STREQ(Install.logDetail[5], "39.1 KB");
    EXPECT_STREQ(Install.logText[9], "[OK] Desktop shortcut: Velm.lnk");
    EXPECT_STREQ(Install.logText[10], "[OK] Start Menu shortcuts created");
    EXPECT_STREQ(Install.logText[11], "[OK] Registered Windows Uninstaller");

#ifndef _WIN32
    std::string reg = std::string(getenv("XDG_CONFIG_HOME")) +
                      "/velm/registry/HKCU/Software/Microsoft/Windows/CurrentVersion/Uninstall/Velm.reg";
    FILE *f = fopen(reg.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char text[4096] = {0};
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    uint64_t total = 0;
    for (const FixtureFile &g : GameFiles()) total += g.content.size();
    std::string launcher = folder + "\\VelmLauncher.exe", uninstaller = folder + "\\VelmUninstall.exe";
    EXPECT_EQ(std::string(text, n),
              "DisplayName=Velm (Pre-Alpha)\nDisplayVersion=0.2.17 (Build 27)\n"
              "Publisher=Velm Project\nInstallLocation=" +
                  folder + "\nUninstallString=\"" + uninstaller + "\"\nQuietUninstallString=\"" +
                  uninstaller + "\" --silent\nDisplayIcon=" + launcher +
                  "\nEstimatedSize=" + std::to_string(total / 1024) + "\nNoModify=1\nNoRepair=1\n");
#endif
}

TEST_F(InstallRun, ChoicesLeaveOutWhatWasNotChosen) {
    std::vector<FixtureFile> files = GameFiles();
    // A second file with the uninstaller's name, one folder down. It must be installed while the
    // one at the root is left out, which shows that the choice goes by the whole archive path and
    // not by the last part of it.
    files.push_back({"tools/VelmUninstall.exe", TextBytes("not the root one"), 0, 0});
    OpenGame(files);
    ASSERT_TRUE(Run(/*server*/ false, /*desktop*/ false, /*startMenu*/ false, /*uninstaller*/ false))
        << Install.error;
    EXPECT_FALSE(IsFile(folder + "\\velm_server.exe"));
    EXPECT_FALSE(IsFile(folder + "\\server\\maps\\dusk.map"));
    EXPECT_FALSE(IsFile(folder + "\\VelmUninstall.exe")); // the root uninstaller only
    EXPECT_TRUE(IsFile(folder + "\\tools\\VelmUninstall.exe"));
    // The info file belongs to the uninstaller and goes with that choice. The version file is
    // written regardless, and later serves as the mark that an install of ours is in the folder.
    EXPECT_FALSE(IsFile(folder + "\\VelmInstallInfo.txt"));
    EXPECT_TRUE(IsFile(folder + "\\velm_version.txt"));
    for (int i = 0; i < Install.logCount; i++) {
        EXPECT_EQ(strstr(Install.logText[i], "server"), nullptr) << Install.logText[i];
        EXPECT_EQ(strstr(Install.logText[i], "Shortcut"), nullptr) << Install.logText[i];
        EXPECT_EQ(strstr(Install.logText[i], "Registered"), nullptr) << Install.logText[i];
    }
}

TEST_F(InstallRun, WithoutShortcutsTheInfoFileHoldsOnlyFiles) {
    OpenGame(GameFiles());
    ASSERT_TRUE(Run(true, false, false, true)) << Install.error;
    std::string expected = "VERSION=Velm v0.2.17 Pre-Alpha (Build 27)\r\nDIR=" + folder + "\r\n";
    for (const FixtureFile &f : GameFiles()) expected += Listed(f);
    EXPECT_EQ(Read(folder + "\\VelmInstallInfo.txt"), expected);
}

// The run takes its counts, sizes and texts from its job's payload, never
// from the copy of the header the wizard's pages show.
TEST_F(InstallRun, TheRunReadsItsJobsPayloadNotThePagesCopy) {
    OpenGame(GameFiles());
    PayloadManifest pages = Manifest;
    Manifest.entryCount = 1;
    Manifest.clientBytes = UINT64_MAX - 10; // no drive has room for that
    Manifest.buildNumber = 99;
    snprintf(Manifest.versionText, sizeof Manifest.versionText, "9.9.9");
    snprintf(Manifest.stageText, sizeof Manifest.stageText, "Gamma");
    bool ok = Run(true, false, false, true);
    Manifest = pages;
    ASSERT_TRUE(ok) << Install.error;
    for (const FixtureFile &f : GameFiles()) EXPECT_TRUE(IsFile(Join(folder, f.name))) << f.name;
    EXPECT_EQ(Read(folder + "\\velm_version.txt"), "build=27\r\nversion=v0.2.17 Pre-Alpha (Build 27)\r\n");
    std::string expected = "VERSION=Velm v0.2.17 Pre-Alpha (Build 27)\r\nDIR=" + folder + "\r\n";
    for (const FixtureFile &f : GameFiles()) expected += Listed(f);
    EXPECT_EQ(Read(folder + "\\VelmInstallInfo.txt"), expected);
}

TEST_F(InstallRun, ASecondInstallRemovesOnlyTheOldListedAssets) {
    std::vector<FixtureFile> first = GameFiles();
    // With wind.ogg the first build has an asset folder of its own that the second build lacks.
    // apple.png is dropped too, but its folder also holds the user's notes. The two show both
    // outcomes for a folder whose listed files are gone: assets\audio is removed, assets\food
    // stays.
    first.push_back({"assets/audio/wind.ogg", PatternBytes(500, 9), 0, 0});
    OpenGame(first);
    ASSERT_TRUE(Run(true, false, false, true)) << Install.error;
    ReleasePayload();
    ASSERT_TRUE(WriteTestFile(folder + "\\assets\\food\\my notes.txt", "mine")); // added by the user

    std::vector<FixtureFile> second;
    for (const FixtureFile &f : GameFiles())
        if (f.name != "assets/food/apple.png") second.push_back(f);
    second.push_back({"assets/trees/pine.mesh", TextBytes("pine"), 0, 0});
    OpenGame(second);
    ASSERT_TRUE(Run(true, false, false, true)) << Install.error;
    EXPECT_FALSE(IsFile(folder + "\\assets\\food\\apple.png"));
    EXPECT_TRUE(IsFile(folder + "\\assets\\food\\my notes.txt"));
    EXPECT_FALSE(IsFolder(folder + "\\assets\\audio")); // emptied, so removed
    EXPECT_TRUE(IsFile(folder + "\\assets\\trees\\pine.mesh"));
    EXPECT_TRUE(IsFile(folder + "\\velm.exe"));
    std::string info = Read(folder + "\\VelmInstallInfo.txt");
    // The asset was deleted before the new list was made, so it must not be carried over. A file
    // that stays on disk is listed again, as the next test shows.
    EXPECT_EQ(info.find("apple.png"), std::string::npos);
    EXPECT_NE(info.find("FILE=assets/trees/pine.mesh\r\n"), std::string::npos);
}

// A file an earlier install put there and the next one no longer brings
// (renamed, dropped) goes when its bytes are still the ones the install
// wrote, and so does a folder that empties; one the player changed stays,
// listed again with the digest of what was written, so the uninstaller
// still removes it and the next update still sees it was changed.
TEST_F(InstallRun, FilesTheReleaseDropsGoUnlessThePlayerChangedThem) {
    auto count = [](const std::string &text, const std::string &line) {
        size_t n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) n++;
        return n;
    };
    std::vector<FixtureFile> first = GameFiles();
    first.push_back({"docs/manual.txt", TextBytes("manual"), 0, 0});
    first.push_back({"LICENSE.txt", TextBytes("license"), 0, 0});
    first.push_back({"docs/old_notes.txt", TextBytes("old"), 0, 0});
    first.push_back({"bin/plugins/legacy_input.dll", TextBytes("MZ legacy"), 0, 0});
    first.push_back({"data/legacy/a.dat", TextBytes("a"), 0, 0});
    first.push_back({"data/legacy/deep/b.dat", TextBytes("b"), 0, 0});
    first.push_back({"config/settings.ini", TextBytes("volume=5"), 0, 0});
    OpenGame(first);
    ASSERT_TRUE(Run(true, false, false, true)) << Install.error;
    ReleasePayload();
    ASSERT_TRUE(WriteTestFile(folder + "\\docs\\mine.txt", "mine")); // the player's own
    ASSERT_TRUE(PlatformDeleteFile(
        (const WideChar *)Wide(folder + "\\docs\\old_notes.txt").c_str()));    // gone before the update
    ASSERT_TRUE(WriteTestFile(folder + "\\config\\settings.ini", "volume=9")); // changed by the player

    std::vector<FixtureFile> second = GameFiles();
    second.push_back({"docs/Manual.md", TextBytes("manual 2"), 0, 0});
    second.push_back({"LICENSE.md", TextBytes("license 2"), 0, 0});
    OpenGame(second);
    ASSERT_TRUE(Run(true, false, false, true)) << Install.error;
    ReleasePayload();
    EXPECT_FALSE(IsFile(folder + "\\docs\\manual.txt"));
    EXPECT_FALSE(IsFile(folder + "\\LICENSE.txt"));
    EXPECT_FALSE(IsFolder(folder + "\\bin"));          // emptied, so removed
    EXPECT_FALSE(IsFolder(folder + "\\data\\legacy")); // the same, deepest first
    EXPECT_TRUE(IsFile(folder + "\\docs\\mine.txt"));
    EXPECT_EQ(Read(folder + "\\config\\settings.ini"), "volume=9");
    EXPECT_EQ(Install.filesRemoved, 5u);
    EXPECT_EQ(Install.filesKept, 1u);
    std::string info = Read(folder + "\\VelmInstallInfo.txt");
    for (const std::string &line :
         {Listed(second[second.size() - 2]), Listed(second.back()), Listed(GameFiles()[0]),
          Listed("config/settings.ini", TextBytes("volume=5"))})
        EXPECT_EQ(count(info, line), 1u) << line << info;
    for (const char *gone : {"manual.txt", "LICENSE.txt", "legacy", "mine.txt", "old_notes"})
        EXPECT_EQ(info.find(gone), std::string::npos) << gone;

    // A third install of the same build: the player's file is still theirs.
    OpenGame(second);
    ASSERT_TRUE(Run(true, false, false, true)) << Install.error;
    info = Read(folder + "\\VelmInstallInfo.txt");
    EXPECT_EQ(count(info, "FILE=config/settings.ini\r\n"), 1u) << info;
    EXPECT_EQ(count(info, "FILE=velm.exe\r\n"), 1u) << info;
    EXPECT_EQ(Read(folder + "\\config\\settings.ini"), "volume=9");
}

// A first install that fails leaves nothing of ours: not the files it had
// written, not their staged copies, not its journal, not the folder it made.
TEST_F(InstallRun, AFailureAtEntryFiveLeavesNothingOfTheRun) {
    OpenGame(GameFiles(), /*corruptCrcAt*/ 5);
    ASSERT_FALSE(Run());
    EXPECT_STREQ(Install.error, "Integrity check (CRC32) failed for assets/ui/fonts/velm.ttf");
    EXPECT_FALSE(IsFolder(folder));
}

TEST_F(InstallRun, AChunkedFileThatFailsPartWayIsRemoved) {
    // A chunked file is written chunk by chunk: a chunk that does not
    // inflate, or a CRC-32 that fails after the last chunk, takes away what
    // was written of it, and nothing after it is written.
    Bytes content = PatternBytes(300000, 9);
    Bytes a(content.begin(), content.begin() + 100000), b(content.begin() + 100000, content.begin() + 200000),
        c(content.begin() + 200000, content.end());
    Bytes cut = Deflate(b);
    cut.resize(cut.size() / 2);
    struct Case {
        const char *what;
        Bytes stored;
        int badCrcAt;
        const char *text;
    } cases[] = {
        {"a chunk that does not inflate",
         ChunkTable(3, {{100000, a, false}, {100000, cut, true}, {100000, Deflate(c), true}}), -1,
         "Decompression failed for assets/world.pak"},
        {"a CRC-32 that fails after the last chunk",
         ChunkTable(3, {{100000, a, false}, {100000, Deflate(b), true}, {100000, Deflate(c), true}}), 1,
         "Integrity check (CRC32) failed for assets/world.pak"},
    };
    std::string base = folder;
    int n = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        folder = base + " " + std::to_string(++n);
        OpenGame({{"README.md", TextBytes("# Velm\n"), 0, 0},
                  {"assets/world.pak", content, 0, ENTRY_FLAG_CHUNKED, k.stored},
                  {"velm.exe", TextBytes("MZ velm client"), 0, 0}},
                 k.badCrcAt);
        EXPECT_FALSE(Run());
        EXPECT_STREQ(Install.error, k.text);
        EXPECT_FALSE(IsFolder(folder)); // nothing of the run is left
        EXPECT_FALSE(IsFile(folder + "\\assets\\world.pak"));
        EXPECT_FALSE(IsFile(folder + "\\velm.exe"));
        EXPECT_FALSE(IsFile(folder + "\\VelmInstallInfo.txt"));
        ReleasePayload();
    }
}

TEST_F(InstallRun, RunEndingTexts) {
    // A corrupt entry: its name would climb out of the folder.
    std::vector<FixtureFile> hostile = GameFiles();
    hostile.insert(hostile.begin() + 2, {"../escape.exe", TextBytes("x"), 0, 0});
    OpenGame(hostile);
    EXPECT_FALSE(Run());
    EXPECT_STREQ(Install.error, "Corrupt archive entry #2.");
    EXPECT_FALSE(IsFile(std::string(SandboxFolder()) + "\\escape.exe"));
    ReleasePayload();

    // No payload at all.
    ::Setup.payloadReady = false;
    EXPECT_FALSE(Run());
    EXPECT_STREQ(Install.error, "Embedded installer archive is missing or corrupt.");

    // A file held open by the running game.
    OpenGame(GameFiles());
    ASSERT_TRUE(Run(true, false, false, false));
    PlatformFile held =
        PlatformCreateFile((const WideChar *)Wide(folder + "\\velm.exe").c_str(), PLATFORM_CREATE_ALWAYS);
    ASSERT_NE(held, nullptr);
    EXPECT_FALSE(Run(true, false, false, false));
    EXPECT_EQ(std::string(Install.error),
              "File is in use (close Velm/Server first): " + folder + "\\velm.exe");
    PlatformCloseFile(held);

    // A folder on a drive that does not exist.
    folder = "Q:\\Games\\Velm";
    EXPECT_FALSE(Run());
    // With the system's reason: the drive, or the path, is not found.
    auto reason = [](uint32_t code) {
        char text[200];
        PlatformErrorText(code, text, sizeof text);
        return "Could not create install folder: " + std::string(text) + ": Q:\\Games\\Velm";
    };
    std::string error = Install.error;
    EXPECT_TRUE(error == reason(PLATFORM_ERROR_PATH_NOT_FOUND) ||
                error == reason(PLATFORM_ERROR_INVALID_DRIVE))
        << error;
}

TEST_F(InstallRun, AnOutputPathTooLongIsAnErrorNotACutName) {
    std::string longName = "assets/" + std::string(200, 'n') + ".txt";
    OpenGame({{"velm.exe", TextBytes("MZ"), 0, 0}, {longName, TextBytes("x"), 0, 0}});
    folder = std::string(SandboxFolder()) + "\\" + std::string(190, 'f');
    EXPECT_FALSE(Run(true, false, false, false));
    EXPECT_EQ(std::string(Install.error).rfind("Path too long: ", 0), 0u) << Install.error;
    EXPECT_FALSE(IsFile(folder + "\\velm.exe")); // refused before anything is written
    EXPECT_FALSE(IsFolder(folder + "\\assets"));
}

// A folder text is refused before anything is written when Windows would
// refuse it as a name (a control character: a line feed would also add a
// line to the info file) or when it resolves to a drive root, "C:" with no
// current folder on C: among them.
TEST_F(InstallRun, ControlCharactersAndDriveRootsAreRefusedBeforeAnythingIsWritten) {
    OpenGame(GameFiles());
    // In the error a control character is spelled out, a line feed as \x0a, so the message itself
    // stays on one line. Drive roots are named in resolved form: "C:" is reported as "C:\", and in
    // "D:\Games\..\." the ".." cancels Games and the "." adds nothing, which leaves "D:\".
    struct Case {
        std::string text, error;
    } cases[] = {
        {folder + "\nSHORTCUT=C:\\Other.lnk",
         "The folder name holds a control character: " + folder + "\\x0aSHORTCUT=C:\\Other.lnk"},
        {folder + "\rx", "The folder name holds a control character: " + folder + "\\x0dx"},
        {folder + "\x7F", "The folder name holds a control character: " + folder + "\\x7f"},
        {folder + "\x01\\Velm", "The folder name holds a control character: " + folder + "\\x01\\Velm"},
        {"C:\\", "Cannot install into the root of a drive: C:\\"},
        {"C:", "Cannot install into the root of a drive: C:\\"},
        {"D:\\Games\\..\\.", "Cannot install into the root of a drive: D:\\"},
    };
    for (const Case &c : cases) {
        // Run reads the folder member, so the case's text is put there for the call and the real
        // folder is restored right after. The check that no folder was made needs the restored
        // value.
        std::string saved = folder;
        folder = c.text;
        EXPECT_FALSE(Run()) << c.text;
        folder = saved;
        EXPECT_EQ(std::string(Install.error), c.error);
        EXPECT_FALSE(IsFolder(folder)) << c.text;
        EXPECT_FALSE(IsFile("C:\\velm.exe") || IsFile("D:\\velm.exe") || IsFile("C:\\VelmInstallInfo.txt"));
    }
}

// DIR= and the uninstall key hold the folder as Windows resolves it.
TEST_F(InstallRun, TheRecordedFolderIsTheResolvedFullPath) {
    OpenGame(GameFiles());
    // Leads back to folder step by step: ".." leaves Velm, "." stays, "Velm" enters it again,
    // "Sub\.." cancels out, and the last separator is dropped. The recorded path must therefore
    // equal the plain one, with no ".." left in it.
    std::string given = folder + "\\..\\.\\Velm\\Sub\\..\\";
    std::string saved = folder;
    folder = given;
    ASSERT_TRUE(Run(true, false, false, true)) << Install.error;
    folder = saved;
    std::string info = Read(folder + "\\VelmInstallInfo.txt");
    EXPECT_NE(info.find("\r\nDIR=" + folder + "\r\n"), std::string::npos) << info;
#ifndef _WIN32
    std::string reg = std::string(getenv("XDG_CONFIG_HOME")) +
                      "/velm/registry/HKCU/Software/Microsoft/Windows/CurrentVersion/Uninstall/Velm.reg";
    std::string text;
    FILE *f = fopen(reg.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buffer[4096];
    text.assign(buffer, fread(buffer, 1, sizeof buffer, f));
    fclose(f);
    EXPECT_NE(text.find(folder), std::string::npos) << text;
    EXPECT_EQ(text.find(".."), std::string::npos) << text;
#endif
}

TEST_F(InstallRun, TheInfoFileListsEveryFileHoweverMany) {
    std::vector<FixtureFile> files;
    // The 200 FILE= lines take 12490 bytes: 60 for the fixed text and line end of each, and 490
    // for the digits of the numbers. That is well past the 8192 checked below. The log keeps
    // sixteen lines, so a list limited like the log or by a buffer of that size would lose names.
    for (int i = 0; i < 200; i++)
        files.push_back({"assets/wardrobe/cloak_of_the_dusk_realm_variant_" + std::to_string(i) + ".mesh",
                         TextBytes("cloak"), 0, 0});
    OpenGame(files);
    ASSERT_TRUE(Run(true, false, false, true)) << Install.error;
    std::string info = Read(folder + "\\VelmInstallInfo.txt");
    EXPECT_GT(info.size(), 8192u);
    for (const FixtureFile &f : files)
        EXPECT_NE(info.find("FILE=" + f.name + "\r\n"), std::string::npos) << f.name;
    EXPECT_EQ(Install.logCount, 16); // the log keeps the last sixteen lines
    EXPECT_STREQ(Install.logText[15], "[OK] Registered Windows Uninstaller");
}

// ---------------------------------------------------------------------------
// Keeping to the folder: links, things that are not plain files, programs in
// use, a full disk, and a second run into the same folder.
// ---------------------------------------------------------------------------
std::string LinkText(const std::string &path) {
    return "Not following a link or junction in the install folder: " + path;
}

TEST_F(InstallRun, NothingIsWrittenOrRemovedThroughALink) {
    // Two outcomes are expected. A link where a folder belongs stops the run, since going on would
    // mean writing behind it. A link where a single file belongs is itself replaced by a real
    // file, and what it pointed to is left as it was.
    struct Case {
        const char *what;
        const char *linkName; // below the install folder
        bool linkIsFolder;
        bool runSucceeds; // else it fails with the link text, naming the link
    } cases[] = {
        {"the asset folder is a link", "assets", true, false},
        {"a folder deeper down is a link", "assets\\ui", true, false},
        {"README.md is a link", "README.md", false, true},
        {"the version file is a link", "velm_version.txt", false, true},
        {"the install-info file is a link", "VelmInstallInfo.txt", false, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        folder = std::string(SandboxFolder()) + "\\Links " + std::to_string(++n) + "\\Velm";
        std::string outside = std::string(SandboxFolder()) + "\\Outside " + std::to_string(n);
        // An earlier install whose list names the files behind the link.
        OpenGame(GameFiles());
        ASSERT_TRUE(Run(true, false, false, true)) << Install.error;
        ReleasePayload();
        std::string linkPath = folder + "\\" + c.linkName;
        ASSERT_TRUE(CreateFolderPath((outside + "\\fonts").c_str()));
        if (c.linkIsFolder) {
            ASSERT_TRUE(WriteTestFile(outside + "\\x.doc", "theirs"));
            ASSERT_TRUE(WriteTestFile(outside + "\\fonts\\velm.ttf", "theirs too"));
            ASSERT_TRUE(CreateFolderPath((outside + "\\props").c_str())); // empty, named like an asset folder
            ASSERT_TRUE(CreateFolderPath((outside + "\\audio").c_str()));
            // The folder goes aside whole, the link takes its place.
            ASSERT_TRUE(PlatformMoveFileReplace((const WideChar *)Wide(linkPath).c_str(),
                                                (const WideChar *)Wide(folder + "\\aside").c_str()));
        } else {
            ASSERT_TRUE(WriteTestFile(outside + "\\x.doc", "theirs"));
            ASSERT_TRUE(PlatformDeleteFile((const WideChar *)Wide(linkPath).c_str()));
        }
        std::string info = Read(folder + "\\VelmInstallInfo.txt");
        // Making links can be refused by the system. If the very first one fails, the whole test
        // is skipped; a later failure leaves out just that case.
        if (!MakeTestLink(linkPath, c.linkIsFolder ? outside : outside + "\\x.doc", c.linkIsFolder)) {
            if (n == 1) GTEST_SKIP() << "links cannot be made here";
            continue;
        }
        // The list also names a file behind the link, as an attacker would write it.
        if (c.linkIsFolder && std::string(c.linkName) == "assets") {
            ASSERT_TRUE(WriteTestFile(folder + "\\VelmInstallInfo.txt", info + "FILE=assets/x.doc\r\n"));
        }

        OpenGame(GameFiles());
        bool ok = Run(true, false, false, true);
        ReleasePayload();
        EXPECT_EQ(ok, c.runSucceeds) << Install.error;
        if (!c.runSucceeds) {
            EXPECT_EQ(std::string(Install.error), LinkText(linkPath));
            EXPECT_EQ(Read(folder + "\\README.md"), "# Velm\n"); // the earlier install is whole
        } else {
            // The name now belongs to a regular file that can be read. Had the run written through
            // the link, the link would still be here and x.doc would no longer say "theirs".
            EXPECT_FALSE(IsLink(linkPath));
            EXPECT_NE(Read(linkPath), "<missing>");
        }
        EXPECT_EQ(Read(outside + "\\x.doc"), "theirs");
        if (c.linkIsFolder) {
            EXPECT_EQ(Read(outside + "\\fonts\\velm.ttf"), "theirs too");
            EXPECT_TRUE(IsFolder(outside + "\\props"));
            EXPECT_TRUE(IsFolder(outside + "\\audio"));
            // apple.png is in the build but was not placed outside beforehand, so finding it there
            // would mean the run had written through the link.
            EXPECT_FALSE(IsFile(outside + "\\food\\apple.png"));
        }
    }
}

TEST_F(InstallRun, AProgramInUseIsFoundBeforeAnythingIsRemoved) {
    OpenGame(GameFiles());
    ASSERT_TRUE(Run(true, false, false, true)) << Install.error;
    // Kept to compare with the list after the refused run. That run must leave the old list as it
    // was, or the uninstaller would lose track of the files still in place.
    std::string info = Read(folder + "\\VelmInstallInfo.txt");
    // The running game holds its program (opened without sharing).
    PlatformFile held = PlatformCreateFile((const WideChar *)Wide(folder + "\\velm_server.exe").c_str(),
                                           PLATFORM_CREATE_ALWAYS);
    ASSERT_NE(held, nullptr);
    EXPECT_FALSE(Run(true, false, false, true));
    PlatformCloseFile(held);
    EXPECT_EQ(std::string(Install.error),
              "File is in use (close Velm/Server first): " + folder + "\\velm_server.exe");
    EXPECT_EQ(Read(folder + "\\README.md"), "# Velm\n");
    EXPECT_TRUE(IsFile(folder + "\\assets\\ui\\fonts\\velm.ttf"));
    EXPECT_TRUE(IsFile(folder + "\\assets\\props\\woodland_tree\\oak.mesh"));
    EXPECT_EQ(Read(folder + "\\VelmInstallInfo.txt"), info);
    // Closed, the next run goes through.
    EXPECT_TRUE(Run(true, false, false, true)) << Install.error;
}

// Where the release puts a file and the folder holds a folder, or a file
// where a folder goes: replaced when what stands there is ours as we wrote
// it (or nothing at all), else refused before anything is written, named.
TEST_F(InstallRun, SomethingOfTheWrongKindInTheWayIsReplacedOnlyWhenItIsOurs) {
    struct {
        const char *what;
        const char *blocked; // below the folder: made a folder, or a file where a folder was
        bool isFile;
        const char *playersFile; // put inside the folder made, or nullptr
        bool registers;          // the run writes the info files
        const char *error;       // nullptr: the run succeeds; else the text after "<folder>\"
    } cases[] = {
        {"velm.exe is an empty folder", "velm.exe", false, nullptr, true, nullptr},
        {"velm.exe is a folder with a file of the player's", "velm.exe", false, "notes.txt", true,
         "Cannot replace the folder %s with a file of this release: it holds %s\\notes.txt, which the game "
         "did "
         "not install as it is now."},
        {"assets\\ui is a file of the player's", "assets\\ui", true, nullptr, true,
         "Cannot replace the file %s with a folder of this release: it is not the file the game installed, "
         "or "
         "it has changed since."},
        {"the version file is a folder", "velm_version.txt", false, nullptr, false,
         "Cannot write file (Windows error 267): %s"},
        {"the info file is a folder", INSTALL_INFO_FILE_NAME, false, nullptr, true,
         "Cannot write file (Windows error 267): %s"},
        {"its second name is a folder", INSTALL_INFO_NEW_FILE_NAME, false, nullptr, true,
         "Cannot write file (Windows error 267): %s"},
        {"the pending list is a folder", INSTALL_PENDING_FILE_NAME, false, nullptr, true,
         "Cannot write file (Windows error 267): %s"},
        {"without the uninstaller the info file is no target", INSTALL_INFO_FILE_NAME, false, nullptr, false,
         nullptr},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        folder = std::string(SandboxFolder()) + "\\Blocked " + std::to_string(++n) + "\\Velm";
        OpenGame(GameFiles());
        ASSERT_TRUE(Run(true, false, false, true)) << Install.error;
        std::string blocked = folder + "\\" + c.blocked;
        std::u16string wide = Wide(blocked);
        if (c.isFile) {
            ASSERT_TRUE(PlatformMoveFileReplace((const WideChar *)wide.c_str(),
                                                (const WideChar *)Wide(folder + "\\aside").c_str()));
            ASSERT_TRUE(WriteTestFile(blocked, "in the way"));
        } else {
            PlatformDeleteFile((const WideChar *)wide.c_str());
            ASSERT_TRUE(CreateFolderPath(blocked.c_str()));
            if (c.playersFile != nullptr) {
                ASSERT_TRUE(WriteTestFile(blocked + "\\" + c.playersFile, "mine"));
            }
        }
        std::string info = Read(folder + "\\VelmInstallInfo.txt");

        bool ok = Run(true, false, false, c.registers);
        ReleasePayload();
        EXPECT_EQ(ok, c.error == nullptr) << Install.error;
        if (c.error == nullptr) {
            if (strcmp(c.blocked, "velm.exe") == 0) {
                EXPECT_TRUE(IsFile(blocked));
            }
            continue;
        }
        char expected[1200];
        snprintf(expected, sizeof expected, c.error, blocked.c_str(), blocked.c_str());
        EXPECT_EQ(std::string(Install.error), expected);
        // The earlier install is whole: its assets, documents and list.
        EXPECT_EQ(Read(folder + "\\README.md"), "# Velm\n");
        EXPECT_TRUE(IsFile(folder + "\\assets\\food\\apple.png"));
        EXPECT_TRUE(IsFile(folder + "\\assets\\props\\woodland_tree\\oak.mesh"));
        EXPECT_EQ(Read(folder + "\\VelmInstallInfo.txt"), info);
        EXPECT_FALSE(IsFile(folder + "\\" INSTALL_PENDING_FILE_NAME));
        if (c.playersFile != nullptr) {
            EXPECT_TRUE(IsFile(blocked + "\\" + c.playersFile));
        }
        for (int i = 0; i < Install.logCount; i++)
            EXPECT_EQ(strstr(Install.logText[i], "[OK]"), nullptr) << Install.logText[i];
    }
}

// A run that fails undoes what it wrote, by its journal, whatever the
// number of files: a first install leaves nothing, an update leaves the
// earlier install as it was.
TEST_F(InstallRun, AFailedRunUndoesWhatItWrote) {
    std::vector<FixtureFile> many;
    for (int i = 0; i < 1200; i++)
        many.push_back(
            {"assets/wardrobe/cloak_of_the_dusk_realm_with_a_rather_long_name_" + std::to_string(i) + ".mesh",
             TextBytes("cloak"), 0, 0});
    struct {
        const char *what;
        std::vector<FixtureFile> files;
        int corruptAt;
        bool uninstaller;
    } cases[] = {{"a corrupt entry after five files", GameFiles(), 5, true},
                 {"a corrupt entry after 1199 files", many, 1199, true},
                 {"without the uninstaller", GameFiles(), 5, false}};
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        folder = std::string(SandboxFolder()) + "\\Pending " + std::to_string(++n) + "\\Velm";
        OpenGame(c.files, c.corruptAt);
        EXPECT_FALSE(Run(true, false, false, c.uninstaller));
        ReleasePayload();
        EXPECT_FALSE(IsFolder(folder));

        // Over an earlier install: it stays whole, its list as it was.
        OpenGame(GameFiles());
        ASSERT_TRUE(Run(true, false, false, true)) << Install.error;
        ReleasePayload();
        std::string info = Read(folder + "\\VelmInstallInfo.txt");
        std::vector<FixtureFile> changed = c.files;
        for (FixtureFile &f : changed) f.content.push_back('!');
        OpenGame(changed, c.corruptAt);
        EXPECT_FALSE(Run(true, false, false, c.uninstaller));
        ReleasePayload();
        EXPECT_EQ(Read(folder + "\\VelmInstallInfo.txt"), info);
        EXPECT_FALSE(IsFile(folder + "\\" INSTALL_PENDING_FILE_NAME));
        for (const FixtureFile &f : GameFiles()) {
            EXPECT_EQ(Read(Join(folder, f.name)), std::string(f.content.begin(), f.content.end())) << f.name;
            EXPECT_FALSE(IsFile(Join(folder, f.name) + INSTALL_STAGED_SUFFIX)) << f.name;
        }
    }
}

// Two names of one file: Windows folds case, Linux does not.
bool SameFileName(const std::string &a, const std::string &b) {
#ifdef _WIN32
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i])) return false;
    return true;
#else
    return a == b;
#endif
}

// Before the first install into a folder (no install of ours there) the
// player's own files of the names the run writes refuse it: named, nothing
// written, theirs as they were. Files of other names, and files of names
// the run's choices leave out, stay beside the install and out of its list.
TEST_F(InstallRun, TheFirstInstallNeverReplacesThePlayersOwnFiles) {
    std::vector<FixtureFile> game = GameFiles();
    // Both files are added after the nine, so they are the last in archive order. That fixes the
    // order in the expected messages, where README.md stands ahead of VERSION.txt and
    // data\strings_en.json.
    game.push_back({"VERSION.txt", TextBytes("0.2.17 Pre-Alpha (Build 27)"), 0, 0});
    game.push_back({"data/strings_en.json", TextBytes("{}"), 0, 0});
    const char *one = "The folder already holds a file that Velm would replace: README.md. Choose an empty "
                      "folder or move it first.";
    // A message names at most three files and counts the others. Of the five in the fourth-longest
    // of these lists or any like it, the first three in archive order are named and the rest
    // become "and 2 more", in whatever order the player's files were made.
    struct Case {
        const char *what;
        std::vector<std::string> theirs; // "\" between parts
        bool server, uninstaller;        // the run's choices
        const char *error;               // none: installed beside them
    } cases[] = {
        {"the player's README.md", {"README.md"}, true, true, one},
        {"three, one in a folder",
         {"README.md", "VERSION.txt", "data\\strings_en.json"},
         true,
         true,
         "The folder already holds files that Velm would replace: README.md, VERSION.txt, "
         "data\\strings_en.json. Choose an empty folder or move them first."},
        {"more than are named, in archive order",
         {"VERSION.txt", "assets\\food\\apple.png", "README.md", "VelmLauncher.exe", "velm.exe"},
         true,
         true,
         "The folder already holds files that Velm would replace: velm.exe, VelmLauncher.exe, README.md and "
         "2 "
         "more. Choose an empty folder or move them first."},
        {"the server's files, the server left out",
         {"velm_server.exe", "server\\maps\\dusk.map"},
         false,
         true,
         nullptr},
        {"an uninstaller, ours left out", {"VelmUninstall.exe"}, true, false, nullptr},
        {"only files of other names",
         {"notes.txt", "saves\\slot1.sav", "assets\\food\\my_mod.pak"},
         true,
         true,
         nullptr},
#ifdef _WIN32
        {"readme.md, one name with README.md on Windows", {"readme.md"}, true, true, one},
#else
        {"readme.md, another name than README.md on Linux", {"readme.md"}, true, true, nullptr},
#endif
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        folder = std::string(SandboxFolder()) + "\\Own " + std::to_string(++n) + "\\Velm";
        for (const std::string &name : c.theirs) {
            // A name with a "\" needs its parent folder first: for "saves\slot1.sav" that is saves
            // below the install folder. Without one, the install folder itself has to be made,
            // since no run has created it yet.
            size_t slash = name.rfind('\\');
            if (slash != std::string::npos)
                ASSERT_TRUE(CreateFolderPath((folder + "\\" + name.substr(0, slash)).c_str()));
            else
                ASSERT_TRUE(CreateFolderPath(folder.c_str()));
            ASSERT_TRUE(WriteTestFile(folder + "\\" + name, "the player's " + name));
        }
        OpenGame(game);
        bool ok = Run(c.server, false, false, c.uninstaller);
        ReleasePayload();
        for (const std::string &name : c.theirs)
            EXPECT_EQ(Read(folder + "\\" + name), "the player's " + name) << name;
        if (c.error != nullptr) {
            EXPECT_FALSE(ok);
            EXPECT_STREQ(Install.error, c.error);
            // Nothing of ours: no game file the player did not have, no list.
            for (const FixtureFile &f : game) {
                std::string path = Join(folder, f.name);
                bool theirs = false;
                // path is cut back to the part below the folder, which has "\" between its parts
                // like the names in theirs. Files the player put there are passed over. Any other
                // game file that exists now must have come from the refused run.
                for (const std::string &name : c.theirs)
                    theirs = theirs || SameFileName(name, path.substr(folder.size() + 1));
                if (!theirs) {
                    EXPECT_FALSE(IsFile(path)) << f.name;
                }
            }
            EXPECT_FALSE(IsFile(folder + "\\velm_version.txt"));
            EXPECT_FALSE(IsFile(folder + "\\" INSTALL_INFO_FILE_NAME));
            EXPECT_FALSE(IsFile(folder + "\\" INSTALL_PENDING_FILE_NAME));
            continue;
        }
        ASSERT_TRUE(ok) << Install.error;
        EXPECT_EQ(Read(folder + "\\velm.exe"), "MZ velm client");
        std::string info = Read(folder + "\\" INSTALL_INFO_FILE_NAME);
        // Works on a copy, because the list writes "/" where these names have "\". A player's file
        // in the list would be deleted by the uninstaller later. Where the uninstaller was left
        // out there is no info file, Read gives "<missing>", and the check holds by itself.
        for (std::string name : c.theirs) {
            for (char &ch : name)
                if (ch == '\\') ch = '/';
            EXPECT_EQ(info.find("FILE=" + name + "\r\n"), std::string::npos) << name << " is listed";
        }
    }
}

// An update over an install of ours replaces its files as before, whichever
// mark of ours the folder holds: the info file, the version file alone (an
// install without the uninstaller), or the pending list alone (a run that
// did not finish).
TEST_F(InstallRun, AnUpdateOverAnInstallOfOursReplacesItsFiles) {
    struct Case {
        const char *what;
        bool uninstaller; // of the first run
        int corruptAt;    // the first run fails at this entry; -1: it succeeds
    } cases[] = {
        {"the info file", true, -1},
        {"the version file alone", false, -1},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        folder = std::string(SandboxFolder()) + "\\Update " + std::to_string(++n) + "\\Velm";
        OpenGame(GameFiles(), c.corruptAt);
        EXPECT_EQ(Run(true, false, false, c.uninstaller), c.corruptAt < 0) << Install.error;
        ReleasePayload();
        ASSERT_TRUE(WriteTestFile(folder + "\\README.md", "edited"));
        OpenGame(GameFiles());
        EXPECT_TRUE(Run(true, false, false, true)) << Install.error;
        ReleasePayload();
        EXPECT_EQ(Read(folder + "\\README.md"), "# Velm\n");
    }
}

TEST(FilesInTheWay, TheMessageNamesWhatFitsAndCountsTheRest) {
    FilesInTheWay found = {};
    char text[400];
    DescribeFilesInTheWay(&found, text, sizeof text);
    EXPECT_STREQ(text, "");
    NoteFileInTheWay(&found, "README.md");
    // 200 characters are too many for the smaller capacities tried below but fit in 400, so the
    // text has to decide between naming this file and counting it.
    NoteFileInTheWay(&found, std::string(200, 'x').c_str());
    NoteFileInTheWay(&found, "data/strings_en.json");
    for (int i = 0; i < 4; i++) NoteFileInTheWay(&found, "more.txt");
    EXPECT_EQ(found.count, 7u);
    EXPECT_STREQ(found.names[2], "data\\strings_en.json"); // as Windows names it
    // The room includes the closing zero. Counting alone takes 100 characters, so it fits 110 but
    // not 60. Naming README.md and counting six takes 120, which needs more than 110. The full
    // text with three names takes 344 and fits 400. Between those steps the text falls back to the
    // next shorter form.
    struct Case {
        int capacity;
        const char *text;
    } cases[] = {
        {400, nullptr}, // every named file: checked below
        {200, "The folder already holds files that Velm would replace: README.md and 6 more. Choose an empty "
              "folder or move them first."},
        {110, "The folder already holds 7 files that Velm would replace. Choose an empty folder or move them "
              "first."},
        {60, ""}, // not even the count fits: nothing rather than half a text
    };
    for (const Case &c : cases) {
        DescribeFilesInTheWay(&found, text, c.capacity);
        if (c.text != nullptr) {
            EXPECT_STREQ(text, c.text) << c.capacity;
        }
    }
    DescribeFilesInTheWay(&found, text, 400);
    EXPECT_EQ(std::string(text), "The folder already holds files that Velm would replace: README.md, " +
                                     std::string(200, 'x') +
                                     ", data\\strings_en.json and 4 more. Choose an empty folder or move "
                                     "them first.");
    // Whatever the room, the text fits it and never ends inside a name.
    for (int capacity = 1; capacity <= 400; capacity++) {
        DescribeFilesInTheWay(&found, text, capacity);
        size_t length = strlen(text);
        EXPECT_LT(length, (size_t)capacity);
        if (length > 0) {
            EXPECT_EQ(std::string(text).substr(length - 6), "first.") << capacity;
        }
    }
}

PlatformFolderLock heldForTest = nullptr;
// Has the form PlatformCreateThread expects. The result of the run is not passed on: the test
// reads it from the Install record once the thread has ended.
unsigned long RunInstallForTest(void *) {
    RunInstall(&Install);
    return 0;
}

// Polls the record's status until it reads text; false after 30 s (a hang).
bool WaitForStatus(const char *text) {
    for (int waited = 0; waited < 30000; waited += 5) {
        EnterLock(Install.lock);
        bool seen = strcmp(Install.status, text) == 0;
        LeaveLock(Install.lock);
        if (seen) return true;
        SleepMs(5);
    }
    return false;
}

TEST_F(InstallRun, ASecondRunIntoTheFolderWaitsForTheFirst) {
    ASSERT_TRUE(CreateFolderPath(folder.c_str()));
    ASSERT_TRUE(PlatformLockFolder((const WideChar *)Wide(folder).c_str(), &heldForTest));
    OpenGame(GameFiles());
    Install.error[0] = 0;
    snprintf(Install.job.folder, sizeof Install.job.folder, "%s", folder.c_str());
    Install.job.payload = &EmbeddedPayload;
    Install.job.installServer = Install.job.registerUninstaller = true;
    Install.job.desktopShortcut = Install.job.startMenuShortcuts = false;
    Install.job.stepDelayMs = 0;
    Install.stopRequested = false;
    PlatformThread worker = PlatformCreateThread(RunInstallForTest, nullptr);
    ASSERT_NE(worker, nullptr);
    EXPECT_TRUE(WaitForStatus("Waiting for another installation into this folder..."));
    EXPECT_FALSE(IsFile(folder + "\\velm.exe"));
    PlatformUnlockFolder(heldForTest);
    ASSERT_TRUE(PlatformWaitThread(worker, 20000));
    PlatformCloseThread(worker);
    EXPECT_STREQ(Install.error, "");
    EXPECT_STREQ(Install.status, "Installation complete!");
    EXPECT_TRUE(IsFile(folder + "\\velm.exe"));
}

#ifndef _WIN32
// Linux only: things that are not plain files, a running program, a full disk.
std::string PosixPath(const std::string &windowsPath) {
    char out[4096];
    return PlatformRuntimePath(windowsPath.c_str(), out, sizeof out) ? out : "";
}

TEST_F(InstallRun, PipesAndDevicesInTheFolderNeverBlockARun) {
    // Opening a pipe with nobody at the other end blocks, and reading /dev/zero has no end, so a
    // run that opened these names without looking at their kind first would hang. The README.md
    // case needs an earlier install: without one the pipe counts as the player's own file and the
    // run is refused, as the last part of the test checks.
    struct {
        const char *what;
        const char *name;
        bool fifo;    // else a link to /dev/zero
        bool earlier; // an install of ours is there first
    } cases[] = {{"README.md of an earlier install is a pipe", "README.md", true, true},
                 {"the info file is a pipe", "VelmInstallInfo.txt", true, false},
                 {"the info file leads to /dev/zero", "VelmInstallInfo.txt", false, false},
                 {"the version file is a pipe", "velm_version.txt", true, false}};
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        folder = std::string(SandboxFolder()) + "\\Pipes " + std::to_string(++n) + "\\Velm";
        ASSERT_TRUE(CreateFolderPath(folder.c_str()));
        std::string path = PosixPath(folder + "\\" + c.name);
        if (c.earlier) {
            OpenGame(GameFiles());
            ASSERT_TRUE(Run(true, false, false, true)) << Install.error;
            ASSERT_EQ(unlink(path.c_str()), 0);
        }
        ASSERT_EQ(c.fifo ? mkfifo(path.c_str(), 0666) : symlink("/dev/zero", path.c_str()), 0);
        OpenGame(GameFiles());
        EXPECT_TRUE(Run(true, false, false, true)) << Install.error; // a hang fails by the test's time limit
        ReleasePayload();
        struct stat st;
        // lstat looks at the name itself and does not follow a link, so this tells a regular file
        // put in its place from a link that is still there.
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
    }
    // Before the first install a pipe of the player's where a file goes is
    // named like any file of theirs, and looked at without being opened.
    folder = std::string(SandboxFolder()) + "\\Pipes first\\Velm";
    ASSERT_TRUE(CreateFolderPath(folder.c_str()));
    std::string pipe = PosixPath(folder + "\\README.md");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0666), 0);
    OpenGame(GameFiles());
    EXPECT_FALSE(Run(true, false, false, true));
    EXPECT_STREQ(Install.error,
                 "The folder already holds a file that Velm would replace: README.md. Choose an "
                 "empty folder or move it first.");
    struct stat st;
    ASSERT_EQ(lstat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(InstallRun, ARunningProgramIsAFileInUse) {
    OpenGame(GameFiles());
    ASSERT_TRUE(Run(true, false, false, true)) << Install.error;
    // The game's program, running: here a copy of sleep under its name.
    std::string program = PosixPath(folder + "\\velm.exe");
    std::string copy = "cp /bin/sleep '" + program + "'";
    ASSERT_EQ(system(copy.c_str()), 0);
    pid_t child = 0;
    char *const argv[] = {(char *)"velm.exe", (char *)"30", nullptr};
    ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ), 0);
    // Running once the child's image is the program (the exec is done).
    std::string image = "/proc/" + std::to_string(child) + "/exe";
    char real[4096], running[4096];
    ASSERT_NE(realpath(program.c_str(), real), nullptr);
    bool started = false;
    for (int waited = 0; waited < 30000 && !started; waited += 5) {
        ssize_t n = readlink(image.c_str(), running, sizeof running - 1);
        started = n > 0 && std::string(running, (size_t)n) == real;
        if (!started) SleepMs(5);
    }
    ASSERT_TRUE(started);
    EXPECT_FALSE(Run(true, false, false, true));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(std::string(Install.error),
              "File is in use (close Velm/Server first): " + folder + "\\velm.exe");
    EXPECT_EQ(Read(folder + "\\README.md"), "# Velm\n");
}

TEST_F(InstallRun, AFullDiskIsFoundBeforeTheCleanupOrNamedWithTheFile) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small drive needs root";
    char mountPoint[] = "/tmp/velm-full-XXXXXX";
    ASSERT_NE(mkdtemp(mountPoint), nullptr);
    if (mount("tmpfs", mountPoint, "tmpfs", 0, "size=2m") != 0) {
        rmdir(mountPoint);
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    }
    folder = std::string("Z:") + mountPoint + "\\Velm";
    for (char &ch : folder)
        if (ch == '/') ch = '\\';
    // An earlier install that fits.
    OpenGame({{"velm.exe", TextBytes("MZ velm"), 0, 0}, {"assets/ui/old.png", TextBytes("old"), 0, 0}});
    ASSERT_TRUE(Run(true, false, false, true)) << Install.error;
    ReleasePayload();
    std::string info = Read(folder + "\\VelmInstallInfo.txt");
    std::vector<FixtureFile> big = {{"velm.exe", TextBytes("MZ velm 2"), 0, 0},
                                    {"world.pak", PatternBytes(2600000, 4), 0, 0}};

    // The header tells the size: nothing is removed or written.
    OpenGame(big);
    EXPECT_FALSE(Run(true, false, false, true));
    ReleasePayload();
    EXPECT_STREQ(Install.error, "Not enough free disk space on the selected drive.");
    EXPECT_EQ(Read(folder + "\\velm.exe"), "MZ velm");
    EXPECT_EQ(Read(folder + "\\assets\\ui\\old.png"), "old");
    EXPECT_EQ(Read(folder + "\\VelmInstallInfo.txt"), info);
    EXPECT_FALSE(IsFile(folder + "\\" INSTALL_PENDING_FILE_NAME));

    // The sizes the header does not tell, the entries do: refused as well.
    OpenGame(big, -1, /*sizesUnsaid*/ true);
    EXPECT_FALSE(Run(true, false, false, true));
    ReleasePayload();
    EXPECT_STREQ(Install.error, "Not enough free disk space on the selected drive.");
    EXPECT_EQ(Read(folder + "\\velm.exe"), "MZ velm");
    umount(mountPoint);

    // The drive fills while the run goes (here it runs out of room for
    // names, which the count of bytes cannot see): the text names the file
    // and the full disk, and the earlier install is as it was, with nothing
    // of the run left beside it.
    ASSERT_EQ(mount("tmpfs", mountPoint, "tmpfs", 0, "size=8m,nr_inodes=24"), 0);
    OpenGame({{"velm.exe", TextBytes("MZ velm"), 0, 0}, {"assets/ui/old.png", TextBytes("old"), 0, 0}});
    ASSERT_TRUE(Run(true, false, false, true)) << Install.error;
    ReleasePayload();
    info = Read(folder + "\\VelmInstallInfo.txt");
    std::vector<FixtureFile> many = {{"velm.exe", TextBytes("MZ velm 2"), 0, 0}};
    for (int i = 0; i < 40; i++) many.push_back({"maps/map_" + std::to_string(i), TextBytes("map"), 0, 0});
    OpenGame(many);
    EXPECT_FALSE(Run(true, false, false, true));
    ReleasePayload();
    std::string error = Install.error;
    EXPECT_EQ(error.rfind("Cannot write file: The disk is full: " + folder + "\\", 0), 0u) << error;
    EXPECT_EQ(Read(folder + "\\velm.exe"), "MZ velm");
    EXPECT_FALSE(IsFile(folder + "\\velm.exe" INSTALL_STAGED_SUFFIX));
    EXPECT_FALSE(IsFolder(folder + "\\maps"));
    EXPECT_EQ(Read(folder + "\\VelmInstallInfo.txt"), info);
    EXPECT_FALSE(IsFile(folder + "\\" INSTALL_PENDING_FILE_NAME));
    umount(mountPoint);
    rmdir(mountPoint);
}
#endif

// ---------------------------------------------------------------------------
// Updates: release 1, then release 2 over it. Each ends with the folder
// holding release 2 and the player's files, exactly, or (refused) as it was.
// ---------------------------------------------------------------------------
std::string VersionText(uint32_t build) {
    return "build=" + std::to_string(build) + "\r\nversion=v0.2.17 Pre-Alpha (Build " +
           std::to_string(build) + ")\r\n";
}

std::string InfoText(const std::string &folder, const std::vector<FixtureFile> &files, uint32_t build,
                     const std::string &carried = "") {
    std::string text =
        "VERSION=Velm v0.2.17 Pre-Alpha (Build " + std::to_string(build) + ")\r\nDIR=" + folder + "\r\n";
    for (const FixtureFile &f : files) text += Listed(f);
    return text + carried;
}

// What a whole install of files leaves, with the player's files beside it.
FolderTree InstalledTree(const std::string &folder, const std::vector<FixtureFile> &files, uint32_t build,
                         const std::string &carried, const std::map<std::string, std::string> &theirs) {
    FolderTree tree;
    for (const FixtureFile &f : files) AddToTree(&tree, f.name, Text(f.content));
    for (const auto &[name, content] : theirs) AddToTree(&tree, name, content);
    tree["velm_version.txt"] = VersionText(build);
    tree[INSTALL_INFO_FILE_NAME] = InfoText(folder, files, build, carried);
    return tree;
}

// A small game whose files the update cases change one by one.
std::vector<FixtureFile> UpdateBase() {
    return {
        {"velm.exe", TextBytes("MZ velm client"), 0, 0},
        {"README.md", TextBytes("# Velm\n"), 0, 0},
        {"bin/game.dll", PatternBytes(5000, 11), 0, 0},
        {"bin/plugins/input.dll", TextBytes("MZ input"), 0, 0},
        {"assets/ui/font.ttf", PatternBytes(20000, 1), 0, ENTRY_FLAG_DEFLATE},
        {"data/maps/dusk.map", PatternBytes(90000, 2), 0, ENTRY_FLAG_CHUNKED},
    };
}

std::vector<FixtureFile> With(std::vector<FixtureFile> files, const std::vector<FixtureFile> &more) {
    files.insert(files.end(), more.begin(), more.end());
    return files;
}

std::vector<FixtureFile> Changed(std::vector<FixtureFile> files, const std::string &name,
                                 const Bytes &content) {
    for (FixtureFile &f : files)
        if (f.name == name) f.content = content;
    return files;
}

// A file's identity: natively its inode and modification time; nothing to
// compare on Windows, where the bytes alone are checked.
std::string Identity(const std::string &path) {
#ifndef _WIN32
    char native[4096];
    struct stat st;
    if (!PlatformRuntimePath(path.c_str(), native, sizeof native) || lstat(native, &st) != 0) return "<none>";
    return std::to_string(st.st_ino) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
#else
    return IsFile(path) ? "file" : "<none>";
#endif
}

std::string Digested(const std::string &name, const std::string &content) {
    return Listed(name, TextBytes(content));
}

TEST_F(InstallRun, AnUpdateEndsWithExactlyTheNewReleaseAndThePlayersFiles) {
    const std::vector<FixtureFile> base = UpdateBase();
    struct Change {
        std::string name;    // "/" between parts
        const char *content; // nullptr: removed
    };
    struct Case {
        const char *what;
        std::vector<FixtureFile> first, second;
        uint32_t secondBuild;
        std::vector<Change> player; // after the first install
        bool legacyList;            // the first install's list rewritten without digests
        // the run succeeds:
        std::map<std::string, std::string> theirs; // left beside release 2
        std::string carried;                       // earlier files listed again
        uint32_t written, unchanged, removed, kept;
        // else refused before anything is written: the text after "<folder>\"
        const char *error;
    } cases[] = {
        {"a renamed file",
         With(base, {{"docs/guide.txt", TextBytes("guide"), 0, 0}}),
         With(base, {{"docs/handbook.txt", TextBytes("guide"), 0, 0}}),
         28,
         {},
         false,
         {},
         "",
         1,
         6,
         1,
         0,
         nullptr},
        {"a dropped file empties its folders, a dropped plugin leaves its folder",
         With(base,
              {{"extra/old/a.dat", TextBytes("a"), 0, 0}, {"bin/plugins/legacy.dll", TextBytes("MZ"), 0, 0}}),
         base,
         28,
         {},
         false,
         {},
         "",
         0,
         6,
         2,
         0,
         nullptr},
        {"changed files",
         base,
         Changed(Changed(base, "bin/game.dll", PatternBytes(5000, 12)), "README.md", TextBytes("# Velm 2\n")),
         28,
         {},
         false,
         {},
         "",
         2,
         4,
         0,
         0,
         nullptr},
        {"a dropped file the player changed stays, listed as installed",
         With(base, {{"config/settings.ini", TextBytes("volume=5"), 0, 0}}),
         base,
         28,
         {{"config/settings.ini", "volume=9"}, {"saves/slot1.sav", "mine"}},
         false,
         {{"config/settings.ini", "volume=9"}, {"saves/slot1.sav", "mine"}},
         Digested("config/settings.ini", "volume=5"),
         0,
         6,
         0,
         1,
         nullptr},
        {"shipped files the player damaged or removed are written again",
         base,
         base,
         28,
         {{"velm.exe", "MZ velm clienX"}, {"assets/ui/font.ttf", nullptr}},
         false,
         {},
         "",
         2,
         4,
         0,
         0,
         nullptr},
        {"a folder of our files becomes a file",
         With(base,
              {{"shaders/water.fx", TextBytes("fx"), 0, 0}, {"shaders/deep/sky.fx", TextBytes("sky"), 0, 0}}),
         With(base, {{"shaders", TextBytes("one file of shaders"), 0, 0}}),
         28,
         {},
         false,
         {},
         "",
         1,
         6,
         2,
         0,
         nullptr},
        {"a folder with a file of the player's does not become a file",
         With(base, {{"shaders/water.fx", TextBytes("fx"), 0, 0}}),
         With(base, {{"shaders", TextBytes("one file of shaders"), 0, 0}}),
         28,
         {{"shaders/notes.txt", "mine"}},
         false,
         {},
         "",
         0,
         0,
         0,
         0,
         "Cannot replace the folder %s\\shaders with a file of this release: it holds "
         "%s\\shaders\\notes.txt, "
         "which the game did not install as it is now."},
        {"a folder with a file the player changed does not become a file",
         With(base, {{"shaders/water.fx", TextBytes("fx"), 0, 0}}),
         With(base, {{"shaders", TextBytes("one file of shaders"), 0, 0}}),
         28,
         {{"shaders/water.fx", "my fx"}},
         false,
         {},
         "",
         0,
         0,
         0,
         0,
         "Cannot replace the folder %s\\shaders with a file of this release: it holds %s\\shaders\\water.fx, "
         "which the game did not install as it is now."},
        {"a file of ours becomes a folder",
         With(base, {{"maps", TextBytes("old maps"), 0, 0}}),
         With(base, {{"maps/north.map", TextBytes("n"), 0, 0}, {"maps/south.map", TextBytes("s"), 0, 0}}),
         28,
         {},
         false,
         {},
         "",
         2,
         6,
         1,
         0,
         nullptr},
        {"a file the player changed does not become a folder",
         With(base, {{"maps", TextBytes("old maps"), 0, 0}}),
         With(base, {{"maps/north.map", TextBytes("n"), 0, 0}}),
         28,
         {{"maps", "my maps"}},
         false,
         {},
         "",
         0,
         0,
         0,
         0,
         "Cannot replace the file %s\\maps with a folder of this release: it is not the file the game "
         "installed, or it has changed since."},
        {"a list without digests decides by the earlier rule",
         With(base, {{"VERSION.txt", TextBytes("0.2.17"), 0, 0},
                     {"assets/audio/wind.ogg", PatternBytes(500, 9), 0, 0},
                     {"docs/notes.txt", TextBytes("notes"), 0, 0},
                     {"tools/old.exe", TextBytes("MZ old"), 0, 0}}),
         base,
         28,
         {},
         true,
         {{"docs/notes.txt", "notes"}, {"tools/old.exe", "MZ old"}},
         "FILE=docs/notes.txt\r\nFILE=tools/old.exe\r\n",
         0,
         6,
         2,
         0,
         nullptr},
        {"the same release again", base, base, 27, {}, false, {}, "", 0, 6, 0, 0, nullptr},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        folder = std::string(SandboxFolder()) + "\\Updates " + std::to_string(++n) + "\\Velm";
        OpenGame(c.first);
        ASSERT_TRUE(Run(true, false, false, true)) << Install.error;
        ReleasePayload();
        if (c.legacyList) {
            std::string info = Read(folder + "\\" INSTALL_INFO_FILE_NAME), old;
            for (size_t at = 0; at < info.size();) {
                size_t end = info.find("\r\n", at) + 2;
                if (info.compare(at, 7, "SHA256=") != 0) old += info.substr(at, end - at);
                at = end;
            }
            ASSERT_TRUE(WriteTestFile(folder + "\\" INSTALL_INFO_FILE_NAME, old));
        }
        for (const Change &change : c.player) {
            std::string path = Join(folder, change.name);
            if (change.content == nullptr) {
                ASSERT_TRUE(PlatformDeleteFile((const WideChar *)Wide(path).c_str()));
                continue;
            }
            size_t slash = path.rfind('\\');
            ASSERT_TRUE(CreateFolderPath(path.substr(0, slash).c_str()));
            ASSERT_TRUE(WriteTestFile(path, change.content));
        }
        // The files both releases ship alike, untouched by the player, stay
        // the very files they were.
        std::map<std::string, std::string> identities;
        for (const FixtureFile &f : c.second) {
            bool same = false;
            for (const FixtureFile &g : c.first) same = same || (g.name == f.name && g.content == f.content);
            for (const Change &change : c.player) same = same && change.name != f.name;
            if (same) identities[f.name] = Identity(Join(folder, f.name));
        }
        FolderTree before = TreeOf(folder);

        OpenGame(c.second, -1, false, c.secondBuild);
        bool ok = Run(true, false, false, true);
        ReleasePayload();
        FolderTree after = TreeOf(folder);
        if (c.error != nullptr) {
            EXPECT_FALSE(ok);
            char expected[1200];
            snprintf(expected, sizeof expected, c.error, folder.c_str(), folder.c_str());
            EXPECT_EQ(std::string(Install.error), expected);
            EXPECT_EQ(TreeDifference(before, after), "");
            continue;
        }
        ASSERT_TRUE(ok) << Install.error;
        FolderTree want = InstalledTree(folder, c.second, c.secondBuild, c.carried, c.theirs);
        EXPECT_EQ(TreeDifference(want, after), "");
        EXPECT_EQ(after[INSTALL_INFO_FILE_NAME], want[INSTALL_INFO_FILE_NAME]);
        EXPECT_EQ(Install.filesWritten, c.written);
        EXPECT_EQ(Install.filesUnchanged, c.unchanged);
        EXPECT_EQ(Install.filesRemoved, c.removed);
        EXPECT_EQ(Install.filesKept, c.kept);
        EXPECT_EQ(Install.filesMended, 0u);
        EXPECT_EQ(identities.size(), (size_t)c.unchanged);
        for (const auto &[name, identity] : identities)
            EXPECT_EQ(Identity(Join(folder, name)), identity) << name;
    }
}

// A repair reads every file of ours and writes only those that differ:
// damaged in place, cut short, removed. The others stay the very files.
TEST_F(InstallRun, ARepairMendsOnlyWhatIsDamaged) {
    const std::vector<FixtureFile> game = UpdateBase();
    OpenGame(game);
    ASSERT_TRUE(Run(true, false, false, true)) << Install.error;
    std::string dll = folder + "\\bin\\game.dll", map = folder + "\\data\\maps\\dusk.map";
    std::string damaged = Text(game[2].content);
    damaged[2500] ^= 0x20; // the same size, one byte off
    ASSERT_TRUE(WriteTestFile(dll, damaged));
    ASSERT_TRUE(WriteTestFile(map, Text(game[5].content).substr(0, 40000)));
    ASSERT_TRUE(PlatformDeleteFile((const WideChar *)Wide(folder + "\\README.md").c_str()));
    std::map<std::string, std::string> identities;
    for (const char *name : {"velm.exe", "bin/plugins/input.dll", "assets/ui/font.ttf"})
        identities[name] = Identity(Join(folder, name));

    Install.job.repair = true;
    bool ok = Run(true, false, false, true);
    Install.job.repair = false;
    ASSERT_TRUE(ok) << Install.error;
    EXPECT_EQ(TreeDifference(InstalledTree(folder, game, 27, "", {}), TreeOf(folder)), "");
    EXPECT_EQ(Install.filesMended, 3u);
    EXPECT_EQ(Install.filesWritten, 3u);
    EXPECT_EQ(Install.filesUnchanged, 3u);
    EXPECT_EQ(Install.filesRemoved, 0u);
    for (const auto &[name, identity] : identities) EXPECT_EQ(Identity(Join(folder, name)), identity) << name;

    // Nothing left to mend: nothing written.
    identities.clear();
    for (const FixtureFile &f : game) identities[f.name] = Identity(Join(folder, f.name));
    Install.job.repair = true;
    ok = Run(true, false, false, true);
    Install.job.repair = false;
    ASSERT_TRUE(ok) << Install.error;
    EXPECT_EQ(Install.filesMended, 0u);
    EXPECT_EQ(Install.filesWritten, 0u);
    EXPECT_EQ(Install.filesUnchanged, 6u);
    for (const auto &[name, identity] : identities) EXPECT_EQ(Identity(Join(folder, name)), identity) << name;
}

// The payload's bytes change after the run's check of them (a download
// rewritten under the program, a bad disk): each entry still passes its own
// CRC-32, only the digest finds it, whole (version 1) or of its block
// (version 2). The update fails and the earlier install is as it was.
TEST_F(InstallRun, APayloadChangedAfterItsCheckLeavesTheEarlierInstallWhole) {
    std::vector<FixtureFile> first = With(UpdateBase(), {{"paks/world.pak", PatternBytes(300000, 5), 0, 0}});
    std::vector<FixtureFile> second = Changed(first, "README.md", TextBytes("# Velm 2\n"));
    second = Changed(second, "paks/world.pak", PatternBytes(300000, 6));
    std::vector<FixtureFile> rewritten = second; // the last entry, far past the first block
    rewritten.back().content[290000] ^= 0x5A;
    for (int version = 1; version <= 2; version++) {
        SCOPED_TRACE("version " + std::to_string(version));
        folder = std::string(SandboxFolder()) + "\\Rewritten " + std::to_string(version) + "\\Velm";
        OpenGame(first);
        ASSERT_TRUE(Run(true, false, false, true)) << Install.error;
        ReleasePayload();
        FolderTree before = TreeOf(folder);

        Bytes good, bad;
        if (version == 1) {
            good = GameArchive(second, -1, false, 28);
            bad = GameArchive(rewritten, -1, false, 28);
        } else {
            for (const std::vector<FixtureFile> *files : {&second, &rewritten}) {
                ArchiveFields fields;
                fields.buildNumber = 28;
                fields.entryCount = (uint32_t)files->size();
                Bytes archive = ArchiveHeader2(fields);
                for (const FixtureFile &f : *files)
                    AppendEntry2(&archive, f.name, f.component, 0, f.content.size(), f.content,
                                 Crc32(f.content.data(), f.content.size()));
                (files == &second ? good : bad) = archive;
            }
        }
        ASSERT_EQ(good.size(), bad.size());
        static Bytes envelope; // read where it lies
        envelope = version == 1 ? Envelope(good, TestKey, 28) : Envelope2(good, TestKey, 64 * 1024);
        ASSERT_TRUE(OpenPayloadBytes(envelope.data(), envelope.size(), TestKey));
        ::Setup.payloadReady = true;
        // Checked: now its enciphered archive changes to the rewritten one.
        size_t archiveAt = envelope.size() - good.size();
        for (size_t i = 0; i < good.size(); i++) envelope[archiveAt + i] ^= good[i] ^ bad[i];

        EXPECT_FALSE(Run(true, false, false, true));
        ReleasePayload();
        EXPECT_STREQ(Install.error, INSTALL_PAYLOAD_BAD_TEXT);
        EXPECT_EQ(TreeDifference(before, TreeOf(folder)), "");
        EXPECT_EQ(Read(folder + "\\velm_version.txt"), VersionText(27));
    }
}

#ifndef _WIN32
// A run cut off at each of its points (the process ends there, as kill -9
// ends it): the folder holds the earlier release whole, with the run's
// journal and staged files beside it at most, or (cut among its moves) a
// committed journal and no version file; the next run, of either release,
// settles the journal and ends with exactly that release; or the
// uninstaller removes everything of ours, staged files too.
TEST_F(InstallRun, ARunCutOffAnywhereIsSettledByTheNextRunOrTheUninstaller) {
#ifndef VELM_FAULT_INJECTION
    GTEST_SKIP() << "this tree cannot cut a run off (VELM_FAULT_INJECTION)";
#endif
    const std::vector<FixtureFile> first = With(UpdateBase(), {{"extra/old.dat", TextBytes("dropped"), 0, 0},
                                                               {"shaders/water.fx", TextBytes("fx"), 0, 0},
                                                               {"maps", TextBytes("old maps"), 0, 0}});
    std::vector<FixtureFile> second = With(Changed(UpdateBase(), "bin/game.dll", PatternBytes(5000, 12)),
                                           {{"shaders", TextBytes("one file of shaders"), 0, 0},
                                            {"maps/north.map", TextBytes("n"), 0, 0},
                                            {"new/deep/thing.dat", PatternBytes(3000, 7), 0, 0}});
    std::map<std::string, std::string> secondFiles;
    for (const FixtureFile &f : second) secondFiles[f.name] = Text(f.content);
    const char *points[] = {"planned", "half-written", "written", "committed", "moving"};
    enum { NEXT_FIRST, NEXT_SECOND, UNINSTALL };
    int n = 0;
    for (const char *point : points) {
        bool moving = strcmp(point, "moving") == 0;
        for (int next : {NEXT_FIRST, NEXT_SECOND, UNINSTALL}) {
            SCOPED_TRACE(std::string(point) + ", then " +
                         (next == UNINSTALL     ? "the uninstaller"
                          : next == NEXT_SECOND ? "release 2"
                                                : "release 1"));
            folder = std::string(SandboxFolder()) + "\\Cut " + std::to_string(++n) + "\\Velm";
            OpenGame(first);
            ASSERT_TRUE(Run(true, false, false, true)) << Install.error;
            ReleasePayload();
            FolderTree earlier = TreeOf(folder);

            OpenGame(second, -1, false, 28);
            int status = RunCutOffAt(point);
            ReleasePayload();
            ASSERT_NE(status, -1);
            EXPECT_EQ(status, 9) << "the run was not cut off";

            // Before the moves the earlier release is whole, and beside it
            // only the journal and what the run staged; among them the
            // version file names no release.
            FolderTree cut = TreeOf(folder);
            for (const auto &[name, content] : earlier) {
                if (name == "velm_version.txt" && moving) continue;
                auto at = cut.find(name);
                bool whole = at != cut.end() && at->second == content;
                bool replaced = moving && (at == cut.end() || secondFiles.count(name) > 0 ||
                                           name == INSTALL_INFO_FILE_NAME);
                EXPECT_TRUE(whole || replaced) << name;
            }
            bool journal = cut.count(INSTALL_PENDING_FILE_NAME) > 0;
            EXPECT_EQ(journal, strcmp(point, "planned") != 0);
            for (const auto &[name, content] : cut)
                if (earlier.count(name) == 0) {
                    bool staged = name.find(INSTALL_STAGED_SUFFIX) != std::string::npos;
                    bool made = name == "new/" || name == "new/deep/" || name == "maps/";
                    bool moved = moving && secondFiles.count(name) > 0 && secondFiles[name] == content;
                    EXPECT_TRUE(name == INSTALL_PENDING_FILE_NAME || staged || made || moved) << name;
                }
            bool committed =
                journal && cut[INSTALL_PENDING_FILE_NAME].find("\r\nCOMMIT=") != std::string::npos;
            EXPECT_EQ(committed, strcmp(point, "committed") == 0 || moving);
            if (moving) {
                EXPECT_EQ(cut.count("velm_version.txt"), 0u);
            } else {
                EXPECT_EQ(cut["velm_version.txt"], VersionText(27));
            }

            if (next == UNINSTALL) {
                InstallFolder install;
                ASSERT_TRUE(OpenUninstallFolder(folder.c_str(), &install));
                InstallRecord record = {};
                char error[400] = "";
                ASSERT_TRUE(LoadInstallRecord(&install, &record, error, sizeof error)) << error;
                UninstallResult result = {};
                RunUninstall(&install, &record, UNINSTALL_PROGRAM_NAME, true, &result);
                FreeInstallRecord(&record);
                FreeInstallFolder(&install);
                EXPECT_EQ(result.leftCount, 0) << result.left[0];
                EXPECT_EQ(TreeDifference({}, TreeOf(folder)), "");
                EXPECT_FALSE(IsFolder(folder));
                continue;
            }
            const std::vector<FixtureFile> &files = next == NEXT_SECOND ? second : first;
            uint32_t build = next == NEXT_SECOND ? 28 : 27;
            OpenGame(files, -1, false, build);
            ASSERT_TRUE(Run(true, false, false, true)) << Install.error;
            ReleasePayload();
            EXPECT_EQ(TreeDifference(InstalledTree(folder, files, build, "", {}), TreeOf(folder)), "");
        }
    }
}
#endif

// ---------------------------------------------------------------------------
// The worker thread: start, retry, and a stop at shutdown.
// ---------------------------------------------------------------------------
bool WaitDone(int milliseconds) {
    for (int waited = 0; waited < milliseconds; waited += 5) {
        EnterLock(Install.lock);
        bool done = Install.done;
        LeaveLock(Install.lock);
        if (done) return true;
        SleepMs(5);
    }
    return false;
}

TEST_F(InstallRun, StartInstallRunsTheWorkerAndRetryStartsAfresh) {
    OpenGame(GameFiles(), /*corruptCrcAt*/ 3);
    ::Setup.autotestEnabled = true; // no elevation during the walkthrough
    // The field holds what a user might paste: blanks around it, quotes, and a separator at the
    // end. StartInstall must write the tidied path back, since the field is compared with the
    // plain folder below.
    snprintf(::Setup.InstallFolderField.text, sizeof ::Setup.InstallFolderField.text, "  \"%s\\\" ",
             folder.c_str());
    StartInstall();
    EXPECT_EQ(::Setup.page, PAGE_INSTALLING);
    EXPECT_STREQ(::Setup.InstallFolderField.text, folder.c_str());
    EXPECT_EQ(Install.job.stepDelayMs, 45);
    ASSERT_TRUE(WaitDone(20000));
    EXPECT_FALSE(Install.succeeded);
    EXPECT_FALSE(Install.running);
    EXPECT_STREQ(Install.error, "Integrity check (CRC32) failed for VelmUninstall.exe");

    ReleasePayload();
    OpenGame(GameFiles());
    StartInstall(); // Retry: a fresh record, the old thread closed first
    // The second worker may be running already, so the record is read under its lock. An empty
    // error here shows that the text of the failed run was cleared at the start.
    EnterLock(Install.lock);
    EXPECT_STREQ(Install.error, "");
    LeaveLock(Install.lock);
    ASSERT_TRUE(WaitDone(20000));
    EXPECT_TRUE(Install.succeeded) << Install.error;
    EXPECT_FLOAT_EQ(Install.progress, 1.0f);
    // The thread has to be gone before TearDown destroys the lock it uses. Setting the handle to
    // null keeps later code from closing it a second time.
    WaitAndCloseThread(Install.workerThread);
    Install.workerThread = nullptr;
}

TEST_F(InstallRun, AStopAtShutdownEndsTheRunBetweenFiles) {
    std::vector<FixtureFile> files;
    for (int i = 0; i < 40; i++)
        files.push_back({"assets/enemies/wolf_" + std::to_string(i), TextBytes("w"), 0, 0});
    OpenGame(files);
    ::Setup.autotestEnabled = true; // 45 ms per file: the run takes about two seconds
    snprintf(::Setup.InstallFolderField.text, sizeof ::Setup.InstallFolderField.text, "%s", folder.c_str());
    StartInstall();
    // Stopped once the first file is written in the staged asset folder, long before the last.
    for (int waited = 0;
         waited < 30000 && !IsFile(folder + "\\assets" INSTALL_STAGED_SUFFIX "\\enemies\\wolf_0");
         waited += 5)
        SleepMs(5);
    StopInstallWorker(); // returns only once the worker has ended
    EXPECT_EQ(Install.workerThread, nullptr);
    EXPECT_TRUE(Install.done);
    EXPECT_FALSE(Install.succeeded);
    EXPECT_STREQ(Install.error, INSTALL_STOPPED_TEXT);
    EXPECT_FALSE(IsFolder(folder)); // what was written is undone, and the folder it made goes
}

TEST(InstallLog, SeventeenthLinePushesOutTheFirst) {
    // A record of its own, not the shared one. The lock and the line count are set by hand,
    // because a local InstallProgress is not reset by SetUp the way the tests above rely on.
    InstallProgress record;
    record.lock = CreateLock();
    record.logCount = 0;
    for (int i = 1; i <= 17; i++) AppendInstallLog(&record, ("line " + std::to_string(i)).c_str(), nullptr);
    EXPECT_EQ(record.logCount, 16);
    EXPECT_STREQ(record.logText[0], "line 2");
    EXPECT_STREQ(record.logText[15], "line 17");
    EXPECT_STREQ(record.logDetail[15], "");
    // Overlong texts are cut, not refused: 300 characters become 127 and 50 become 31, which
    // leaves a place for the closing zero. The log is full at this point, so the new line again
    // lands in slot 15.
    AppendInstallLog(&record, std::string(300, 'x').c_str(), std::string(50, 'd').c_str());
    EXPECT_EQ(strlen(record.logText[15]), 127u);
    EXPECT_EQ(strlen(record.logDetail[15]), 31u);
    DestroyLock(record.lock);
}

} // namespace
