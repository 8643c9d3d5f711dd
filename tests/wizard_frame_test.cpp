// wizard_frame_test.cpp - one frame of the wizard in a hidden window: a page
// value outside the four draws the backdrop and the header only, and a
// screenshot asked for is written at the end of that same frame, once; the
// window icon comes from the program's own image; the outlines are closed at
// both window sizes; at the smallest window every text stays inside its
// panel, measured with the wizard's own fonts (the package beside the test),
// and a download that is not whole is named inside the intro's status card.
// Needs an X display (ctest runs it on a private X server, tests/on_xvfb.sh).
#include "engine/install.h"
#include "engine/payload.h"
#include "setup/location.h"
#include "setup/setup.h"
#include "setup/wizard.h"
#include "test_sandbox.h"
#include "ui/fonts.h"
#include "setup/pages.h"
#include "ui/text_fit.h"
#include "ui/theme.h"
#include "ui/file_loading.h"
#include "vfs/vfs.h"

#include <gtest/gtest.h>
#include <raylib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

class WizardFrame : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        SetConfigFlags(FLAG_WINDOW_HIDDEN);
        InitWindow(980, 640, "Velm frame test");
        Font fallback = GetFontDefault();
        Font *fonts[] = {&FontSmall,   &FontSmallBold, &FontBody,   &FontBodyBold,
                         &FontHeading, &FontDisplay,   &FontWidget, &FontWidgetBold};
        for (Font *font : fonts) *font = fallback;
    }
    static void TearDownTestSuite() { CloseWindow(); }
    // Resizes the window and waits until the frame buffer follows, which it
    // does once the X server has resized the window.
    static void Resize(int width, int height) {
        SetWindowSize(width, height);
        for (int i = 0; i < 100 && (GetRenderWidth() != width || GetRenderHeight() != height); i++) {
            BeginDrawing();
            EndDrawing();
            WaitTime(0.01);
        }
        ASSERT_EQ(GetRenderWidth(), width);
        ASSERT_EQ(GetRenderHeight(), height);
    }
    void SetUp() override {
        ASSERT_TRUE(IsWindowReady()) << "no OpenGL window: is there an X display?";
        ResetSetupState();
        Install.lock = CreateLock();
    }
    void TearDown() override {
        DestroyLock(Install.lock);
        Install.lock = nullptr;
        ResetSetupState();
    }
    // The frame as the screenshot holds it.
    Image Shot(int page) {
        ::Setup.page = (WizardPage)page;
        std::string path = std::string(SandboxFolder()) + "\\frame.png";
        snprintf(::Setup.pendingScreenshot, sizeof ::Setup.pendingScreenshot, "%s", path.c_str());
        DrawWizardFrame();
        EXPECT_EQ(::Setup.pendingScreenshot[0], 0) << "the request is cleared in the frame that took it";
        char runtimePath[1024];
        EXPECT_TRUE(PlatformRuntimePath(path.c_str(), runtimePath, sizeof runtimePath));
        Image image = LoadImage(runtimePath);
        remove(runtimePath);
        return image;
    }
};

TEST_F(WizardFrame, PageOutsideTheFourShowsBackdropAndHeaderOnly) {
    Image intro = Shot(PAGE_INTRO);
    Image none = Shot(7);
    ASSERT_EQ(intro.width, 980);
    ASSERT_EQ(none.width, 980);
    // Inside the intro page's panels the two frames differ everywhere the
    // panels would be; the header's title and badge are alike (its steps
    // are not: past page 3 every step counts as done).
    int panelDifferent = 0, headerDifferent = 0;
    for (int x = 40; x < 940; x += 30) {
        Color a = GetImageColor(intro, x, 400), b = GetImageColor(none, x, 400);
        if (abs(a.r - b.r) + abs(a.g - b.g) + abs(a.b - b.b) > 30) panelDifferent++;
        Color c = GetImageColor(intro, x, 30), d = GetImageColor(none, x, 30);
        if (abs(c.r - d.r) + abs(c.g - d.g) + abs(c.b - d.b) > 30) headerDifferent++;
    }
    EXPECT_GE(panelDifferent, 25) << "the page's panels are missing from the intro frame";
    EXPECT_LE(headerDifferent, 2) << "the header is not the same";
    // No page, no buttons: the bottom-left button's gold is absent.
    Color button = GetImageColor(none, 90, 610);
    EXPECT_LT(button.r, 200);
    UnloadImage(intro);
    UnloadImage(none);
}

TEST_F(WizardFrame, ScreenshotIsTakenOnceAtTheEndOfTheFrame) {
    std::string path = std::string(SandboxFolder()) + "\\once.png";
    char runtimePath[1024];
    ASSERT_TRUE(PlatformRuntimePath(path.c_str(), runtimePath, sizeof runtimePath));
    snprintf(::Setup.pendingScreenshot, sizeof ::Setup.pendingScreenshot, "%s", path.c_str());
    DrawWizardFrame();
    EXPECT_TRUE(FileExists(runtimePath));
    remove(runtimePath);
    DrawWizardFrame();
    EXPECT_FALSE(FileExists(runtimePath)) << "a second frame wrote the picture again";
    // A folder that does not exist: lost without a word, and cleared all the same.
    snprintf(::Setup.pendingScreenshot, sizeof ::Setup.pendingScreenshot, "%s\\missing\\x.png",
             SandboxFolder());
    DrawWizardFrame();
    EXPECT_EQ(::Setup.pendingScreenshot[0], 0);
}

// The completion page never claims success for a failed run: the blue
// diamond of the emblem only after a run that succeeded; after a failed one
// the emblem and the headline are in the error colour.
TEST_F(WizardFrame, CompletionPageAfterAFailedRunShowsTheFailure) {
    struct Case {
        bool succeeded;
        bool blue, errorColour;
    } cases[] = {{true, true, false}, {false, false, true}};
    for (const Case &c : cases) {
        Install.done = true;
        Install.succeeded = c.succeeded;
        snprintf(Install.error, sizeof Install.error, "%s", c.succeeded ? "" : "Disk full");
        Image shot = Shot(PAGE_COMPLETE);
        ASSERT_EQ(shot.width, 980);
        bool blue = false, errorColour = false;
        for (int y = 160; y < 180; y++) {
            for (int x = 470; x < 510; x++) {
                Color p = GetImageColor(shot, x, y);
                if (abs(p.r - 90) < 20 && abs(p.g - 175) < 20 && abs(p.b - 255) < 20) blue = true;
                if (abs(p.r - ThemeError.r) < 16 && abs(p.g - ThemeError.g) < 16 &&
                    abs(p.b - ThemeError.b) < 16)
                    errorColour = true;
            }
        }
        EXPECT_EQ(blue, c.blue) << "succeeded " << c.succeeded;
        EXPECT_EQ(errorColour, c.errorColour) << "succeeded " << c.succeeded;
        UnloadImage(shot);
    }
    Install.done = Install.succeeded = false;
    Install.error[0] = 0;
}

// At the smallest window (900 x 600) as at the first (980 x 640), the done
// step boxes' one-pixel frames and the completion page's card frame fill the
// whole row above each box and the card's four sides.
TEST_F(WizardFrame, OutlinesAreClosedAtBothWindowSizes) {
    const Color success = {170, 240, 170, 255};
    const int sizes[2][2] = {{900, 600}, {980, 640}};
    Install.succeeded = true; // the page of a good run

    for (const auto &size : sizes) {
        Resize(size[0], size[1]);
        if (HasFatalFailure()) return;
        Image shot = Shot(PAGE_COMPLETE);
        ASSERT_EQ(shot.width, size[0]);
        ContentColumn c = ComputeContentColumn(size[0], size[1]);
        int x = (int)c.x, S = (int)StepBoxWidth(c.width);
        int missing = 0;
        for (int box = 0; box < 3; box++) // the three done steps, box at (x + box (S + 12), 64)
            for (int i = x + box * (S + 12) + 12; i < x + box * (S + 12) + S - 12; i++) {
                Color p = GetImageColor(shot, i, 63), q = GetImageColor(shot, i, 90);
                if (abs(p.r - success.r) + abs(p.g - success.g) + abs(p.b - success.b) > 40) missing++;
                if (abs(q.r - success.r) + abs(q.g - success.g) + abs(q.b - success.b) > 40) missing++;
            }
        EXPECT_EQ(missing, 0) << size[0] << " x " << size[1] << ": step boxes' top and bottom rows";
        // The card at (x + 28, 236), c.width - 56 wide, 144 high: its frame is gold over the panel.
        int left = x + 28, right = x + (int)c.width - 28, top = 236, bottom = 236 + 144;
        auto gold = [&](int i, int j) {
            Color p = GetImageColor(shot, i, j);
            return p.r > 140 && p.g > 110 && p.b < 110;
        };
        int gaps = 0;
        for (int i = left + 12; i < right - 12; i++) gaps += !gold(i, top - 1) + !gold(i, bottom);
        for (int j = top + 12; j < bottom - 12; j++) gaps += !gold(left - 1, j) + !gold(right, j);
        EXPECT_EQ(gaps, 0) << size[0] << " x " << size[1] << ": the card's frame";
        UnloadImage(shot);
    }
    Install.succeeded = false;
}

TEST_F(WizardFrame, WindowIconComesFromTheProgramsOwnImage) {
    const unsigned char *rgba = nullptr;
    int side = 0;
    ASSERT_TRUE(PlatformFindIconImage(101, &rgba, &side));
    EXPECT_EQ(side, 256);
    // Opaque somewhere in the middle, transparent in a corner: a drawn icon.
    EXPECT_EQ(rgba[(128 * 256 + 128) * 4 + 3], 255);
    EXPECT_EQ(rgba[3], 0);
    EXPECT_FALSE(PlatformFindIconImage(102, &rgba, &side));
    SetWindowIconFromResource(GetWindowHandle(), 101); // must not fail on a real window
    SetWindowIconFromResource(nullptr, 101);
}

// Keys as raylib's own event playback sets them; seen as pressed in the
// frame after the one they were set in. The playback's event types are
// internal to raylib: key up is 1, key down 2.
void Key(int key, bool down) {
    AutomationEvent event = {};
    event.type = down ? 2u : 1u;
    event.params[0] = key;
    PlayAutomationEvent(event);
}

// One frame with the field drawn; its result. The frame takes its input
// first, as the wizard's does.
bool FieldFrame(TextField *field) {
    Rectangle bounds = {600, 500, 300, 28}; // away from the pointer
    UiBeginFrame();
    BeginDrawing();
    bool submitted = UiTextField(field, &bounds);
    EndDrawing();
    return submitted;
}

TEST_F(WizardFrame, TextFieldRefusesAPasteThatDoesNotFitAndEditsAtTheEnd) {
    TextField field = ::Setup.InstallFolderField; // limit 259, path filter
    snprintf(field.text, sizeof field.text, "%s", "C:\\Games\\Velm");
    field.caret = field.anchor = (int)strlen(field.text);
    UiFocusedField = &field;
    // 300 characters with a few a path cannot hold, which take no room:
    // 294 allowed ones do not fit, and nothing of them goes in.
    std::string clip;
    for (int i = 0; clip.size() < 300; i++) clip += (i % 50 == 7) ? '?' : (char)('a' + i % 26);
    std::string allowed;
    for (char c : clip)
        if (c != '?') allowed += c;
    std::string fits = allowed.substr(0, 259 - strlen("C:\\Games\\Velm"));
    struct Paste {
        std::string clipboard, after;
        bool tooLong;
    } pastes[] = {
        {clip, "C:\\Games\\Velm", true},
        {fits + "x", "C:\\Games\\Velm", true},   // one byte over
        {fits, "C:\\Games\\Velm" + fits, false}, // exactly to the limit
        {"y", "C:\\Games\\Velm" + fits, true},   // full: one typed more is refused too
    };
    FieldFrame(&field);
    for (const Paste &p : pastes) {
        SetClipboardText(p.clipboard.c_str());
        Key(KEY_LEFT_CONTROL, true);
        Key(KEY_V, true);
        FieldFrame(&field);
        FieldFrame(&field); // still held: no second paste
        Key(KEY_V, false);
        Key(KEY_LEFT_CONTROL, false);
        FieldFrame(&field);
        EXPECT_EQ(std::string(field.text), p.after) << p.clipboard.size();
        EXPECT_EQ(field.tooLong, p.tooLong) << p.clipboard.size();
    }

    Key(KEY_BACKSPACE, true);
    FieldFrame(&field);
    Key(KEY_BACKSPACE, false);
    EXPECT_EQ(std::string(field.text), "C:\\Games\\Velm" + fits.substr(0, fits.size() - 1));
    EXPECT_FALSE(field.tooLong) << "the edit that changed the text ends the refusal";
    EXPECT_FALSE(FieldFrame(&field));
    Key(KEY_ENTER, true);
    EXPECT_TRUE(FieldFrame(&field)) << "Enter submits";
    Key(KEY_ENTER, false);
    FieldFrame(&field);

    // Without focus nothing changes.
    UiFocusedField = nullptr;
    Key(KEY_BACKSPACE, true);
    FieldFrame(&field);
    Key(KEY_BACKSPACE, false);
    EXPECT_EQ(strlen(field.text), 258u);
}

// What the probe was told in one frame.
struct Probed {
    bool surface;
    Rectangle box;
    std::string text;
};
std::vector<Probed> probed;

// The wizard's fonts let go of and the packages unmounted: every font is
// raylib's own again, as before the tests that load them.
void BackToRaylibsFont(void) {
    UnloadPageFonts();
    UnloadWidgetFonts();
    VfsUnmountAll();
    Font fallback = GetFontDefault();
    Font *fonts[] = {&FontSmall,   &FontSmallBold, &FontBody,   &FontBodyBold,
                     &FontHeading, &FontDisplay,   &FontWidget, &FontWidgetBold};
    for (Font *font : fonts) *font = fallback;
}

void Record(UiProbeKind kind, Rectangle box, const char *text, Color) {
    probed.push_back(Probed{kind == UI_PROBE_SURFACE, box, text != nullptr ? text : ""});
}

// At 900 x 600, the smallest window, with the fonts the wizard bakes: each
// text that starts inside a panel or card stays within the smallest one
// holding its start, 4 pixels in from its edge (the panel's inner frame),
// on every page with its longest usual texts (the world server and the
// uninstaller included, an install under way with full log lines).
// The texts the probe saw leave their surface: none.
void ExpectEveryTextInsideItsSurface(const char *what, int page) {
    int texts = 0;
    for (const Probed &t : probed) {
        if (t.surface) continue;
        const Probed *home = nullptr;
        for (const Probed &s : probed)
            if (s.surface && CheckCollisionPointRec(Vector2{t.box.x, t.box.y}, s.box) &&
                (home == nullptr || s.box.width * s.box.height < home->box.width * home->box.height))
                home = &s;
        if (home == nullptr) continue; // the header and the buttons below the panels
        texts++;
        Rectangle inner = {home->box.x + 4, home->box.y + 4, home->box.width - 8, home->box.height - 8};
        EXPECT_TRUE(t.box.x >= inner.x && t.box.y >= inner.y &&
                    t.box.x + t.box.width <= inner.x + inner.width &&
                    t.box.y + t.box.height <= inner.y + inner.height)
            << what << ", page " << page << ": \"" << t.text << "\" at (" << t.box.x << ", " << t.box.y
            << ") " << t.box.width << " x " << t.box.height << " leaves its surface at (" << home->box.x
            << ", " << home->box.y << ") " << home->box.width << " x " << home->box.height;
    }
    EXPECT_GE(texts, 8) << what << ", page " << page << ": the probe saw too few texts";
}

TEST_F(WizardFrame, EveryTextStaysInsideItsPanelAtTheSmallestWindow) {
    std::string package = std::string(GetApplicationDirectory()) + VFS_ASSETS_PACKAGE;
    UiInstallFileLoading();
    ASSERT_TRUE(VfsMountPackage(package.c_str())) << package << " is not beside the test";
    LoadWidgetFonts();
    LoadPageFonts();
    EXPECT_FALSE(IsDefaultFont(FontBody));
    EXPECT_FALSE(IsDefaultFont(FontWidget));
    Resize(900, 600);

    ::Setup.installServer = ::Setup.registerUninstaller = true;
    Install.job.installServer = Install.job.registerUninstaller = true;
    snprintf(Install.job.folder, sizeof Install.job.folder, "%s", "C:\\Games\\Velm");
    snprintf(Install.status, sizeof Install.status, "%s", "Installing assets/models/forest_oak_042.glb");
    Install.progress = 0.5f;
    for (int i = 0; i < INSTALL_LOG_LINES; i++) {
        snprintf(Install.logText[i], sizeof Install.logText[i], "Installed assets/models/forest_oak_%03d.glb",
                 i);
        snprintf(Install.logDetail[i], sizeof Install.logDetail[i], "%s", "1.4 MB");
    }
    Install.logCount = INSTALL_LOG_LINES;

    for (int page = PAGE_INTRO; page <= PAGE_COMPLETE; page++) {
        ::Setup.page = (WizardPage)page;
        probed.clear();
        UiProbe = Record;
        DrawWizardFrame();
        UiProbe = nullptr;
        ExpectEveryTextInsideItsSurface("the usual texts", page);
    }

    // The longest folder the field takes, its longest log lines and the
    // errors that name them: shortened in the middle, never past the card,
    // on the pages after a good and after a failed run, and the location
    // page's refusals.
    std::string folder = "C:\\Games";
    while (folder.size() + 20 <= 259) folder += "\\VeryLongFolderName";
    folder.resize(259, 'x');
    snprintf(Install.job.folder, sizeof Install.job.folder, "%s", folder.c_str());
    snprintf(::Setup.InstallFolderField.text, sizeof ::Setup.InstallFolderField.text, "%s", folder.c_str());
    for (int i = 0; i < INSTALL_LOG_LINES; i++) {
        snprintf(Install.logText[i], sizeof Install.logText[i], "Installed %s",
                 std::string(110, (char)('a' + i % 26)).c_str());
        snprintf(Install.logDetail[i], sizeof Install.logDetail[i], "%s", i % 2 == 0 ? "1023.9 MB" : "");
    }
    snprintf(Install.status, sizeof Install.status, "Installing %s\\assets\\%s", folder.c_str(),
             std::string(30, 'm').c_str());
    struct Road {
        const char *what;
        int page;
        bool succeeded, failed, tooLong;
        FolderProblem problem;
    } roads[] = {
        {"a long folder installing", PAGE_INSTALLING, false, false, false, FOLDER_PROBLEM_NONE},
        {"a long folder failed", PAGE_INSTALLING, false, true, false, FOLDER_PROBLEM_NONE},
        {"a long folder installed", PAGE_COMPLETE, true, false, false, FOLDER_PROBLEM_NONE},
        {"a long folder not installed", PAGE_COMPLETE, false, true, false, FOLDER_PROBLEM_NONE},
        {"a paste refused", PAGE_LOCATION, false, false, true, FOLDER_PROBLEM_NONE},
        {"a folder that cannot be made", PAGE_LOCATION, false, false, false, FOLDER_PROBLEM_NOT_CREATED},
    };
    for (const Road &r : roads) {
        Install.succeeded = r.succeeded;
        Install.done = r.succeeded || r.failed;
        snprintf(Install.error, sizeof Install.error, "%s",
                 r.failed ? ("Could not create install folder: Access is denied: " + folder).c_str() : "");
        AssessInstallLocation(true); // the page's own assessment then stands
        ::Setup.InstallFolderField.tooLong = r.tooLong;
        ::Setup.folderProblem = r.problem;
        ::Setup.folderError = PLATFORM_ERROR_SHARING_VIOLATION; // the longest reason text there is
        ::Setup.page = (WizardPage)r.page;
        probed.clear();
        UiProbe = Record;
        DrawWizardFrame();
        UiProbe = nullptr;
        ExpectEveryTextInsideItsSurface(r.what, r.page);
        // The drawn folder keeps its drive and the end of its name.
        bool named = false;
        for (const Probed &t : probed)
            named = named || (t.text.find("C:\\Games\\VeryLong") != std::string::npos &&
                              t.text.find(UI_ELLIPSIS) != std::string::npos);
        if (r.page != PAGE_LOCATION) {
            EXPECT_TRUE(named) << r.what << ": no folder shortened in its middle";
        }
    }
    Install.done = Install.succeeded = false;
    Install.error[0] = 0;

    BackToRaylibsFont();
    Resize(980, 640);
}

// A download that is not whole, on the intro at the smallest window: the
// problem's text is drawn whole (wrapped where one line would not hold it)
// and inside the status card, in raylib's own font and in the wizard's;
// after a failed check no stage of its own is shown.
TEST_F(WizardFrame, AMissingDownloadIsNamedInsideTheStatusCard) {
    Resize(900, 600);
    std::string package = std::string(GetApplicationDirectory()) + VFS_ASSETS_PACKAGE;
    const char *longProblem =
        "Payload volume missing: C:\\Users\\Ada Lovelace\\Downloads\\Velm Setup Files\\VelmSetup-3.bin";
    struct Case {
        const char *what;
        bool wizardFonts, ready;
        UiFontPackageState fonts;
        const char *text;
    } cases[] = {
        {"no volume, raylib's font", false, false, UI_FONT_PACKAGE_MISSING, longProblem},
        {"no volume, the wizard's fonts", true, false, UI_FONT_PACKAGE_SOUND, longProblem},
        {"no font package, raylib's font", false, true, UI_FONT_PACKAGE_MISSING,
         "Font package missing: no velm_assets.vpak in C:\\Users\\Ada Lovelace\\Downloads\\Velm Setup Files"},
    };
    for (const Case &c : cases) {
        if (c.wizardFonts) {
            UiInstallFileLoading();
            ASSERT_TRUE(VfsMountPackage(package.c_str())) << package << " is not beside the test";
            LoadWidgetFonts();
            LoadPageFonts();
        }
        ::Setup.page = PAGE_INTRO;
        ::Setup.payloadReady = c.ready;
        snprintf(PayloadProblem, sizeof PayloadProblem, "%s", c.ready ? "" : c.text);
        ::Setup.fontPackage.state = c.fonts;
        snprintf(::Setup.fontPackage.folder, sizeof ::Setup.fontPackage.folder, "%s",
                 "C:\\Users\\Ada Lovelace\\Downloads\\Velm Setup Files");
        probed.clear();
        UiProbe = Record;
        DrawWizardFrame();
        UiProbe = nullptr;
        const Probed *card = nullptr;
        for (const Probed &p : probed)
            if (p.surface && card == nullptr && p.box.height == 78) card = &p;
        ASSERT_NE(card, nullptr) << c.what;
        std::string said;
        bool stage = false;
        for (const Probed &t : probed) {
            if (t.surface) continue;
            stage = stage || t.text == "DEVELOPMENT STAGE TRACK";
            if (!CheckCollisionPointRec(Vector2{t.box.x, t.box.y}, card->box) || t.box.y < card->box.y + 45)
                continue;
            said += (said.empty() ? "" : " ") + t.text;
            EXPECT_TRUE(t.box.x + t.box.width <= card->box.x + card->box.width - 4 &&
                        t.box.y + t.box.height <= card->box.y + card->box.height - 2)
                << c.what << ": \"" << t.text << "\" leaves the card: (" << t.box.x << ", " << t.box.y << ") "
                << t.box.width << " x " << t.box.height;
        }
        EXPECT_EQ(said, c.text) << c.what;
        EXPECT_EQ(stage, c.ready) << c.what;
        if (c.wizardFonts) {
            BackToRaylibsFont();
        }
    }
    PayloadProblem[0] = 0;
    Resize(980, 640);
}

} // namespace
