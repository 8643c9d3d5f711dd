// setup_test.cpp - the folder texts and the command line of the entry point,
// the folder a repair takes, the folder the wizard starts with, and the
// support log.
#include "engine/install.h"
#include "engine/support_log.h"
#include "engine/uninstall_registration.h"
#include "platform/platform.h"
#include "engine/payload.h"
#include "setup/location.h"
#include "setup/repair_check.h"
#include "setup/setup.h"
#include "test_sandbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

static std::string Clean(const char *in, int capacity = 260) {
    char out[600];
    memset(out, 'x', sizeof out);
    CleanPath(in, out, capacity);
    return out;
}

TEST(CleanPath, TrimsQuotesSeparatorsAndTrailingBackslashes) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"\"D:\\Games\\Velm\\\"", "D:\\Games\\Velm"},
        {"  \t\"C:/Games/Velm/\" ", "C:\\Games\\Velm"},
        {"C:\\Games\\\\\\", "C:\\Games"},
        {"C:\\", "C:\\"},
        {"C:\\\\\\", "C:\\"},
        {"D:", "D:\\"},
        {"Games", "Games"},
        {"\\\\server\\share\\", "\\\\server\\share"},
        {"\"\"", ""},
        {"", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(Clean(c.in), c.out) << c.in;
    EXPECT_EQ(Clean(nullptr), "");
    EXPECT_EQ(Clean("C:\\Games\\Velm", 6), "C:\\Ga"); // cut to capacity - 1, terminated
    char untouched[4] = "abc";
    CleanPath("C:\\x", untouched, 0);
    EXPECT_STREQ(untouched, "abc");
}

TEST(NormalizeFullPath, ResolvesAgainstTheCurrentFolder) {
    char out[260];
    NormalizeFullPath("\"D:\\Games\\Velm\\\"", out, sizeof out);
    EXPECT_STREQ(out, "D:\\Games\\Velm");
    NormalizeFullPath("D:", out, sizeof out);
    EXPECT_STREQ(out, "D:\\");
    NormalizeFullPath("C:\\Games\\..\\Velm\\.", out, sizeof out);
    EXPECT_STREQ(out, "C:\\Velm");
    NormalizeFullPath("  ", out, sizeof out);
    EXPECT_STREQ(out, "");

    char cwd[260];
    NormalizeFullPath(".", cwd, sizeof cwd);
    ASSERT_EQ(cwd[1], ':');
    NormalizeFullPath("Games", out, sizeof out);
    EXPECT_EQ(std::string(out), std::string(cwd) + (strlen(cwd) == 3 ? "" : "\\") + "Games");
}

// "X:" and "X:name" resolve against the current folder of drive X, as
// GetFullPathNameW does; only "X:\" is the root. On another drive, with no
// current folder there, "X:" is its root.
TEST(NormalizeFullPath, ABareDriveIsTheCurrentFolderOfThatDrive) {
    char cwd[260], out[260];
    NormalizeFullPath(".", cwd, sizeof cwd);
    ASSERT_EQ(cwd[1], ':');
    std::string here(cwd), drive = here.substr(0, 2), inside = here.size() == 3 ? here : here + "\\";
    char other = cwd[0] == 'Q' ? 'R' : 'Q';
    struct Case {
        std::string in, out;
    } cases[] = {
        {drive, here},
        {" \"" + drive + "\" ", here},
        {drive + "Velm", inside + "Velm"},
        {drive + "Velm\\..\\Games\\", inside + "Games"},
        {drive + "\\", drive + "\\"},
        {drive + "/", drive + "\\"},
        {std::string(1, other) + ":", std::string(1, other) + ":\\"},
        {std::string(1, other) + ":Velm", std::string(1, other) + ":\\Velm"},
    };
    for (const Case &c : cases) {
        NormalizeFullPath(c.in.c_str(), out, sizeof out);
        EXPECT_EQ(std::string(out), c.out) << c.in;
    }
}

TEST(FolderTexts, ControlCharactersAndDriveRoots) {
    for (const char *text : {"C:\\a\nb", "C:\\a\r", "\t", "C:\\\x1F", "C:\\\x7F"})
        EXPECT_TRUE(HasControlCharacter(text)) << text;
    for (const char *text : {"C:\\Games\\Velm", "", "C:\\\xC3\xA4\xE2\x80\xA8"}) // U+2028 is not a control
        EXPECT_FALSE(HasControlCharacter(text)) << text;
    EXPECT_FALSE(HasControlCharacter(nullptr));
    for (const char *text : {"C:\\", "d:\\", "Z:\\"}) EXPECT_TRUE(IsDriveRoot(text)) << text;
    for (const char *text : {"C:", "C:\\x", "\\\\server\\share", "\\", "1:\\", ""})
        EXPECT_FALSE(IsDriveRoot(text)) << text;
    EXPECT_FALSE(IsDriveRoot(nullptr));
}

TEST(DefaultInstallFolder, IsOnTheDriveOfTheWindowsFolder) {
    char out[260];
    DefaultInstallFolder(out, sizeof out);
    EXPECT_STREQ(out, "C:\\Games\\Velm");
    DefaultInstallFolder(out, 5);
    EXPECT_STREQ(out, "C:\\G");
}

// Runs the command-line scan on a fresh state.
static CommandLine Parse(std::vector<const char *> args) {
    ResetSetupState();
    args.insert(args.begin(), "VelmSetup.exe");
    CommandLine cmd;
    ParseCommandLine((int)args.size(), (char **)args.data(), &cmd);
    return cmd;
}

TEST(CommandLine, OptionsTable) {
    CommandLine cmd = Parse({"--install", "D:\\Games\\Velm", "--silent", "--no-server"});
    EXPECT_STREQ(cmd.folder, "D:\\Games\\Velm");
    EXPECT_TRUE(cmd.installAsked && cmd.silent);
    EXPECT_FALSE(::Setup.installServer);
    EXPECT_TRUE(::Setup.desktopShortcut && ::Setup.startMenuShortcuts && ::Setup.registerUninstaller);

    cmd = Parse({"--silent", "--no-server", "--install", "D:\\Games\\Velm"}); // order does not matter
    EXPECT_TRUE(cmd.installAsked && cmd.silent);
    EXPECT_STREQ(cmd.folder, "D:\\Games\\Velm");

    cmd = Parse({"--install", "--silent"}); // the value is taken whatever it looks like
    EXPECT_STREQ(cmd.folder, "--silent");
    EXPECT_FALSE(cmd.silent);

    cmd = Parse({"--dir", "a", "--install", "b", "--silent"});
    EXPECT_STREQ(cmd.folder, "b");

    cmd = Parse({"--no-shortcuts", "--help", "--DIR", "x", "--dir"});
    EXPECT_FALSE(::Setup.desktopShortcut || ::Setup.startMenuShortcuts);
    EXPECT_TRUE(::Setup.installServer && ::Setup.registerUninstaller);
    EXPECT_STREQ(cmd.folder, "");
    EXPECT_FALSE(cmd.installAsked || cmd.silent);

    cmd = Parse({"--autotest", "shots", "--no-uninst"});
    EXPECT_TRUE(::Setup.autotestEnabled);
    EXPECT_STREQ(::Setup.autotestPrefix, "shots");
    EXPECT_FALSE(::Setup.registerUninstaller);

    // A folder text that does not fit is refused whole, never cut to a
    // shorter (and other) folder; the last one given decides.
    struct {
        size_t length;
        bool tooLong;
    } lengths[] = {{259, false}, {260, true}, {263, true}, {400, true}};
    for (const auto &c : lengths) {
        std::string folderText(c.length, 'a');
        cmd = Parse({"--install", folderText.c_str(), "--silent"});
        EXPECT_EQ(cmd.folderTooLong, c.tooLong) << c.length;
        EXPECT_EQ(strlen(cmd.folder), c.tooLong ? 0u : c.length) << c.length;
    }
    cmd = Parse({"--dir", std::string(300, 'a').c_str(), "--dir", "C:\\Short"});
    EXPECT_FALSE(cmd.folderTooLong);
    EXPECT_STREQ(cmd.folder, "C:\\Short");
}

// --repair takes a folder as --install does; with --silent it is the silent
// repair, without it the wizard on that folder. Of --install and --repair
// the last one decides; --dir changes only the folder.
TEST(CommandLine, RepairTable) {
    struct Case {
        const char *what;
        std::vector<const char *> args;
        const char *folder;
        bool repair, install, silent;
    } cases[] = {
        {"silent repair", {"--repair", "C:\\Games\\Velm", "--silent"}, "C:\\Games\\Velm", true, false, true},
        {"the wizard on the folder", {"--repair", "C:\\Games\\Velm"}, "C:\\Games\\Velm", true, false, false},
        {"no folder: ignored", {"--silent", "--repair"}, "", false, false, true},
        {"its value whatever it looks like", {"--repair", "--silent"}, "--silent", true, false, false},
        {"--install after it decides",
         {"--repair", "a", "--install", "b", "--silent"},
         "b",
         false,
         true,
         true},
        {"--repair after --install decides",
         {"--install", "a", "--repair", "b", "--silent"},
         "b",
         true,
         false,
         true},
        {"--dir moves the folder only", {"--repair", "a", "--dir", "b", "--silent"}, "b", true, false, true},
        {"compared exactly", {"--REPAIR", "a", "-repair", "b", "--silent"}, "", false, false, true},
    };
    for (const Case &c : cases) {
        CommandLine cmd = Parse(c.args);
        EXPECT_STREQ(cmd.folder, c.folder) << c.what;
        EXPECT_EQ(cmd.repairAsked, c.repair) << c.what;
        EXPECT_EQ(cmd.installAsked, c.install) << c.what;
        EXPECT_EQ(cmd.silent, c.silent) << c.what;
    }
    CommandLine cmd = Parse({"--repair", std::string(300, 'a').c_str(), "--silent"});
    EXPECT_TRUE(cmd.folderTooLong && cmd.repairAsked); // refused whole, as --install's
    EXPECT_STREQ(cmd.folder, "");
}

// A folder to repair must hold the release the program carries; what it
// holds otherwise is named. Read from the install's lists, else its
// velm_version.txt.
TEST(RepairFolder, OnlyTheCarriedReleaseIsRepaired) {
    PayloadManifest saved = Manifest;
    ResetSetupState();
    ::Setup.payloadReady = true;
    snprintf(Manifest.versionText, sizeof Manifest.versionText, "0.2.17");
    snprintf(Manifest.stageText, sizeof Manifest.stageText, "Pre-Alpha");
    Manifest.buildNumber = 27;
    std::string base = std::string(SandboxFolder()) + "\\repair";
    ASSERT_TRUE(PlatformCreateDirectory((const WideChar *)Wide(base).c_str()));
    const char *none = "This folder holds no installation of Velm: %s";
    struct Case {
        const char *what;
        const char *info, *version; // the files' texts; none: no such file
        RepairFolderKind kind;
        const char *installed;
        const char *refusal; // %s: the folder
    } cases[] = {
        {"this release, by its info file", "VERSION=Velm v0.2.17 Pre-Alpha (Build 27)\r\n", nullptr,
         REPAIR_FOLDER_THIS_RELEASE, "v0.2.17 Pre-Alpha (Build 27)", ""},
        {"this release, by its version file", nullptr, "build=27\r\nversion=v0.2.17 Pre-Alpha (Build 27)\r\n",
         REPAIR_FOLDER_THIS_RELEASE, "v0.2.17 Pre-Alpha (Build 27)", ""},
        {"an empty folder", nullptr, nullptr, REPAIR_FOLDER_NO_INSTALL, "", none},
        {"a version file naming nothing", nullptr, "build=27\r\n", REPAIR_FOLDER_NO_INSTALL, "", none},
        {"an earlier build", "VERSION=Velm v0.2.16 Pre-Alpha (Build 26)\r\n", nullptr,
         REPAIR_FOLDER_OTHER_RELEASE, "v0.2.16 Pre-Alpha (Build 26)",
         "This folder holds Velm v0.2.16 Pre-Alpha (Build 26); this program repairs Velm v0.2.17 Pre-Alpha "
         "(Build 27): %s"},
        {"the info file wins over the version file", "VERSION=Velm v0.3.0 Alpha (Build 40)\r\n",
         "version=v0.2.17 Pre-Alpha (Build 27)\r\n", REPAIR_FOLDER_OTHER_RELEASE, "v0.3.0 Alpha (Build 40)",
         "This folder holds Velm v0.3.0 Alpha (Build 40); this program repairs Velm v0.2.17 Pre-Alpha (Build "
         "27): %s"},
        {"another stage of the same version", nullptr, "version=v0.2.17 Alpha (Build 27)\r\n",
         REPAIR_FOLDER_OTHER_RELEASE, "v0.2.17 Alpha (Build 27)",
         "This folder holds Velm v0.2.17 Alpha (Build 27); this program repairs Velm v0.2.17 Pre-Alpha "
         "(Build "
         "27): %s"},
    };
    int n = 0;
    for (const Case &c : cases) {
        std::string folder = base + "\\" + std::to_string(n++);
        ASSERT_TRUE(PlatformCreateDirectory((const WideChar *)Wide(folder).c_str())) << c.what;
        if (c.info != nullptr) {
            ASSERT_TRUE(WriteTestFile(folder + "\\VelmInstallInfo.txt", c.info));
        }
        if (c.version != nullptr) {
            ASSERT_TRUE(WriteTestFile(folder + "\\velm_version.txt", c.version));
        }
        char installed[RELEASE_TEXT_SIZE] = "x", refusal[600] = "x", want[600];
        EXPECT_EQ(CheckRepairFolder(folder.c_str(), installed, sizeof installed), c.kind) << c.what;
        EXPECT_STREQ(installed, c.installed) << c.what;
        FormatRepairRefusal(c.kind, folder.c_str(), installed, refusal, sizeof refusal);
        snprintf(want, sizeof want, c.refusal, folder.c_str());
        EXPECT_STREQ(refusal, want) << c.what;
    }
    // Without a payload no folder holds the carried release.
    ::Setup.payloadReady = false;
    char installed[RELEASE_TEXT_SIZE];
    EXPECT_EQ(CheckRepairFolder((base + "\\0").c_str(), installed, sizeof installed),
              REPAIR_FOLDER_OTHER_RELEASE);

    struct {
        uint32_t mended;
        const char *text;
    } counts[] = {{0, "nothing to mend"}, {1, "1 file mended"}, {3, "3 files mended"}};
    for (const auto &c : counts) {
        char text[40];
        FormatMendedCount(c.mended, text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.mended;
    }
    Manifest = saved;
    ResetSetupState();
}

// The wizard's folder field takes exactly the folders the silent mode
// takes: a --dir that ChooseInstallFolder keeps is one a paste into the
// empty field keeps, and one it refuses the field refuses whole.
TEST(CommandLine, TheFieldsLimitIsTheSilentModesRule) {
    for (size_t length : {200u, 258u, 259u, 260u, 300u}) {
        std::string folder = "C:\\" + std::string(length - 3, 'a');
        CommandLine cmd = Parse({"--install", folder.c_str(), "--silent"});
        ChooseInstallFolder(&cmd);
        bool silentTakesIt = !cmd.folderTooLong && folder == ::Setup.InstallFolderField.text;

        ResetSetupState();
        TextField *field = &::Setup.InstallFolderField;
        field->text[0] = 0;
        field->caret = field->anchor = 0;
        bool fieldTakesIt = TextEditInsert(field, folder.c_str());
        EXPECT_EQ(fieldTakesIt, silentTakesIt) << length;
        EXPECT_EQ(field->tooLong, !fieldTakesIt) << length;
        EXPECT_EQ(std::string(field->text), fieldTakesIt ? folder : "") << length;
        EXPECT_EQ(silentTakesIt, length <= 259) << length;
    }
    ResetSetupState();
}

TEST(CommandLine, LogAndHelp) {
    struct Case {
        std::vector<const char *> args;
        const char *logPath; // none: no --log
        bool help, silent;
    } cases[] = {
        {{"--log", "C:\\setup.log"}, "C:\\setup.log", false, false},
        {{"--log", "a.log", "--log", "b.log"}, "b.log", false, false},      // the last one decides
        {{"--log", "--silent"}, "--silent", false, false},                  // a value is a value
        {{"--silent", "--log"}, nullptr, false, true},                      // missing value: ignored
        {{"--help"}, nullptr, true, false},                                 //
        {{"/?", "--install", "x", "--silent"}, nullptr, true, true},        //
        {{"--HELP", "-h", "/h", "-?", "help"}, nullptr, false, false},      // compared exactly
        {{"--dir", "--help"}, nullptr, false, false},                       // the folder "--help"
        {{"--autotest", "--log", "--log", "l.txt"}, "l.txt", false, false}, //
    };
    for (const Case &c : cases) {
        CommandLine cmd = Parse(c.args);
        std::string what = c.args[0];
        if (c.logPath == nullptr)
            EXPECT_EQ(cmd.logPath, nullptr) << what;
        else
            EXPECT_STREQ(cmd.logPath, c.logPath) << what;
        EXPECT_EQ(cmd.help, c.help) << what;
        EXPECT_EQ(cmd.silent, c.silent) << what;
    }

    char usage[2048];
    FormatUsage("VelmSetup.exe", usage, sizeof usage);
    for (const char *part : {"VelmSetup.exe --dir <folder>", "VelmSetup.exe --install <folder> --silent",
                             "VelmSetup.exe --repair <folder> --silent", "VelmSetup.exe --repair <folder>",
                             "[--no-server] [--no-shortcuts] [--no-uninst]",
                             "VelmSetup.exe --autotest <prefix>", "--log <file>", "--help, /?"})
        EXPECT_NE(strstr(usage, part), nullptr) << part;
    EXPECT_EQ(std::string(usage).substr(0, std::string(usage).find('\n')),
              std::string("Velm Setup ") + SetupReleaseText());
    char small[40];
    memset(small, 'x', sizeof small);
    FormatUsage("VelmSetup.exe", small, 20); // cut, terminated, nothing written past the end
    EXPECT_EQ(strlen(small), 19u);
    EXPECT_EQ(small[20], 'x');
}

// ---------------------------------------------------------------------------
// The folder the wizard starts with
// ---------------------------------------------------------------------------
static void RegisterAt(const std::string &location) {
    ASSERT_TRUE(RegisterUninstaller(location.c_str(), "Velm (Pre-Alpha)", "0.2.17 (Build 27)", "Velm Project",
                                    (location + "\\VelmUninstall.exe").c_str(), "", 1));
}

static void Unregister(void) { PlatformRegistryDeleteUserKey((const WideChar *)Wide(UNINSTALL_KEY).c_str()); }

TEST(StartFolder, AnUpdateStartsAtTheEarlierInstall) {
    std::string base = std::string(SandboxFolder()) + "\\start";
    std::string withInfo = base + "\\Info", withVersion = base + "\\Version", empty = base + "\\Empty";
    for (const std::string &folder : {base, withInfo, withVersion, empty})
        ASSERT_TRUE(PlatformCreateDirectory((const WideChar *)Wide(folder).c_str())) << folder;
    ASSERT_TRUE(
        WriteTestFile(withInfo + "\\VelmInstallInfo.txt", "VERSION=Velm v0.2.17 Pre-Alpha (Build 27)\r\n"));
    ASSERT_TRUE(WriteTestFile(withVersion + "\\velm_version.txt", "build=27\r\n"));
    ASSERT_TRUE(PlatformCreateDirectory((const WideChar *)Wide(empty + "\\VelmInstallInfo.txt").c_str()));

    char defaultFolder[260];
    DefaultInstallFolder(defaultFolder, sizeof defaultFolder);
    const std::string autotestFolder = "autotest"; // compared by its tail below
    struct Case {
        const char *what;
        const char *entry; // InstallLocation; none: no uninstall entry
        std::vector<const char *> args;
        std::string start; // the folder the wizard starts with
    } cases[] = {
        {"no entry", nullptr, {}, defaultFolder},
        {"the entry's folder holds the info file", "Info", {}, withInfo},
        {"only the version file", "Version", {}, withVersion},
        {"written with a trailing separator", "Info\\", {}, withInfo},
        {"a folder without our files", "Empty", {}, defaultFolder},
        {"a folder that is gone", "Gone", {}, defaultFolder},
        {"a relative folder", "", {}, defaultFolder},
        {"--dir still wins", "Info", {"--dir", "C:\\Chosen"}, "C:\\Chosen"},
        {"the walkthrough keeps its own", "Info", {"--autotest", "shots"}, autotestFolder},
    };
    for (const Case &c : cases) {
        Unregister();
        if (c.entry != nullptr)
            RegisterAt(c.entry[0] == 0 ? std::string("Games\\Velm") : base + "\\" + c.entry);
        CommandLine cmd = Parse(c.args);
        DefaultInstallFolder(::Setup.InstallFolderField.text, sizeof ::Setup.InstallFolderField.text);
        ChooseInstallFolder(&cmd);
        std::string start = ::Setup.InstallFolderField.text;
        if (c.start == autotestFolder)
            EXPECT_NE(start.find("build\\autotest_install\\Velm"), std::string::npos)
                << c.what << ": " << start;
        else
            EXPECT_EQ(start, c.start) << c.what;
    }
    // A drive root is never an install folder.
    Unregister();
    RegisterAt("C:\\");
    char found[260] = "x";
    EXPECT_FALSE(FindEarlierInstall(found, sizeof found));
    EXPECT_STREQ(found, "");
    Unregister();
    ResetSetupState();
}

// ---------------------------------------------------------------------------
// The support log
// ---------------------------------------------------------------------------
static std::vector<std::string> LogLines(const std::string &path) {
    std::string text;
    EXPECT_TRUE(ReadTestFile(path, &text)) << path;
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            ADD_FAILURE() << "a line without CRLF: " << text.substr(at);
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// "YYYY-MM-DD HH:MM:SS.mmm  " before each line's text.
static bool HasTime(const std::string &line) {
    const char *shape = "dddd-dd-dd dd:dd:dd.ddd  ";
    if (line.size() < strlen(shape)) return false;
    for (size_t i = 0; shape[i] != 0; i++) {
        if (shape[i] == 'd' ? !isdigit((unsigned char)line[i]) : line[i] != shape[i]) return false;
    }
    return true;
}

TEST(SupportLog, EveryLineAsItHappensWithItsTime) {
    std::string path = std::string(SandboxFolder()) + "\\support.log";
    char error[300];
    ASSERT_TRUE(SupportLogOpen(path.c_str(), error, sizeof error)) << error;
    EXPECT_TRUE(SupportLogIsOpen());
    SupportLogLine("first %d", 1);
    std::vector<std::string> lines;
#ifndef _WIN32
    // Written through at once: on the disk before the log is closed (Windows
    // holds the open file unshared, so there it is read after the close).
    lines = LogLines(path);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(HasTime(lines[0])) << lines[0];
    EXPECT_EQ(lines[0].substr(25), "first 1");
#endif

    // The installing page keeps 16 lines; the log keeps every one, with its
    // detail, and the errors of a run.
    Install.lock = CreateLock();
    Install.logCount = 0;
    for (int i = 0; i < 20; i++)
        AppendInstallLog(&Install, ("[OK] file" + std::to_string(i)).c_str(), i % 2 == 0 ? "1.0 KB" : "");
    const char *args[] = {"VelmSetup.exe", "--log", "C:\\my log.txt", "two\nlines"};
    SupportLogCommandLine(4, (char **)args);
    SupportLogLine("Error: %s", "bell\a and tab\t");
    SupportLogLine("%s", std::string(3000, 'y').c_str()); // cut, still one line
    SupportLogClose();
    EXPECT_FALSE(SupportLogIsOpen());
    SupportLogLine("after the close");
    DestroyLock(Install.lock);
    Install.lock = nullptr;

    lines = LogLines(path);
    ASSERT_EQ(lines.size(), 1u + 20u + 3u);
    for (const std::string &line : lines) EXPECT_TRUE(HasTime(line)) << line;
    EXPECT_EQ(lines[0].substr(25), "first 1");
    EXPECT_EQ(lines[1].substr(25), "[OK] file0  (1.0 KB)");
    EXPECT_EQ(lines[2].substr(25), "[OK] file1");
    EXPECT_EQ(lines[20].substr(25), "[OK] file19");
    EXPECT_EQ(lines[21].substr(25), "Command line: \"--log\" \"C:\\my log.txt\" \"two\\x0alines\"");
    EXPECT_EQ(lines[22].substr(25), "Error: bell\\x07 and tab\\x09");
    EXPECT_EQ(lines[23].substr(25), std::string(1000, 'y'));
}

// The log's own old file is emptied and written anew; a new one is made
// where nothing is.
TEST(SupportLog, EmptiesItsOwnOldFileOrMakesANewOne) {
    std::string folder = std::string(SandboxFolder()) + "\\logs";
    ASSERT_TRUE(PlatformCreateDirectory((const WideChar *)Wide(folder).c_str()));
    char error[300];
    ASSERT_TRUE(WriteTestFile(folder + "\\old.log", "an old run, longer than the new one\r\n"));
    for (const std::string &path : {folder + "\\old.log", folder + "\\new.log"}) {
        ASSERT_TRUE(SupportLogOpen(path.c_str(), error, sizeof error)) << error;
        SupportLogLine("new");
        SupportLogClose();
        std::vector<std::string> lines = LogLines(path);
        ASSERT_EQ(lines.size(), 1u) << path;
        EXPECT_EQ(lines[0].substr(25), "new");
        EXPECT_EQ(TestFileKind(path), "file");
    }

    // A missing folder, an empty or overlong name: a clear error, no log.
    struct Case {
        std::string path, error;
    } refused[] = {
        {folder + "\\missing\\x.log",
         "Cannot write the log " + folder + "\\missing\\x.log (Windows error 3)"},
        {"", "Cannot write the log : the name is empty or too long"},
        {std::string(1200, 'a'),
         "Cannot write the log " + std::string(1200, 'a') + ": the name is empty or too long"},
    };
    for (const Case &c : refused) {
        char text[1400] = "";
        EXPECT_FALSE(SupportLogOpen(c.path.c_str(), text, sizeof text)) << c.path;
        EXPECT_FALSE(SupportLogIsOpen());
        EXPECT_EQ(text, c.error);
    }
    EXPECT_EQ(TestFileKind(folder + "\\missing"), "missing");
}

// A link to a file that is gone (made while it was there: under Wine a link
// to nothing is not seen).
static bool LinkToNothing(const std::string &link, const std::string &target) {
    return WriteTestFile(target, "") && MakeUnixTestLink(link, target) &&
           PlatformDeleteFile((const WideChar *)Wide(target).c_str());
}

// Whatever stands at the log's path that is not a plain file of its own is
// refused with its reason and left exactly as it was: nothing followed,
// replaced, emptied or made, and the file a link leads to keeps its bytes.
TEST(SupportLog, RefusesWhatIsNotAPlainFileOfItsOwn) {
    std::string folder = std::string(SandboxFolder()) + "\\refused";
    // Files of the player's: one links lead to, one with a second name.
    std::string outside = folder + "\\outside.txt", named = folder + "\\named twice.txt";
    std::string nowhere = folder + "\\nowhere.txt";
    ASSERT_TRUE(PlatformCreateDirectory((const WideChar *)Wide(folder).c_str()));
    ASSERT_TRUE(PlatformCreateDirectory((const WideChar *)Wide(folder + "\\a folder").c_str()));
    const std::string theirs = "the player's file\r\n";
    ASSERT_TRUE(WriteTestFile(outside, theirs));
    ASSERT_TRUE(WriteTestFile(named, theirs));

    // (As root a node of its own: a fault here would otherwise cost the
    // machine its /dev/null.)
    std::string device = TestNullDevice(folder + "\\null");
    const char *notPlain = "not a regular file", *link = "it is a link",
               *hardLink = "it has other names (a hard link)";
    struct Case {
        const char *what;
        std::string path;
        const char *reason;
        bool made; // false: this system cannot make it, the case is skipped
    } cases[] = {
        {"a folder", folder + "\\a folder", notPlain, true},
        {"a link to a file (made on the Linux side)", folder + "\\unix-link.log", link,
         MakeUnixTestLink(folder + "\\unix-link.log", outside)},
        {"a link to a file", folder + "\\link.log", link,
         MakeTestLink(folder + "\\link.log", outside, false)},
        {"a link to a folder", folder + "\\folder-link.log", link,
         MakeUnixTestLink(folder + "\\folder-link.log", folder + "\\a folder")},
        {"a link to nothing", folder + "\\dangling.log", link,
         LinkToNothing(folder + "\\dangling.log", nowhere)},
        {"a second name of a file", folder + "\\hard.log", hardLink,
         MakeTestHardLink(folder + "\\hard.log", named)},
        {"a pipe", folder + "\\pipe.log", notPlain, MakeTestPipe(folder + "\\pipe.log")},
#ifdef _WIN32
        {"a device", "NUL", notPlain, true},
#else
        {"a device", device, notPlain, !device.empty()},
#endif
    };
    for (const Case &c : cases) {
        if (!c.made) {
            printf("(skipped: cannot make %s here)\n", c.what);
            continue;
        }
        std::string kind = TestFileKind(c.path);
        char error[600] = "";
        EXPECT_FALSE(SupportLogOpen(c.path.c_str(), error, sizeof error)) << c.what;
        EXPECT_FALSE(SupportLogIsOpen()) << c.what;
        SupportLogLine("never written");
        SupportLogClose();
        EXPECT_EQ(std::string(error), "Cannot write the log " + c.path + ": " + c.reason) << c.what;
        EXPECT_EQ(TestFileKind(c.path), kind) << c.what;
#ifndef _WIN32
        if (strcmp(c.what, "a device") == 0) {
            EXPECT_EQ(kind, "device");
        }
#endif
        for (const std::string &file : {outside, named}) {
            std::string kept;
            EXPECT_TRUE(ReadTestFile(file, &kept));
            EXPECT_EQ(kept, theirs) << c.what << ": " << file;
        }
        EXPECT_EQ(TestFileKind(nowhere), "missing") << c.what;
    }
}

// A link to a folder (under Wine a Linux link stands for one when Wine
// makes none of its own).
static bool MakeFolderLink(const std::string &link, const std::string &target) {
    return MakeTestLink(link, target, true) || MakeUnixTestLink(link, target);
}

// A folder holding a file only an install of ours writes (the info file,
// its pending list, the version file) is an install folder: no log is
// opened in it or below it, and nothing there is emptied or made.
TEST(SupportLog, RefusesAPlaceInAnInstallOfOurs) {
    std::string root = std::string(SandboxFolder()) + "\\installs";
    const std::string game = "the game's program", asset = "an asset";
    struct Install {
        std::string folder, mark;
    } installs[] = {{root + "\\Velm", "VelmInstallInfo.txt"},
                    {root + "\\Failed", "VelmInstallInfo.txt.pending"},
                    {root + "\\Lean", "velm_version.txt"}};
    ASSERT_TRUE(PlatformCreateDirectory((const WideChar *)Wide(root).c_str()));
    for (const Install &install : installs) {
        ASSERT_TRUE(PlatformCreateDirectory((const WideChar *)Wide(install.folder).c_str()));
        ASSERT_TRUE(PlatformCreateDirectory((const WideChar *)Wide(install.folder + "\\assets").c_str()));
        ASSERT_TRUE(WriteTestFile(install.folder + "\\" + install.mark, "FILE=velm.exe\r\n"));
        ASSERT_TRUE(WriteTestFile(install.folder + "\\velm.exe", game));
        ASSERT_TRUE(WriteTestFile(install.folder + "\\assets\\a.png", asset));
    }
    // A folder of the install reached through a link from outside it.
    bool linked = MakeFolderLink(root + "\\to-assets", root + "\\Velm\\assets");
    struct Case {
        std::string path, folder;
        bool ready;
    } cases[] = {
        {root + "\\Velm\\velm.exe", root + "\\Velm", true},
        {root + "\\Velm\\VelmInstallInfo.txt", root + "\\Velm", true},
        {root + "\\Velm\\setup.log", root + "\\Velm", true},
        {root + "\\Velm\\assets\\setup.log", root + "\\Velm", true},
        {root + "\\Velm\\assets\\..\\velm.exe", root + "\\Velm", true},
        {root + "\\Failed\\velm.exe", root + "\\Failed", true},
        {root + "\\Lean\\velm.exe", root + "\\Lean", true},
        {root + "\\to-assets\\a.png", root + "\\Velm", linked},
        {root + "\\to-assets\\setup.log", root + "\\Velm", linked},
    };
    for (const Case &c : cases) {
        if (!c.ready) {
            printf("(skipped: no folder links here for %s)\n", c.path.c_str());
            continue;
        }
        char error[600] = "";
        EXPECT_FALSE(SupportLogOpen(c.path.c_str(), error, sizeof error)) << c.path;
        EXPECT_FALSE(SupportLogIsOpen());
        EXPECT_EQ(std::string(error),
                  "Cannot write the log " + c.path + ": it lies in the install folder " + c.folder);
    }
    for (const Install &install : installs) {
        std::string kept;
        EXPECT_TRUE(ReadTestFile(install.folder + "\\velm.exe", &kept));
        EXPECT_EQ(kept, game) << install.folder;
        EXPECT_TRUE(ReadTestFile(install.folder + "\\assets\\a.png", &kept));
        EXPECT_EQ(kept, asset) << install.folder;
        EXPECT_TRUE(ReadTestFile(install.folder + "\\" + install.mark, &kept));
        EXPECT_EQ(kept, "FILE=velm.exe\r\n") << install.folder;
        EXPECT_EQ(TestFileKind(install.folder + "\\setup.log"), "missing");
        EXPECT_EQ(TestFileKind(install.folder + "\\assets\\setup.log"), "missing");
    }
}

// A run into a folder the open log lies in closes the log before it writes
// there: compared by where the log really lies, so a link on the log's way
// or a linked spelling of the folder changes nothing.
TEST(SupportLog, ClosesWhenTheRunsFolderHoldsIt) {
    std::string root = std::string(SandboxFolder()) + "\\runs";
    std::string game = root + "\\Game", deep = game + "\\logs", other = root + "\\Other";
    for (const std::string &f : {root, game, deep, other})
        ASSERT_TRUE(PlatformCreateDirectory((const WideChar *)Wide(f).c_str()));
    bool linked = MakeFolderLink(root + "\\to-logs", deep) && MakeFolderLink(root + "\\to-game", game);

    struct Case {
        std::string log, folder; // the log, the run's folder
        bool closed;
    } cases[] = {
        {deep + "\\a.log", other, false},
        {deep + "\\b.log", root + "\\missing", false},
        {deep + "\\c.log", game, true},
        {game + "\\d.log", game, true},
        {deep + "\\e.log", root, true},
        {root + "\\to-logs\\f.log", game, true}, // through a link into the folder
        {deep + "\\g.log", root + "\\to-game", true},
        {root + "\\to-logs\\h.log", other, false},
    };
    for (const Case &c : cases) {
        if (!linked &&
            (c.log.find("to-") != std::string::npos || c.folder.find("to-") != std::string::npos)) {
            printf("(skipped: no folder links here for %s in %s)\n", c.log.c_str(), c.folder.c_str());
            continue;
        }
        char error[600] = "";
        ASSERT_TRUE(SupportLogOpen(c.log.c_str(), error, sizeof error)) << error;
        SupportLogLine("before the run");
        EXPECT_EQ(SupportLogKeepOutOf(c.folder.c_str(), error, sizeof error), !c.closed)
            << c.log << " " << c.folder;
        EXPECT_EQ(SupportLogIsOpen(), !c.closed) << c.log;
        if (c.closed) {
            EXPECT_EQ(std::string(error),
                      "Cannot write the log " + c.log + ": it lies in the install folder " + c.folder);
        }
        SupportLogLine("during the run");
        SupportLogClose();
        std::vector<std::string> lines = LogLines(c.log);
        ASSERT_EQ(lines.size(), c.closed ? 1u : 2u) << c.log;
        EXPECT_EQ(lines[0].substr(25), "before the run");
    }
    char error[100];
    EXPECT_TRUE(SupportLogKeepOutOf(game.c_str(), error, sizeof error)); // no log open
}
