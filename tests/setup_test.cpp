// setup_test.cpp - the folder texts and the command line of the entry point.
#include "platform/platform.h"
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
