// location_test.cpp - the install location assessment: the nearest existing
// folder, free space, the writability probe, the existing-install check, the
// installability rules, the ready-made folders, the size texts and the
// command line of the elevated relaunch. Runs natively and under Wine.
#include "archive_fixtures.h"
#include "engine/payload.h"
#include "platform/platform.h"
#include "setup/location.h"
#include "setup/pages.h"
#include "setup/setup.h"
#include "test_sandbox.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

static const uint64_t MiB = 1048576ull;

static bool MakeFolder(const std::string &path) {
    return PlatformCreateDirectory((const WideChar *)Wide(path).c_str());
}

static bool RemoveTestFile(const std::string &path) {
    return PlatformDeleteFile((const WideChar *)Wide(path).c_str());
}

// A fresh, empty folder under the sandbox.
static std::string FreshFolder(const std::string &name) {
    std::string path = std::string(SandboxFolder()) + "\\" + name;
    EXPECT_TRUE(MakeFolder(path)) << path;
    return path;
}

// A folder on C: that nothing creates, so its nearest existing folder is C:\.
static std::string MissingOnDriveC(void) {
    char text[64];
    snprintf(text, sizeof text, "C:\\velm-missing-%lu\\Games\\Velm", PlatformProcessId());
    return text;
}

static std::string ProbeName(void) {
    char text[64];
    snprintf(text, sizeof text, ".__velm_probe_%lu.tmp", PlatformProcessId());
    return text;
}

static std::string Nearest(const std::string &path, int capacity = 512) {
    WideChar out[512];
    out[0] = 'x';
    if (!NearestExistingFolder(path.c_str(), out, capacity)) return out[0] == 0 ? "<none>" : "<not emptied>";
    return Narrow(std::u16string((const char16_t *)out));
}

static void SetFolder(const std::string &text) {
    snprintf(::Setup.InstallFolderField.text, sizeof ::Setup.InstallFolderField.text, "%s", text.c_str());
}

// Every test starts from the state of a fresh process without a payload.
class Location : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetSetupState();
        memset(&Manifest, 0, sizeof Manifest);
    }
    void TearDown() override {
        ResetSetupState();
        memset(&Manifest, 0, sizeof Manifest);
    }
};

// ---------------------------------------------------------------------------
// Nearest existing folder, free space, the probe
// ---------------------------------------------------------------------------
TEST(NearestExistingFolder, WalksUpToTheDeepestExistingFolderOnTheSameDrive) {
    std::string base = FreshFolder("nearest");
    ASSERT_TRUE(MakeFolder(base + "\\a"));
    ASSERT_TRUE(WriteTestFile(base + "\\file.txt", "x"));
    struct Case {
        std::string path, nearest;
    } cases[] = {
        {base + "\\a\\b\\c", base + "\\a"},
        {base + "\\file.txt\\sub", base}, // a file on the way is not a folder
        {"  \"" + base + "\\a\\\\\" ", base + "\\a"},
        {base + "/a/b", base + "\\a"},
        {MissingOnDriveC(), "C:\\"},
        {"C:", "C:\\"},
        {"C:\\", "C:\\"},
        {"Q:\\Games\\Velm", "<none>"}, // a missing drive
        {"Q:", "<none>"},
        // A network path must not end on the root of the current drive.
        {"\\\\velm-no-server\\share\\Velm", "<none>"},
        {"velm-no-such-folder\\Velm", "<none>"},
        {"", "<none>"},
        {"  \"\" ", "<none>"},
        {"C:\\" + std::string(600, 'a'), "<none>"}, // too long: not walked in a cut form
    };
    for (const Case &c : cases) EXPECT_EQ(Nearest(c.path), c.nearest) << c.path;
    EXPECT_EQ(Nearest(base + "\\a\\b", 8), "<none>"); // does not fit: never a shorter path
}

TEST(QueryFreeSpace, IsThatOfTheVolumeOfTheNearestExistingFolder) {
    uint64_t rootFree = 0, rootTotal = 0;
    ASSERT_TRUE(QueryFreeSpace("C:\\", &rootFree, &rootTotal));
    EXPECT_GT(rootTotal, 0u);
    EXPECT_LE(rootFree, rootTotal);

    uint64_t freeBytes = 0, total = 0;
    ASSERT_TRUE(QueryFreeSpace(MissingOnDriveC().c_str(), &freeBytes, &total));
    EXPECT_EQ(total, rootTotal);
    EXPECT_GT(freeBytes, 0u);
    ASSERT_TRUE(QueryFreeSpace((std::string(SandboxFolder()) + "\\not\\yet").c_str(), &freeBytes, &total));
    EXPECT_EQ(total, rootTotal);
    EXPECT_TRUE(QueryFreeSpace("C:\\", nullptr, nullptr));

    const char *unusable[] = {"Q:\\Games\\Velm", "", "\\\\velm-no-server\\share\\Velm",
                              "velm-no-such-folder"};
    for (const char *path : unusable) {
        freeBytes = 7;
        total = 9;
        EXPECT_FALSE(QueryFreeSpace(path, &freeBytes, &total)) << path;
        EXPECT_EQ(freeBytes, 7u) << path;
        EXPECT_EQ(total, 9u) << path;
    }
}

TEST(ProbeFolderWritable, CreatesNothingThatStays) {
    std::string base = FreshFolder("probe-clean");
    EXPECT_TRUE(ProbeFolderWritable(base.c_str()));
    EXPECT_TRUE(ProbeFolderWritable((base + "\\not\\yet\\made").c_str()));
    EXPECT_FALSE(IsFile(base + "\\" + ProbeName()));
    EXPECT_FALSE(IsFolder(base + "\\not"));         // the folder to be is only probed, never made
    EXPECT_TRUE(ProbeFolderWritable(base.c_str())); // and the name is free again

    EXPECT_FALSE(ProbeFolderWritable("Q:\\Games\\Velm"));
    EXPECT_FALSE(ProbeFolderWritable("velm-no-such-folder\\Velm"));
    EXPECT_FALSE(ProbeFolderWritable(""));
}

// A file left under the probe's name makes the probe fail, which shows where
// the probe file goes: the deepest folder that exists, down to the drive root.
TEST(ProbeFolderWritable, ProbesTheNearestExistingFolderAndNeverOpensAnOldFile) {
    std::string base = FreshFolder("probe-where");
    ASSERT_TRUE(MakeFolder(base + "\\sub"));
    ASSERT_TRUE(WriteTestFile(base + "\\" + ProbeName(), "keep"));
    EXPECT_FALSE(ProbeFolderWritable(base.c_str()));
    EXPECT_FALSE(ProbeFolderWritable((base + "\\Games\\Velm").c_str()));
    EXPECT_TRUE(ProbeFolderWritable((base + "\\sub\\Velm").c_str()));
    std::string content;
    ASSERT_TRUE(ReadTestFile(base + "\\" + ProbeName(), &content));
    EXPECT_EQ(content, "keep");

    std::string atRoot = "C:\\" + ProbeName();
    ASSERT_TRUE(WriteTestFile(atRoot, ""));
    EXPECT_FALSE(ProbeFolderWritable(MissingOnDriveC().c_str()));
    EXPECT_FALSE(ProbeFolderWritable("C:"));
    ASSERT_TRUE(RemoveTestFile(atRoot));
    EXPECT_TRUE(ProbeFolderWritable(MissingOnDriveC().c_str()));
    EXPECT_TRUE(ProbeFolderWritable("C:"));
}

#ifndef _WIN32
static bool RefusesNewFiles(const std::string &posixFolder) {
    std::string probe = posixFolder + "/.velm-write-check";
    int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return true;
    close(fd);
    unlink(probe.c_str());
    return false;
}

// Drive R: on a folder that refuses new files: one without write permission
// when permissions bind this user; for root, whom they do not bind, sysfs,
// which refuses new files to everyone.
TEST_F(Location, FolderRefusingNewFilesHasKnownSpaceButIsNotWritable) {
    std::string readOnly = std::string(getenv("HOME")) + "/read-only-drive";
    ASSERT_EQ(mkdir(readOnly.c_str(), 0555), 0);
    std::string drive = readOnly;
    if (!RefusesNewFiles(drive)) drive = "/sys";
    struct stat st;
    if (stat(drive.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !RefusesNewFiles(drive)) {
        chmod(readOnly.c_str(), 0755);
        GTEST_SKIP() << "no folder here refuses new files to this user";
    }
    setenv("VELM_DRIVE_R", drive.c_str(), 1);

    EXPECT_FALSE(ProbeFolderWritable("R:\\Games\\Velm"));
    EXPECT_TRUE(QueryFreeSpace("R:\\Games\\Velm", nullptr, nullptr));
    SetFolder("R:\\Games\\Velm");
    AssessInstallLocation(true);
    EXPECT_TRUE(::Setup.freeSpaceKnown);
    EXPECT_FALSE(::Setup.folderWritable);
    EXPECT_FALSE(::Setup.existingInstall);

    unsetenv("VELM_DRIVE_R");
    chmod(readOnly.c_str(), 0755);
}

// Drive R: on a read-only mount: a tmpfs mounted read-only in a mount
// namespace of a child of this test (root's own, or a user namespace's), so
// nothing of it is seen outside. The child assesses and reports through a
// pipe: "skip" where no such mount can be made here.
TEST_F(Location, AReadOnlyDriveIsSaidToBeReadOnly) {
    std::string mountPoint = std::string(getenv("HOME")) + "/read-only-mount";
    ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        auto report = [&](const char *text) {
            ssize_t ignored = write(fds[1], text, strlen(text));
            (void)ignored;
            _exit(0);
        };
        if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) report("skip");
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) report("skip");
        if (mount("velm-read-only", mountPoint.c_str(), "tmpfs", MS_RDONLY, "size=1m") != 0) report("skip");
        setenv("VELM_DRIVE_R", mountPoint.c_str(), 1);
        SetFolder("R:\\Games\\Velm");
        AssessInstallLocation(true);
        char line[64];
        snprintf(line, sizeof line, "%d %d %d", (int)::Setup.folderProblem, ::Setup.freeSpaceKnown ? 1 : 0,
                 InstallButtonEnabled() ? 1 : 0);
        report(line);
    }
    close(fds[1]);
    char answer[64] = {};
    ssize_t n = read(fds[0], answer, sizeof answer - 1);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    rmdir(mountPoint.c_str());
    ASSERT_GT(n, 0);
    if (strcmp(answer, "skip") == 0) GTEST_SKIP() << "no read-only mount can be made here";
    char expected[64];
    snprintf(expected, sizeof expected, "%d 1 0", (int)FOLDER_PROBLEM_READ_ONLY);
    EXPECT_STREQ(answer, expected);
}
#endif

// ---------------------------------------------------------------------------
// Shared helpers
// ---------------------------------------------------------------------------
TEST(RegularFileExists, OnlyFilesCount) {
    std::string base = FreshFolder("regular");
    ASSERT_TRUE(WriteTestFile(base + "\\velm.exe", "MZ"));
    ASSERT_TRUE(MakeFolder(base + "\\folder.exe"));
    EXPECT_TRUE(RegularFileExists((base + "\\velm.exe").c_str()));
    EXPECT_FALSE(RegularFileExists((base + "\\folder.exe").c_str()));
    EXPECT_FALSE(RegularFileExists(base.c_str()));
    EXPECT_FALSE(RegularFileExists((base + "\\missing.exe").c_str()));
    EXPECT_FALSE(RegularFileExists("Q:\\velm.exe"));
    EXPECT_FALSE(RegularFileExists(""));
    EXPECT_FALSE(RegularFileExists(nullptr));
    EXPECT_FALSE(RegularFileExists((base + "\\" + std::string(600, 'a')).c_str()));
}

TEST(FormatByteSize, BinaryUnitsFirstMatchingRowDecides) {
    struct Case {
        uint64_t bytes;
        const char *text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"}, // still below a MiB: the KB row, rounded
        {1048576, "1.00 MB"},
        {1073741823, "1024.00 MB"},
        {1073741824, "1.00 GB"},
        {1610612736, "1.50 GB"},
        {1099511627776ull, "1024.00 GB"},
        {UINT64_MAX, "17179869184.00 GB"},
    };
    for (const Case &c : cases) {
        char out[64];
        FormatByteSize(c.bytes, out, sizeof out);
        EXPECT_STREQ(out, c.text) << c.bytes;
    }
    char small[4];
    FormatByteSize(1610612736, small, sizeof small);
    EXPECT_STREQ(small, "1.5"); // display text: cut to capacity, terminated
    char untouched[4] = "abc";
    FormatByteSize(5, untouched, 0);
    EXPECT_STREQ(untouched, "abc");
}

// ---------------------------------------------------------------------------
// The assessment
// ---------------------------------------------------------------------------
TEST_F(Location, AFolderStillToBeMadeIsAssessedAtItsNearestExistingFolder) {
    std::string missing = MissingOnDriveC();
    SetFolder("\"" + missing + "\\\"");
    AssessInstallLocation(true);
    EXPECT_STREQ(::Setup.lastAssessedFolder, missing.c_str());
    EXPECT_TRUE(::Setup.freeSpaceKnown);
    EXPECT_GT(::Setup.freeBytes, 0u);
    EXPECT_TRUE(::Setup.folderWritable);
    EXPECT_FALSE(::Setup.existingInstall);

    SetFolder("C:");
    AssessInstallLocation(true);
    EXPECT_STREQ(::Setup.lastAssessedFolder, "C:\\");
    EXPECT_STREQ(::Setup.InstallFolderField.text, "C:"); // the field itself is not changed
    EXPECT_TRUE(::Setup.freeSpaceKnown);
    EXPECT_TRUE(::Setup.folderWritable);
}

TEST_F(Location, ExistingInstallNeedsARegularVelmExeInTheFolderItself) {
    struct Case {
        const char *name;
        std::vector<std::string> folders, files;
        bool existing;
    } cases[] = {
        {"install-file", {}, {"velm.exe"}, true},
        {"install-folder-named-velm-exe", {"velm.exe"}, {}, false},
        {"install-other-files", {}, {"VelmLauncher.exe", "velm.exe.bak", "velm_server.exe"}, false},
        {"install-deeper", {"bin"}, {"bin\\velm.exe"}, false},
        {"install-empty", {}, {}, false},
    };
    for (const Case &c : cases) {
        std::string folder = FreshFolder(c.name);
        for (const std::string &f : c.folders) ASSERT_TRUE(MakeFolder(folder + "\\" + f));
        for (const std::string &f : c.files) ASSERT_TRUE(WriteTestFile(folder + "\\" + f, "MZ"));
        SetFolder(folder + "\\");
        AssessInstallLocation(true);
        EXPECT_EQ(::Setup.existingInstall, c.existing) << c.name;
        EXPECT_TRUE(::Setup.folderWritable) << c.name;
    }
    // At a drive root the client sits right after "C:\".
    ASSERT_TRUE(WriteTestFile("C:\\velm.exe", "MZ"));
    SetFolder("C:");
    AssessInstallLocation(true);
    EXPECT_TRUE(::Setup.existingInstall);
    ASSERT_TRUE(RemoveTestFile("C:\\velm.exe"));
}

// The player's own files where the first install would write, looked up
// by the run's own rule once the payload is ready: the entries the choices
// write, nothing in a folder of ours, again when a choice changes.
TEST_F(Location, FilesInTheWayFollowThePayloadTheChoicesAndOurOwnInstall) {
    Bytes archive;
    ArchiveFields fields;
    fields.entryCount = 5;
    archive = ArchiveHeader(fields);
    AppendStoredFile(&archive, "README.md", TextBytes("# Velm"));
    AppendStoredFile(&archive, "VelmUninstall.exe", TextBytes("MZ"));
    AppendStoredFile(&archive, "data/strings_en.json", TextBytes("{}"));
    AppendStoredFile(&archive, "velm.exe", TextBytes("MZ"));
    AppendStoredFile(&archive, "velm_server.exe", TextBytes("MZ"), 1);
    static Bytes envelope;
    envelope = Envelope(archive, TestKey);
    ASSERT_TRUE(OpenPayloadBytes(envelope.data(), envelope.size(), TestKey));

    std::string folder = FreshFolder("theirs");
    ASSERT_TRUE(MakeFolder(folder + "\\data"));
    for (const char *name : {"README.md", "VelmUninstall.exe", "data\\strings_en.json", "velm_server.exe"})
        ASSERT_TRUE(WriteTestFile(folder + "\\" + name, "the player's"));
    SetFolder(folder);
    auto named = [] {
        std::string names;
        uint32_t shown = ::Setup.filesInTheWay.count < FILES_IN_THE_WAY_NAMED ? ::Setup.filesInTheWay.count
                                                                              : FILES_IN_THE_WAY_NAMED;
        for (uint32_t i = 0; i < shown; i++)
            names += std::string(i > 0 ? " " : "") + ::Setup.filesInTheWay.names[i];
        return std::to_string(::Setup.filesInTheWay.count) + ": " + names;
    };
    AssessInstallLocation(true); // no payload ready yet: nothing to look up
    EXPECT_EQ(named(), "0: ");
    ::Setup.payloadReady = true; // it became ready: looked up without force
    AssessInstallLocation(false);
    EXPECT_EQ(named(), "4: README.md VelmUninstall.exe data\\strings_en.json");
    ::Setup.installServer = false;
    ::Setup.registerUninstaller = false;
    AssessInstallLocation(false);
    EXPECT_EQ(named(), "2: README.md data\\strings_en.json");
    // The files of an install of ours are its own to replace.
    ASSERT_TRUE(WriteTestFile(folder + "\\velm_version.txt", "build=27\r\n"));
    AssessInstallLocation(true);
    EXPECT_EQ(named(), "0: ");
    ASSERT_TRUE(RemoveTestFile(folder + "\\velm_version.txt"));
    // A folder still to be made, or a text that is no install folder, holds none.
    SetFolder(folder + "\\Velm");
    AssessInstallLocation(false);
    EXPECT_EQ(named(), "0: ");
    SetFolder("theirs");
    AssessInstallLocation(false);
    EXPECT_EQ(named(), "0: ");
    ReleasePayload();
}

TEST_F(Location, UnusableFolderTextsClearEveryResult) {
    std::string good = FreshFolder("unusable-good");
    ASSERT_TRUE(WriteTestFile(good + "\\velm.exe", "MZ"));
    const char *texts[] = {"Q:\\Games\\Velm",
                           "Q:",
                           "",
                           "  \"\"  ",
                           "velm-no-such-folder\\Velm",
                           "\\\\velm-no-server\\share\\Velm"};
    for (const char *text : texts) {
        SetFolder(good);
        AssessInstallLocation(true);
        ASSERT_TRUE(::Setup.freeSpaceKnown && ::Setup.folderWritable && ::Setup.existingInstall);
        SetFolder(text);
        AssessInstallLocation(true);
        EXPECT_FALSE(::Setup.freeSpaceKnown) << text;
        EXPECT_EQ(::Setup.freeBytes, 0u) << text;
        EXPECT_FALSE(::Setup.folderWritable) << text;
        EXPECT_FALSE(::Setup.existingInstall) << text;
        EXPECT_FALSE(InstallLocationOk()) << text;
    }
}

// What would make the install fail in a sound drive path with room: a file
// where a folder must be (the folder itself or one on the way), a name
// Windows refuses among the folders still to be made. Install stays off.
TEST_F(Location, AFileInThePathOrAnUnmakeableNameIsFoundBeforeInstall) {
    std::string base = FreshFolder("problems");
    ASSERT_TRUE(MakeFolder(base + "\\sub"));
    ASSERT_TRUE(WriteTestFile(base + "\\Velm", "not a folder"));
    ASSERT_TRUE(WriteTestFile(base + "\\notes.txt", "not a folder"));
    ASSERT_TRUE(WriteTestFile(base + "\\sub\\velm.exe", "MZ"));
    struct Case {
        std::string path;
        FolderProblem problem;
        uint32_t error;
    } cases[] = {
        {base + "\\Velm", FOLDER_PROBLEM_FILE, 0},
        {base + "\\notes.txt\\Velm", FOLDER_PROBLEM_FILE, 0},
        {base + "\\notes.txt\\a\\b", FOLDER_PROBLEM_FILE, 0},
        {base + "\\sub\\velm.exe", FOLDER_PROBLEM_FILE, 0},
        {base + "\\a:b\\Velm", FOLDER_PROBLEM_NOT_CREATED, PLATFORM_ERROR_INVALID_NAME},
        {base + "\\sub\\Ve:lm", FOLDER_PROBLEM_NOT_CREATED, PLATFORM_ERROR_INVALID_NAME},
        // sound folders, made or still to be made
        {base + "\\sub", FOLDER_PROBLEM_NONE, 0},
        {base + "\\sub\\Velm", FOLDER_PROBLEM_NONE, 0},
        {base + "\\new\\Velm", FOLDER_PROBLEM_NONE, 0},
        {MissingOnDriveC(), FOLDER_PROBLEM_NONE, 0},
        // no drive path: the text's own verdict speaks
        {"Q:\\Games\\Velm", FOLDER_PROBLEM_NONE, 0},
        {"C:\\", FOLDER_PROBLEM_NONE, 0},
    };
    ::Setup.payloadReady = true;
    for (const Case &c : cases) {
        SetFolder(c.path);
        AssessInstallLocation(true);
        EXPECT_EQ(::Setup.folderProblem, c.problem) << c.path;
        EXPECT_EQ(::Setup.folderError, c.error) << c.path;
        if (c.problem != FOLDER_PROBLEM_NONE) {
            EXPECT_FALSE(InstallButtonEnabled()) << c.path;
        }
    }
    // The next sound folder clears it.
    SetFolder(base + "\\sub\\Velm");
    AssessInstallLocation(false);
    EXPECT_EQ(::Setup.folderProblem, FOLDER_PROBLEM_NONE);
    EXPECT_TRUE(InstallButtonEnabled());
}

TEST(ProbeFolderWritable, SaysWhyItFailed) {
    std::string base = FreshFolder("probe-why");
    ASSERT_TRUE(WriteTestFile(base + "\\" + ProbeName(), "left over"));
    struct Case {
        std::string path;
        bool writable;
        std::vector<uint32_t> errors; // any of them
    } cases[] = {
        {MissingOnDriveC(), true, {0}},
        {base, false, {PLATFORM_ERROR_FILE_EXISTS, PLATFORM_ERROR_ALREADY_EXISTS}},
        {"Q:\\Games\\Velm", false, {PLATFORM_ERROR_PATH_NOT_FOUND}},
        {"C:\\" + std::string(600, 'a'), false, {PLATFORM_ERROR_PATH_NOT_FOUND}},
    };
    for (const Case &c : cases) {
        uint32_t error = 12345;
        EXPECT_EQ(ProbeFolderWritableWithError(c.path.c_str(), &error), c.writable) << c.path;
        bool known = false;
        for (uint32_t e : c.errors) known = known || e == error;
        EXPECT_TRUE(known) << c.path << ": error " << error;
    }
}

TEST_F(Location, UnforcedAssessmentOfTheSameCleanedTextDoesNothing) {
    std::string folder = FreshFolder("cache");
    auto plantSentinels = [] {
        ::Setup.freeSpaceKnown = false;
        ::Setup.freeBytes = 42;
        ::Setup.folderWritable = false;
        ::Setup.existingInstall = true;
    };
    SetFolder(folder);
    AssessInstallLocation(false); // nothing assessed yet: this one runs
    EXPECT_STREQ(::Setup.lastAssessedFolder, folder.c_str());
    EXPECT_TRUE(::Setup.freeSpaceKnown);

    plantSentinels();
    SetFolder(" \"" + folder + "\\\\\" "); // another text, the same once cleaned
    AssessInstallLocation(false);
    EXPECT_FALSE(::Setup.freeSpaceKnown);
    EXPECT_EQ(::Setup.freeBytes, 42u);
    EXPECT_FALSE(::Setup.folderWritable);
    EXPECT_TRUE(::Setup.existingInstall);

    AssessInstallLocation(true);
    EXPECT_TRUE(::Setup.freeSpaceKnown);
    EXPECT_TRUE(::Setup.folderWritable);
    EXPECT_FALSE(::Setup.existingInstall);

    plantSentinels();
    SetFolder(folder + "\\Velm");
    AssessInstallLocation(false);
    EXPECT_STREQ(::Setup.lastAssessedFolder, (folder + "\\Velm").c_str());
    EXPECT_TRUE(::Setup.freeSpaceKnown);
    EXPECT_TRUE(::Setup.folderWritable);
    EXPECT_FALSE(::Setup.existingInstall);
}

// A small game as the program's own: "velm.exe" (1 byte), "data/a.bin"
// (5000) and the world server's "velm_server.exe" (1). Its lists' FILE=
// lines take 54 bytes, 32 without the server.
static void OpenSmallGame(void) {
    ArchiveFields fields;
    fields.entryCount = 3;
    fields.clientBytes = 5001;
    fields.serverBytes = 1;
    Bytes archive = ArchiveHeader(fields);
    AppendStoredFile(&archive, "velm.exe", TextBytes("M"));
    AppendStoredFile(&archive, "data/a.bin", PatternBytes(5000, 4));
    AppendStoredFile(&archive, "velm_server.exe", TextBytes("M"), 1);
    static Bytes envelope; // read where it lies for as long as the payload is open
    ReleasePayload();
    envelope = Envelope(archive, TestKey);
    ASSERT_TRUE(OpenPayloadBytes(envelope.data(), envelope.size(), TestKey));
}

// The room of a first install in the drive's units: each file rounded up,
// the two folders (the install folder and data), the version file and, with
// the uninstaller, the pending list and the info file (3 units of 4 KiB
// each, 1 of 64 KiB). A changed choice or unit is seen without a new
// assessment.
TEST_F(Location, RequiredBytesAreTheFirstInstallInTheDrivesUnits) {
    OpenSmallGame();
    struct Case {
        const char *what;
        bool payloadReady;
        uint32_t unit;
        bool server, uninstaller;
        uint64_t required;
    } cases[] = {
        {"everything", true, 4096, true, true, (4 + 2 + 1 + 6) * 4096ull},
        {"not assessed yet: the default unit", true, 0, true, true, (4 + 2 + 1 + 6) * 4096ull},
        {"no server", true, 4096, false, true, (3 + 2 + 1 + 6) * 4096ull},
        {"no uninstaller", true, 4096, true, false, (4 + 2 + 1) * 4096ull},
        {"64 KiB units", true, 65536, true, true, (3 + 2 + 1 + 2) * 65536ull},
        {"no payload yet", false, 4096, true, true, 0},
        {"everything again", true, 4096, true, true, (4 + 2 + 1 + 6) * 4096ull},
    };
    for (const Case &c : cases) {
        ::Setup.payloadReady = c.payloadReady;
        ::Setup.allocationUnit = c.unit;
        ::Setup.installServer = c.server;
        ::Setup.registerUninstaller = c.uninstaller;
        EXPECT_EQ(RequiredInstallBytes(), c.required) << c.what;
    }
    ReleasePayload();
}

// The assessment reads the drive's unit for the folder, made or still to be
// made, and whether it holds an install of ours.
TEST_F(Location, TheAssessmentReadsTheUnitAndOurInstall) {
    std::string folder = FreshFolder("unit");
    uint32_t unit = 0;
    ASSERT_TRUE(PlatformGetAllocationUnit((const WideChar *)Wide(folder).c_str(), &unit));
    for (const std::string &text : {folder, folder + "\\not\\yet"}) {
        SetFolder(text);
        AssessInstallLocation(true);
        EXPECT_EQ(::Setup.allocationUnit, unit) << text;
        EXPECT_FALSE(::Setup.holdsOurInstall) << text;
    }
    SetFolder("Q:\\Games\\Velm"); // no such drive: the default unit
    AssessInstallLocation(true);
    EXPECT_EQ(::Setup.allocationUnit, 4096u);
    ASSERT_TRUE(WriteTestFile(folder + "\\velm_version.txt", "build=27\r\n"));
    SetFolder(folder);
    AssessInstallLocation(true);
    EXPECT_TRUE(::Setup.holdsOurInstall);
}

TEST_F(Location, InstallLocationOkRules) {
    const uint64_t plenty = UINT64_MAX;
    const uint64_t all = (4 + 2 + 1 + 6) * 4096ull, client = (3 + 2 + 1 + 6) * 4096ull;
    OpenSmallGame();
    struct Case {
        const char *text;
        bool spaceKnown;
        uint64_t freeBytes;
        bool payloadReady, installServer, holdsOurInstall;
        bool ok;
    } cases[] = {
        // No payload: only the margin is needed, whatever the server choice.
        {"C:\\Games\\Velm", true, MiB, false, true, false, true},
        {"C:\\Games\\Velm", true, MiB - 1, false, true, false, false},
        {"C:\\Games\\Velm", true, 0, false, true, false, false},
        // The first install and the margin, exactly at the boundary.
        {"C:\\Games\\Velm", true, all + MiB, true, true, false, true},
        {"C:\\Games\\Velm", true, all + MiB - 1, true, true, false, false},
        {"C:\\Games\\Velm", true, client + MiB, true, false, false, true},
        {"C:\\Games\\Velm", true, client + MiB - 1, true, false, false, false},
        // The files' own bytes are not enough: the drive counts in units.
        {"C:\\Games\\Velm", true, 5002 + MiB, true, true, false, false},
        // An update is never refused for space here: the run counts its
        // growth and its peak before it writes anything.
        {"C:\\Games\\Velm", true, 0, true, true, true, true},
        {"C:\\Games\\Velm", false, plenty, true, true, true, false}, // but the drive must be known
        // The text is cleaned first; only "X:\..." is a drive path.
        {"  \"c:/games/velm/\" ", true, MiB, false, true, false, true},
        {"D:", true, plenty, false, true, false, false}, // the root of D:
        {"C:\\", true, plenty, false, true, false, false},
        {"c:/", true, plenty, false, true, false, false},
        {"C:\\Games\nSHORTCUT=C:\\x.lnk", true, plenty, false, true, false, false},
        {"C:\\Games\x7F", true, plenty, false, true, false, false},
        {"C:\\Games\\Velm\t", true, plenty, false, true, false, true}, // a trailing tab is trimmed
        {"Games\\Velm", true, plenty, false, true, false, false},
        {"\\\\server\\share\\Velm", true, plenty, false, true, true, false},
        {"C:Games\\Velm", true, plenty, false, true, false, false}, // relative to C:'s current folder
        {"1:\\Games", true, plenty, false, true, false, false},
        {"", true, plenty, false, true, false, false},
        // Free space that could not be read is never enough.
        {"C:\\Games\\Velm", false, plenty, false, true, false, false},
    };
    for (const Case &c : cases) {
        SetFolder(c.text);
        ::Setup.freeSpaceKnown = c.spaceKnown;
        ::Setup.freeBytes = c.freeBytes;
        ::Setup.payloadReady = c.payloadReady;
        ::Setup.installServer = c.installServer;
        ::Setup.holdsOurInstall = c.holdsOurInstall;
        EXPECT_EQ(InstallLocationOk(), c.ok) << c.text << " free " << c.freeBytes << " payload "
                                             << c.payloadReady << " server " << c.installServer;
    }

    // Unchecking the server is seen at once, without a new assessment.
    SetFolder("C:\\Games\\Velm");
    ::Setup.freeSpaceKnown = true;
    ::Setup.freeBytes = client + MiB;
    ::Setup.payloadReady = true;
    ::Setup.installServer = true;
    ::Setup.holdsOurInstall = false;
    EXPECT_FALSE(InstallLocationOk());
    ::Setup.installServer = false;
    EXPECT_TRUE(InstallLocationOk());
    ReleasePayload();
}

// ---------------------------------------------------------------------------
// Ready-made folders
// ---------------------------------------------------------------------------
static std::string KnownFolder(PlatformKnownFolder folder) {
    WideChar out[260];
    if (!PlatformGetKnownFolder(folder, out, 260)) return "<unknown>";
    return Narrow(std::u16string((const char16_t *)out));
}

TEST_F(Location, QuickFolderCandidates) {
    std::string expected[QUICK_FOLDER_COUNT] = {
        "C:\\Games\\Velm",
        KnownFolder(PLATFORM_FOLDER_LOCAL_APPDATA) + "\\Programs\\Velm",
        KnownFolder(PLATFORM_FOLDER_PROGRAM_FILES) + "\\Velm",
    };
    EXPECT_EQ(expected[2], "C:\\Program Files\\Velm");
    for (int i = 0; i < QUICK_FOLDER_COUNT; i++) {
        char out[260];
        ASSERT_TRUE(QuickFolderPath(i, out, sizeof out)) << i;
        EXPECT_EQ(std::string(out), expected[i]) << i;

        int exact = (int)expected[i].size() + 1;
        memset(out, 'x', sizeof out);
        EXPECT_FALSE(QuickFolderPath(i, out, exact - 1)) << i; // never a cut folder
        EXPECT_EQ(out[0], 0) << i;
        EXPECT_TRUE(QuickFolderPath(i, out, exact)) << i;
    }
    for (int index : {-1, 3, 100}) {
        char out[260] = "x";
        EXPECT_FALSE(QuickFolderPath(index, out, sizeof out)) << index;
        EXPECT_EQ(out[0], 0) << index;
    }
}

TEST_F(Location, ApplyQuickFolderSelectsAndAssessesWithForce) {
    SetFolder("Q:\\old");
    AssessInstallLocation(true);
    ApplyQuickFolder(0);
    EXPECT_STREQ(::Setup.InstallFolderField.text, "C:\\Games\\Velm");
    EXPECT_STREQ(::Setup.lastAssessedFolder, "C:\\Games\\Velm");
    EXPECT_TRUE(::Setup.freeSpaceKnown);
    EXPECT_TRUE(::Setup.folderWritable);

    ::Setup.folderWritable = false;
    ::Setup.existingInstall = true;
    ApplyQuickFolder(0); // the same text: assessed all the same
    EXPECT_TRUE(::Setup.folderWritable);
    EXPECT_FALSE(::Setup.existingInstall);

    SetFolder("Q:\\old");
    ::Setup.folderWritable = false;
    ApplyQuickFolder(QUICK_FOLDER_COUNT); // no such candidate: nothing changes
    EXPECT_STREQ(::Setup.InstallFolderField.text, "Q:\\old");
    EXPECT_STREQ(::Setup.lastAssessedFolder, "C:\\Games\\Velm");
    EXPECT_FALSE(::Setup.folderWritable);
}

// ---------------------------------------------------------------------------
// The elevated relaunch's command line
// ---------------------------------------------------------------------------

// Splits parameters the way CommandLineToArgvW splits everything after the
// program name: blanks separate outside quotes; 2n backslashes before a quote
// give n backslashes and the quote toggles quoting; 2n+1 give n backslashes
// and a literal quote; other backslashes are literal.
static std::vector<std::string> SplitArguments(const std::string &text) {
    std::vector<std::string> args;
    size_t i = 0;
    for (;;) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) i++;
        if (i >= text.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < text.size() && (quoted || (text[i] != ' ' && text[i] != '\t'))) {
            if (text[i] == '\\') {
                size_t slashes = 0;
                while (i < text.size() && text[i] == '\\') slashes++, i++;
                if (i < text.size() && text[i] == '"') {
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2 == 1) arg += text[i++];
                } else {
                    arg.append(slashes, '\\');
                }
            } else if (text[i] == '"') {
                if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    i++;
                }
            } else {
                arg += text[i++];
            }
        }
        args.push_back(arg);
    }
    return args;
}

static const char *const RoundTripFolders[] = {
    "D:\\",
    "C:\\Games\\Velm",
    "C:\\a b\\",
    "C:\\a\"b",
    "C:\\x\\\\",
    "C:\\x\\\"y\\",
    "\\\\server\\share\\",
    "C:\\a  \t b",
    "",
    "C:\\Spiele\\Gr\xC3\xBC\xC3\x9F"
    "e", // "Grüße": UTF-8 bytes pass through untouched
};

TEST(FormatRelaunchArguments, TheFolderComesBackExactlyFromTheSplitCommandLine) {
    // The plain "--dir \"%s\"" form loses a drive root: the splitter sees it.
    ASSERT_EQ(SplitArguments("--dir \"D:\\\""), std::vector<std::string>({"--dir", "D:\""}));

    for (const char *folder : RoundTripFolders) {
        char out[512];
        ASSERT_TRUE(FormatRelaunchArguments(folder, out, sizeof out)) << folder;
        EXPECT_EQ(SplitArguments(out), std::vector<std::string>({"--dir", folder}))
            << folder << " -> " << out;
    }
    char out[512];
    ASSERT_TRUE(FormatRelaunchArguments("D:\\", out, sizeof out));
    EXPECT_STREQ(out, "--dir \"D:\\\\\"");
    ASSERT_TRUE(FormatRelaunchArguments("C:\\Games\\Velm", out, sizeof out));
    EXPECT_STREQ(out, "--dir \"C:\\Games\\Velm\""); // inner backslashes stay single
    ASSERT_TRUE(FormatRelaunchArguments("C:\\a\\\"b", out, sizeof out));
    EXPECT_STREQ(out, "--dir \"C:\\a\\\\\\\"b\"");
}

TEST(FormatRelaunchArguments, FailsRatherThanCut) {
    const char *expected = "--dir \"D:\\\\\"";
    int exact = (int)strlen(expected) + 1;
    char out[64];
    ASSERT_TRUE(FormatRelaunchArguments("D:\\", out, exact));
    EXPECT_STREQ(out, expected);
    memset(out, 'x', sizeof out);
    EXPECT_FALSE(FormatRelaunchArguments("D:\\", out, exact - 1)); // only the doubled backslash is missing
    EXPECT_EQ(out[0], 0);
    EXPECT_FALSE(FormatRelaunchArguments(nullptr, out, sizeof out));
    EXPECT_EQ(out[0], 0);
}

#ifndef _WIN32
// On Linux "runas" goes through pkexec. A stand-in pkexec on PATH writes the
// arguments it was given, one a line, so the whole road can be checked: the
// formatted text, the wide conversion and the shell's own splitting.
class Relaunch : public ::testing::Test {
  protected:
    std::string savedPath, bin, log;
    void SetUp() override {
        const char *path = getenv("PATH");
        savedPath = path != nullptr ? path : "";
        bin = std::string(getenv("HOME")) + "/relaunch-bin";
        log = std::string(getenv("HOME")) + "/pkexec.log";
        mkdir(bin.c_str(), 0755);
        FILE *f = fopen((bin + "/pkexec").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fprintf(f,
                "#!/bin/sh\n"
                "for a in \"$@\"; do printf '%%s\\n' \"$a\"; done > \"%s.part\"\n"
                "mv \"%s.part\" \"%s\"\n",
                log.c_str(), log.c_str(), log.c_str());
        fclose(f);
        chmod((bin + "/pkexec").c_str(), 0755);
        setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
    }
    void TearDown() override { setenv("PATH", savedPath.c_str(), 1); }

    // The lines the stand-in wrote; it runs detached, so wait for its file.
    std::vector<std::string> WaitForLog(void) {
        std::vector<std::string> lines;
        for (int i = 0; i < 2000; i++) {
            FILE *f = fopen(log.c_str(), "r");
            if (f == nullptr) {
                PlatformSleep(5);
                continue;
            }
            char line[1024];
            while (fgets(line, sizeof line, f) != nullptr) {
                line[strcspn(line, "\n")] = 0;
                lines.push_back(line);
            }
            fclose(f);
            break;
        }
        return lines;
    }
};

TEST_F(Relaunch, TheElevatedProgramGetsThisExecutableAndTheFolder) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    for (const char *folder : {"D:\\", "C:\\a b\\", "C:\\a\"b", "C:\\x\\\\"}) {
        char arguments[512];
        ASSERT_TRUE(FormatRelaunchArguments(folder, arguments, sizeof arguments));
        unlink(log.c_str());
        ASSERT_TRUE(RelaunchElevated(arguments)) << folder;
        EXPECT_EQ(WaitForLog(), std::vector<std::string>({self, "--dir", folder})) << folder;
    }
    unlink(log.c_str());
    ASSERT_TRUE(RelaunchElevated(nullptr));
    EXPECT_EQ(WaitForLog(), std::vector<std::string>({self}));
}

TEST_F(Relaunch, FailsWithoutStartingAnything) {
    // Arguments longer than the command line takes are refused, not cut.
    std::string longFolder = "C:\\" + std::string(600, 'a');
    std::string arguments = "--dir \"" + longFolder + "\"";
    EXPECT_FALSE(RelaunchElevated(arguments.c_str()));

    // No pkexec: the shell cannot elevate.
    std::string empty = std::string(getenv("HOME")) + "/empty-bin";
    mkdir(empty.c_str(), 0755);
    setenv("PATH", empty.c_str(), 1);
    EXPECT_FALSE(RelaunchElevated("--dir \"C:\\Games\\Velm\""));
}
#endif
