// intro_page.cpp - the first page: the build this program carries (version,
// size, file count, development stage), the world and the current build's
// features, and the way on to the location page.
#include "engine/patch_folder.h"
#include "engine/payload.h"
#include "setup/location.h"
#include "setup/payload_check.h"
#include "ui/access_tree.h"
#include "ui/fonts.h"
#include "setup/pages.h"
#include "ui/scale.h"
#include "ui/shapes.h"
#include "ui/theme.h"
#include "vfs/vfs.h"

#include <cmath>
#include <cstdio>

// The manifest's stage counts only once the payload is ready. Until then 0 is returned, so the
// track and the notes can be drawn on every frame, also while the check runs or after it has
// failed.
int IntroStageIndex(void) { return Setup.payloadReady ? (int)Manifest.stageIndex : 0; }

// Leaves out empty when there is nothing to report, and IntroStatusLine relies on that: it tests
// the first byte to learn whether there is a problem. A null package counts as no problem.
void FormatFontPackageProblem(const UiFontPackage *package, char *out, int capacity) {
    if (out == nullptr || capacity <= 0) return;
    out[0] = 0;
    if (package == nullptr || package->state == UI_FONT_PACKAGE_SOUND) return;
    const char *folder = package->folder[0] != 0 ? package->folder : "the program's folder";
    // Only two states are told apart by name; whatever is neither sound nor missing is reported as
    // damaged.
    if (package->state == UI_FONT_PACKAGE_MISSING)
        snprintf(out, (size_t)capacity, "Font package missing: no %s in %s", VFS_ASSETS_PACKAGE, folder);
    else
        snprintf(out, (size_t)capacity, "Font package damaged: %s\\%s", folder, VFS_ASSETS_PACKAGE);
}

// Both flags are needed: while the check still runs the payload is not ready either, and that must
// not show as a failure. DrawIntroPage uses this to change the heading, widen the status line and
// leave out the stage track.
bool PayloadFailed(void) { return !Setup.payloadReady && !Setup.payloadChecking; }

// Writes the text to out and returns the colour to draw it in. The order of the tests is the order
// of precedence: a running check, a failed payload, a font problem, then the figures. Manifest and
// EmbeddedPayload are read only after the ready test has passed.
Color IntroStatusLine(char *out, int capacity) {
    if (out == nullptr || capacity <= 0) return ThemeTextDim;
    if (Setup.payloadChecking) {
        // The cast cuts instead of rounding, so 0.999 shows as 99 % and 100 % appears only when
        // the whole fraction is reached.
        snprintf(out, (size_t)capacity, "Checking the game files...   %d %%",
                 (int)(Setup.payloadChecked * 100.0f));
        return ThemeTextDim;
    }
    if (!Setup.payloadReady) {
        snprintf(out, (size_t)capacity, "%s", PayloadProblemText());
        return ThemeError;
    }
    // A font problem takes the place of the package figures even though the payload itself is
    // ready.
    FormatFontPackageProblem(&Setup.fontPackage, out, capacity);
    if (out[0] != 0) return ThemeError;
    if (EmbeddedPayload.isPatch) { // an update: the two releases it joins
        char span[200];
        FormatPatchSpan(&EmbeddedPayload, span, sizeof span);
        snprintf(out, (size_t)capacity, "Update from %s   |   Protocol v%d   |   Windows x64", span,
                 PROTOCOL_VERSION);
        return ThemeTextDim;
    }
    char sizeText[32];
    // Client and server are added together without looking at Setup.installServer, so this is the
    // size of the whole package, not of what a run will write.
    FormatByteSize(Manifest.clientBytes + Manifest.serverBytes, sizeText, sizeof sizeText);
    snprintf(out, (size_t)capacity, "Package: %s (%u files)   |   Protocol v%d   |   Windows x64", sizeText,
             Manifest.entryCount, PROTOCOL_VERSION);
    return ThemeTextDim;
}

// Every branch sets both pointers, which matters because DrawIntroPage passes them in
// uninitialised. They point at string literals, so the caller must not free or change them.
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
    // Takes every index outside 0 to 2. Such a stage has no chip of its own in DrawStageTrack,
    // which draws three.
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
        // Chips are 94 wide at a pitch of 112, which leaves 18 between them for the ">" drawn 99
        // from the chip's left edge. The last one ends at 224 + 94 = 318, so the caller's start at
        // W - 338 keeps 20 free at the right.
        Rectangle box = {X0 + 112.0f * (float)i, top + 34, 94, 26};
        const char *label = Setup.StageNames[i];
        float labelWidth = MeasureTextEx(FontSmallBold, label, UiFontSize(&FontSmallBold), 0).x;
        // 47 is half the chip's width: a label 60 wide starts 17 in. Changing the chip's width
        // means changing this too.
        float lx = box.x + 47 - labelWidth * 0.5f, ly = box.y + 7;
        switch (StepStateOf(i, stage)) {
        case STEP_CURRENT:
            // A faint glow reaching 2 past the chip on each side (94 + 4 by 26 + 4). It has to be
            // drawn first so that the chip covers its middle.
            DrawRectangleRounded(Rectangle{box.x - 2, box.y - 2, 98, 30}, 0.38f, 6, Color{255, 214, 110, 45});
            DrawRectangleRounded(box, 0.38f, 6, Color{242, 204, 112, 235});
            UiOutline(box, 0.38f, 6, 1.5f, ThemeGoldBright);
            // This label goes straight to DrawTextEx, dark and without a shadow, so it is reported
            // to the probe by hand. The rounded position must stay the same as in the draw call
            // below.
            if (UiProbe != nullptr) {
                Vector2 m = MeasureTextEx(FontSmallBold, label, UiFontSize(&FontSmallBold), 0);
                UiProbe(UI_PROBE_TEXT, Rectangle{floorf(lx + 0.5f), floorf(ly + 0.5f), m.x, m.y}, label,
                        ThemeInk);
            }
            DrawTextEx(FontSmallBold, label, Vector2{floorf(lx + 0.5f), floorf(ly + 0.5f)},
                       UiFontSize(&FontSmallBold), 0, ThemeInk);
            // On screen only the colours tell which chip is current; this entry says it in words.
            UiAccessAdd(PLATFORM_ACCESS_TEXT, box, 0, -1, label, nullptr, "current stage");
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

// One line of the status text. raylib's own font (no font file found) is
// drawn with a pixel between letters, as raylib draws it, so that the line
// stays legible.
static void DrawStatusText(const char *line, float lx, float ly, void *user) {
    // user must point at a Color that lives through the call; DrawStatusLine passes the address of
    // its own parameter.
    Color color = *(const Color *)user;
    if (!IsDefaultFont(FontSmall)) {
        UiShadowText(&FontSmall, line, lx, ly, color);
        return;
    }
    float size = UiFontSize(&FontSmall);
    Vector2 at = {floorf(lx + 0.5f), floorf(ly + 0.5f)};
    // Measured with the same spacing of 1 that the draw calls use, or the reported box would not
    // match the text. The probe's box adds 1 each way for the shadow.
    Vector2 extent = MeasureTextEx(FontSmall, line, size, 1);
    if (UiProbe != nullptr)
        UiProbe(UI_PROBE_TEXT, Rectangle{at.x, at.y, extent.x + 1, extent.y + 1}, line, color);
    // The shadow goes under the text and follows its opacity: an alpha of 255 gives 183.
    DrawTextEx(FontSmall, line, Vector2{at.x + 1, at.y + 1}, size, 1,
               Color{0, 0, 0, (unsigned char)(color.a * 0.72f)});
    DrawTextEx(FontSmall, line, at, size, 1, color);
    UiAccessText(line, Rectangle{at.x, at.y, extent.x, extent.y});
}

// The status text in its room: one line when it fits, else wrapped into two
// closer ones (as measured without the fallback's pixel a letter, which is
// kept out of the room first).
static void DrawStatusLine(const char *text, Rectangle room, Color color) {
    bool fallback = IsDefaultFont(FontSmall);
    if (MeasureTextEx(FontSmall, text, UiFontSize(&FontSmall), fallback ? 1.0f : 0.0f).x <= room.width) {
        DrawStatusText(text, room.x, room.y, &color);
        return;
    }
    // Starts 5 higher so that two lines sit around the place of the single one. With the fallback
    // font a room of 500 is wrapped at 400, and the rest takes the added pixels between letters.
    Rectangle wrap = {room.x, room.y - 5, fallback ? room.width * 0.8f : room.width, room.height};
    UiWrapText(&FontSmall, 13, text, &wrap, DrawStatusText, &color);
}

// Draws the page and acts on its input in the same call. Leaving it only sets Setup.page or
// Setup.quitRequested; nothing is switched or closed here.
void DrawIntroPage(float x, float top, float W, float H) {
    float WH = UiScreenHeight();
    bool ready = Setup.payloadReady;

    // Status card. A download that cannot be installed says what is missing
    // and where, across the card: no figures and no stage of its own.
    UiPanel(Rectangle{x, top, W, 78}, nullptr);
    char versionLine[128], statusLine[STATUS_LINE_BYTES];
    // With failure handled first, the only case left without a ready payload is the running check,
    // and the literal version, stage and build below are shown just for that time.
    if (PayloadFailed())
        snprintf(versionLine, sizeof versionLine, "%s", "This download is incomplete or damaged");
    else
        snprintf(versionLine, sizeof versionLine, "Version %s   -   %s   (Build #%u)",
                 ready ? Manifest.versionText : "0.2.17", ready ? Manifest.stageText : "Pre-Alpha",
                 ready ? Manifest.buildNumber : 27u);
    Color statusColor = IntroStatusLine(statusLine, sizeof statusLine);
    UiShadowText(&FontSmallBold, "CURRENT RELEASE STATUS", x + 20, top + 13, ThemeGold);
    UiShadowText(&FontHeading, versionLine, x + 20, top + 30, ThemeText);
    // 378 is the track's 338 plus 20 at the left and 20 between text and track. A failed payload
    // draws no track, so the text gets the card's width less 20 a side: for W = 1000, 960 instead
    // of 622.
    DrawStatusLine(statusLine, Rectangle{x + 20, top + 52, PayloadFailed() ? W - 40 : W - 378, 24},
                   statusColor);

    int stage = IntroStageIndex();
    if (!PayloadFailed()) DrawStageTrack(x + W - 338, top, stage);

    // The world of Velm.
    float M = floorf((W - 16) * 0.5f);
    // The two panels share W with a gap of 16. M is floored and the right panel takes the
    // remainder: W = 1001 gives 492 and 493.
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
    // The right panel's content column, 20 in from the panel's edge on both sides.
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

    // The card starts at 318 and ends 16 above the panel's bottom, but is never lower than 72: H =
    // 450 gives 116, while H = 400 would give 66 and is raised to 72.
    float N = H - 334 > 72 ? H - 334 : 72;
    UiCard(Rectangle{R, top + 318, RW, N});
    const char *heading, *notes;
    StageNotes(stage, &heading, &notes);
    UiShadowText(&FontSmallBold, heading, R + 12, top + 327, ThemeGoldBright);
    Rectangle notesBounds = {R + 12, top + 345, RW - 24, N - 32};
    UiWrappedText(&FontSmall, 16, notes, &notesBounds, ThemeTextDim);

    // Buttons.
    if (UiButton(Rectangle{x, WH - 46, 120, 32}, "Quit Setup", true) || UiEscapePressed())
        Setup.quitRequested = true;
    // Enabled whatever the payload's state, so the location page can be reached during the check
    // and after a failure.
    if (UiButton(Rectangle{x + W - 200, WH - 46, 200, 32}, "Choose Install Location  >", true) ||
        UiDefaultAction()) {
        // Forced, because an unforced call returns early when the folder text and choices are
        // unchanged, although the disk may have changed since. It runs before the page changes, so
        // the location page starts with fresh results.
        AssessInstallLocation(true);
        Setup.page = PAGE_LOCATION;
    }
}
