// intro_page.cpp - the first page: the build this program carries (version,
// size, file count, development stage), the world and the current build's
// features, and the way on to the location page.
#include "engine/payload.h"
#include "setup/location.h"
#include "ui/fonts.h"
#include "setup/pages.h"
#include "ui/scale.h"
#include "ui/shapes.h"
#include "ui/theme.h"

#include <cmath>
#include <cstdio>

int IntroStageIndex(void) { return Setup.payloadReady ? (int)Manifest.stageIndex : 0; }

void StageNotes(int stageIndex, const char **heading, const char **notes) {
    switch (stageIndex) {
    case 0:
        *heading = "PRE-ALPHA PLAYABLE SCOPE";
        *notes = "Playable today: Full 3D world, 100 landforms & 100 forests, orb magic, skills, wardrobe & "
                 "500-player server.\nUpcoming (Alpha / Beta): Quests and encrypted TLS transport.";
        break;
    case 1:
        *heading = "ALPHA STAGE NOTES";
        *notes =
            "Core multiplayer world, 100 landforms, 100 forests, magic & progression are active.\nOngoing "
            "Alpha work focuses on expanding character options, combat depth, and security toward Beta.";
        break;
    case 2:
        *heading = "BETA STAGE NOTES";
        *notes = "Feature-complete test build undergoing balance, optimization, and stability testing.\nYour "
                 "feedback and bug reports help polish Velm for public release.";
        break;
    default:
        *heading = "RELEASE BUILD NOTES";
        *notes = "Full release build of Velm. Start a local World Server or join an existing world to begin.";
        break;
    }
}

// The development stage track: three chips with separators between them.
static void DrawStageTrack(float X0, float top, int stage) {
    UiShadowText(&FontSmallBold, "DEVELOPMENT STAGE TRACK", X0, top + 12, ThemeGold);
    for (int i = 0; i < 3; i++) {
        Rectangle box = {X0 + 112.0f * (float)i, top + 34, 94, 26};
        const char *label = Setup.StageNames[i];
        float labelWidth = MeasureTextEx(FontSmallBold, label, UiFontSize(&FontSmallBold), 0).x;
        float lx = box.x + 47 - labelWidth * 0.5f, ly = box.y + 7;
        switch (StepStateOf(i, stage)) {
        case STEP_CURRENT:
            DrawRectangleRounded(Rectangle{box.x - 2, box.y - 2, 98, 30}, 0.38f, 6, Color{255, 214, 110, 45});
            DrawRectangleRounded(box, 0.38f, 6, Color{242, 204, 112, 235});
            UiOutline(box, 0.38f, 6, 1.5f, ThemeGoldBright);
            DrawTextEx(FontSmallBold, label, Vector2{floorf(lx + 0.5f), floorf(ly + 0.5f)},
                       UiFontSize(&FontSmallBold), 0, ThemeInk);
            break;
        case STEP_DONE:
            DrawRectangleRounded(box, 0.38f, 6, Color{60, 120, 80, 140});
            UiOutline(box, 0.38f, 6, 1.0f, ThemeSuccess);
            UiShadowText(&FontSmallBold, label, lx, ly, ThemeSuccess);
            break;
        default:
            DrawRectangleRounded(box, 0.38f, 6, Color{16, 18, 46, 210});
            UiOutline(box, 0.38f, 6, 1.0f, Fade(ThemeGold, 0.35f));
            UiShadowText(&FontSmallBold, label, lx, ly, ThemeTextDim);
            break;
        }
        if (i < 2) UiShadowText(&FontBodyBold, ">", box.x + 99, box.y + 6, ThemeGold);
    }
}

void DrawIntroPage(float x, float top, float W, float H) {
    float WH = UiScreenHeight();
    bool ready = Setup.payloadReady;

    // Status card.
    UiPanel(Rectangle{x, top, W, 78}, nullptr);
    char sizeText[32], versionLine[128], packageLine[160];
    FormatByteSize(ready ? Manifest.clientBytes + Manifest.serverBytes : 0, sizeText, sizeof sizeText);
    snprintf(versionLine, sizeof versionLine, "Version %s   -   %s   (Build #%u)",
             ready ? Manifest.versionText : "0.2.17", ready ? Manifest.stageText : "Pre-Alpha",
             ready ? Manifest.buildNumber : 27u);
    if (Setup.payloadChecking)
        snprintf(packageLine, sizeof packageLine, "Checking the game files...   %d %%",
                 (int)(Setup.payloadChecked * 100.0f));
    else
        snprintf(packageLine, sizeof packageLine,
                 "Package: %s (%u files)   |   Protocol v%d   |   Windows x64", sizeText,
                 ready ? Manifest.entryCount : 0u, PROTOCOL_VERSION);
    UiShadowText(&FontSmallBold, "CURRENT RELEASE STATUS", x + 20, top + 13, ThemeGold);
    UiShadowText(&FontHeading, versionLine, x + 20, top + 30, ThemeText);
    UiShadowText(&FontSmall, packageLine, x + 20, top + 52, ThemeTextDim);

    int stage = IntroStageIndex();
    DrawStageTrack(x + W - 338, top, stage);

    // The world of Velm.
    float M = floorf((W - 16) * 0.5f);
    UiPanel(Rectangle{x, top + 90, M, H - 90}, "THE WORLD OF VELM");
    Rectangle intro = {x + 20, top + 134, M - 40, 44};
    float y0 = UiWrappedText(&FontBody, 17,
                             "Velm is a world sung into being: an online fantasy MMO for 1 to 500 players, "
                             "written in C++ on raylib 5.5 and plain sockets.",
                             &intro, ThemeText);
    static const char *const worldItems[4][2] = {
        {"20,000 x 20,000 Seamless Open World", "Shared deterministic terrain of rolling lowlands, ridged "
                                                "ranges, meandering rivers, lakes and ocean."},
        {"Castles, Settlements, Dungeons & Shrines", "Explore Realm Castles, Settlements, Taverns, Shops, "
                                                     "Cottages, Gatehouses, Crypts, Crystal Caverns & "
                                                     "Rune Obelisks."},
        {"~300 Forests & 279 Named Landforms",
         "100 biome forest types & 100 landform types across a 20,000 x 20,000 open world."},
        {"Up to 500 Pilgrims Online",
         "Create an account with a name + 8-digit PIN (salted SHA-256) and host locally or join any server."},
    };
    for (int i = 0; i < 4; i++)
        UiBulletItem(x + 20, y0 + 8 + 60.0f * (float)i, M - 40, worldItems[i][0], worldItems[i][1]);

    // Magic, skills and the current build.
    UiPanel(Rectangle{x + M + 16, top + 90, W - M - 16, H - 90}, "MAGIC, SKILLS & CURRENT BUILD");
    float R = x + M + 36, RW = W - M - 56;
    static const char *const buildItems[3][2] = {
        {"Holy Orb Magic & Defense", "Fire Orb Strike bolts (Left Mouse), raise your orb to defend (Right "
                                     "Mouse), or cast Ward of Light (1 / Q)."},
        {"Skill & Level Progression (Up to Lv 100)", "Train Magery: Defense, Running (Shift), and Jumping "
                                                     "(Space) to raise your Level, Magicka and Stamina."},
        {"Wardrobe, Views & Chat", "Equip Hat, Shirt, Trousers and Boots (C / I), switch 1st/3rd person (V / "
                                   "F5), and use /who or /landmarks."},
    };
    for (int i = 0; i < 3; i++)
        UiBulletItem(R, top + 134 + 60.0f * (float)i, RW, buildItems[i][0], buildItems[i][1]);

    float N = H - 334 > 72 ? H - 334 : 72;
    UiCard(Rectangle{R, top + 318, RW, N});
    const char *heading, *notes;
    StageNotes(stage, &heading, &notes);
    UiShadowText(&FontSmallBold, heading, R + 12, top + 327, ThemeGoldBright);
    Rectangle notesBounds = {R + 12, top + 345, RW - 24, N - 32};
    UiWrappedText(&FontSmall, 16, notes, &notesBounds, ThemeTextDim);

    // Buttons.
    if (UiButton(Rectangle{x, WH - 46, 120, 32}, "Quit Setup", true)) Setup.quitRequested = true;
    if (UiButton(Rectangle{x + W - 200, WH - 46, 200, 32}, "Choose Install Location  >", true) ||
        UiDefaultAction()) {
        AssessInstallLocation(true);
        Setup.page = PAGE_LOCATION;
    }
}
