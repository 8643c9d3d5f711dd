// installing_page.cpp - the third page: what the install worker is doing,
// read once per frame under the lock into a snapshot and drawn from it, with
// the amount read through, the speed and the time left beside the bar. While
// the run goes on, "Cancel" (or Escape) asks whether to stop it. A
// successful run moves on to the completion page; a failed or cancelled one
// offers "<  Back" and "Retry".
#include "engine/install.h"
#include "setup/install_cancel.h"
#include "setup/install_start.h"
#include "engine/payload.h"
#include "ui/fonts.h"
#include "setup/pages.h"
#include "ui/scale.h"
#include "ui/text_fit.h"
#include "ui/theme.h"
#include "platform/limits.h"

#include <cmath>
#include <cstdio>

void FormatProgressLabel(float progress, char *out, int capacity) {
    if (out == nullptr || capacity <= 0) return;
    snprintf(out, (size_t)capacity, "%d%%", (int)(progress * 100.0f + 0.5f));
}

// Height of the log card in a column of height H.
static float LogCardHeight(float H, bool failed) { return failed ? H - 130 - 54 : H - 130 - 22; }

int InstallLogLinesShown(int logCount, float H, bool failed) {
    float LY = 0, LH = LogCardHeight(H, failed);
    int shown = 0;
    for (int i = 0; i < logCount && i < INSTALL_LOG_LINES; i++) {
        float y = LY + 10 + 18.0f * (float)i;
        if (!(y + 16 < LY + LH - 6)) break;
        shown++;
    }
    return shown;
}

// What the page shows, copied under the lock.
typedef struct InstallSnapshot {
    bool done;
    bool running;
    bool succeeded;
    float progress;
    uint64_t bytesDone, bytesTotal;
    char status[300];
    char error[360];
    char folder[FOLDER_PATH_SIZE];
    int logCount;
    char logText[INSTALL_LOG_LINES][128];
    char logDetail[INSTALL_LOG_LINES][32];
} InstallSnapshot;

static void TakeSnapshot(InstallSnapshot *s) {
    EnterLock(Install.lock);
    s->done = Install.done;
    s->running = Install.running;
    s->succeeded = Install.succeeded;
    s->progress = Install.progress;
    s->bytesDone = Install.bytesDone;
    s->bytesTotal = Install.bytesTotal;
    snprintf(s->status, sizeof s->status, "%s", Install.status);
    snprintf(s->error, sizeof s->error, "%s", Install.error);
    snprintf(s->folder, sizeof s->folder, "%s", Install.job.folder);
    int count = Install.logCount;
    if (count < 0) count = 0;
    if (count > INSTALL_LOG_LINES) count = INSTALL_LOG_LINES;
    s->logCount = count;
    for (int i = 0; i < count; i++) {
        snprintf(s->logText[i], sizeof s->logText[i], "%s", Install.logText[i]);
        snprintf(s->logDetail[i], sizeof s->logDetail[i], "%s", Install.logDetail[i]);
    }
    LeaveLock(Install.lock);
}

// text at (x, y) in font, shortened in its middle to width (shadow
// included): a long folder or file name never leaves the panel or card.
static void DrawFitted(const Font *font, const char *text, float x, float y, float width, Color color) {
    char shown[SHOWN_PATH_SIZE];
    UiFitTextMiddle(font, UiFontSize(font), text, width - 1, shown, sizeof shown);
    UiShadowText(font, shown, x, y, color);
}

void DrawInstallingPage(float x, float top, float W, float H) {
    float WH = UiScreenHeight();
    UiPanel(Rectangle{x, top, W, H}, "INSTALLING VELM");

    static InstallSnapshot s; // main thread only; too large for every frame's stack
    static TransferRate rate;
    TakeSnapshot(&s);
    bool failed = s.error[0] != 0;
    // The question is drawn from the frame after the one that asked it, so
    // the key that asked does not answer it too.
    bool asking = Setup.cancelAsked && !s.done;
    if (s.running)
        UpdateTransferRate(&rate, s.bytesDone, GetTime());
    else
        ResetTransferRate(&rate); // the next run starts its own clock

    char headline[340];
    snprintf(headline, sizeof headline, "Installing Velm v%s %s (Build #%u)  ->  %s", Manifest.versionText,
             Manifest.stageText, Manifest.buildNumber, s.folder);
    DrawFitted(&FontBodyBold, headline, x + 24, top + 48, W - 48, ThemeGoldBright);

    // The figures at the right of the status line, above the bar; at most
    // half of it, shortened to that.
    char figures[160] = "";
    if (!s.done) FormatTransferLine(&rate, s.bytesDone, s.bytesTotal, GetTime(), figures, sizeof figures);
    float figuresWidth = 0;
    if (figures[0] != 0) {
        figuresWidth = MeasureTextEx(FontBody, figures, UiFontSize(&FontBody), 0).x + 2;
        if (figuresWidth > (W - 48) * 0.5f) figuresWidth = (W - 48) * 0.5f;
        DrawFitted(&FontBody, figures, x + W - 24 - figuresWidth, top + 72, figuresWidth, ThemeText);
    }
    float statusWidth = W - 48 - (figuresWidth > 0 ? figuresWidth + 16 : 0);
    if (failed)
        UiShadowText(&FontBody,
                     Setup.runCancelled ? "Installation cancelled." : "Installation encountered an error.",
                     x + 24, top + 72, ThemeError);
    else
        DrawFitted(&FontBody, Setup.cancelling ? "Cancelling..." : s.status, x + 24, top + 72, statusWidth,
                   ThemeText);

    char percent[24];
    FormatProgressLabel(s.progress, percent, sizeof percent);
    UiProgressBar(Rectangle{x + 24, top + 96, W - 48, 22}, s.progress, Color{255, 246, 210, 255},
                  Color{210, 168, 70, 255}, percent);

    float LY = top + 130, LH = LogCardHeight(H, failed);
    UiCard(Rectangle{x + 24, LY, W - 48, LH});
    int shown = InstallLogLinesShown(s.logCount, H, failed);
    for (int i = 0; i < shown; i++) {
        float y = LY + 10 + 18.0f * (float)i;
        // The line runs up to the detail at the right (or the card's edge).
        float right = x + W - 40;
        if (s.logDetail[i][0] != 0) {
            float d = MeasureTextEx(FontSmall, s.logDetail[i], 12, 0).x;
            UiShadowText(&FontSmall, s.logDetail[i], x + W - 40 - d, y, ThemeTextDim);
            right -= d + 12;
        }
        DrawFitted(&FontSmall, s.logText[i], x + 38, y, right - (x + 38), ThemeSuccess);
    }
    if (failed) DrawFitted(&FontBodyBold, s.error, x + 24, LY + LH + 12, W - 48, ThemeError);

    if (!s.done) {
        // Off while the question is up or the run is being stopped.
        bool cancelOn = !asking && !Setup.cancelling;
        if (UiButton(Rectangle{x + W - 140, WH - 46, 140, 32}, "Cancel", cancelOn) ||
            (cancelOn && UiEscapePressed()))
            AskToCancelInstall();
        if (asking) {
            UiAnswer answer = UiQuestion(CANCEL_QUESTION_TITLE, CANCEL_QUESTION_TEXT);
            if (answer != UI_ANSWER_NONE) AnswerCancelQuestion(answer == UI_ANSWER_YES);
        }
        return;
    }
    if (s.succeeded) {
        if (!Setup.autotestEnabled) Setup.page = PAGE_COMPLETE;
        return;
    }
    if (UiButton(Rectangle{x, WH - 46, 120, 32}, "<  Back", true)) Setup.page = PAGE_LOCATION;
    if (UiButton(Rectangle{x + W - 140, WH - 46, 140, 32}, "Retry", true) || UiDefaultAction())
        StartInstall();
}
