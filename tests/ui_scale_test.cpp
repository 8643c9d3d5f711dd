// ui_scale_test.cpp - the window's size and scale for a monitor's content
// scale and size: the scale itself when the window fits, the largest fitting
// size of the same aspect when it does not, and never below 100 %.
#include "ui/scale.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(UiScale, WindowFitsTheScreenKeepingItsAspect) {
    struct Case {
        const char *what;
        float contentScale;
        int screenWidth, screenHeight;
        int width, height;
        float scale;
    } cases[] = {
        {"100 %", 1.0f, 1920, 1080, 980, 640, 1.0f},
        {"150 %", 1.5f, 2560, 1440, 1470, 960, 1.5f},
        {"200 %", 2.0f, 3840, 2160, 1960, 1280, 2.0f},
        {"200 % on the walkthrough's screen", 2.0f, 2560, 1600, 1960, 1280, 2.0f},
        // 1280 x 800 at 200 %: 0.9 x 800 / 640 = 1.125, the height decides.
        {"too tall: made to fit", 2.0f, 1280, 800, 1103, 720, 1.125f},
        // 0.9 x 1600 / 980 = 1.469..., the width decides.
        {"too wide: made to fit", 3.0f, 1600, 4000, 1440, 940, 1.4693878f},
        {"a screen smaller than 100 %: never below it", 1.0f, 800, 600, 980, 640, 1.0f},
        {"a scale below 1 counts as 1", 0.75f, 1920, 1080, 980, 640, 1.0f},
        {"no scale", NAN, 1920, 1080, 980, 640, 1.0f},
        {"a screen of unknown size takes any window", 2.0f, 0, 0, 1960, 1280, 2.0f},
    };
    for (const Case &c : cases) {
        UiWindowFit fit = UiFitWindow(980, 640, c.contentScale, c.screenWidth, c.screenHeight);
        EXPECT_EQ(fit.width, c.width) << c.what;
        EXPECT_EQ(fit.height, c.height) << c.what;
        EXPECT_NEAR(fit.scale, c.scale, 1e-5f) << c.what;
    }
}

TEST(UiScale, SetScaleNeverGoesBelowOne) {
    const float cases[][2] = {{2.0f, 2.0f}, {1.25f, 1.25f}, {0.5f, 1.0f}, {0.0f, 1.0f}, {INFINITY, 1.0f}};
    for (const auto &c : cases) {
        UiSetScale(c[0]);
        EXPECT_EQ(UiScale, c[1]) << c[0];
    }
    UiSetScale(1.0f);
}

} // namespace
