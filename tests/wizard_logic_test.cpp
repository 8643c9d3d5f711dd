// wizard_logic_test.cpp - the rules behind the wizard's pictures, without a
// window: layout arithmetic, the step and stage states, the verdict and the
// install button, a download that is not whole, the picker's append rule, the installing page's label and
// log lines, the motes' seed, the start-up watcher's patterns and the
// walkthrough's step machine driven with its own clock.
#include "archive_fixtures.h"
#include "engine/install.h"
#include "engine/payload.h"
#include "setup/location.h"
#include "setup/repair_check.h"
#include "setup/setup.h"
#include "setup/wizard.h"
#include "test_sandbox.h"
#include "setup/pages.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Color is a plain C struct with no comparison of its own, so the four channels are compared one
// by one. Alpha counts too: two colours that look alike over an opaque panel are still different
// here. The callers see only true or false, which is why each of them adds the name of its case.
bool SameColor(Color a, Color b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

// The expected figures follow one rule: width is the client width less 48, at most 920; x is half
// of what remains, taken down to a whole pixel; height is the client height less 166. For 900 x
// 600 that gives 852 wide, x 24 and 434 high; for 1200 x 800 it gives 920, 140 and 634.
TEST(WizardLayout, ContentColumnFollowsTheClientSize) {
    struct Case {
        int sw, sh;
        float x, width, height;
    } cases[] = {
        {900, 600, 24, 852, 434},   // the minimum size
        {980, 640, 30, 920, 474},   // the initial size
        {968, 640, 24, 920, 474},   // from here on the column stays 920 wide
        {969, 700, 24, 920, 534},   // 24.5 taken down
        {1200, 800, 140, 920, 634}, // centred
    };
    for (const Case &c : cases) {
        ContentColumn col = ComputeContentColumn(c.sw, c.sh);
        // The floats are compared exactly. This works because every figure expected here is a
        // whole number; x must therefore come back already rounded down, and 24.5 at a width of
        // 969 would fail.
        EXPECT_EQ(col.x, c.x) << c.sw;
        EXPECT_EQ(col.width, c.width) << c.sw;
        EXPECT_EQ(col.top, 102) << c.sw;
        EXPECT_EQ(col.height, c.height) << c.sh;
    }
    // Four step boxes share the column with three gaps of 12 pixels between them: (852 - 36) / 4 =
    // 204 and (920 - 36) / 4 = 221. Once the column has reached 920 the boxes stop growing, so 968
    // and 1600 give the same width.
    EXPECT_EQ(StepBoxWidth(ComputeContentColumn(900, 600).width), 204);
    EXPECT_EQ(StepBoxWidth(ComputeContentColumn(968, 600).width), 221);
    EXPECT_EQ(StepBoxWidth(ComputeContentColumn(1600, 600).width), 221);
}

// The cap arrives as the text of an environment variable, or null when it is not set. Only text
// that is a whole number from 1 to 60 counts; anything else gives 60, so neither 0 nor a number
// with letters behind it can stop or slow the wizard.
TEST(WizardFrameRate, CapFromTheEnvironmentFourWhenNotWatchedTwentyWhileInstalling) {
    const struct {
        const char *cap;
        int rate;
    } caps[] = {{nullptr, 60}, {"", 60},   {"15", 15},    {"1", 1},    {"59", 59}, {"60", 60},
                {"0", 60},     {"-5", 60}, {"15fps", 60}, {"abc", 60}, {"999", 60}};
    for (const auto &c : caps) EXPECT_EQ(WizardFrameRate(c.cap), c.rate) << (c.cap ? c.cap : "(none)");

    // The lowest limit that applies wins: the rate itself, 4 when the window is unfocused or
    // minimised, 20 while installing. A walkthrough counts as watched although it has no focus, so
    // it keeps 60, or 20 while installing. A rate already below a limit stays: 3 unwatched remains
    // 3, and 15 while installing remains 15.
    const struct {
        int rate;
        bool focused, minimised, walkthrough, installing;
        int now;
    } states[] = {
        {60, true, false, false, false, 60}, {60, false, false, false, false, 4},
        {60, true, true, false, false, 4},   {60, false, true, false, false, 4},
        {60, false, false, true, false, 60}, {3, false, false, false, false, 3},
        {15, false, false, false, false, 4}, {60, true, false, false, true, 20},
        {60, false, false, true, true, 20},  {60, false, false, false, true, 4},
        {15, true, false, true, true, 15},
    };
    for (const auto &s : states)
        EXPECT_EQ(WizardFrameRateNow(s.rate, s.focused, s.minimised, s.walkthrough, s.installing), s.now)
            << s.rate << " " << s.focused << s.minimised << s.walkthrough << s.installing;
}

// Two functions work together here: the first decides from the number of files whether the
// installing page is paced at all, the second gives the time from one drawn frame to the next when
// it is.
TEST(WizardFrameRate, LargeGameInstallDrawsASixteenthOfTheTimeAtMostTwoSecondsApart) {
    // Only a game whose files get less than the full pause each.
    EXPECT_FALSE(WizardPacesInstallingPage(43));
    // The boundary belongs to the unpaced side: exactly INSTALL_PAUSE_FULL_FILES files still draw
    // at the ordinary rate, and one file more starts the pacing.
    EXPECT_FALSE(WizardPacesInstallingPage(INSTALL_PAUSE_FULL_FILES));
    EXPECT_TRUE(WizardPacesInstallingPage(INSTALL_PAUSE_FULL_FILES + 1));
    EXPECT_TRUE(WizardPacesInstallingPage(10008));

    // The result is sixteen times the drawing time, at most 2 seconds, but not less than one
    // period of the frame rate. Drawing for 0.005 s at 20 a second gives 0.08 s, above the period
    // of 0.05; drawing for 0.002 s gives only 0.032, so the period stands. A rate of 0 must not be
    // divided by.
    const struct {
        double draw;
        int rate;
        double seconds;
    } frames[] = {
        {0.002, 20, 0.05},                       // a graphics card: the frame rate's own
        {0.004, 4, 0.25},                        // unwatched
        {0.003125, 20, 0.05}, {0.005, 20, 0.08}, // from 3.125 ms on, sixteen times the frame
        {0.06, 20, 0.96},     {0.125, 20, 2.0},  // a software renderer, up to two seconds
        {0.4, 20, 2.0},       {2.5, 20, 2.0},    // a frame longer than that: the next at once
        {0.01, 1, 1.0},       {0.0, 0, 1.0},     // VELM_MAX_FPS=1; no rate counts as 1
    };
    // The products of decimal fractions are not exact in binary, so the seconds are compared
    // within a billionth rather than for equality.
    for (const auto &f : frames)
        EXPECT_NEAR(WizardInstallingFrameSeconds(f.draw, f.rate), f.seconds, 1e-9) << f.draw << " " << f.rate;
}

// A step is done when it lies before the current page, current when equal and upcoming when after
// it. The comparison has to be signed: as an unsigned number, page -1 would be larger than every
// step and would show all four as done instead of upcoming.
TEST(WizardLayout, StepStatesCompareSigned) {
    const StepState intro[4] = {STEP_CURRENT, STEP_UPCOMING, STEP_UPCOMING, STEP_UPCOMING};
    const StepState complete[4] = {STEP_DONE, STEP_DONE, STEP_DONE, STEP_CURRENT};
    for (int i = 0; i < 4; i++) {
        // The same function serves the four page steps and the three stage chips, so a change made
        // for one of them reaches the other as well.
        EXPECT_EQ(StepStateOf(i, PAGE_INTRO), intro[i]) << i;
        EXPECT_EQ(StepStateOf(i, PAGE_COMPLETE), complete[i]) << i;
        EXPECT_EQ(StepStateOf(i, -1), STEP_UPCOMING) << i; // a page outside 0..3
    }
    // Stage chips: a release build (3 and above) shows all three done.
    for (int stage : {3, 7, 65535})
        for (int i = 0; i < 3; i++) EXPECT_EQ(StepStateOf(i, stage), STEP_DONE);
    // Stage 1 is the middle case, where the three chips show all three states at once.
    EXPECT_EQ(StepStateOf(0, 1), STEP_DONE);
    EXPECT_EQ(StepStateOf(1, 1), STEP_CURRENT);
    EXPECT_EQ(StepStateOf(2, 1), STEP_UPCOMING);
}

// The badge has two forms. Without a checked payload it uses the program's own version with the
// build in brackets; with one it takes version, stage and build from Manifest and sets bars
// between them.
TEST(WizardTexts, BadgeAndStageNotesFollowThePayload) {
    ResetSetupState();
    char badge[96];
    FormatVersionBadge(badge, sizeof badge);
    EXPECT_STREQ(badge, "v0.2.17 Pre-Alpha (Build 27)");
    // Manifest is a global that other tests read too, so it is copied here and put back below.
    // Only EXPECT checks stand in between; they do not leave the test on failure, so the restoring
    // line is reached.
    PayloadManifest saved = Manifest;
    snprintf(Manifest.versionText, sizeof Manifest.versionText, "1.4.0");
    snprintf(Manifest.stageText, sizeof Manifest.stageText, "Beta");
    Manifest.buildNumber = 310;
    Manifest.stageIndex = 2;
    ::Setup.payloadReady = true;
    FormatVersionBadge(badge, sizeof badge);
    EXPECT_STREQ(badge, "v1.4.0  |  Beta  |  Build 310");
    // The stage comes from Manifest only while payloadReady is set. With the flag cleared two
    // lines on, the answer is 0 although Manifest still holds 2, so figures of an unchecked
    // payload do not reach the intro page.
    EXPECT_EQ(IntroStageIndex(), 2);
    ::Setup.payloadReady = false;
    EXPECT_EQ(IntroStageIndex(), 0);
    Manifest = saved;

    // Stages from 3 upwards share the release text, and a stage far beyond the list, such as 9,
    // must find it as well instead of reading past the end. The line break matters because the
    // first three notes take two lines and the release note one.
    const struct {
        int stage;
        const char *heading;
        bool twoLines;
    } notes[] = {{0, "PRE-ALPHA PLAYABLE SCOPE", true},
                 {1, "ALPHA STAGE NOTES", true},
                 {2, "BETA STAGE NOTES", true},
                 {3, "RELEASE BUILD NOTES", false},
                 {9, "RELEASE BUILD NOTES", false}};
    for (const auto &n : notes) {
        // Both pointers start without a value, so StageNotes has to set both for any stage it is
        // given; a branch that set only one would leave a stray pointer to be read below.
        const char *heading, *text;
        StageNotes(n.stage, &heading, &text);
        EXPECT_STREQ(heading, n.heading);
        EXPECT_EQ(strchr(text, '\n') != nullptr, n.twoLines) << n.stage;
    }
}

// ---------------------------------------------------------------------------
// Location page
// ---------------------------------------------------------------------------
TEST(LocationPage, PickedFolderGetsVelmAppendedOnce) {
    // The last part of the path is compared as a whole and without regard to case: VELM is
    // accepted as it stands, Velmish is another folder and gets its own Velm below it. A drive
    // root already ends in a backslash, which must not be doubled.
    struct Case {
        const char *picked;
        const char *expected;
    } cases[] = {
        {"D:\\", "D:\\Velm"},
        {"D:\\Games", "D:\\Games\\Velm"},
        {"D:\\Apps\\velm", "D:\\Apps\\velm"},
        {"D:\\Apps\\VELM", "D:\\Apps\\VELM"},
        {"D:\\Velmish", "D:\\Velmish\\Velm"},
        {"", "\\Velm"},
    };
    for (const Case &c : cases) {
        char out[260];
        AppendVelmFolder(c.picked, out, sizeof out);
        EXPECT_STREQ(out, c.expected) << c.picked;
    }
    // Within 6 bytes of the capacity the picked folder is kept as it is.
    std::string longPath = "D:\\" + std::string(251, 'a'); // 254 + 6 = 260
    // The path has 254 characters and the appended part needs 6 bytes, five characters and the
    // terminator. The function appends only when length plus 6 is below the capacity, so 260
    // against 260 leaves the folder unchanged rather than cut.
    char out[260];
    AppendVelmFolder(longPath.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), longPath);
    longPath.resize(253); // 253 + 6 = 259 < 260
    AppendVelmFolder(longPath.c_str(), out, sizeof out);
    // At 253 characters the part still fits: the result has 258 characters and, with its
    // terminator, takes 259 of the 260 bytes.
    EXPECT_EQ(std::string(out), longPath + "\\Velm");
}

// The three chips do not compare alike. The first takes the whole path in any case, the second
// heeds the case of its folder names, and the third also stays selected for a folder below its
// own. In every row at most one chip is selected, and an empty field selects none.
TEST(LocationPage, QuickChipSelection) {
    struct Case {
        const char *folder;
        bool chip[3];
    } cases[] = {
        {"C:\\Games\\Velm", {true, false, false}},
        {"c:\\GAMES\\velm", {true, false, false}},
        {"D:\\Games\\Velm", {false, false, false}},
        {"C:\\Users\\p\\AppData\\Local\\Programs\\Velm", {false, true, false}},
        {"C:\\Users\\p\\AppData\\Local\\programs\\Velm", {false, false, false}}, // case-sensitive
        {"C:\\Program Files\\Velm", {false, false, true}},
        {"C:\\Program Files\\Velm\\x", {false, false, true}},
        {"", {false, false, false}},
    };
    for (const Case &c : cases)
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(QuickChipSelected(k, c.folder), c.chip[k]) << c.folder << " " << k;
}

// Sets up the state in which the location page has nothing to object to: payload ready, a local
// folder, plenty of room, write permission. Each test then changes only the facts it is about, so
// a different verdict can come from nothing else.
class LocationRules : public ::testing::Test {
  protected:
    void SetUp() override {
        // Saved by value before anything is changed, since the lines below and several tests
        // overwrite parts of the global Manifest.
        saved = Manifest;
        ResetSetupState();
        ::Setup.payloadReady = true;
        // Together 4600000 bytes: far below the 2^40 bytes set as free space, far above the 10 or
        // 1000 bytes that the tests use for a full drive.
        Manifest.clientBytes = 4000000;
        Manifest.serverBytes = 600000;
        snprintf(::Setup.InstallFolderField.text, sizeof ::Setup.InstallFolderField.text, "C:\\Games\\Velm");
        ::Setup.freeSpaceKnown = true;
        ::Setup.freeBytes = 1ull << 40;
        ::Setup.folderWritable = true;
    }
    void TearDown() override {
        // The manifest goes back even when an assertion ended the test early, because the
        // framework still calls TearDown after a test body that returned.
        Manifest = saved;
        ResetSetupState();
    }
    // A fixture object is made anew for each test, so this copy belongs to one test alone.
    PayloadManifest saved;
};

// The order of the rules is what is tested, so most rows make several true at once. The first row
// is an existing, writable, elevated install without room, and the lack of room must win; swapping
// two rules in the function would change a text here.
TEST_F(LocationRules, VerdictTakesTheFirstRuleThatMatches) {
    const char *noSpace = "Not enough free disk space on the selected drive.";
    const char *invalid = "Enter a valid local drive path (for example C:\\Games\\Velm).";
    const char *existing = "Existing Velm installation detected - game files will update while keeping your "
                           "accounts & settings.";
    const char *ready = "Ready to install Velm into this folder.";
    const char *admin =
        "Administrator permission required for this folder - Setup will ask to elevate when you "
        "click Install.";
    struct Case {
        const char *what;
        const char *folder;
        bool known;
        uint64_t freeBytes;
        bool existing, writable, elevated;
        const char *text;
        Color color;
    } cases[] = {
        {"no room, known", "C:\\Games\\Velm", true, 1000, true, true, true, noSpace, ThemeError},
        {"unknown drive", "C:\\Games\\Velm", false, 1ull << 40, true, true, true, invalid, ThemeError},
        {"network path with room", "\\\\server\\share", true, 1ull << 40, false, true, false, noSpace,
         ThemeError},
        {"too short", "C", true, 1ull << 40, false, true, false, noSpace, ThemeError},
        // A drive root or a control character is no folder to install into,
        // however much room there is.
        {"drive root", "D:", true, 1ull << 40, false, true, false, invalid, ThemeError},
        {"line feed", "C:\\Games\nVelm", true, 1ull << 40, false, true, false, invalid, ThemeError},
        {"existing before ready", "C:\\Games\\Velm", true, 1ull << 40, true, true, false, existing,
         ThemeInfo},
        {"existing, not writable", "C:\\Games\\Velm", true, 1ull << 40, true, false, false, existing,
         ThemeInfo},
        {"writable", "C:\\Games\\Velm", true, 1ull << 40, false, true, false, ready, ThemeSuccess},
        {"elevated", "C:\\Games\\Velm", true, 1ull << 40, false, false, true, ready, ThemeSuccess},
        {"needs rights", "C:\\Games\\Velm", true, 1ull << 40, false, false, false, admin, ThemeGoldBright},
    };
    for (const Case &c : cases) {
        // Every row writes all the fields that the verdict depends on here, so nothing carries
        // over from the row before. The facts are set by hand, without looking at a disk; none of
        // these folders has to exist.
        snprintf(::Setup.InstallFolderField.text, sizeof ::Setup.InstallFolderField.text, "%s", c.folder);
        ::Setup.freeSpaceKnown = c.known;
        ::Setup.freeBytes = c.freeBytes;
        ::Setup.existingInstall = c.existing;
        ::Setup.folderWritable = c.writable;
        ::Setup.isElevated = c.elevated;
        LocationVerdict v = LocationVerdictOf();
        EXPECT_STREQ(v.text, c.text) << c.what;
        // The colour is part of the verdict: error for a refusal, info for an update, success when
        // ready and gold when rights are needed. The text alone would not catch a refusal shown in
        // the colour of success.
        EXPECT_TRUE(SameColor(v.color, c.color)) << c.what;
    }
}

// A folder that holds the release this program carries is repaired by
// Install, and the verdict says so before it; another release there is an
// update, as before.
TEST_F(LocationRules, TheSameReleaseInstalledIsSaidToBeRepaired) {
    // The three fields make up the name that is compared with installedRelease: version 0.2.17,
    // stage Pre-Alpha and build 27 give "v0.2.17 Pre-Alpha (Build 27)". If the format of that name
    // changed, a folder with the same release would count as an update again.
    snprintf(Manifest.versionText, sizeof Manifest.versionText, "0.2.17");
    snprintf(Manifest.stageText, sizeof Manifest.stageText, "Pre-Alpha");
    Manifest.buildNumber = 27;
    const char *existing = "Existing Velm installation detected - game files will update while keeping your "
                           "accounts & settings.";
    const char *repair = "Velm v0.2.17 Pre-Alpha (Build 27) is already installed here - Install checks every "
                         "file and mends what is damaged.";
    // The release name decides, not the presence of velm.exe: the second row has no existing
    // install by that flag and is still a repair. Missing write permission does not change the
    // text either, since repair comes before the rule about rights.
    struct Case {
        const char *what;
        const char *installed;
        bool existing, writable;
        const char *text;
    } cases[] = {
        {"this release", "v0.2.17 Pre-Alpha (Build 27)", true, true, repair},
        {"this release, velm.exe gone", "v0.2.17 Pre-Alpha (Build 27)", false, true, repair},
        {"this release, needs rights", "v0.2.17 Pre-Alpha (Build 27)", true, false, repair},
        {"an earlier build", "v0.2.16 Pre-Alpha (Build 26)", true, true, existing},
        {"no release named", "", true, true, existing},
        {"nothing there", "", false, true, "Ready to install Velm into this folder."},
    };
    for (const Case &c : cases) {
        snprintf(::Setup.installedRelease, sizeof ::Setup.installedRelease, "%s", c.installed);
        ::Setup.existingInstall = c.existing;
        ::Setup.folderWritable = c.writable;
        EXPECT_STREQ(LocationVerdictOf().text, c.text) << c.what;
        // This compares two pointers, not two texts. It holds because the rows for a repair store
        // the very variable repair; a row with the same words as a literal of its own might
        // compare as different.
        EXPECT_EQ(InstallRepairsFolder(), c.text == repair) << c.what;
        EXPECT_TRUE(InstallButtonEnabled()) << c.what;
    }
    // Before the payload is ready nothing is known to be the same release.
    snprintf(::Setup.installedRelease, sizeof ::Setup.installedRelease, "%s", "v0.2.17 Pre-Alpha (Build 27)");
    ::Setup.payloadReady = false;
    // The installed name still equals the manifest's here, so payloadReady alone turns the answer
    // to no.
    EXPECT_FALSE(InstallRepairsFolder());
}

// The player's own files where the first install would write: said on the
// verdict line before anything runs, Install off; a folder that is no install
// folder at all, or too small, says that first.
TEST_F(LocationRules, FilesInTheWayAreNamedOnTheVerdictLineAndKeepInstallOff) {
    const char *two =
        "The folder already holds files that Velm would replace: README.md, VERSION.txt. Choose an "
        "empty folder or move them first.";
    // The names are listed in the order in which they are noted, and the expected sentence depends
    // on that order.
    NoteFileInTheWay(&::Setup.filesInTheWay, "README.md");
    NoteFileInTheWay(&::Setup.filesInTheWay, "VERSION.txt");
    struct Case {
        const char *what;
        uint64_t freeBytes;
        bool existing;
        const char *text;
    } cases[] = {
        {"a fresh folder", 1ull << 40, false, two},
        {"velm.exe among them is no install of ours", 1ull << 40, true, two},
        {"no room says so first", 1000, false, "Not enough free disk space on the selected drive."},
    };
    // These rows fix the place of this rule: after the check for room, but before the rule for an
    // existing install, which would otherwise offer an update in a folder whose velm.exe is
    // someone else's.
    for (const Case &c : cases) {
        ::Setup.freeBytes = c.freeBytes;
        ::Setup.existingInstall = c.existing;
        LocationVerdict v = LocationVerdictOf();
        EXPECT_STREQ(v.text, c.text) << c.what;
        EXPECT_TRUE(SameColor(v.color, ThemeError)) << c.what;
        EXPECT_FALSE(InstallButtonEnabled()) << c.what;
    }
    // More than are named, and more than the line holds: fewer names, the
    // rest counted, never a name cut.
    NoteFileInTheWay(&::Setup.filesInTheWay, "data/strings_en.json");
    // The fourth file is counted, not named: the sentence names at most three and ends in "and 1
    // more". The slash in the third name is shown as a backslash, like the rest of a Windows path.
    NoteFileInTheWay(&::Setup.filesInTheWay, "velm.exe");
    ::Setup.freeBytes = 1ull << 40;
    EXPECT_STREQ(LocationVerdictOf().text,
                 "The folder already holds files that Velm would replace: README.md, VERSION.txt, "
                 "data\\strings_en.json and 1 more. Choose an empty folder or move them first.");
    // All zero bytes are the empty list, so this clears the names and the count together.
    memset(&::Setup.filesInTheWay, 0, sizeof ::Setup.filesInTheWay);
    // Only two files are noted this time, so the limit of three names plays no part; the 80
    // characters of the second make the line too long, and it moves into the count whole.
    std::string longName(80, 'n');
    NoteFileInTheWay(&::Setup.filesInTheWay, "README.md");
    NoteFileInTheWay(&::Setup.filesInTheWay, longName.c_str());
    EXPECT_STREQ(LocationVerdictOf().text,
                 "The folder already holds files that Velm would replace: README.md and 1 "
                 "more. Choose an empty folder or move them first.");
    // None: the rules as before.
    memset(&::Setup.filesInTheWay, 0, sizeof ::Setup.filesInTheWay);
    // With the list empty again the verdict returns to the fixture's own, which shows that the
    // refusals came from the list and left nothing behind in the state.
    EXPECT_STREQ(LocationVerdictOf().text, "Ready to install Velm into this folder.");
    EXPECT_TRUE(InstallButtonEnabled());
}

// What would make the install fail is said before Install, with its reason
// (the system's text where the system gave one), and keeps Install off; it
// comes before the space, the files in the way and an earlier install.
TEST_F(LocationRules, RefusalsAreSaidUpFrontWithTheirReason) {
    // The reasons are fetched from the platform instead of being written out, since their wording
    // belongs to the system and may differ from one to another. The verdict must add them
    // unchanged, with a full stop behind.
    char denied[120], invalidName[120];
    PlatformErrorText(PLATFORM_ERROR_ACCESS_DENIED, denied, sizeof denied);
    PlatformErrorText(PLATFORM_ERROR_INVALID_NAME, invalidName, sizeof invalidName);
    // A paste that was too long comes first, then the folder's problem, then the room: the second
    // row has all three and reports the paste. The error code matters only for a folder that
    // cannot be created; the other problems have a fixed sentence and leave it 0.
    struct Case {
        const char *what;
        bool tooLong;
        FolderProblem problem;
        uint32_t error;
        uint64_t freeBytes;
        bool existing;
        std::string text;
    } cases[] = {
        {"a paste too long", true, FOLDER_PROBLEM_NONE, 0, 1ull << 40, false,
         "Path too long - an install folder has at most 259 characters; the field kept the one it had."},
        {"too long, said before the rest", true, FOLDER_PROBLEM_FILE, 0, 1000, true,
         "Path too long - an install folder has at most 259 characters; the field kept the one it had."},
        {"a file in the path", false, FOLDER_PROBLEM_FILE, 0, 1ull << 40, false,
         "This path names a file, not a folder - choose another folder for Velm."},
        {"a file, before no room", false, FOLDER_PROBLEM_FILE, 0, 1000, false,
         "This path names a file, not a folder - choose another folder for Velm."},
        {"a read-only drive", false, FOLDER_PROBLEM_READ_ONLY, 0, 1ull << 40, true,
         "This drive is read-only - choose a folder on another drive."},
        {"cannot be created", false, FOLDER_PROBLEM_NOT_CREATED, PLATFORM_ERROR_INVALID_NAME, 1ull << 40,
         false, std::string("This folder cannot be created: ") + invalidName + "."},
        {"the system's reason", false, FOLDER_PROBLEM_NOT_CREATED, PLATFORM_ERROR_ACCESS_DENIED, 1ull << 40,
         false, std::string("This folder cannot be created: ") + denied + "."},
    };
    // All five facts are set for each row, including those that are off, because a tooLong left
    // over from the row before would hide every later rule.
    for (const Case &c : cases) {
        ::Setup.InstallFolderField.tooLong = c.tooLong;
        ::Setup.folderProblem = c.problem;
        ::Setup.folderError = c.error;
        ::Setup.freeBytes = c.freeBytes;
        ::Setup.existingInstall = c.existing;
        LocationVerdict v = LocationVerdictOf();
        EXPECT_EQ(std::string(v.text), c.text) << c.what;
        EXPECT_TRUE(SameColor(v.color, ThemeError)) << c.what;
        EXPECT_FALSE(InstallButtonEnabled()) << c.what;
    }
    // These two checks guard the table itself: were the reasons empty or the same, the rows could
    // not tell whether the right one had been put into the sentence.
    EXPECT_STRNE(denied, "");
    EXPECT_STRNE(invalidName, denied);
    // None of them: the rules as before.
    ::Setup.InstallFolderField.tooLong = false;
    ::Setup.folderProblem = FOLDER_PROBLEM_NONE;
    ::Setup.freeBytes = 1ull << 40;
    ::Setup.existingInstall = false;
    // Clearing the four facts is enough to make Install possible again; a refusal is worked out
    // afresh from the state at each call.
    EXPECT_STREQ(LocationVerdictOf().text, "Ready to install Velm into this folder.");
    EXPECT_TRUE(InstallButtonEnabled());
}

// A client of 40000 bytes and a server of 6000 on 4 KiB units: 10 and 2
// units, the install folder, the version file, and 3 units for each of the
// two lists.
TEST_F(LocationRules, MarginOfOneMebibyteAndTheServerChoice) {
    ArchiveFields fields;
    // The count in the header has to agree with the two files appended below, as the archive is
    // then opened like a real payload.
    fields.entryCount = 2;
    Bytes archive = ArchiveHeader(fields);
    AppendStoredFile(&archive, "velm.exe", PatternBytes(40000, 1));
    AppendStoredFile(&archive, "velm_server.exe", PatternBytes(6000, 2), 1);
    // Static storage keeps the bytes at one address until the program ends, so whatever the opened
    // payload points to in them stays valid.
    static Bytes envelope;
    envelope = Envelope(archive, TestKey);
    ASSERT_TRUE(OpenPayloadBytes(envelope.data(), envelope.size(), TestKey));
    ::Setup.payloadReady = true;
    // 20 units of 4096 bytes are 81920, and with the margin of 1048576 the need is 1130496 bytes.
    // Each file is rounded up on its own: 40000 bytes take 10 units and 6000 take 2. The 4000000
    // bytes from SetUp would not fit in this, so the count must come from the opened archive.
    const uint64_t all = (10 + 2 + 1 + 1 + 6) * 4096ull + 1048576;
    ::Setup.freeBytes = all;
    // Exactly the needed bytes are enough, and one byte less is not: the comparison includes
    // equality.
    EXPECT_TRUE(InstallButtonEnabled());
    ::Setup.freeBytes = all - 1;
    EXPECT_FALSE(InstallButtonEnabled());
    // Without the server the same drive has room again.
    ::Setup.installServer = false;
    // Leaving out the server saves its 2 units, 8192 bytes, so the need falls to 1122304 and the
    // drive that was one byte short has room.
    EXPECT_TRUE(InstallButtonEnabled());
    ::Setup.freeBytes = all - 2 * 4096 - 1;
    // One byte below the smaller need. This shows that only the 2 units of the server are taken
    // off; the version file and both lists are still counted in full.
    EXPECT_FALSE(InstallButtonEnabled());
    // The opened payload is program-wide state as well and is let go of here; TearDown restores
    // only the manifest and the setup state.
    ReleasePayload();
}

// The label offers to elevate only when three things hold: Install is enabled, the folder is not
// writable, and the program has no raised rights yet. The last two rows lack rights but are
// disabled, and so keep the plain label.
TEST_F(LocationRules, InstallButtonLabelAndState) {
    struct Case {
        const char *what;
        bool payload, writable, elevated, room;
        bool enabled;
        const char *label;
    } cases[] = {
        {"ready", true, true, false, true, true, "Install Velm  >"},
        {"needs rights", true, false, false, true, true, "Elevate & Install  >"},
        {"elevated already", true, false, true, true, true, "Install Velm  >"},
        {"disabled never asks to elevate", true, false, false, false, false, "Install Velm  >"},
        {"no payload", false, false, false, true, false, "Install Velm  >"},
    };
    for (const Case &c : cases) {
        ::Setup.payloadReady = c.payload;
        ::Setup.folderWritable = c.writable;
        ::Setup.isElevated = c.elevated;
        ::Setup.freeBytes = c.room ? 1ull << 40 : 10;
        // State and label are checked on the same facts, since the label depends on the state:
        // asking for rights on a button that cannot be pressed would promise something that does
        // not happen.
        EXPECT_EQ(InstallButtonEnabled(), c.enabled) << c.what;
        EXPECT_STREQ(InstallButtonLabel(), c.label) << c.what;
    }
}

// The location page shows no placeholder figure: a size only once the
// payload's check has passed.
TEST_F(LocationRules, APayloadFigureIsShownOnlyOnceTheCheckHasPassed) {
    // The expected text comes from the same formatter with the same number, so this test fixes
    // when a size is shown and leaves the way sizes are written to the tests of the formatter.
    char expected[32];
    FormatByteSize(4800000ull, expected, sizeof expected);
    struct {
        const char *what;
        bool ready, checking;
        const char *shown;
    } cases[] = {{"checked", true, false, expected},
                 {"still checking", false, true, "checking..."},
                 {"failed", false, false, "unknown"}};
    // Two flags give three states: ready shows the figure, not ready but checking shows that it is
    // being checked, and neither means that the check has failed.
    for (const auto &c : cases) {
        ::Setup.payloadReady = c.ready;
        ::Setup.payloadChecking = c.checking;
        // The buffer starts with no defined contents, so each of the three states has to write its
        // own text in full.
        char shown[32];
        FormatPayloadFigure(4800000ull, shown, sizeof shown);
        EXPECT_STREQ(shown, c.shown) << c.what;
    }
}

// A download that is not whole: the intro's status line names what is
// missing and where, in place of the package figures; the verdict says the
// same before Install, which stays off while the payload or the font
// package is not there.
TEST_F(LocationRules, AMissingDownloadIsNamedOnTheIntroTheVerdictAndTheButton) {
    const char *shipped = "C:\\Users\\Ada\\Downloads";
    const char *missing = "Payload volume missing: C:\\Users\\Ada\\Downloads\\VelmSetup-3.bin";
    const char *cut = "Payload volume has the wrong size: C:\\Users\\Ada\\Downloads\\VelmSetup-2.bin";
    const char *damaged =
        "Payload missing or damaged in the program: C:\\Users\\Ada\\Downloads\\VelmSetup.exe";
    const char *figures = "Package: 4.39 MB (43 files)   |   Protocol v18   |   Windows x64";
    // Each row gives the facts and then what three places make of them: the intro's line with its
    // colour, the button, and the verdict. A null verdict means that the payload has nothing to
    // say and the folder's own verdict must show through.
    struct Case {
        const char *what;
        bool ready, checking;
        const char *problem; // PayloadProblem, as the engine names it
        UiFontPackageState fonts;
        const char *status;
        Color statusColor;
        bool enabled;
        const char *verdict; // none: the folder's own
    } cases[] = {
        {"whole", true, false, "", UI_FONT_PACKAGE_SOUND, figures, ThemeTextDim, true, nullptr},
        {"without its volumes", false, false, missing, UI_FONT_PACKAGE_SOUND, missing, ThemeError, false,
         missing},
        {"a volume cut short", false, false, cut, UI_FONT_PACKAGE_SOUND, cut, ThemeError, false, cut},
        {"the program damaged", false, false, damaged, UI_FONT_PACKAGE_SOUND, damaged, ThemeError, false,
         damaged},
        {"nothing named", false, false, "", UI_FONT_PACKAGE_SOUND, "Embedded payload missing or invalid.",
         ThemeError, false, "Embedded payload missing or invalid."},
        {"without velm_assets.vpak", true, false, "", UI_FONT_PACKAGE_MISSING,
         "Font package missing: no velm_assets.vpak in C:\\Users\\Ada\\Downloads", ThemeError, false,
         "Font package missing: no velm_assets.vpak in C:\\Users\\Ada\\Downloads"},
        {"a damaged velm_assets.vpak", true, false, "", UI_FONT_PACKAGE_DAMAGED,
         "Font package damaged: C:\\Users\\Ada\\Downloads\\velm_assets.vpak", ThemeError, false,
         "Font package damaged: C:\\Users\\Ada\\Downloads\\velm_assets.vpak"},
        {"no volumes says so before the font package", false, false, missing, UI_FONT_PACKAGE_MISSING,
         missing, ThemeError, false, missing},
        // While the check runs nothing is known yet: the folder's verdict,
        // Install waiting.
        {"still checking", false, true, "", UI_FONT_PACKAGE_SOUND, "Checking the game files...   40 %",
         ThemeTextDim, false, nullptr},
    };
    // With the sizes from SetUp this yields the figures line: 4600000 / 1048576 is 4.387, shown as
    // 4.39 MB, so a megabyte is counted as 2^20 bytes here.
    Manifest.entryCount = 43;
    for (const Case &c : cases) {
        ::Setup.payloadReady = c.ready;
        ::Setup.payloadChecking = c.checking;
        ::Setup.payloadChecked = 0.4f;
        snprintf(PayloadProblem, sizeof PayloadProblem, "%s", c.problem);
        ::Setup.fontPackage.state = c.fonts;
        snprintf(::Setup.fontPackage.folder, sizeof ::Setup.fontPackage.folder, "%s", shipped);
        char status[STATUS_LINE_BYTES];
        // The function writes the text and returns the colour that goes with it, so a caller gets
        // both from one look at the state. The share of 0.4 checked so far appears only in the row
        // that is still checking, as 40 %.
        Color color = IntroStatusLine(status, sizeof status);
        EXPECT_STREQ(status, c.status) << c.what;
        EXPECT_TRUE(SameColor(color, c.statusColor)) << c.what;
        // A payload that is still being checked has not failed, and a bad font package is no
        // failure of the payload. Both still keep Install off, so PayloadFailed alone does not
        // tell whether the button works.
        EXPECT_EQ(PayloadFailed(), !c.ready && !c.checking) << c.what;
        EXPECT_EQ(InstallButtonEnabled(), c.enabled) << c.what;
        LocationVerdict v = LocationVerdictOf();
        // Where the row names no verdict, the folder's verdict is the fixture's "Ready", even
        // while the check is running; only the button shows that it has to wait.
        EXPECT_STREQ(v.text, c.verdict != nullptr ? c.verdict : "Ready to install Velm into this folder.")
            << c.what;
        EXPECT_TRUE(SameColor(v.color, c.verdict != nullptr ? ThemeError : ThemeSuccess)) << c.what;
    }
    // The payload's problem comes before the folder's own.
    ::Setup.payloadReady = ::Setup.payloadChecking = false;
    snprintf(PayloadProblem, sizeof PayloadProblem, "%s", missing);
    // A bare drive root is refused by the folder's own rules, so two refusals compete here and the
    // order between them shows.
    snprintf(::Setup.InstallFolderField.text, sizeof ::Setup.InstallFolderField.text, "%s", "D:");
    EXPECT_STREQ(LocationVerdictOf().text, missing);
    // PayloadProblem is a global of its own and is emptied here, so that the text does not reach
    // the tests that follow.
    PayloadProblem[0] = 0;
}

// A missing package is described by the folder searched, a damaged one by the full path of the
// file. Without a known folder the sentence says "the program's folder" instead of ending after
// "in".
TEST(WizardTexts, FontPackageProblemNamesTheFileAndItsFolder) {
    struct Case {
        UiFontPackageState state;
        const char *folder, *text;
    } cases[] = {
        {UI_FONT_PACKAGE_SOUND, "C:\\Shipped", ""},
        {UI_FONT_PACKAGE_MISSING, "C:\\Shipped", "Font package missing: no velm_assets.vpak in C:\\Shipped"},
        {UI_FONT_PACKAGE_DAMAGED, "Z:\\home\\ada\\Velm Setup",
         "Font package damaged: Z:\\home\\ada\\Velm Setup\\velm_assets.vpak"},
        {UI_FONT_PACKAGE_MISSING, "", "Font package missing: no velm_assets.vpak in the program's folder"},
    };
    for (const Case &c : cases) {
        UiFontPackage package = {};
        package.state = c.state;
        snprintf(package.folder, sizeof package.folder, "%s", c.folder);
        // The buffer is filled beforehand so that the sound case proves something: the function
        // must write an empty text and may not simply return.
        char text[STATUS_LINE_BYTES] = "left over";
        FormatFontPackageProblem(&package, text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.folder;
    }
    // Cut to the capacity, always terminated.
    UiFontPackage package = {UI_FONT_PACKAGE_MISSING, "C:\\Shipped"};
    // Eight bytes hold seven characters and the terminator, hence "Font pa".
    char small[8];
    FormatFontPackageProblem(&package, small, sizeof small);
    EXPECT_STREQ(small, "Font pa");
}

// ---------------------------------------------------------------------------
// Installing and completion pages
// ---------------------------------------------------------------------------
TEST(InstallingPage, PercentLabelRoundsToWholePercent) {
    // Half a percent goes up: 0.005 gives 1% and 0.995 gives 100%. The label can therefore read
    // 100% shortly before the run has ended, so the end must be taken from Install.done and not
    // from the label.
    struct Case {
        float progress;
        const char *label;
    } cases[] = {{0.0f, "0%"},    {0.004f, "0%"},   {0.005f, "1%"}, {0.35f, "35%"},
                 {0.994f, "99%"}, {0.995f, "100%"}, {1.0f, "100%"}};
    for (const Case &c : cases) {
        char label[24];
        FormatProgressLabel(c.progress, label, sizeof label);
        EXPECT_STREQ(label, c.label) << c.progress;
    }
}

// The pause after each file is a budget for the whole run: the demo game
// (about 40 files) keeps the wizard's 15 ms a file, no run pauses more than
// 1.5 s, and a large game hardly at all.
TEST(InstallingPage, PausePerFileIsABudgetForTheRun) {
    // The total is delay times files, at most 1500 ms, and beyond 100 files it shrinks by 100 /
    // files: 101 files give 1500 * 100 / 101 = 1485, 1603 give 93 and 10008 give 14. A delay of 45
    // ms for 43 files would be 1935 and is held at 1500. A delay of zero or less gives no pause.
    struct Case {
        int32_t delay;
        uint32_t files;
        int64_t total;
    } cases[] = {{15, 43, 645},   {15, 100, 1500}, {15, 101, 1485},   {15, 1603, 93},
                 {15, 10008, 14}, {45, 43, 1500},  {45, 1, 45},       {0, 43, 0},
                 {-5, 43, 0},     {15, 0, 0},      {1000000, 3, 1500}};
    for (const Case &c : cases) {
        int64_t total = InstallPauseTotalMs(c.delay, c.files);
        EXPECT_EQ(total, c.total) << c.delay << " ms, " << c.files << " files";
        // The pauses are whole milliseconds, yet they must add up to the total exactly. With 14 ms
        // over 10008 files at most 14 files can pause at all; rounding each share down separately
        // would lose the whole budget.
        int64_t sum = 0;
        for (uint32_t file = 1; file <= c.files; file++) {
            int32_t pause = InstallPauseAfterFile(total, file, c.files);
            // Spreading the remainder must not give one file more than the delay that was asked
            // for, nor a negative pause.
            EXPECT_LE(pause, c.delay > 0 ? c.delay : 0);
            EXPECT_GE(pause, 0);
            sum += pause;
        }
        EXPECT_EQ(sum, total) << c.delay << " ms, " << c.files << " files";
    }
    // 645 / 43 is exactly 15, so there is no remainder and every file gets the same pause.
    for (uint32_t file = 1; file <= 43; file++) EXPECT_EQ(InstallPauseAfterFile(645, file, 43), 15);
    // Files are counted from 1 to the number of files. A number outside that range, on either
    // side, gets no pause and so cannot lengthen the run.
    EXPECT_EQ(InstallPauseAfterFile(645, 0, 43), 0);
    EXPECT_EQ(InstallPauseAfterFile(645, 44, 43), 0);
}

// The lines shown are those that fit the card, but no more than there are. A failed run takes 32
// pixels of the height for itself: 16 lines fit from a window height of 621 on, and only from 653
// after a failure.
TEST(InstallingPage, LogLinesThatFitTheCard) {
    struct Case {
        int windowHeight;
        bool failed;
        int shown;
    } cases[] = {
        {600, false, 14}, {600, true, 13}, {620, false, 15},  {621, false, 16},
        {652, true, 15},  {653, true, 16}, {2000, false, 16}, {200, false, 0},
    };
    // 166 is what header and buttons take from the window, as in the content column: a window of
    // 600 leaves 434. At 200 only 34 remain, and the answer must be 0, not a negative number.
    for (const Case &c : cases)
        EXPECT_EQ(InstallLogLinesShown(16, (float)(c.windowHeight - 166), c.failed), c.shown)
            << c.windowHeight << (c.failed ? " failed" : "");
    // The height would allow 14 lines, but the log holds only three, and no more than those may be
    // read.
    EXPECT_EQ(InstallLogLinesShown(3, 434, false), 3);
}

// The client is named in every combination; the first flag adds the server and the second the
// uninstaller, in that fixed order. The last case leaves out the middle item, where a separator
// too many would show.
TEST(CompletePage, InstalledItemsNameWhatTheRunInstalled) {
    char items[200];
    FormatInstalledItems(false, false, items, sizeof items);
    EXPECT_STREQ(items, "Game Client (velm.exe)");
    FormatInstalledItems(true, false, items, sizeof items);
    EXPECT_STREQ(items, "Game Client (velm.exe)  +  World Server (velm_server.exe)");
    FormatInstalledItems(true, true, items, sizeof items);
    EXPECT_STREQ(items, "Game Client (velm.exe)  +  World Server (velm_server.exe)  +  Uninstaller");
    FormatInstalledItems(false, true, items, sizeof items);
    EXPECT_STREQ(items, "Game Client (velm.exe)  +  Uninstaller");
}

// ---------------------------------------------------------------------------
// Finish
// ---------------------------------------------------------------------------
#ifndef _WIN32
// Stand-ins for the game's programs: shell scripts named like them, which
// note their start in launch.log of the folder they were started in.
std::string FinishStandIn(const char *name) {
    // The line is appended, so two programs started one after the other both leave theirs and the
    // order can be read from the file. pwd records the folder the program was started in, which is
    // part of what is tested.
    return std::string("#!/bin/sh\necho \"") + name + " in $(pwd)\" >> launch.log\n";
}

// Each case puts some of the three programs into a folder, sets the choices, calls FinishSetup
// once and then compares what the programs themselves wrote.
TEST(CompletePage, FinishStartsWhatWasChosenInOrderInTheInstallFolder) {
    struct Case {
        const char *what;
        bool launcher, game, server;     // files present
        bool installServer, startServer; // the choices
        bool launchGame, autotest;
        const char *started; // launch.log, "" for nothing
        // The default lets every row but the last leave this member out.
        bool failedRun = false;
    } cases[] = {
        {"both, server first", true, true, true, true, true, true, false,
         "velm_server.exe in %s\nVelmLauncher.exe in %s\n"},
        {"no launcher: the game", false, true, true, true, false, true, false, "velm.exe in %s\n"},
        {"neither program", false, false, true, true, false, true, false, ""},
        {"server without the component", true, true, true, false, true, false, false, ""},
        {"server file missing", true, true, false, true, true, true, false, "VelmLauncher.exe in %s\n"},
        {"nothing ticked", true, true, true, true, false, false, false, ""},
        {"walkthrough starts nothing", true, true, true, true, true, true, true, ""},
        {"a failed run starts nothing", true, true, true, true, true, true, false, "", true},
    };
    int n = 0;
    for (const Case &c : cases) {
        ResetSetupState();
        // A folder of its own for each case: the programs run detached, and a late one could
        // otherwise write into the log of the next case.
        std::string folder = std::string(SandboxFolder()) + "\\finish" + std::to_string(n++);
        ASSERT_TRUE(PlatformCreateDirectory((const WideChar *)Wide(folder).c_str())) << folder;
        const struct {
            bool present;
            const char *name;
        } programs[] = {
            {c.launcher, "VelmLauncher.exe"}, {c.game, "velm.exe"}, {c.server, "velm_server.exe"}};
        for (const auto &program : programs) {
            if (!program.present) continue;
            // A program that cannot be written would look just like one that was not started, so
            // this ends the test at once.
            ASSERT_TRUE(WriteTestFile(folder + "\\" + program.name, FinishStandIn(program.name)));
        }
        // FinishSetup finds the programs through the folder of the finished job, not through the
        // text field of the location page, which could say something else by then.
        snprintf(Install.job.folder, sizeof Install.job.folder, "%s", folder.c_str());
        ::Setup.installServer = c.installServer;
        ::Setup.startServerOnFinish = c.startServer;
        ::Setup.launchGameOnFinish = c.launchGame;
        ::Setup.autotestEnabled = c.autotest;
        Install.succeeded = !c.failedRun;
        FinishSetup();
        // The wizard closes in every case, also after a failed run, with no program present or
        // with nothing ticked.
        EXPECT_TRUE(::Setup.quitRequested) << c.what;

        // The programs run detached: wait for what should come (a hang fails
        // after 30 s), then look a little longer for anything that should
        // not. Nothing tells when a program that should not start would have
        // written, so that look is by the clock: a slow machine can only make
        // it miss a fault, never fail a sound run.
        char posixFolder[1024];
        // The scripts report their folder in the form of the running system, so the path with
        // backslashes has to be translated before the two can be compared.
        ASSERT_TRUE(PlatformRuntimePath(folder.c_str(), posixFolder, sizeof posixFolder));
        char expected[2048];
        // The table's text serves as the format. It has up to two places for the folder; arguments
        // without a place are ignored, so the same call suits rows with one place or none.
        snprintf(expected, sizeof expected, c.started, posixFolder, posixFolder);
        std::string log;
        // 1500 rounds of 20 ms make the 30 seconds. Rows that expect nothing skip the loop, as
        // there is nothing to wait for.
        for (int i = 0; i < 1500 && expected[0] != 0; i++) {
            log.clear();
            ReadTestFile(folder + "\\launch.log", &log);
            // Length decides here, not equality: a log still being written is waited for, while
            // one that is complete but wrong ends the wait and fails below.
            if (log.size() >= strlen(expected)) break;
            SleepMs(20);
        }
        SleepMs(300);
        log.clear();
        ReadTestFile(folder + "\\launch.log", &log);
        // The whole text is compared, which covers the order of the programs, their folder and the
        // absence of any further start.
        EXPECT_EQ(log, expected) << c.what;
    }
    ResetSetupState();
}
#endif

// ---------------------------------------------------------------------------
// Backdrop
// ---------------------------------------------------------------------------
TEST(Backdrop, MotesComeFromSeed1337AndReenterBelowTheWindow) {
    // With a fixed seed the motes are the same on every run. The figures below change with the
    // seed, the generator or the order in which the fields of a mote are drawn.
    SeedBackdropMotes();
    ASSERT_TRUE(backdropMotesReady);
    // The first two motes, worked out by hand from the generator.
    const float expected[2][6] = {{0.7542256f, 0.5495009f, 0.0216073f, 1.0857465f, 2.8226337f, 0.0071124f},
                                  {0.6402380f, 0.5365455f, 0.0350969f, 1.5027801f, 2.6873207f, 0.0073144f}};
    for (int m = 0; m < 2; m++) {
        const BackdropMote &mote = BackdropMotes[m];
        const float got[6] = {mote.xBase, mote.y, mote.speed, mote.size, mote.phase, mote.sway};
        for (int f = 0; f < 6; f++) EXPECT_NEAR(got[f], expected[m][f], 1e-6f) << m << "," << f;
    }
    for (const BackdropMote &mote : BackdropMotes) {
        // Positions are fractions of the window, so x stays from 0 up to but not including 1 at
        // any window size. Speed is in window heights per second, at least 0.012 and below 0.047.
        EXPECT_GE(mote.xBase, 0.0f);
        EXPECT_LT(mote.xBase, 1.0f);
        EXPECT_GE(mote.speed, 0.012f);
        EXPECT_LT(mote.speed, 0.047f);
    }

    // A stall moves the motes by 0.1 s at most.
    BackdropMotes[0].y = 0.5f;
    // Five seconds count as 0.1, so the mote rises by a tenth of its speed: 0.5 - 0.00216 =
    // 0.49784. Without the limit a pause in drawing would make all motes jump.
    AdvanceBackdropMotes(5.0f);
    EXPECT_NEAR(BackdropMotes[0].y, 0.5f - 0.1f * BackdropMotes[0].speed, 1e-6f);
    // Above -0.02 it comes back at 1.02.
    BackdropMotes[0].y = -0.0199f;
    // The mote starts just inside the edge and this step takes it to about -0.0221, past -0.02. It
    // is then set to 1.02, a little below the window, so it drifts in again instead of appearing
    // inside.
    AdvanceBackdropMotes(0.1f);
    // Equality is right here, as the value is assigned and not calculated: the distance by which
    // the mote overshot the edge is dropped.
    EXPECT_EQ(BackdropMotes[0].y, 1.02f);
}

// ---------------------------------------------------------------------------
// Start-up watcher
// ---------------------------------------------------------------------------
TEST(StartupWatcher, RecognisesWindowAndContextFailuresOnly) {
    // The watcher looks for patterns in log lines, so each row is a whole line. The X11 line with
    // 65544 is no failure by itself: it gives a reason, and the failure follows in a line of its
    // own. Failed textures and fonts leave the window usable.
    struct Case {
        const char *line;
        bool failure;
    } cases[] = {
        {"GLFW: Error: 65542 Description: WGL: The driver does not appear to support OpenGL", true},
        {"GLFW: Error: 65543 Description: GLX: Failed to create context", true},
        {"GLFW: Error: 65545 Description: no pixel format", true},
        {"GLFW: Failed to initialize Window", true},
        {"GLFW: Failed to initialize GLFW", true},
        {"WGL: something", true},
        {"GLFW: Error: 65544 Description: X11: The DISPLAY environment variable is missing", false},
        {"TEXTURE: Failed to load texture", false},
        {"VELM: arial.ttf not found - falling back to the default font", false},
        {"", false},
    };
    for (const Case &c : cases) EXPECT_EQ(IsStartupFailureLine(c.line), c.failure) << c.line;
    // A missing line is answered with no and must not be read.
    EXPECT_FALSE(IsStartupFailureLine(nullptr));
}

// GLFW reports the reason first and the failure afterwards, so the caller hands over the earlier
// line as well. It is added in brackets only if there is one and the failing line is not itself a
// GLFW error line with a description.
TEST(StartupWatcher, DetailsCarryGlfwsOwnReasonSeenBefore) {
    const char *openDisplay = "GLFW: Error: 65544 Description: X11: Failed to open display :0";
    struct Case {
        const char *line, *earlier, *detail;
    } cases[] = {
        {"GLFW: Failed to initialize GLFW", openDisplay,
         "GLFW: Failed to initialize GLFW (GLFW: Error: 65544 Description: X11: Failed to open display :0)"},
        {"GLFW: Failed to initialize GLFW", "", "GLFW: Failed to initialize GLFW"},
        {"GLFW: Failed to initialize GLFW", nullptr, "GLFW: Failed to initialize GLFW"},
        // A failing GLFW error line is its own reason.
        {"GLFW: Error: 65543 Description: GLX: Failed to create context", openDisplay,
         "GLFW: Error: 65543 Description: GLX: Failed to create context"},
    };
    for (const Case &c : cases) {
        char detail[520];
        StartupFailureDetail(c.line, c.earlier, detail, sizeof detail);
        EXPECT_STREQ(detail, c.detail) << c.line;
    }
    // Twelve bytes take eleven characters and the terminator; the cut may fall inside a word, but
    // the text stays a proper string.
    char small[12];
    StartupFailureDetail("GLFW: Failed to initialize GLFW", openDisplay, small, sizeof small);
    EXPECT_STREQ(small, "GLFW: Faile");
}

// ---------------------------------------------------------------------------
// Walkthrough
// ---------------------------------------------------------------------------
class Walkthrough : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetSetupState();
        ReleasePayload(); // no payload: a run fails at once, which is all the steps need
        // The worker thread and the test share Install, so the lock has to exist before a step
        // starts a run.
        Install.lock = CreateLock();
        ::Setup.autotestEnabled = true;
        snprintf(::Setup.autotestPrefix, sizeof ::Setup.autotestPrefix, "out\\shots");
        snprintf(::Setup.InstallFolderField.text, sizeof ::Setup.InstallFolderField.text, "%s\\walk",
                 SandboxFolder());
    }
    void TearDown() override {
        // The worker is stopped before its lock is destroyed; in the other order a run still going
        // could enter a lock that is gone. The state is reset last, when no thread uses it any
        // more.
        StopInstallWorker();
        DestroyLock(Install.lock);
        Install.lock = nullptr;
        ResetSetupState();
    }
    // Steps at now; returns the screenshot asked for in that frame ("" for none)
    // and empties it as the frame loop would.
    std::string Frame(double now) {
        AutotestStepAt(now);
        // Copied before the buffer is emptied in the next line. Emptying it also lets a test see
        // that a later frame asks for no picture.
        std::string shot = ::Setup.pendingScreenshot;
        ::Setup.pendingScreenshot[0] = 0;
        return shot;
    }
    void WaitForRunEnd() {
        for (int i = 0; i < 3000; i++) { // a hang fails after 30 s
            EnterLock(Install.lock);
            bool done = Install.done;
            // The lock is left before sleeping; held through the sleep it would keep the worker
            // from ever reporting its end.
            LeaveLock(Install.lock);
            if (done) return;
            SleepMs(10);
        }
        // FAIL leaves only this helper. The calling test goes on, so its later checks may fail as
        // a consequence.
        FAIL() << "the run did not end";
    }
};

// The time is passed in, so the waits need no real time and can be tested from just below to just
// above. Only the install itself runs on a thread of its own and has to be waited for.
TEST_F(Walkthrough, StepsInOrderWithStrictWaitsAndOneInstallingShot) {
    EXPECT_EQ(Frame(0.7), ""); // not strictly more than 0.7 yet
    EXPECT_EQ(::Setup.autotestStep, 0);
    EXPECT_EQ(Frame(0.71), "out\\shots_1_intro.png");
    // Each wait counts from the frame that did the step before, not from the start: 0.95 is 0.24 s
    // after the intro picture and too early, 0.97 is 0.26 s after it and turns the page.
    EXPECT_EQ(Frame(0.95), "");
    EXPECT_EQ(::Setup.page, PAGE_INTRO);
    EXPECT_EQ(Frame(0.97), "");
    EXPECT_EQ(::Setup.page, PAGE_LOCATION);
    // 0.59 s after the page was turned nothing happens, and 0.61 s after it the picture is taken:
    // a page stays longer before its picture than after it.
    EXPECT_EQ(Frame(1.56), "");
    EXPECT_EQ(Frame(1.58), "out\\shots_2_location.png");
    EXPECT_EQ(Frame(1.84), "");
    EXPECT_EQ(::Setup.page, PAGE_INSTALLING);
    EXPECT_EQ(::Setup.autotestStep, 4);
    // The walkthrough's choices: never elevated, the slow pause per file.
    EXPECT_EQ(Install.job.stepDelayMs, 45);

    // A run that ends before 35 %: the shot comes in the frame that sees the end.
    WaitForRunEnd();
    // The picture and the move to step 5 come in the same frame. Without this a short run would
    // leave the walkthrough with no picture of the installing page.
    EXPECT_EQ(Frame(2.0), "out\\shots_3_installing.png");
    EXPECT_EQ(::Setup.autotestStep, 5);
    // The wait starts anew at 2.0, when the end was seen: 0.20 s is too early, 0.26 s turns to the
    // completion page.
    EXPECT_EQ(Frame(2.2), "");
    EXPECT_EQ(Frame(2.26), "");
    EXPECT_EQ(::Setup.page, PAGE_COMPLETE);
    EXPECT_EQ(Frame(2.87), "out\\shots_4_complete.png");
    EXPECT_FALSE(::Setup.quitRequested);
    EXPECT_EQ(Frame(3.1), "");
    EXPECT_FALSE(::Setup.quitRequested);
    EXPECT_EQ(Frame(3.18), "");
    EXPECT_TRUE(::Setup.quitRequested);
    // Step 7 is what AutotestOutcome later takes as having reached the end.
    EXPECT_EQ(::Setup.autotestStep, 7);
}

TEST_F(Walkthrough, InstallingShotAtThirtyFivePercentIsTakenOnce) {
    ::Setup.autotestStep = 4;
    ::Setup.page = PAGE_INSTALLING;
    // No worker runs in this test, so the test plays its part and writes progress and done itself,
    // under the lock as a worker would.
    EnterLock(Install.lock);
    Install.done = false;
    Install.progress = 0.34f;
    LeaveLock(Install.lock);
    // The threshold includes its own value: 0.34 is not yet due and 0.35 is, unlike the waits in
    // seconds, which must be exceeded.
    EXPECT_FALSE(AutotestInstallShotDue(0.34f));
    EXPECT_EQ(Frame(5.0), "");
    EnterLock(Install.lock);
    Install.progress = 0.35f;
    LeaveLock(Install.lock);
    // What a paced wait asks before the frame that takes it.
    EXPECT_TRUE(AutotestInstallShotDue(0.35f));
    EXPECT_EQ(Frame(5.1), "out\\shots_3_installing.png");
    EXPECT_EQ(::Setup.autotestStep, 4); // the shot does not advance the step
    // Once taken, the picture is no longer due at any later progress, so a paced wait is not cut
    // short for it again.
    EXPECT_FALSE(AutotestInstallShotDue(0.5f));
    EXPECT_EQ(Frame(5.2), "");
    EnterLock(Install.lock);
    Install.done = true;
    LeaveLock(Install.lock);
    EXPECT_EQ(Frame(5.3), ""); // no second installing shot
    // The end of the run still advances the step; only the picture is left out, as it was already
    // taken on the way.
    EXPECT_EQ(::Setup.autotestStep, 5);
}

// The report collects every fault in a fixed order: payload, the run's error or its missing end,
// the walkthrough's own end, then the pictures by number. The exit code follows from it: 0 for an
// empty report, otherwise 1.
TEST_F(Walkthrough, ExitCodeAndReportNameWhatWentWrong) {
    const char *payload = "[VelmSetup] Embedded payload missing or invalid.\n";
    const char *unfinished = "[VelmSetup] Walkthrough: the install did not run to its end.\n";
    const char *cut = "[VelmSetup] Walkthrough: it did not reach its end (the 60 s limit, or the window was "
                      "closed).\n";
    // The pictures written are bits, 1 for the intro, 2 for the location, 4 for installing and 8
    // for completion. So 15 means all of them, 7 lacks the last, and 2 | 8 lacks the first and the
    // third.
    struct Case {
        const char *what;
        bool payloadReady, done, succeeded;
        int step;
        unsigned shots;
        std::string report;
    } cases[] = {
        {"a good run", true, true, true, 7, 15, ""},
        {"a bad payload", false, true, false, 7, 15,
         std::string(payload) + "[VelmSetup] Error: the error text\n"},
        {"a failed install", true, true, false, 7, 15, "[VelmSetup] Error: the error text\n"},
        {"the 60 s limit mid-install", true, false, false, 4, 7,
         std::string(unfinished) + cut +
             "[VelmSetup] Walkthrough: picture not written: out\\shots_4_complete.png\n"},
        {"pictures not written", true, true, true, 7, 2 | 8,
         "[VelmSetup] Walkthrough: picture not written: out\\shots_1_intro.png\n"
         "[VelmSetup] Walkthrough: picture not written: out\\shots_3_installing.png\n"},
        {"closed before the install", true, false, false, 2, 1,
         std::string(unfinished) + cut +
             "[VelmSetup] Walkthrough: picture not written: out\\shots_2_location.png\n"
             "[VelmSetup] Walkthrough: picture not written: out\\shots_3_installing.png\n"
             "[VelmSetup] Walkthrough: picture not written: out\\shots_4_complete.png\n"},
    };
    for (const Case &c : cases) {
        ::Setup.payloadReady = c.payloadReady;
        ::Setup.autotestStep = c.step;
        ::Setup.autotestShotsWritten = c.shots;
        EnterLock(Install.lock);
        Install.done = c.done;
        Install.succeeded = c.succeeded;
        // The error text is also set for the runs that have not ended. Their reports must not show
        // it: while done is false the report says that the install did not run to its end.
        snprintf(Install.error, sizeof Install.error, "%s", c.succeeded ? "" : "the error text");
        LeaveLock(Install.lock);
        char report[2048];
        EXPECT_EQ(AutotestOutcome(report, sizeof report), c.report.empty() ? 0 : 1) << c.what;
        EXPECT_EQ(std::string(report), c.report) << c.what;
    }
    // The frame loop names the picture it wrote by its file name.
    ::Setup.autotestShotsWritten = 0;
    AutotestScreenshotWritten("out\\shots_3_installing.png");
    AutotestScreenshotWritten("elsewhere\\shots_1_intro.png");
    // Only bit 4 is set, for the third picture. The second call has the right file name but
    // another folder than the walkthrough's prefix, and does not count as a picture written.
    EXPECT_EQ(::Setup.autotestShotsWritten, 4u);
}

TEST_F(Walkthrough, OverallLimitAndPageConditions) {
    // A user who left the intro page keeps step 0 waiting ...
    ::Setup.page = PAGE_LOCATION;
    // Step 0 acts only on the intro page. Ten seconds are far beyond its wait of 0.7, so the page
    // alone holds it back.
    EXPECT_EQ(Frame(10.0), "");
    EXPECT_EQ(::Setup.autotestStep, 0);
    // ... until the limit, tested before any step's work.
    EXPECT_EQ(Frame(60.0), "");
    // Like the other waits the limit has to be exceeded: at exactly 60 seconds the walkthrough
    // goes on, and at 60.01 it asks to quit.
    EXPECT_FALSE(::Setup.quitRequested);
    EXPECT_EQ(Frame(60.01), "");
    EXPECT_TRUE(::Setup.quitRequested);

    // Without the walkthrough nothing happens at all.
    ResetSetupState();
    // 100 seconds lie beyond both the first wait and the overall limit, so a missing test of
    // autotestEnabled would show as a picture or as a request to quit, which would close the
    // wizard on an ordinary user.
    EXPECT_EQ(Frame(100.0), "");
    EXPECT_FALSE(::Setup.quitRequested);
    EXPECT_EQ(::Setup.autotestStep, 0);
}

} // namespace
