// complete_page.cpp - the last page: what was installed and where, a button
// that opens the folder in the shell, a quick-start hint, and "Finish", which
// may start the world server and the game before the program ends; after a
// repair it counts the files mended. After a failed run (only the
// walkthrough comes here then) it says so, with the error, and "Finish"
// starts nothing.
#include "engine/install.h"
#include "engine/payload.h"
#include "engine/wide_text.h"
#include "platform/platform.h"
#include "setup/location.h"
#include "setup/repair_check.h"
#include "engine/patch_folder.h"
#include "ui/fonts.h"
#include "setup/pages.h"
#include "ui/scale.h"
#include "ui/text_fit.h"
#include "ui/theme.h"
#include "platform/limits.h"

#include <cstdio>

void FormatInstalledItems(bool installServer, bool registerUninstaller, char *out, int capacity) {
    if (out == nullptr || capacity <= 0) return;
    snprintf(out, (size_t)capacity, "Game Client (velm.exe)%s%s",
             installServer ? "  +  World Server (velm_server.exe)" : "",
             registerUninstaller ? "  +  Uninstaller" : "");
}

// Texts that do not fit the wide buffers start nothing: a cut path would
// name another file.
void OpenFolderInExplorer(const char *folder) {
    WideChar path[FOLDER_PATH_SIZE];
    if (!Utf8ToWide(folder, path, FOLDER_PATH_SIZE)) return;
    PlatformShellExecute(u"explore", path, nullptr, nullptr);
}

void LaunchProgram(const char *file, const char *parameters, const char *folder) {
    WideChar fileWide[FOLDER_PATH_SIZE], parametersWide[WORK_PATH_SIZE], folderWide[FOLDER_PATH_SIZE];
    if (!Utf8ToWide(file, fileWide, FOLDER_PATH_SIZE) ||
        !Utf8ToWide(parameters, parametersWide, WORK_PATH_SIZE) ||
        !Utf8ToWide(folder, folderWide, FOLDER_PATH_SIZE))
        return;
    PlatformShellExecute(u"open", fileWide, parametersWide[0] != 0 ? parametersWide : nullptr,
                         folderWide[0] != 0 ? folderWide : nullptr);
}

void FinishSetup(void) {
    char folder[FOLDER_PATH_SIZE], program[320];
    snprintf(folder, sizeof folder, "%s", Install.job.folder);
    if (!Setup.autotestEnabled && Install.succeeded) {
        if (Setup.installServer && Setup.startServerOnFinish) {
            snprintf(program, sizeof program, "%s\\velm_server.exe", folder);
            if (RegularFileExists(program)) {
                LaunchProgram(program, "", folder);
                SleepMs(200);
            }
        }
        if (Setup.launchGameOnFinish) {
            snprintf(program, sizeof program, "%s\\VelmLauncher.exe", folder);
            if (!RegularFileExists(program)) snprintf(program, sizeof program, "%s\\velm.exe", folder);
            if (RegularFileExists(program)) LaunchProgram(program, "", folder);
        }
    }
    Setup.quitRequested = true;
}

// A path in FontBody at (x, y), shortened in its middle to width (shadow
// included), so that a long one never leaves its card.
static void DrawPathFitted(const char *path, float x, float y, float width, Color color) {
    char shown[SHOWN_PATH_SIZE];
    UiFitTextMiddle(&FontBody, UiFontSize(&FontBody), path, width - 1, shown, sizeof shown);
    UiShadowText(&FontBody, shown, x, y, color);
}

// The panel of the run's outcome: its title, the glow and the two diamonds
// at the top, and the heading below them.
static void DrawOutcome(float x, float top, float W, float H, const char *title, Color glow, Color outer,
                        Color inner, const char *heading, Color headingColor) {
    float cx = x + W * 0.5f;
    UiPanel(Rectangle{x, top, W, H}, title);
    UiGlow(Vector2{cx, top + 70}, 90, glow);
    UiDiamond(Vector2{cx, top + 68}, 16, outer);
    UiDiamond(Vector2{cx, top + 68}, 9, inner);
    UiShadowTextCentered(&FontHeading, heading, cx, top + 98, headingColor);
}

// The page after a failed run: what was tried, where, and the error.
static void DrawFailedRun(float x, float top, float W, float H, float WH) {
    DrawOutcome(x, top, W, H, "INSTALLATION FAILED", Color{255, 140, 120, 55}, ThemeError,
                Color{60, 20, 20, 255}, "Velm could not be installed.", ThemeError);

    UiCard(Rectangle{x + 28, top + 134, W - 56, 144});
    char version[128];
    if (Setup.payloadReady)
        snprintf(version, sizeof version, "Velm v%s %s (Build #%u)", Manifest.versionText, Manifest.stageText,
                 Manifest.buildNumber);
    else
        snprintf(version, sizeof version, "%s", "none: the embedded payload is missing or invalid");
    UiShadowText(&FontBodyBold, "Setup Version:", x + 46, top + 148, ThemeGold);
    UiShadowText(&FontBodyBold, version, x + 196, top + 148, ThemeText);
    UiShadowText(&FontBodyBold, "Install Location:", x + 46, top + 172, ThemeGold);
    DrawPathFitted(Install.job.folder, x + 196, top + 172, W - 242, ThemeText);
    UiShadowText(&FontBodyBold, "Error:", x + 46, top + 196, ThemeGold);
    Rectangle error = {x + 196, top + 196, W - 242, 72};
    // A path in the error, longer than a line, is shortened in its middle.
    char shownError[sizeof Install.error + 64];
    UiFitLongWordsMiddle(&FontBody, UiFontSize(&FontBody),
                         Install.error[0] != 0 ? Install.error : "The installation did not finish.",
                         error.width - 1, shownError, sizeof shownError);
    UiWrappedText(&FontBody, 18, shownError, &error, ThemeError);

    Rectangle hint = {x + 46, top + 298, W - 92, 40};
    UiWrappedText(&FontSmall, 16,
                  "Nothing was started. Run Setup again to retry; started with --log <file> it writes a log "
                  "to send to support.",
                  &hint, ThemeInfo);
    if (UiButton(Rectangle{x + W - 170, WH - 46, 170, 32}, "Finish", true)) FinishSetup();
}

void DrawCompletePage(float x, float top, float W, float H) {
    float WH = UiScreenHeight();
    const InstallJob *job = &Install.job; // the worker has ended: read without the lock
    if (!Install.succeeded) {
        DrawFailedRun(x, top, W, H, WH);
        return;
    }

    // A repair says what it mended.
    char heading[240];
    if (job->repair) {
        char mended[40];
        FormatMendedCount(Install.filesMended, mended, sizeof mended);
        snprintf(heading, sizeof heading,
                 Install.filesMended > 0 ? "Velm has been repaired: %s." : "Velm has been checked: %s.",
                 mended);
    } else if (job->payload != nullptr && job->payload->isPatch) {
        char span[200];
        FormatPatchSpan(job->payload, span, sizeof span);
        snprintf(heading, sizeof heading, "Updated %s.", span);
    } else {
        snprintf(heading, sizeof heading, "%s", "Velm has been installed successfully.");
    }
    bool update = job->payload != nullptr && job->payload->isPatch;
    DrawOutcome(x, top, W, H,
                job->repair ? "REPAIR COMPLETE"
                : update    ? "UPDATE COMPLETE"
                            : "INSTALLATION COMPLETE",
                Color{255, 224, 130, 55}, ThemeGoldBright, Color{90, 175, 255, 255}, heading, ThemeText);

    UiCard(Rectangle{x + 28, top + 134, W - 56, 144});
    char version[128], items[200];
    snprintf(version, sizeof version, "Velm v%s %s (Build #%u)", Manifest.versionText, Manifest.stageText,
             Manifest.buildNumber);
    FormatInstalledItems(job->installServer, job->registerUninstaller, items, sizeof items);
    UiShadowText(&FontBodyBold, "Installed Version:", x + 46, top + 148, ThemeGold);
    UiShadowText(&FontBodyBold, version, x + 196, top + 148, ThemeText);
    UiShadowText(&FontBodyBold, "Install Location:", x + 46, top + 172, ThemeGold);
    DrawPathFitted(job->folder, x + 196, top + 172, W - 150 - 12 - 196, ThemeText); // up to the chip
    if (UiChip(Rectangle{x + W - 150, top + 168, 106, 24}, "Open Folder", false))
        OpenFolderInExplorer(job->folder);
    UiShadowText(&FontBodyBold, "Installed Items:", x + 46, top + 196, ThemeGold);
    UiShadowText(&FontBody, items, x + 196, top + 196, ThemeTextDim);

    Rectangle hint = {x + 46, top + 224, W - 92, 40};
    UiWrappedText(&FontSmall, 16,
                  "Quick Start: Connect to " VELM_PUBLIC_SERVER_HOST
                  ":5080 (public server), or start Velm World Server (TCP port 5080) to host your own world.",
                  &hint, ThemeInfo);

    Rectangle launchRow = {x + 28, top + 298, W - 56, 36};
    UiCheckBox(&launchRow, &Setup.launchGameOnFinish, "Launch Velm now",
               "Start the game client immediately when Setup closes", false);
    if (job->installServer) {
        Rectangle serverRow = {x + 28, top + 338, W - 56, 36};
        UiCheckBox(&serverRow, &Setup.startServerOnFinish, "Start Local World Server (velm_server.exe)",
                   "Launch a local multiplayer world server on TCP port 5080", false);
    }
    (void)H;

    if (UiButton(Rectangle{x + W - 170, WH - 46, 170, 32}, "Finish", true) || UiDefaultAction())
        FinishSetup();
}
