// header.cpp - the band across the top of every page: title, subtitle and
// tagline, the version badge, and the rail of four step boxes that shows
// where in the wizard the user is. Draws only; rows 12 to 90 of the window.
#include "engine/payload.h"
#include "ui/access_tree.h"
#include "ui/fonts.h"
#include "setup/pages.h"
#include "ui/shapes.h"
#include "ui/theme.h"

#include <cmath>
#include <cstdio>

StepState StepStateOf(int i, int current) {
    if (i == current) return STEP_CURRENT;
    return i < current ? STEP_DONE : STEP_UPCOMING;
}

float StepBoxWidth(float columnWidth) { return (columnWidth - 36.0f) * 0.25f; }

void FormatVersionBadge(char *out, int capacity) {
    if (out == nullptr || capacity <= 0) return;
    if (Setup.payloadReady)
        snprintf(out, (size_t)capacity, "v%s  |  %s  |  Build %u", Manifest.versionText, Manifest.stageText,
                 Manifest.buildNumber);
    else
        snprintf(out, (size_t)capacity, "%s", SetupReleaseText());
}

void DrawHeader(float x, float width) {
    float T = MeasureTextEx(FontDisplay, "VELM", 40, 0).x;
    if (IsDefaultFont(FontDisplay)) T = MeasureTextEx(FontDisplay, "VELM", 40, 4).x;
    // A dark plate under the title block: the motes and rays rise behind it.
    float words =
        fmaxf(MeasureTextEx(FontHeading, "SETUP WIZARD", UiFontSize(&FontHeading), 0).x,
              MeasureTextEx(FontSmall, "Online Fantasy World Installer", UiFontSize(&FontSmall), 0).x);
    DrawRectangleRounded(Rectangle{x - 6, 8, T + 14 + words + 18, 48}, 0.3f, 6, Color{8, 10, 30, 150});
    if (IsDefaultFont(FontDisplay)) {
        // No font file found: raylib's own font, drawn at the title's size
        // with its spacing, so that the title keeps its place beside the rest.
        DrawTextEx(FontDisplay, "VELM", Vector2{x + 3, 13}, 40, 4, Color{0, 0, 0, 183});
        DrawTextEx(FontDisplay, "VELM", Vector2{x + 2, 12}, 40, 4, ThemeGoldBright);
        UiAccessHeading("VELM", Rectangle{x + 2, 12, T, 40});
    } else {
        UiShadowText(&FontDisplay, "VELM", x + 2, 12, ThemeGoldBright);
    }
    UiShadowText(&FontHeading, "SETUP WIZARD", x + T + 14, 19, ThemeGold);
    UiShadowText(&FontSmall, "Online Fantasy World Installer", x + T + 14, 38, ThemeTextDim);

    Rectangle badge = {x + width - 310, 16, 310, 36};
    DrawRectangleRounded(badge, 0.25f, 6, Color{14, 16, 44, 225});
    UiOutline(badge, 0.25f, 6, 1.5f, ThemeGold);
    char badgeText[96];
    FormatVersionBadge(badgeText, sizeof badgeText);
    UiShadowTextCentered(&FontBodyBold, badgeText, x + width - 155, 27, ThemeGoldBright);

    float S = StepBoxWidth(width);
    for (int i = 0; i < 4; i++) {
        Rectangle box = {x + (float)i * (S + 12), 64, S, 26};
        Color fill, outline, title;
        float thickness = 1.0f;
        switch (StepStateOf(i, (int)Setup.page)) {
        case STEP_CURRENT:
            fill = Color{92, 66, 18, 210};
            outline = ThemeGoldBright;
            thickness = 1.5f;
            title = ThemeGoldBright;
            break;
        case STEP_DONE:
            fill = Color{40, 92, 60, 80};
            outline = ThemeSuccess;
            title = ThemeSuccess;
            break;
        default:
            fill = Color{14, 16, 44, 170};
            outline = Fade(ThemeGold, 0.35f);
            title = ThemeTextDim;
            break;
        }
        DrawRectangleRounded(box, 0.28f, 6, fill);
        UiOutline(box, 0.28f, 6, thickness, outline);
        UiShadowTextCentered(&FontSmallBold, Setup.StepTitles[i], box.x + S * 0.5f, 71, title);
        if (i == (int)Setup.page) UiAccessDescribeLast("current step");
    }
}
