// ui_widgets_draw_test.cpp - the widgets in a hidden window: clicks decided
// from a given pointer, the focus rule across widgets, text wrapping measured
// with raylib's default font, and what panels, bars, buttons and check boxes
// put on the screen, read back from the back buffer. Needs an X display
// (ctest runs it on a private X server, tests/on_xvfb.sh).
#include "ui/fonts.h"
#include "ui/shapes.h"
#include "ui/theme.h"

#include <gtest/gtest.h>
#include <raylib.h>
#include <rlgl.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Opens one hidden 480 x 160 window for the whole suite, draws widgets into it a frame at a time,
// and judges them by what they return and by the pixels they leave. A test passes Render a lambda
// that calls widgets with a made-up pointer; Render reads the finished frame into pixels, and At
// then samples it. The image stays until the next Render or TearDown, so a test must take what it
// needs from one frame before drawing another. The wrapping tests skip Render and collect the
// laid-out lines through a callback, yet still need the window for raylib's default font.
class UiWindow : public ::testing::Test {
  protected:
    // Runs once, before the first test. A hidden window still gives a GL context, which loading
    // the default font and reading pixels both depend on.
    static void SetUpTestSuite() {
        SetConfigFlags(FLAG_WINDOW_HIDDEN);
        InitWindow(480, 160, "Velm widget test");
        // The state after every font fell back: the widgets draw with raylib's own.
        Font fallback = GetFontDefault();
        // These are the global fonts the widgets draw with. They receive copies of one Font struct
        // that share a texture and glyph tables, so they must not be unloaded one by one;
        // CloseWindow releases the default font itself.
        Font *fonts[] = {&FontSmall,   &FontSmallBold, &FontBody,   &FontBodyBold,
                         &FontHeading, &FontDisplay,   &FontWidget, &FontWidgetBold};
        for (Font *font : fonts) *font = fallback;
    }
    static void TearDownTestSuite() { CloseWindow(); }
    // A fatal failure here makes gtest skip the test body, so without a display no test goes on to
    // draw or read pixels.
    void SetUp() override { ASSERT_TRUE(IsWindowReady()) << "no OpenGL window: is there an X display?"; }

    // Draws one frame over opaque black and reads it back, top row first.
    template <typename Draw> void Render(Draw draw) {
        BeginDrawing();
        ClearBackground(BLACK);
        draw();
        // raylib queues shapes in a batch and sends them to the GPU later. Without this flush the
        // read below would miss whatever the lambda drew last.
        rlDrawRenderBatchActive();
        // Frees the previous frame's image, because a test may call Render several times and the
        // assignment below would otherwise leak the old pixels.
        if (pixels.data != nullptr) UnloadImage(pixels);
        // glReadPixels of the back buffer before it is shown, rows turned top first.
        pixels = Image{rlReadScreenPixels(480, 160), 480, 160, 1, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8};
        // Swapping the buffers leaves the back buffer's contents undefined, so this has to come
        // after the read.
        EndDrawing();
    }
    Color At(int x, int y) { return GetImageColor(pixels, x, y); }
    // Also runs when SetUp failed or the test drew nothing; data is still null then and there is
    // nothing to free.
    void TearDown() override {
        if (pixels.data != nullptr) UnloadImage(pixels);
        pixels = {};
    }

    Image pixels = {};
};

// The three flags are the button's state in one frame: down while held, pressed on the frame it
// goes down, released on the frame it comes up. A click's last frame is therefore false, false,
// true.
UiPointer Pointer(float x, float y, bool down, bool pressed, bool released) {
    return UiPointer{Vector2{x, y}, down, pressed, released};
}

// src over opaque black, as the frame blends it.
Color OverBlack(Color c) {
    // Black adds nothing to the blend, so a channel is just c * a / 255, rounded down. For {6, 8,
    // 24, 220} that gives {5, 6, 20}; the callers' tolerance of 1 or 2 takes up the rounding
    // difference to the GPU.
    return Color{(unsigned char)(c.r * c.a / 255), (unsigned char)(c.g * c.a / 255),
                 (unsigned char)(c.b * c.a / 255), 255};
}

::testing::AssertionResult NearColor(Color a, Color e, int tolerance) {
    // Alpha is left out of the comparison. The channels are promoted to int before subtracting, so
    // a darker actual colour gives a negative difference and not a wrapped one.
    if (abs(a.r - e.r) <= tolerance && abs(a.g - e.g) <= tolerance && abs(a.b - e.b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got (" << (int)a.r << ", " << (int)a.g << ", " << (int)a.b << "), want (" << (int)e.r << ", "
           << (int)e.g << ", " << (int)e.b << ")";
}
// A macro and not a function, so that a failure is reported at the calling line and the caller can
// append its own text with <<.
#define EXPECT_NEAR_COLOR(actual, expected, tolerance)                                                       \
    EXPECT_TRUE(NearColor((actual), (expected), (tolerance)))

// ---------------------------------------------------------------------------
// Clicks
// ---------------------------------------------------------------------------
TEST_F(UiWindow, ButtonClicksOnlyOnAReleaseInsideWhileEnabled) {
    // The button spans x 100 to 220 and y 50 to 84, so the case at x = 220.5 misses the right edge
    // by half a pixel.
    const Rectangle bounds = {100, 50, 120, 34};
    struct Case {
        const char *what;
        bool enabled;
        UiPointer pointer;
        bool clicked;
    };
    const Case cases[] = {
        {"released inside (pressed outside earlier)", true, Pointer(150, 60, false, false, true), true},
        {"released outside (pressed inside earlier)", true, Pointer(20, 60, false, false, true), false},
        {"pressed inside", true, Pointer(150, 60, true, true, false), false},
        {"held inside", true, Pointer(150, 60, true, false, false), false},
        {"released on the right edge's outside", true, Pointer(220.5f, 60, false, false, true), false},
        {"released inside, disabled", false, Pointer(150, 60, false, false, true), false},
    };
    for (const Case &c : cases) {
        // Starts as true so that the cases expecting false pass on the widget's answer and not on
        // the initial value.
        bool clicked = true;
        Render([&] { clicked = UiButtonWith(bounds, "Install", c.enabled, c.pointer); });
        EXPECT_EQ(clicked, c.clicked) << c.what;
    }
}

TEST_F(UiWindow, CheckBoxTogglesOnReleaseAndADisabledOneKeepsItsValue) {
    const Rectangle row = {10, 10, 300, 36};
    // value carries over from frame to frame: the release in the second frame sets it to true, and
    // the disabled frame after it must leave it true.
    bool value = false;
    bool toggled = false;
    Render([&] {
        toggled = UiCheckBoxWith(&row, &value, "Desktop shortcut", nullptr, false,
                                 Pointer(40, 20, true, true, false));
    });
    EXPECT_FALSE(toggled);
    EXPECT_FALSE(value) << "a press alone does not toggle";
    // Here the description is an empty string where the frame before passed null; the toggle has
    // to work with either.
    Render([&] {
        toggled =
            UiCheckBoxWith(&row, &value, "Desktop shortcut", "", false, Pointer(40, 20, false, false, true));
    });
    EXPECT_TRUE(toggled);
    EXPECT_TRUE(value);
    Render([&] {
        toggled = UiCheckBoxWith(&row, &value, "Desktop shortcut", "desc", true,
                                 Pointer(40, 20, false, false, true));
    });
    EXPECT_FALSE(toggled);
    EXPECT_TRUE(value) << "a disabled check box ignores the click";
    // Its true value shows as a dim diamond; an enabled one as a bright one.
    EXPECT_NEAR_COLOR(At(25, 26), ThemeTextDim, 2);
    // The pointer at (0, 0) is outside the row, which starts at (10, 10), so this frame shows the
    // enabled look with no hover or press.
    Render([&] {
        UiCheckBoxWith(&row, &value, "Desktop shortcut", nullptr, false, Pointer(0, 0, false, false, false));
    });
    EXPECT_NEAR_COLOR(At(25, 26), ThemeGoldBright, 2);
}

TEST_F(UiWindow, ChipClicksOnReleaseInside) {
    // The chip ends at x = 100, so the last release, at x = 150, is outside it.
    const Rectangle bounds = {10, 10, 90, 24};
    bool clicked = false;
    Render([&] { clicked = UiChipWith(bounds, "C:", false, Pointer(50, 20, false, false, true)); });
    EXPECT_TRUE(clicked);
    Render([&] { clicked = UiChipWith(bounds, "C:", true, Pointer(50, 20, true, true, false)); });
    EXPECT_FALSE(clicked);
    Render([&] { clicked = UiChipWith(bounds, "C:", false, Pointer(150, 20, false, false, true)); });
    EXPECT_FALSE(clicked);
}

// A press on a chip, a check box, a disabled button or empty space drops the
// text field's focus at the end of the frame; a press on a primary button keeps it.
TEST_F(UiWindow, OnlyAPrimaryButtonPressKeepsTheTextFieldFocus) {
    // The three areas do not overlap, so a press lands on one widget at most. (300, 150) is right
    // of and below them all.
    const Rectangle button = {10, 10, 100, 30}, chip = {10, 60, 80, 24}, row = {10, 100, 200, 36};
    struct Case {
        const char *what;
        Vector2 press;
        bool buttonEnabled;
        bool keepsFocus;
    };
    const Case cases[] = {
        {"press on the primary button", {50, 25}, true, true},
        {"press on a disabled button", {50, 25}, false, false},
        {"press on a chip", {40, 70}, true, false},
        {"press on a check box", {40, 115}, true, false},
        {"press on empty space", {300, 150}, true, false},
    };
    for (const Case &c : cases) {
        TextField field = {};
        // Focus is given afresh for each case, since the case before may have dropped it.
        UiFocusedField = &field;
        UiPointer pointer = Pointer(c.press.x, c.press.y, true, true, false);
        bool value = false;
        // The order matters: the widgets run between UiBeginFrame and UiEndFrameWith, so the end
        // of the frame can decide about the focus knowing which widget took the press.
        Render([&] {
            UiBeginFrame();
            UiButtonWith(button, "Browse...", c.buttonEnabled, pointer);
            UiChipWith(chip, "D:", false, pointer);
            UiCheckBoxWith(&row, &value, "Server", nullptr, false, pointer);
            UiEndFrameWith(pointer.pressed);
        });
        EXPECT_EQ(UiFocusedField == &field, c.keepsFocus) << c.what;
    }
    // field lived inside the loop, so the global would be left pointing at a dead object for the
    // tests that follow.
    UiFocusedField = nullptr;
}

// ---------------------------------------------------------------------------
// Wrapping
// ---------------------------------------------------------------------------
struct Laid {
    // lines and ys run in parallel: ys[i] is the y at which lines[i] was placed.
    std::vector<std::string> lines;
    std::vector<float> ys;
};

// The callback given to UiWrapText, called once per laid-out line; user is the Laid to fill. The
// text is copied into a std::string, so it does not matter how long the caller's buffer lives. x
// must equal the left edge that Wrap sets, 7.
void Collect(const char *line, float x, float y, void *user) {
    Laid *laid = (Laid *)user;
    EXPECT_EQ(x, 7.0f);
    laid->lines.push_back(line);
    laid->ys.push_back(y);
}

Laid Wrap(const char *text, float width, float *bottom) {
    Font font = GetFontDefault();
    // The height of 5 is less than one 16-pixel line, yet several lines are expected back: the
    // height does not limit the wrapping, and the returned bottom tells how far the text reached.
    Rectangle bounds = {7, 40, width, 5};
    Laid laid;
    *bottom = UiWrapText(&font, 16, text, &bounds, Collect, &laid);
    return laid;
}

// Measures at the font's base size with no extra spacing. The cases below use it to set a width
// that a given text fills exactly.
float Width(const char *text) {
    Font font = GetFontDefault();
    return MeasureTextEx(font, text, (float)font.baseSize, 0).x;
}

TEST_F(UiWindow, WrapBreaksAtSpacesAndLineFeeds) {
    struct Case {
        const char *text;
        float width;
        std::vector<std::string> lines;
    };
    // At the exact width of "one two" those words stay together and "three" moves down, so an
    // exact fit counts as fitting. Runs of spaces shrink to one, a word wider than the line gets a
    // line of its own, and a line feed at the end of "x" adds no empty line after it.
    const Case cases[] = {
        {"", 100, {}},
        {"a\n\nb", 100, {"a", "", "b"}},
        {"one two three", Width("one two"), {"one two", "three"}},
        {"  one   two  ", 1000, {"one two"}},
        {"tiny enormousword tiny", Width("tiny"), {"tiny", "enormousword", "tiny"}},
        {"x\n", 100, {"x"}},
        {"\n", 100, {""}},
    };
    for (const Case &c : cases) {
        float bottom = 0;
        Laid laid = Wrap(c.text, c.width, &bottom);
        EXPECT_EQ(laid.lines, c.lines) << "\"" << c.text << "\"";
        // The bottom is the top plus 16 per line: 40 for the empty text, which gives no lines, and
        // 88 for the three lines of "a\n\nb".
        EXPECT_EQ(bottom, 40 + 16.0f * c.lines.size()) << "\"" << c.text << "\"";
        for (size_t i = 0; i < laid.ys.size(); i++) EXPECT_EQ(laid.ys[i], 40 + 16.0f * i);
    }
}

TEST_F(UiWindow, WrapSplitsLongRunsAndCutsLongLines) {
    std::string run(200, 'x');
    float bottom = 0;
    Laid wide = Wrap(run.c_str(), 100000, &bottom);
    ASSERT_EQ(wide.lines.size(), 1u);
    // A run without spaces is taken in pieces of at most 159 bytes, and the pieces are then
    // treated as words. 200 bytes become 159 + 41, joined by a space when the line is wide enough
    // and put on separate lines when it is not.
    EXPECT_EQ(wide.lines[0], std::string(159, 'x') + " " + std::string(41, 'x'));
    Laid narrow = Wrap(run.c_str(), 50, &bottom);
    EXPECT_EQ(narrow.lines, (std::vector<std::string>{std::string(159, 'x'), std::string(41, 'x')}));

    std::string words;
    for (int i = 0; i < 200; i++) words += "ab ";
    Laid cut = Wrap(words.c_str(), 100000, &bottom);
    ASSERT_EQ(cut.lines.size(), 1u);
    // The 600 bytes of words fit the width, but a line holds at most 319 bytes. 106 words of 3
    // bytes make 318, so the line ends on the "a" of the next word, and the rest is dropped
    // without starting a second line.
    EXPECT_EQ(cut.lines[0], words.substr(0, 319));
    EXPECT_EQ(bottom, 56.0f);
}

TEST_F(UiWindow, WrappedTextDrawsWhatItLaysOut) {
    Font font = GetFontDefault();
    Rectangle bounds = {10, 10, 400, 0};
    float bottom = 0;
    Render([&] { bottom = UiWrappedText(&font, 20, "a\n\nb", &bounds, WHITE); });
    // Three lines of 20 below y = 10, the empty one included, reach 70. Empty text returns the top
    // unchanged.
    EXPECT_EQ(bottom, 70.0f);
    Render([&] { bottom = UiWrappedText(&font, 20, "", &bounds, WHITE); });
    EXPECT_EQ(bottom, 10.0f);
}

TEST_F(UiWindow, BulletItemPlacesItsDescriptionBelowTheTitle) {
    float below = 0;
    Render([&] { below = UiBulletItem(30, 20, 300, "Open world", "Explore.\nTrade."); });
    EXPECT_EQ(below, 20 + 18 + 2 * 16.0f);
    EXPECT_NEAR_COLOR(At(36, 28), ThemeGoldBright, 2) << "the bullet diamond";
    Render([&] { below = UiBulletItem(30, 20, 300, "Open world", ""); });
    EXPECT_EQ(below, 38.0f);
}

// ---------------------------------------------------------------------------
// Pixels
// ---------------------------------------------------------------------------
TEST_F(UiWindow, PanelBodyAndCornerDiamondsInTheThemeColours) {
    Render([] { UiPanel(Rectangle{20, 20, 300, 120}, "Install Location"); });
    // Below the sheen (the top 45 %), the body over its own shadow.
    EXPECT_NEAR_COLOR(At(100, 120), OverBlack(Color{16, 18, 48, 228}), 2);
    // The panel covers (20, 20) to (320, 140), and its corner diamonds sit 4 pixels in from the
    // edges. Two opposite corners are sampled, which catches an error in either the width or the
    // height.
    EXPECT_NEAR_COLOR(At(24, 24), ThemeGoldBright, 2);
    EXPECT_NEAR_COLOR(At(316, 136), ThemeGoldBright, 2);
    // The rule's centre diamond under the title.
    EXPECT_NEAR_COLOR(At(170, 51), ThemeGoldBright, 2);
}

TEST_F(UiWindow, ProgressBarFillsItsFractionOfTheInnerWidth) {
    // Passed as both fill colours, so the filled part is expected in one flat colour wherever it
    // is sampled.
    const Color fill = {200, 40, 40, 255};
    const Color track = OverBlack(Color{6, 8, 24, 220});
    const Rectangle bar = {20, 40, 402, 20};
    // At 0.5 of 402 pixels: 200 filled from x = 21, the leading edge on the last one and the next.
    Render([&] { UiProgressBar(bar, 0.5f, fill, fill, nullptr); });
    EXPECT_NEAR_COLOR(At(21, 50), fill, 1);
    EXPECT_NEAR_COLOR(At(218, 50), fill, 1);
    // The fill's green is 40 and the track's about 6, so a green above 150 can come from neither
    // and shows the bright edge itself.
    EXPECT_GT(At(220, 50).g, 150) << "leading edge";
    EXPECT_GT(At(221, 50).g, 150) << "leading edge";
    EXPECT_NEAR_COLOR(At(223, 50), track, 1);
    // Full: every inner pixel filled, no leading edge.
    for (float fraction : {1.0f, 7.0f}) {
        Render([&] { UiProgressBar(bar, fraction, fill, fill, nullptr); });
        // The inner part runs from x = 21 to 420, so these are its last two pixels. 7.0 has to
        // look the same as 1.0, which shows the fraction is clamped.
        EXPECT_NEAR_COLOR(At(419, 50), fill, 1) << fraction;
        EXPECT_NEAR_COLOR(At(420, 50), fill, 1) << fraction;
    }
    // Nothing filled at or below 0.
    for (float fraction : {0.0f, -3.0f}) {
        Render([&] { UiProgressBar(bar, fraction, fill, fill, "0%"); });
        EXPECT_NEAR_COLOR(At(23, 50), track, 1) << fraction;
    }
}

// The bounding box of the label's ink inside a 120 x 34 button at (100, 50).
Rectangle InkBox(const Image &image) {
    // The limits start inside out, so the first dark pixel sets all four. If none is found the
    // width comes out negative, which the caller checks before comparing positions.
    int left = 10000, top = 10000, right = -1, bottom = -1;
    for (int y = 55; y < 80; y++)
        for (int x = 115; x < 205; x++) {
            Color c = GetImageColor(image, x, y);
            // The label is darker than the button's face, so a low red value marks ink. The
            // scanned area stays clear of the button's border, which could be taken for ink as
            // well.
            if (c.r < 140) {
                if (x < left) left = x;
                if (x > right) right = x;
                if (y < top) top = y;
                if (y > bottom) bottom = y;
            }
        }
    // right and bottom are the last ink pixels themselves, so the size is one less than the pixel
    // count: ink from 130 to 190 gives 60. That is enough for comparing two boxes.
    return Rectangle{(float)left, (float)top, (float)(right - left), (float)(bottom - top)};
}

TEST_F(UiWindow, ButtonStatesShowTheirColoursAndThePressedLabelSinks) {
    const Rectangle bounds = {100, 50, 120, 34};
    Render([&] { UiButtonWith(bounds, "Install", true, Pointer(0, 0, false, false, false)); });
    // (112, 80) is near the button's bottom edge and left of the area InkBox scans, so it shows
    // the face's lower colour without the label.
    Color normalLow = At(112, 80);
    Rectangle normalInk = InkBox(pixels);
    Render([&] { UiButtonWith(bounds, "Install", true, Pointer(150, 60, true, false, false)); });
    Color pressedLow = At(112, 80);
    Rectangle pressedInk = InkBox(pixels);
    // The pointer is held inside just as in the frame before, so the different colour comes from
    // the button being disabled.
    Render([&] { UiButtonWith(bounds, "Install", false, Pointer(150, 60, true, false, false)); });
    Color disabledLow = At(112, 80);

    // Normal: light top, gold fill at the bottom; pressed: the gradient turned over.
    EXPECT_LT(normalLow.b, 120);
    EXPECT_GT(pressedLow.b, 140);
    EXPECT_LT(disabledLow.r, 130);
    EXPECT_GT(disabledLow.b, disabledLow.r) << "the disabled greys lean blue";

    ASSERT_GT(normalInk.width, 0) << "no label drawn";
    EXPECT_EQ(pressedInk.x, normalInk.x + 1);
    EXPECT_EQ(pressedInk.y, normalInk.y + 1);
    // An equal width shows that the whole label moved and was not cut off at the edge of the
    // scanned area.
    EXPECT_EQ(pressedInk.width, normalInk.width);
}

TEST_F(UiWindow, DiamondAndGlowAreCentredWhereAsked) {
    Render([] {
        UiDiamond(Vector2{50, 50}, 6, ThemeGold);
        // The centre has fractions on purpose: it is cut to (200, 80), not rounded to (201, 81).
        // With radius 30 the rim is at x = 230, so the sample at 229 is just inside it.
        UiGlow(Vector2{200.9f, 80.9f}, 30, Color{0, 200, 0, 255});
    });
    EXPECT_NEAR_COLOR(At(50, 50), ThemeGold, 2);
    EXPECT_NEAR_COLOR(At(50, 44), BLACK, 2) << "a diamond has no corner at the top-left of its box";
    // 5 right and 5 up from the centre is within the diamond's box, but 5 + 5 is more than the
    // radius of 6, so it is outside the slanted edge.
    EXPECT_NEAR_COLOR(At(55, 45), BLACK, 2);
    EXPECT_GT(At(200, 80).g, 190) << "the glow is brightest at the truncated centre";
    EXPECT_LT(At(229, 80).g, 20) << "and fades out at the rim";
}

// Each outline the wizard draws, on whole-pixel bounds: a one-pixel frame
// fills the row above, the row below and the columns either side of the
// rectangle along the whole straight part of each edge (the step boxes' top
// edges once stayed empty), and nothing inside; a thicker frame keeps the
// row above and the columns beside it.
TEST_F(UiWindow, OutlinesAreClosedOnAllFourSides) {
    struct Case {
        const char *what;
        Rectangle bounds;
        float roundness;
        int segments;
        float thickness;
    };
    const Case cases[] = {
        {"step box", {30, 64, 221, 26}, 0.28f, 6, 1.0f},
        {"current step box", {30, 64, 221, 26}, 0.28f, 6, 1.5f},
        {"card", {58, 40, 300, 90}, 0.08f, 6, 1.0f},
        {"stage box", {20, 30, 96, 26}, 0.38f, 6, 1.0f},
        {"check box", {200, 100, 18, 18}, 0.25f, 4, 1.0f},
        {"text field", {100, 20, 250, 28}, 0.3f, 8, 1.0f},
        {"chip", {300, 100, 120, 26}, 0.35f, 6, 1.0f},
        {"panel's inner frame", {24, 24, 432, 112}, 0.04f, 6, 1.0f},
    };
    const Color gold = ThemeGold;
    for (const Case &c : cases) {
        Render([&] { UiOutline(c.bounds, c.roundness, c.segments, c.thickness, gold); });
        int x = (int)c.bounds.x, y = (int)c.bounds.y, w = (int)c.bounds.width, h = (int)c.bounds.height;
        float shorter = c.bounds.width < c.bounds.height ? c.bounds.width : c.bounds.height;
        // The corner radius is half the shorter side times the roundness, plus 2 pixels of margin.
        // For the step box 26 * 0.28 * 0.5 = 3.64 is cut to 3, giving 5, so its top edge is
        // checked from x = 35 to 245.
        int corner = (int)(shorter * c.roundness * 0.5f) + 2; // the straight part starts past the corner
        // Gaps are counted and checked once, so a broken edge gives one failure with a number and
        // not one per pixel.
        int missing = 0;
        for (int i = x + corner; i < x + w - corner; i++) {
            if (!NearColor(At(i, y - 1), gold, 2)) missing++;
            if (c.thickness <= 1.0f && !NearColor(At(i, y + h), gold, 2)) missing++;
        }
        for (int j = y + corner; j < y + h - corner; j++) {
            // x - 1 and x + w are the columns just outside the rectangle. For the step box they
            // are 29 and 251, with rows 63 and 90 above and below.
            if (!NearColor(At(x - 1, j), gold, 2)) missing++;
            if (!NearColor(At(x + w, j), gold, 2)) missing++;
        }
        EXPECT_EQ(missing, 0) << c.what << ": pixels of the frame not drawn";
        // These four samples pin the frame to a single pixel: the neighbours on its inner and
        // outer sides must stay black. A thicker frame may spread into them, so it is left out.
        if (c.thickness <= 1.0f) {
            EXPECT_NEAR_COLOR(At(x + w / 2, y), BLACK, 2) << c.what << ": inside the top edge";
            EXPECT_NEAR_COLOR(At(x + w / 2, y - 2), BLACK, 2) << c.what << ": above the top edge";
            EXPECT_NEAR_COLOR(At(x, y + h / 2), BLACK, 2) << c.what << ": inside the left edge";
            EXPECT_NEAR_COLOR(At(x + w + 1, y + h / 2), BLACK, 2) << c.what << ": right of the right edge";
        }
        // The corners are drawn: some pixel of each corner's square is lit.
        const int corners[4][2] = {{x - 1, y - 1},
                                   {x + w - corner, y - 1},
                                   {x - 1, y + h - corner},
                                   {x + w - corner, y + h - corner}};
        // Each square has a side of corner + 1 and stops where the straight part checked above
        // begins, so an intact edge cannot hide an empty corner. One pixel with red above 100 is
        // enough here, a looser test than the near-gold match along the edges.
        for (const auto &k : corners) {
            bool lit = false;
            for (int j = k[1]; j < k[1] + corner + 1; j++)
                for (int i = k[0]; i < k[0] + corner + 1; i++) lit = lit || At(i, j).r > 100;
            EXPECT_TRUE(lit) << c.what << ": corner at (" << k[0] << ", " << k[1] << ") empty";
        }
    }
}

} // namespace
