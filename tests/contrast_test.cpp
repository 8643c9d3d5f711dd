// contrast_test.cpp - every text the wizard draws stands out from what is
// behind it, and the focus ring from what is around it, by WCAG 2.2's
// relative luminance: at least 4.5:1 for text, 3:1 for the ring. Each page
// is drawn twice at the same moment in a hidden window: once as it is, the
// probe noting every text's box and colour, and once with the fonts'
// texture swapped for a blank one of the same size, which leaves exactly
// the pixels behind the texts. The ring is read across the left edge of a
// focused control, against the same frame without the ring.
// Needs an X display (ctest runs it on a private X server, tests/on_xvfb.sh).
#include "engine/install.h"
#include "engine/payload.h"
#include "setup/install_cancel.h"
#include "setup/pages.h"
#include "setup/setup.h"
#include "setup/wizard.h"
#include "ui/fonts.h"
#include "ui/theme.h"

#include <gtest/gtest.h>
#include <raylib.h>
#include <rlgl.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

double Channel(unsigned char value) {
    double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(Color c) { return 0.2126 * Channel(c.r) + 0.7152 * Channel(c.g) + 0.0722 * Channel(c.b); }

double ContrastRatio(Color a, Color b) {
    double la = Luminance(a), lb = Luminance(b);
    return (fmax(la, lb) + 0.05) / (fmin(la, lb) + 0.05);
}

// The colour over an opaque background, by its alpha.
Color Over(Color top, Color back) {
    float a = top.a / 255.0f;
    return Color{(unsigned char)lroundf(top.r * a + back.r * (1 - a)),
                 (unsigned char)lroundf(top.g * a + back.g * (1 - a)),
                 (unsigned char)lroundf(top.b * a + back.b * (1 - a)), 255};
}

struct Text {
    Rectangle box;
    std::string text;
    Color color;
};
std::vector<Text> texts;

void Record(UiProbeKind kind, Rectangle box, const char *text, Color color) {
    if (kind == UI_PROBE_TEXT && text != nullptr && text[0] != 0) texts.push_back(Text{box, text, color});
}

Font *const AllFonts[] = {&FontSmall,   &FontSmallBold, &FontBody,   &FontBodyBold,
                          &FontHeading, &FontDisplay,   &FontWidget, &FontWidgetBold};

class ContrastTest : public ::testing::Test {
  protected:
    static Texture2D blank;
    static void SetUpTestSuite() {
        SetConfigFlags(FLAG_WINDOW_HIDDEN);
        InitWindow(980, 640, "Velm contrast test");
        SeedBackdropMotes();
        Font fallback = GetFontDefault();
        Image empty = GenImageColor(fallback.texture.width, fallback.texture.height, BLANK);
        blank = LoadTextureFromImage(empty);
        UnloadImage(empty);
    }
    static void TearDownTestSuite() {
        UnloadTexture(blank);
        CloseWindow();
    }
    void SetUp() override {
        ASSERT_TRUE(IsWindowReady()) << "no OpenGL window: is there an X display?";
        ResetSetupState();
        Install.lock = CreateLock();
        UiFocusRingHidden = false;
        UseFonts(false);
    }
    void TearDown() override {
        DestroyLock(Install.lock);
        Install.lock = nullptr;
        memset(Install.error, 0, sizeof Install.error);
        Install.done = Install.running = Install.succeeded = false;
        ResetSetupState();
        UiClearFocus();
    }
    // raylib's own font, or the same with nothing in its texture.
    static void UseFonts(bool hidden) {
        Font font = GetFontDefault();
        if (hidden) font.texture = blank;
        for (Font *f : AllFonts) *f = font;
    }
    // One frame of the current page at the fixed moment t, its picture.
    static Image Frame(float t, bool probe) {
        UiBeginFrame();
        ContentColumn c = ComputeContentColumn(980, 640);
        BeginDrawing();
        ClearBackground(BLACK);
        UiProbe = probe ? Record : nullptr;
        DrawBackdrop(t);
        DrawHeader(c.x, c.width);
        DrawWizardPage(c);
        UiProbe = nullptr;
        UiEndFrameWith(false);
        rlDrawRenderBatchActive();
        Image shot = LoadImageFromScreen();
        EndDrawing();
        return shot;
    }
    // Every text of the page against the pixels behind it: the worst of each
    // below 4.5:1 is a failure.
    static void ExpectReadable(const char *what) {
        texts.clear();
        UseFonts(false);
        // The motes move a frame's time each frame: both frames start from the same.
        BackdropMote motes[BACKDROP_MOTE_COUNT];
        memcpy(motes, BackdropMotes, sizeof motes);
        Image drawn = Frame(2.0f, true);
        memcpy(BackdropMotes, motes, sizeof motes);
        UseFonts(true);
        Image behind = Frame(2.0f, false);
        UseFonts(false);
        UnloadImage(drawn);
        EXPECT_GE(texts.size(), 4u) << what << ": the probe saw too few texts";
        for (const Text &t : texts) {
            double worst = 1e9;
            Color worstBack = {};
            int x0 = (int)floorf(t.box.x), y0 = (int)floorf(t.box.y);
            int x1 = (int)ceilf(t.box.x + t.box.width), y1 = (int)ceilf(t.box.y + t.box.height);
            for (int y = y0 < 0 ? 0 : y0; y < y1 && y < behind.height; y++)
                for (int x = x0 < 0 ? 0 : x0; x < x1 && x < behind.width; x++) {
                    Color back = GetImageColor(behind, x, y);
                    double ratio = ContrastRatio(Over(t.color, back), back);
                    if (ratio < worst) {
                        worst = ratio;
                        worstBack = back;
                    }
                }
            EXPECT_GE(worst, 4.5) << what << ": \"" << t.text << "\" (" << (int)t.color.r << ", "
                                  << (int)t.color.g << ", " << (int)t.color.b << ") over ("
                                  << (int)worstBack.r << ", " << (int)worstBack.g << ", " << (int)worstBack.b
                                  << ") at (" << t.box.x << ", " << t.box.y << ")";
        }
        UnloadImage(behind);
    }
};
Texture2D ContrastTest::blank = {};

void FillRun(const char *error) {
    snprintf(Install.job.folder, sizeof Install.job.folder, "%s", "C:\\Games\\Velm");
    snprintf(Install.status, sizeof Install.status, "%s", "Installing assets/models/forest_oak_042.glb");
    snprintf(Install.error, sizeof Install.error, "%s", error);
    for (int i = 0; i < 6; i++) {
        snprintf(Install.logText[i], sizeof Install.logText[i], "Installed assets/models/forest_oak_%03d.glb",
                 i);
        snprintf(Install.logDetail[i], sizeof Install.logDetail[i], "%s", "1.4 MB");
    }
    Install.logCount = 6;
    Install.bytesDone = 312ull << 20;
    Install.bytesTotal = 1200ull << 20;
}

TEST_F(ContrastTest, EveryTextOnEveryPage) {
    ::Setup.payloadReady = true;
    ::Setup.page = PAGE_INTRO;
    ExpectReadable("intro");
    ::Setup.page = PAGE_LOCATION;
    ExpectReadable("location");
    // The percentage over the bar: filled under it, half way, and empty.
    for (float progress : {0.0f, 0.5f, 0.95f}) {
        ::Setup.page = PAGE_INSTALLING;
        FillRun("");
        Install.running = true;
        Install.progress = progress;
        char what[64];
        snprintf(what, sizeof what, "installing at %.0f %%", progress * 100);
        ExpectReadable(what);
    }
    ::Setup.cancelAsked = true;
    ExpectReadable("the question to cancel");
    ::Setup.cancelAsked = false;
    Install.running = false;
    Install.done = true;
    FillRun(INSTALL_STOPPED_TEXT);
    ::Setup.runCancelled = true;
    ExpectReadable("a cancelled run");
    ::Setup.page = PAGE_COMPLETE;
    ExpectReadable("a failed run's completion page");
    Install.succeeded = true;
    Install.error[0] = 0;
    ExpectReadable("completion");
}

// Across the left edge of the focused main button (the page's last focus
// number, at the bottom right), the pixels the ring changes (against the
// same frame without it) are at least 3:1 against what they were, and the
// ring's innermost and outermost pixels against the ones next to them.
TEST_F(ContrastTest, FocusRingAgainstWhatIsAroundIt) {
    ::Setup.payloadReady = true;
    for (WizardPage page : {PAGE_INTRO, PAGE_LOCATION}) {
        ::Setup.page = page;
        int last = -1;
        for (int i = 0; i < 64; i++) { // a number past the page's last is dropped at the frame's end
            UiFocusIndex = i;
            UnloadImage(Frame(2.0f, false));
            if (UiFocusIndex != i) break;
            last = i;
        }
        ASSERT_GE(last, 0) << "page " << page << ": nothing takes the focus";
        UiFocusIndex = last;
        Image with = Frame(2.0f, false);
        UiFocusIndex = -1;
        Image without = Frame(2.0f, false);
        const int y = 610; // the middle of the bottom buttons
        auto changed = [&](int x) {
            Color a = GetImageColor(with, x, y), b = GetImageColor(without, x, y);
            return abs(a.r - b.r) + abs(a.g - b.g) + abs(a.b - b.b) > 12;
        };
        int outer = -1;
        for (int x = 0; x < with.width && outer < 0; x++)
            if (changed(x)) outer = x;
        ASSERT_GE(outer, 1) << "page " << page << ": no ring found";
        int inner = outer;
        while (inner + 1 < with.width && changed(inner + 1)) inner++;
        EXPECT_GE(inner - outer + 1, 2) << "page " << page << ": the ring is less than 2 pixels wide";
        for (int x = outer; x <= inner; x++) {
            Color a = GetImageColor(with, x, y), b = GetImageColor(without, x, y);
            EXPECT_GE(ContrastRatio(a, b), 3.0)
                << "page " << page << ": ring pixel at x " << x << " (" << (int)a.r << ", " << (int)a.g
                << ", " << (int)a.b << ") where it was (" << (int)b.r << ", " << (int)b.g << ", " << (int)b.b
                << ")";
        }
        EXPECT_GE(ContrastRatio(GetImageColor(with, inner, y), GetImageColor(with, inner + 1, y)), 3.0)
            << "page " << page << ": the ring against the button inside it";
        EXPECT_GE(ContrastRatio(GetImageColor(with, outer, y), GetImageColor(with, outer - 1, y)), 3.0)
            << "page " << page << ": the ring against the panel around it";
        UnloadImage(with);
        UnloadImage(without);
    }
}

} // namespace
