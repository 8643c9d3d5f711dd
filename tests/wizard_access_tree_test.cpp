// wizard_access_tree_test.cpp - what a screen reader is told about the
// wizard's pages: the list of nodes one frame of a page builds (its controls
// in reading order with their roles, names, values and states, its headings,
// each widget's label told once), the rectangle of a control in window
// pixels, and a screen reader's press acting on the control it names in the
// next frame, on that page only. Drawn in a hidden window with raylib's own
// font. Needs an X display (ctest runs it on a private X server,
// tests/on_xvfb.sh).
#include "engine/install.h"
#include "setup/location.h"
#include "setup/setup.h"
#include "setup/wizard.h"
#include "test_sandbox.h"
#include "ui/access_tree.h"
#include "ui/fonts.h"
#include "ui/input.h"

#include <gtest/gtest.h>
#include <raylib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

class WizardAccessTree : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        SetConfigFlags(FLAG_WINDOW_HIDDEN);
        InitWindow(980, 640, "Velm access tree test");
        Font fallback = GetFontDefault();
        Font *fonts[] = {&FontSmall,   &FontSmallBold, &FontBody,   &FontBodyBold,
                         &FontHeading, &FontDisplay,   &FontWidget, &FontWidgetBold};
        for (Font *font : fonts) *font = fallback;
    }
    static void TearDownTestSuite() { CloseWindow(); }
    void SetUp() override {
        ASSERT_TRUE(IsWindowReady()) << "no OpenGL window: is there an X display?";
        ResetSetupState();
        Install.lock = CreateLock();
        snprintf(::Setup.InstallFolderField.text, sizeof ::Setup.InstallFolderField.text, "%s",
                 "C:\\Games\\Velm");
        UiAccessAlways = true;
    }
    void TearDown() override {
        UiAccessAlways = false;
        DestroyLock(Install.lock);
        Install.lock = nullptr;
        ResetSetupState();
    }
    // One frame of page; its list is UiAccessFrame afterwards.
    static void Frame(int page) {
        ::Setup.page = (WizardPage)page;
        DrawWizardFrame();
    }
    static const PlatformAccessNode *Find(const char *name) {
        for (int i = 0; i < UiAccessFrame.count; i++)
            if (strcmp(UiAccessFrame.nodes[i].name, name) == 0) return &UiAccessFrame.nodes[i];
        return nullptr;
    }
};

bool IsControl(const PlatformAccessNode &node) {
    return node.role != PLATFORM_ACCESS_TEXT && node.role != PLATFORM_ACCESS_HEADING;
}

// The location page's controls, in reading order, as the list has them: the
// page drawn without a payload, so Install is shown but unavailable.
TEST_F(WizardAccessTree, LocationPageListsItsControlsInReadingOrder) {
    struct Expected {
        PlatformAccessRole role;
        const char *name;
        const char *value;
        uint32_t state;
        bool acts; // a press has something to act on
    };
    const uint32_t F = PLATFORM_ACCESS_FOCUSABLE, C = PLATFORM_ACCESS_CHECKED, D = PLATFORM_ACCESS_DISABLED;
    const Expected expected[] = {
        {PLATFORM_ACCESS_TEXT_FIELD, "Install Folder", "C:\\Games\\Velm", F, false},
        {PLATFORM_ACCESS_BUTTON, "Browse...", "", F, true},
        {PLATFORM_ACCESS_BUTTON, "C:\\Games\\Velm", "", F | C, true}, // the quick folder it shows
        {PLATFORM_ACCESS_BUTTON, "User AppData\\Programs", "", F, true},
        {PLATFORM_ACCESS_BUTTON, "Program Files\\Velm", "", F, true},
        {PLATFORM_ACCESS_CHECK_BOX, "Velm Game Client (Required)", "", C | D, false},
        {PLATFORM_ACCESS_CHECK_BOX, "Local World Server (velm_server.exe)", "", F | C, true},
        {PLATFORM_ACCESS_CHECK_BOX, "Create Desktop Shortcut", "", F | C, true},
        {PLATFORM_ACCESS_CHECK_BOX, "Create Start Menu Shortcuts", "", F | C, true},
        {PLATFORM_ACCESS_CHECK_BOX, "Include Windows Uninstaller (VelmUninstall.exe)", "", F | C, true},
        {PLATFORM_ACCESS_BUTTON, "<  Back", "", F, true},
        {PLATFORM_ACCESS_BUTTON, "Quit", "", F, true},
        {PLATFORM_ACCESS_BUTTON, "Install Velm  >", "", D, false},
    };
    Frame(PAGE_LOCATION);
    Frame(PAGE_LOCATION);
    ASSERT_FALSE(UiAccessFrame.overflowed);
    EXPECT_STREQ(UiAccessFrame.pageName, "2. Install Location");
    std::vector<const PlatformAccessNode *> controls;
    for (int i = 0; i < UiAccessFrame.count; i++)
        if (IsControl(UiAccessFrame.nodes[i])) controls.push_back(&UiAccessFrame.nodes[i]);
    ASSERT_EQ(controls.size(), sizeof expected / sizeof expected[0]);
    for (size_t i = 0; i < controls.size(); i++) {
        const PlatformAccessNode *node = controls[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(node->role, expected[i].role);
        EXPECT_STREQ(node->name, expected[i].name);
        EXPECT_STREQ(node->value, expected[i].value);
        EXPECT_EQ(node->state, expected[i].state);
        EXPECT_EQ(node->action >= 0, expected[i].acts);
    }
    // A check box carries the line under it.
    EXPECT_STREQ(controls[7]->description, "Places a Velm shortcut on your Windows Desktop");

    // The panels' titles are headings; a widget's own label is no text of
    // its own, and neither is an ornament.
    const PlatformAccessNode *where = Find("WHERE TO INSTALL VELM");
    ASSERT_NE(where, nullptr);
    EXPECT_EQ(where->role, PLATFORM_ACCESS_HEADING);
    ASSERT_NE(Find("Quick folders:"), nullptr);
    EXPECT_EQ(Find("Quick folders:")->role, PLATFORM_ACCESS_TEXT);
    for (int i = 0; i < UiAccessFrame.count; i++) {
        const PlatformAccessNode &node = UiAccessFrame.nodes[i];
        if (IsControl(node)) continue;
        for (const Expected &control : expected)
            EXPECT_STRNE(node.name, control.name) << "told twice, as a text of its own";
        EXPECT_STRNE(node.name, "") << "a text node without a text";
    }
    // The current step is said to be one.
    const PlatformAccessNode *step = Find("2. Install Location");
    ASSERT_NE(step, nullptr);
    EXPECT_STREQ(step->description, "current step");
    EXPECT_STREQ(Find("1. Game Intro & Version")->description, "");
}

// The intro page's buttons: where they are in window pixels, and which one
// Enter presses.
TEST_F(WizardAccessTree, IntroButtonsHaveTheirRectanglesAndTheDefault) {
    Frame(PAGE_INTRO);
    const PlatformAccessNode *quit = Find("Quit Setup"), *next = Find("Choose Install Location  >");
    ASSERT_NE(quit, nullptr);
    ASSERT_NE(next, nullptr);
    // The content column starts at 30 in a window 980 wide; the buttons 46 above its bottom.
    EXPECT_EQ(quit->x, 30);
    EXPECT_EQ(quit->y, 594);
    EXPECT_EQ(quit->width, 120);
    EXPECT_EQ(quit->height, 32);
    EXPECT_EQ(next->x, 950 - 200);
    EXPECT_EQ(quit->state, PLATFORM_ACCESS_FOCUSABLE);
    EXPECT_EQ(next->state, PLATFORM_ACCESS_FOCUSABLE | PLATFORM_ACCESS_DEFAULT);
    ASSERT_NE(Find("THE WORLD OF VELM"), nullptr);
    EXPECT_EQ(Find("THE WORLD OF VELM")->role, PLATFORM_ACCESS_HEADING);
}

// A press acts in the next frame on the control it names, as a click would,
// and only on the page whose list named it.
TEST_F(WizardAccessTree, PressActsOnItsControlOnItsPageOnly) {
    Frame(PAGE_INTRO);
    const PlatformAccessNode *next = Find("Choose Install Location  >");
    ASSERT_NE(next, nullptr);
    int nextAction = next->action;
    uint32_t introPage = UiAccessFrame.page;

    // On another page the same focus number names another control: nothing happens.
    UiQueueAccessPress(nextAction, introPage - 1);
    Frame(PAGE_INTRO);
    EXPECT_EQ(::Setup.page, PAGE_INTRO);

    UiQueueAccessPress(nextAction, introPage);
    Frame(PAGE_INTRO);
    EXPECT_EQ(::Setup.page, PAGE_LOCATION) << "the press did not go on";

    Frame(PAGE_LOCATION);
    const PlatformAccessNode *desktop = Find("Create Desktop Shortcut");
    ASSERT_NE(desktop, nullptr);
    EXPECT_NE(UiAccessFrame.page, introPage);
    int desktopAction = desktop->action;
    UiQueueAccessPress(desktopAction, UiAccessFrame.page);
    Frame(PAGE_LOCATION);
    EXPECT_FALSE(::Setup.desktopShortcut) << "the check box was not unticked";
    EXPECT_EQ(Find("Create Desktop Shortcut")->state, PLATFORM_ACCESS_FOCUSABLE) << "shown unticked";
    // A press is taken once.
    Frame(PAGE_LOCATION);
    EXPECT_FALSE(::Setup.desktopShortcut);
    // The intro's press, asked on the intro's list, does nothing here.
    UiQueueAccessPress(nextAction, introPage);
    Frame(PAGE_LOCATION);
    EXPECT_EQ(::Setup.page, PAGE_LOCATION);
    EXPECT_FALSE(::Setup.quitRequested);
}

// Nobody listens: no list is built.
TEST_F(WizardAccessTree, NoListWithoutAClient) {
    UiAccessAlways = false;
    Frame(PAGE_LOCATION);
    EXPECT_EQ(UiAccessFrame.count, 0);
}

} // namespace
