// uninstall_logic_test.cpp - the uninstaller's rules on small fixtures: which
// FILE= paths it acts on, how it reads the list, which links and which
// uninstall key are its to remove, and what a file in use keeps.
#include "engine/file_output.h"
#include "engine/install_info.h"
#include "engine/shortcuts.h"
#include "engine/uninstall_registration.h"
#include "test_sandbox.h"
#include "uninstall/uninstall.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

// The run's calls on a folder opened for the call alone.
static bool LoadRecordAt(const std::string &folder, InstallRecord *record, char *error, int capacity) {
    InstallFolder install;
    if (!OpenUninstallFolder(folder.c_str(), &install)) {
        snprintf(error, (size_t)capacity, "Nothing to remove: no %s in %s", INSTALL_INFO_FILE_NAME,
                 folder.c_str());
        return false;
    }
    bool loaded = LoadInstallRecord(&install, record, error, capacity);
    FreeInstallFolder(&install);
    return loaded;
}
static void RunUninstallAt(const std::string &folder, const InstallRecord *record, bool removeOwnProgram,
                           UninstallResult *result) {
    InstallFolder install;
    ASSERT_TRUE(OpenUninstallFolder(folder.c_str(), &install)) << folder;
    RunUninstall(&install, record, UNINSTALL_PROGRAM_NAME, removeOwnProgram, result);
    FreeInstallFolder(&install);
}
static bool LockAt(const std::string &folder, int waitMs, PlatformFolderLock *lock) {
    InstallFolder install;
    *lock = nullptr;
    if (!OpenUninstallFolder(folder.c_str(), &install)) return false;
    bool locked = LockFolderForUninstall(&install, waitMs, lock);
    uint32_t code = PlatformLastError();
    FreeInstallFolder(&install); // the lock outlives the handle it was taken through
    PlatformSetLastError(code);
    return locked;
}

TEST(UninstallRules, ListedPathsThatLeaveTheFolderAreRefused) {
    struct Case {
        const char *relative;
        bool inside;
    } cases[] = {
        {"velm.exe", true},
        {"assets/ui/fonts/a.ttf", true},
        {"assets\\trees\\oak.png", true},
        {"a..b/c.txt", true},
        {".hidden", true},
        {"", false},
        {"..", false},
        {"../x.txt", false},
        {"assets\\..\\..\\x.txt", false},
        {"...\\x.txt", false},
        {" .. /x.txt", false},
        {"./x.txt", false},
        {"\\Games\\x.txt", false},
        {"/etc/passwd", false},
        {"C:\\x.txt", false},
        {"C:x.txt", false},
        {"\\\\server\\share\\x.txt", false},
        {"\\\\?\\C:\\x.txt", false},
        {"x.txt:stream", false},
    };
    for (const Case &c : cases) EXPECT_EQ(ListedPathStaysInside(c.relative), c.inside) << c.relative;
}

TEST(UninstallRules, SamePathIgnoresCaseSeparatorsAndTrailingOnes) {
    struct Case {
        const char *a, *b;
        bool same;
    } cases[] = {
        {"C:\\Games\\Velm", "C:\\Games\\Velm", true},  {"C:\\Games\\Velm", "c:\\games\\VELM\\", true},
        {"C:\\Games\\Velm", "C:/Games/Velm//", true},  {"C:\\Games\\Velm", "C:\\Games\\Velm2", false},
        {"C:\\Games\\Velm", "C:\\Games", false},       {"", "", false},
        {"C:\\Games\\Velm", "D:\\Games\\Velm", false},
    };
    for (const Case &c : cases) EXPECT_EQ(SameWindowsPath(c.a, c.b), c.same) << c.a << " | " << c.b;
}

// Each test gets "<sandbox>\<test name>\Velm" as its install folder, with the
// folder above it free for files that must survive.
class Uninstall : public ::testing::Test {
  protected:
    std::string root, folder, desktop, programs;
    InstallRecord record = {};
    UninstallResult result = {};

    void SetUp() override {
        root = std::string(SandboxFolder()) + "\\" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        folder = root + "\\Velm";
        ASSERT_TRUE(CreateFolderPath(folder.c_str()));
        desktop = Known(PLATFORM_FOLDER_DESKTOP);
        programs = Known(PLATFORM_FOLDER_PROGRAMS);
        ASSERT_FALSE(desktop.empty());
        ASSERT_FALSE(programs.empty());
    }
    void TearDown() override { FreeInstallRecord(&record); }
    static std::string Known(PlatformKnownFolder which) {
        WideChar path[512];
        if (!PlatformGetKnownFolder(which, path, 512)) return "";
        return Narrow((const char16_t *)path);
    }
    std::string At(const std::string &relative) const { return folder + "\\" + relative; }
    static void Put(const std::string &path) {
        ASSERT_TRUE(WriteWholeFile(path.c_str(), "x", 1, nullptr, 0)) << path;
    }
    void List(const std::string &lines) {
        std::string text = "VERSION=Velm v0.2.17 Pre-Alpha (Build 27)\r\nDIR=" + folder + "\r\n" + lines;
        ASSERT_TRUE(WriteWholeFile(At(INSTALL_INFO_FILE_NAME).c_str(), text.data(), text.size(), nullptr, 0));
        char error[300];
        ASSERT_TRUE(LoadRecordAt(folder, &record, error, sizeof error)) << error;
    }
    void Run() { RunUninstallAt(folder, &record, true, &result); }
    static bool KeyNames(const std::string &location) {
        WideChar subkey[128], name[32], value[512];
        PlatformUtf8ToWide(UNINSTALL_KEY, -1, subkey, 128);
        PlatformUtf8ToWide("InstallLocation", -1, name, 32);
        return PlatformRegistryGetUserString(subkey, name, value, 512) &&
               Narrow((const char16_t *)value) == location;
    }
    static bool Register(const std::string &location) {
        std::string uninstaller = location + "\\VelmUninstall.exe";
        return RegisterUninstaller(location.c_str(), "Velm (Pre-Alpha)", "0.2.17 (Build 27)", "Velm Project",
                                   uninstaller.c_str(), uninstaller.c_str(), 100);
    }
};

TEST_F(Uninstall, TheListIsReadWhateverItsLineEndsAndNulLinesAreNotPaths) {
    static const char withNul[] = "VERSION=Velm v1\nFILE=a.txt\r\nFILE=b.txt\nFILE=c\0.txt\r\nFILE=d.txt";
    std::string text(withNul, sizeof withNul - 1);
    text += "\r\nSHORTCUT=C:\\x.lnk\nSTARTMENU_DIR=C:\\Start\\Velm\r\n";
    ASSERT_TRUE(WriteWholeFile(At(INSTALL_INFO_FILE_NAME).c_str(), text.data(), text.size(), nullptr, 0));
    char error[300];
    ASSERT_TRUE(LoadRecordAt(folder, &record, error, sizeof error)) << error;
    EXPECT_STREQ(record.version, "Velm v1");
    ASSERT_EQ(record.fileCount, 3);
    EXPECT_STREQ(record.files[0], "a.txt");
    EXPECT_STREQ(record.files[1], "b.txt");
    EXPECT_STREQ(record.files[2], "d.txt");
    ASSERT_EQ(record.shortcutCount, 1);
    EXPECT_STREQ(record.shortcuts[0], "C:\\x.lnk");
    EXPECT_STREQ(record.startMenuDir, "C:\\Start\\Velm");
}

TEST_F(Uninstall, ThePendingListOfARunThatFailedIsReadWithTheInfoFile) {
    for (const char *f : {"velm.exe", "old.txt", "assets\\new.png", "assets\\both.png", "mine.txt"})
        Put(At(f));
    std::string pending = "VERSION=Velm v0.2.18 Pre-Alpha (Build 28)\r\nDIR=" + folder +
                          "\r\nFILE=assets/new.png\r\nFILE=assets/both.png\r\nFILE=velm.exe";
    ASSERT_TRUE(
        WriteWholeFile(At(INSTALL_PENDING_FILE_NAME).c_str(), pending.data(), pending.size(), nullptr, 0));
    char error[300];
    struct {
        const char *what;
        bool infoFile;
    } cases[] = {{"a failed first run: the pending list alone", false},
                 {"a failed update: both lists", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FreeInstallRecord(&record);
        if (c.infoFile)
            List("FILE=velm.exe\r\nFILE=old.txt\r\nFILE=assets/both.png\r\n"); // loads both
        else
            ASSERT_TRUE(LoadRecordAt(folder, &record, error, sizeof error)) << error;
        std::vector<std::string> files(record.files, record.files + record.fileCount);
        std::vector<std::string> expected = {"assets/new.png", "assets/both.png", "velm.exe"};
        if (c.infoFile) {
            expected.insert(expected.end(), {"velm.exe", "old.txt", "assets/both.png"});
            EXPECT_STREQ(record.version, "Velm v0.2.17 Pre-Alpha (Build 27)"); // the info file's
        } else {
            EXPECT_STREQ(record.version, "Velm v0.2.18 Pre-Alpha (Build 28)");
        }
        EXPECT_EQ(files, expected);
    }
    Run();
    EXPECT_EQ(result.leftCount, 0);
    for (const char *f : {"velm.exe", "old.txt", "assets\\new.png", "assets\\both.png",
                          INSTALL_INFO_FILE_NAME, INSTALL_PENDING_FILE_NAME})
        EXPECT_FALSE(IsFile(At(f))) << f;
    EXPECT_TRUE(IsFile(At("mine.txt")));
    EXPECT_FALSE(IsFolder(At("assets")));
}

// The release the uninstaller names (its --help, its log, its messages) is
// the one its folder's lists or velm_version.txt name, whatever release it
// was built beside.
TEST_F(Uninstall, TheReleaseNamedIsTheOneTheFolderHolds) {
    const std::string fits(RELEASE_TEXT_SIZE - 2, 'x'), tooLong(RELEASE_TEXT_SIZE - 1, 'x');
    const std::string fitsFile = "version=v" + fits + "\r\n", tooLongFile = "version=v" + tooLong + "\r\n";
    const char *release100 = "v1.0.0 Release (Build 100)";
    struct Case {
        const char *what;
        const char *info, *pending, *versionFile; // none: no such file
        std::string release;                      // "": none named
    } cases[] = {
        {"the info file's", "VERSION=Velm v1.0.0 Release (Build 100)\r\nFILE=velm.exe\r\n", nullptr,
         "build=27\r\nversion=v0.2.17 Pre-Alpha (Build 27)\r\n", release100},
        {"its last VERSION= line, LF lines", "VERSION=Velm v1 A (Build 1)\nVERSION=Velm v2 B (Build 2)\n",
         nullptr, nullptr, "v2 B (Build 2)"},
        {"a failed first run: the pending list's", nullptr, "VERSION=Velm v0.2.18 Pre-Alpha (Build 28)\r\n",
         nullptr, "v0.2.18 Pre-Alpha (Build 28)"},
        {"a failed update: the info file's over the pending list's",
         "VERSION=Velm v1.0.0 Release (Build 100)\r\n", "VERSION=Velm v1.1.0 Release (Build 110)\r\n",
         nullptr, release100},
        {"no VERSION= line: velm_version.txt's", "FILE=velm.exe\r\n", nullptr,
         "build=100\r\nversion=v1.0.0 Release (Build 100)\r\n", release100},
        {"velm_version.txt's, its last line unended", nullptr, nullptr,
         "build=100\nversion=v1.0.0 Release (Build 100)", release100},
        {"a VERSION= of another form", "VERSION=Something else\r\n", nullptr, nullptr, ""},
        {"a release without its v", "VERSION=Velm 1.0.0 Release (Build 100)\r\n", nullptr,
         "version=1.0.0 Release (Build 100)\r\n", ""},
        {"a control character", "VERSION=Velm v1.0.0 \x1b[2J (Build 100)\r\n", nullptr,
         "version=v1.0.0\tRelease (Build 100)\r\n", ""},
        {"a bad VERSION=, a good velm_version.txt", "VERSION=Velm\r\n", nullptr,
         "version=v1.0.0 Release (Build 100)\r\n", release100},
        {"the longest that fits", nullptr, nullptr, fitsFile.c_str(), "v" + fits},
        {"one byte longer", nullptr, nullptr, tooLongFile.c_str(), ""},
        {"velm_version.txt without version=", nullptr, nullptr, "build=27\r\n", ""},
        {"nothing there", nullptr, nullptr, nullptr, ""},
    };
    auto place = [&](const char *name, const char *text) {
        PlatformDeleteFile((const WideChar *)Wide(At(name)).c_str());
        if (text != nullptr) {
            ASSERT_TRUE(WriteTestFile(At(name), text)) << name;
        }
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        place(INSTALL_INFO_FILE_NAME, c.info);
        place(INSTALL_PENDING_FILE_NAME, c.pending);
        place(VERSION_FILE_NAME, c.versionFile);
        char release[RELEASE_TEXT_SIZE];
        memset(release, 'z', sizeof release);
        EXPECT_EQ(ReadInstalledRelease(folder.c_str(), release, sizeof release), !c.release.empty());
        EXPECT_EQ(std::string(release), c.release);
    }

    // A version file that is a link (to a file naming a release) is not read.
    ASSERT_TRUE(WriteTestFile(root + "\\elsewhere.txt", "version=v9 Linked (Build 9)\r\n"));
    place(INSTALL_INFO_FILE_NAME, nullptr);
    place(VERSION_FILE_NAME, nullptr);
    if (MakeTestLink(At(VERSION_FILE_NAME), root + "\\elsewhere.txt", false)) {
        char release[RELEASE_TEXT_SIZE];
        EXPECT_FALSE(ReadInstalledRelease(folder.c_str(), release, sizeof release));
        EXPECT_STREQ(release, "");
    }
}

TEST_F(Uninstall, WithoutAListNothingIsTouched) {
    Put(At("velm.exe"));
    char error[300];
    EXPECT_FALSE(LoadRecordAt(folder, &record, error, sizeof error));
    EXPECT_EQ(std::string(error), "Nothing to remove: no VelmInstallInfo.txt in " + folder);
    ASSERT_TRUE(CreateFolderPath(At(INSTALL_INFO_FILE_NAME).c_str())); // a folder in its place
    EXPECT_FALSE(LoadRecordAt(folder, &record, error, sizeof error));
    EXPECT_TRUE(IsFile(At("velm.exe")));
}

// One shortcut per case, made as the install makes them (a desktop entry on
// Linux), then listed and the uninstall run: only our link names, where the
// install puts them, leading into this folder, go.
TEST_F(Uninstall, OnlyOurLinksLeadingIntoThisFolderGo) {
    std::string startMenu = programs + "\\Velm", other = root + "\\Other Velm", linked = root + "\\Linked";
    // Under Wine the test programs share one prefix: links an earlier test's
    // install left in the Start Menu folder would keep it from emptying.
    for (const char *left : {"Velm.lnk", "Velm World Server.lnk", "Uninstall Velm.lnk"})
        PlatformDeleteFile((const WideChar *)Wide(startMenu + "\\" + left).c_str());
    ASSERT_TRUE(CreateFolderPath(other.c_str()));
    bool linkable = MakeTestLink(linked, folder, true); // the same folder under another name
    struct Case {
        std::string at, name, target;
        bool removed;
    } cases[] = {
        {desktop, "Velm.lnk", folder + "\\velm.exe", true},
        {startMenu, "Velm.lnk", folder + "\\VelmLauncher.exe", true},
        {startMenu, "Velm World Server.lnk", folder + "\\velm_server.exe", true},
        {startMenu, "uninstall velm.LNK", folder + "\\VelmUninstall.exe", true}, // Windows folds case
        {desktop, "Velm.lnk", other + "\\velm.exe", false},                      // another copy's link
        {desktop, "Other.lnk", folder + "\\velm.exe", false},                    // a name we never make
        {desktop, "Uninstall Velm.lnk", folder + "\\VelmUninstall.exe", false},  // ours only in the menu
        {programs, "Velm.lnk", folder + "\\velm.exe", false},                    // beside our menu folder
        {root + "\\Links", "Velm.lnk", folder + "\\velm.exe", false},            // not where links go
        {desktop + "\\Sub", "Velm.lnk", folder + "\\velm.exe", false},           // below the desktop
        {desktop, "Velm.lnk", folder + "\\assets\\velm.exe", false},             // not right inside it
        {desktop, "Velm.lnk", root + "\\velm.exe", false},                       // the folder above
        {desktop, "Velm.lnk", folder + "2\\velm.exe", false},                    // a longer name
        {desktop, "Velm.lnk", "", false},                                        // no shortcut at all
        {desktop, "Velm.lnk", linkable ? linked + "\\velm.exe" : "", linkable},  // this folder, linked
    };
    for (const Case &c : cases) {
        std::string label = c.at + "\\" + c.name + " -> " + c.target;
        ASSERT_TRUE(CreateFolderPath(folder.c_str()));
        ASSERT_TRUE(CreateFolderPath(c.at.c_str()));
        char written[600];
        std::string link = c.at + "\\" + c.name;
        if (c.target.empty())
            Put(link); // a file of that name that is no shortcut
        else
            ASSERT_TRUE(CreateShortcut(link.c_str(), c.target.c_str(), "", folder.c_str(), "Velm", "",
                                       written, sizeof written))
                << label;
        if (!c.target.empty()) link = written;
        Put(At("velm.exe"));
        List("FILE=velm.exe\r\nSHORTCUT=" + link + "\r\nSTARTMENU_DIR=" + startMenu + "\r\n");
        Run();
        EXPECT_EQ(IsFile(link), !c.removed) << label;
        EXPECT_EQ(result.leftCount, 0) << label;
        PlatformDeleteFile((const WideChar *)Wide(link).c_str());
        FreeInstallRecord(&record);
    }
    EXPECT_FALSE(IsFolder(startMenu)); // empty once our links went
}

// What is no link file in a folder of links, or is in no folder, stays.
TEST_F(Uninstall, ListedPathsThatAreNoLinksOfOursStay) {
    struct Case {
        std::string link;
    } cases[] = {
        {desktop + "\\notes.txt"},
        {At("velm.exe") + "\\..\\x.lnk"},
    };
    std::string lines = "FILE=velm.exe\r\n";
    Put(At("velm.exe"));
    Put(desktop + "\\notes.txt");
    Put(At("x.lnk"));
    for (const Case &c : cases) lines += "SHORTCUT=" + c.link + "\r\n";
    List(lines);
    Run();
    EXPECT_TRUE(IsFile(desktop + "\\notes.txt"));
    EXPECT_TRUE(IsFile(At("x.lnk")));
    EXPECT_EQ(result.leftCount, 0);
    EXPECT_TRUE(IsFolder(folder)); // x.lnk is the player's
}

TEST_F(Uninstall, AStartMenuFolderThatIsNotOursStays) {
    // A list naming some other folder as the Start Menu folder: its links and
    // the folder stay, even when empty.
    std::string other = root + "\\Velm Menu";
    ASSERT_TRUE(CreateFolderPath(other.c_str()));
    Put(other + "\\Velm.lnk");
    List("SHORTCUT=" + other + "\\Velm.lnk\r\nSTARTMENU_DIR=" + other + "\r\n");
    Run();
    EXPECT_TRUE(IsFile(other + "\\Velm.lnk"));
    FreeInstallRecord(&record);
    std::string emptyFolder = root + "\\Empty\\Velm";
    ASSERT_TRUE(CreateFolderPath(emptyFolder.c_str()));
    List("STARTMENU_DIR=" + emptyFolder + "\r\n");
    Run();
    EXPECT_TRUE(IsFolder(emptyFolder));
}

TEST_F(Uninstall, TheKeyGoesOnlyWhenItNamesThisFolder) {
    std::string linked = root + "\\Linked";
    bool linkable = MakeTestLink(linked, folder, true);
    ASSERT_TRUE(CreateFolderPath((root + "\\Velm2").c_str()));
    struct Case {
        std::string location;
        bool removed;
    } cases[] = {
        {root + "\\Elsewhere", false},
        {root + "\\Velm2", false},
        {root, false},
        {folder, true},
        {folder + "\\", true},
        {"\\\\?\\" + folder, true},           // as the folder text named it
        {"\\\\.\\" + folder, true},           //
        {linked, linkable},                   // a link to it, as the folder text named it
        {root + "\\.\\Velm\\..\\Velm", true}, // spelt the long way
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(Register(c.location));
        Put(At("velm.exe"));
        Put(At("VelmUninstall.exe"));
        List("FILE=velm.exe\r\nFILE=VelmUninstall.exe\r\n");
        Run();
        EXPECT_EQ(result.keyRemoved, c.removed) << c.location;
        EXPECT_EQ(KeyNames(c.location), !c.removed) << c.location;
        EXPECT_FALSE(IsFolder(folder)) << c.location;
        FreeInstallRecord(&record);
        ASSERT_TRUE(CreateFolderPath(folder.c_str()));
    }
}

TEST_F(Uninstall, AFileInUseIsNamedAndWhatRunsAgainStays) {
    ASSERT_TRUE(Register(folder));
    for (const char *f : {"velm.exe", "README.md", "assets\\a.png", "VelmUninstall.exe", "velm_version.txt"})
        Put(At(f));
    List("FILE=velm.exe\r\nFILE=README.md\r\nFILE=assets/a.png\r\nFILE=VelmUninstall.exe\r\n");
    PlatformFile held =
        PlatformCreateFile((const WideChar *)Wide(At("velm.exe")).c_str(), PLATFORM_CREATE_ALWAYS);
    ASSERT_NE(held, nullptr);
    Run();
    PlatformCloseFile(held);
    EXPECT_EQ(result.leftCount, 1);
    EXPECT_EQ(std::string(result.left[0]), At("velm.exe") + " (in use)");
    EXPECT_EQ(result.removedFiles, 2);
    for (const char *f : {"velm.exe", "VelmUninstall.exe", INSTALL_INFO_FILE_NAME})
        EXPECT_TRUE(IsFile(At(f))) << f;
    for (const char *f : {"README.md", "assets", "velm_version.txt"})
        EXPECT_FALSE(IsFile(At(f)) || IsFolder(At(f))) << f;
    EXPECT_TRUE(KeyNames(folder));

    // Run again with nothing held: it finishes.
    FreeInstallRecord(&record);
    char error[300];
    ASSERT_TRUE(LoadRecordAt(folder, &record, error, sizeof error)) << error;
    Run();
    EXPECT_EQ(result.leftCount, 0);
    EXPECT_TRUE(result.folderRemoved);
    EXPECT_FALSE(IsFolder(folder));
    EXPECT_FALSE(KeyNames(folder));
}

TEST_F(Uninstall, WhereTheRunningProgramCannotGoItIsLeftForTheHandOver) {
    for (const char *f : {"velm.exe", "VelmUninstall.exe"}) Put(At(f));
    List("FILE=velm.exe\r\nFILE=VelmUninstall.exe\r\n");
    RunUninstallAt(folder, &record, false, &result);
    EXPECT_EQ(result.leftCount, 0);
    EXPECT_TRUE(result.ownProgramLeft);
    EXPECT_TRUE(IsFile(At("VelmUninstall.exe")));
    EXPECT_FALSE(IsFile(At(INSTALL_INFO_FILE_NAME)));
    // The copy's half: the program, then the empty folder.
    EXPECT_TRUE(FinishOwnRemoval(folder.c_str()));
    EXPECT_FALSE(IsFolder(folder));
    // Never while the folder still holds a list.
    ASSERT_TRUE(CreateFolderPath(folder.c_str()));
    Put(At("VelmUninstall.exe"));
    for (const char *list : {INSTALL_INFO_FILE_NAME, INSTALL_PENDING_FILE_NAME}) {
        Put(At(list));
        EXPECT_FALSE(FinishOwnRemoval(folder.c_str())) << list;
        EXPECT_TRUE(IsFile(At("VelmUninstall.exe"))) << list;
        ASSERT_TRUE(PlatformDeleteFile((const WideChar *)Wide(At(list)).c_str()));
    }
}

// Another program holding the folder's lock (an install, or a second
// uninstaller), on a thread of its own: it holds it until the test lets it
// go, and for holdMs more, so that the lock is really waited for.
struct HeldLock {
    std::string folder;
    uint32_t holdMs;
    std::string writes; // a file it writes just before it lets go, or none
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
};

static unsigned long HoldLock(void *argument) {
    HeldLock *h = (HeldLock *)argument;
    PlatformFolderLock lock = nullptr;
    if (!PlatformLockFolder((const WideChar *)Wide(h->folder).c_str(), &lock)) return 1;
    h->held = true;
    while (!h->release) PlatformSleep(5);
    PlatformSleep(h->holdMs);
    if (!h->writes.empty()) WriteWholeFile(h->writes.c_str(), "x", 1, nullptr, 0);
    PlatformUnlockFolder(lock);
    return 0;
}

TEST_F(Uninstall, TheFolderLockIsWaitedForThenBusy) {
    HeldLock h{folder, 300, ""};
    PlatformThread thread = PlatformCreateThread(HoldLock, &h);
    ASSERT_NE(thread, nullptr);
    while (!h.held) PlatformSleep(5);
    PlatformFolderLock lock = nullptr;
    EXPECT_FALSE(LockAt(folder, 0, &lock));
    EXPECT_EQ(PlatformLastError(), (uint32_t)PLATFORM_ERROR_SHARING_VIOLATION);
    // Waiting long enough, it gets its turn.
    h.release = true;
    EXPECT_TRUE(LockAt(folder, 10000, &lock));
    PlatformUnlockFolder(lock);
    EXPECT_TRUE(PlatformWaitThread(thread, 10000));
    PlatformCloseThread(thread);
    // A folder that is gone is no busy one.
    EXPECT_FALSE(LockAt(root + "\\Gone", 10000, &lock));
    uint32_t code = PlatformLastError();
    EXPECT_TRUE(code == PLATFORM_ERROR_FILE_NOT_FOUND || code == PLATFORM_ERROR_PATH_NOT_FOUND) << code;
}

// The copy that removes the uninstaller after the hand-over, racing an
// install that holds the lock and writes its list: the program stays the
// install's.
TEST_F(Uninstall, TheHandOverWaitsForTheLockAndAnInstallThatRanMeanwhileKeepsItsProgram) {
    Put(At("VelmUninstall.exe"));
    HeldLock h{folder, 300, At(INSTALL_INFO_FILE_NAME)};
    PlatformThread thread = PlatformCreateThread(HoldLock, &h);
    ASSERT_NE(thread, nullptr);
    while (!h.held) PlatformSleep(5);
    h.release = true;
    EXPECT_FALSE(FinishOwnRemoval(folder.c_str()));
    EXPECT_TRUE(PlatformWaitThread(thread, 10000));
    PlatformCloseThread(thread);
    EXPECT_TRUE(IsFile(At("VelmUninstall.exe")));
    EXPECT_TRUE(IsFile(At(INSTALL_INFO_FILE_NAME)));
}

#ifndef _WIN32
// A file the system refuses to remove (immutable, for root too) is named as
// access denied, not as in use; free again, a second run finishes.
TEST_F(Uninstall, AProtectedFileIsNamedAsAccessDenied) {
    for (const char *f : {"velm.exe", "README.md"}) Put(At(f));
    char file[4096];
    ASSERT_TRUE(PlatformRuntimePath(At("velm.exe").c_str(), file, sizeof file));
    std::string protect = std::string("chattr +i '") + file + "' 2>/dev/null";
    if (system(protect.c_str()) != 0) GTEST_SKIP() << "chattr +i is not available here";
    List("FILE=velm.exe\r\nFILE=README.md\r\n");
    Run();
    EXPECT_EQ(system((std::string("chattr -i '") + file + "'").c_str()), 0);
    ASSERT_EQ(result.leftCount, 1);
    EXPECT_EQ(std::string(result.left[0]), At("velm.exe") + " (access denied)");
    EXPECT_TRUE(IsFile(At(INSTALL_INFO_FILE_NAME)));
    FreeInstallRecord(&record);
    char error[300];
    ASSERT_TRUE(LoadRecordAt(folder, &record, error, sizeof error)) << error;
    Run();
    EXPECT_EQ(result.leftCount, 0);
    EXPECT_FALSE(IsFolder(folder));
}
#else
// A read-only file we installed goes all the same; a running program (its
// image held by Windows) is named as in use.
TEST_F(Uninstall, AReadOnlyFileGoes) {
    for (const char *f : {"velm.exe", "README.md"}) Put(At(f));
    ASSERT_TRUE(SetFileAttributesW((const wchar_t *)Wide(At("velm.exe")).c_str(), FILE_ATTRIBUTE_READONLY));
    List("FILE=velm.exe\r\nFILE=README.md\r\n");
    Run();
    EXPECT_EQ(result.leftCount, 0) << result.left[0];
    EXPECT_FALSE(IsFolder(folder));
}
#endif
