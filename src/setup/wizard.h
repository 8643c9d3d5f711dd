// wizard.h - the wizard road: the window, its frame loop and the automated
// walkthrough that drives the pages by itself for screenshots.
//
// Main thread only (it is raylib's thread). The install worker is the only
// other thread; the frame loop takes no lock itself.
#pragma once

#include <cstdarg>

// The window's size in logical units (ui/scale.h) when it opens, and the
// smallest it can be made.
#define WIZARD_WIDTH 980
#define WIZARD_HEIGHT 640
#define WIZARD_MIN_WIDTH 900
#define WIZARD_MIN_HEIGHT 600

// The content column every page is drawn in, from the client size in
// logical units.
typedef struct ContentColumn {
    float x;      // left edge, whole pixels
    float top;    // always 102
    float width;  // min(client width - 48, 920)
    float height; // client height - 166
} ContentColumn;

ContentColumn ComputeContentColumn(int screenWidth, int screenHeight);

// Opens the window, runs frames until it is closed or a quit is requested,
// then shuts down in order; returns 0 (the walkthrough: AutotestOutcome's
// code, its report on stderr). Does not return when the window cannot be
// opened (WatchStartupLog ends the process with exit code 1).
int RunWizard(void);

// raylib's trace-log callback while the window is being created: a line that
// says the window or its OpenGL context could not be made shows the start-up
// message and ends the process with exit code 1; every other line, and every
// line once the window exists, is dropped.
void WatchStartupLog(int logLevel, const char *text, va_list args);

// Whether a formatted log line is one of the start-up failures above.
bool IsStartupFailureLine(const char *line);

// The window's big and small icons from icon resource number.
void SetWindowIconFromResource(void *window, int number);

// Frames a second: 60, or fewer when cap (VELM_MAX_FPS, read once at the
// start; for tests of slow machines) is a whole number from 1 to 59.
int WizardFrameRate(const char *cap);

// The frame rate for this frame: rate while the window has the focus, at
// most WIZARD_UNWATCHED_FPS when it has not or is minimised (nobody watches
// it closely, and a software-drawn frame costs tens of milliseconds); the
// walkthrough at rate, so its pictures are taken on its own clock. While
// the install runs, at most WIZARD_INSTALLING_FPS in every case: the
// installing page moves a bar and a log, and the cores are the install's.
#define WIZARD_UNWATCHED_FPS 4
#define WIZARD_INSTALLING_FPS 20
int WizardFrameRateNow(int rate, bool focused, bool minimised, bool walkthrough, bool installing);

// One frame of the window: clock, walkthrough step, backdrop, header, page,
// widget end of frame and a pending screenshot; between BeginDrawing and
// EndDrawing.
void DrawWizardFrame(void);

// One step of the automated walkthrough; nothing unless it runs.
void AutotestStep(void);
// The same at a given clock value (GetTime, seconds since the window opened).
void AutotestStepAt(double now);
// The frame loop wrote the picture of that file name.
void AutotestScreenshotWritten(const char *fileName);
// After the frame loop, with the worker ended: the walkthrough's exit code,
// 0 only when the payload was good, the install succeeded and all four
// pictures were written; report receives one line for each thing that went
// wrong ("[VelmSetup] ...\n"), or the empty text.
int AutotestOutcome(char *report, int capacity);
