// wizard.h - the wizard road: the window, its frame loop and the automated
// walkthrough that drives the pages by itself for screenshots.
//
// Main thread only (it is raylib's thread). The install worker is the only
// other thread; the frame loop takes its lock only to read whether a run
// goes on and how far it is (the pacing of a large game's installing page).
#pragma once

#include <cstdarg>
#include <cstdint>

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

// The details the start-up message gives for a failing line: the line, and
// after it in parentheses the GLFW error line seen before it, if any (unless
// the failing line is itself one). Bounded by capacity.
void StartupFailureDetail(const char *line, const char *earlierError, char *out, int capacity);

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

// A game of more files than get the full per-file pause (engine/install.h)
// installs as fast as it can, its files faster than anyone can follow them.
// While it runs, the installing page is drawn at most one part in
// WIZARD_INSTALLING_DRAW_PARTS of the time: a frame that took s seconds to
// draw and show is followed by the next WizardInstallingFrameSeconds(s, the
// rate now) after its start, and at most two seconds after it. A graphics
// card draws a frame in a few milliseconds and keeps the frame rate; a
// software renderer, whose frames take tens of milliseconds of every core,
// leaves the cores to the install. The wait ends early when the run ends or
// the walkthrough's picture of the page is due. A smaller game's run, paced
// to be watched, is drawn as every other page.
#define WIZARD_INSTALLING_DRAW_PARTS 16
#define WIZARD_INSTALLING_LONGEST_FRAME 2.0 // seconds: the bar never stands still longer
bool WizardPacesInstallingPage(uint32_t fileCount);
double WizardInstallingFrameSeconds(double drawSeconds, int rateNow);

// The current page's content in the column (nothing for a page out of range).
void DrawWizardPage(ContentColumn c);
// One frame of the window: clock, walkthrough step, backdrop, header, page,
// widget end of frame and a pending screenshot; between BeginDrawing and
// EndDrawing.
void DrawWizardFrame(void);

// One step of the automated walkthrough; nothing unless it runs.
void AutotestStep(void);
// The same at a given clock value (GetTime, seconds since the window opened).
void AutotestStepAt(double now);
// Whether the walkthrough, installing, takes its picture of the page in the
// next frame at that progress (0..1).
bool AutotestInstallShotDue(float progress);
// The frame loop wrote the picture of that file name.
void AutotestScreenshotWritten(const char *fileName);
// After the frame loop, with the worker ended: the walkthrough's exit code,
// 0 only when the payload was good, the install succeeded and all four
// pictures were written; report receives one line for each thing that went
// wrong ("[VelmSetup] ...\n"), or the empty text.
int AutotestOutcome(char *report, int capacity);
