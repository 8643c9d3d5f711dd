// pages.h - what the wizard draws every frame: the animated backdrop, the
// header with its step rail, and the four pages. Each page draws itself in
// the content column (x, top, W, H) it is given and acts on its own controls
// in the same call.
//
// The pure rules behind the pictures (step states, log lines that fit, the
// verdict, the folder picker's append rule, ...) are exposed beside the
// drawing so they can be checked without a window. Main thread only.
#pragma once

#include "setup/setup.h"
#include "ui/fonts.h"

#include <raylib.h>

#include <cstdint>

// ---------------------------------------------------------------------------
// Backdrop
// ---------------------------------------------------------------------------
// One rising mote of light; positions are fractions of the window.
typedef struct BackdropMote {
    float xBase; // horizontal home, fraction of the width
    float y;     // 0 top, 1 bottom
    float speed; // fractions of the height per second, upward
    float size;  // core radius factor, pixels
    float phase; // radians
    float sway;  // amplitude of the horizontal swing, fraction of the width
} BackdropMote;

#define BACKDROP_MOTE_COUNT 150

extern BackdropMote BackdropMotes[BACKDROP_MOTE_COUNT];
extern bool backdropMotesReady;

// Fills the motes from the fixed seed (1337) and sets backdropMotesReady.
void SeedBackdropMotes(void);
// Moves every mote up by dt (at most 0.1 s) worth of its speed; a mote above
// -0.02 re-enters at 1.02.
void AdvanceBackdropMotes(float dt);

void DrawBackdrop(float t);
// The backdrop's layers that cover most of the window, in drawing order
// (DrawBackdrop draws the sigil after the rays and the motes before the
// vignette): the sky with the sun's glow, the two ray fans, the cloud banks
// and the vignette along the edges, for a window of W x H.
void DrawBackdropSky(int W, int H);
void DrawBackdropRays(int W, int H, float t);
void DrawBackdropClouds(int W, int H, float t);
void DrawBackdropVignette(int W, int H);
void DrawLightRays(Vector2 centre, float t, int count, float length, Color color, float halfWidth,
                   float spin);
void DrawSunSigil(Vector2 centre, float radius, float t);

// ---------------------------------------------------------------------------
// Header and step rail
// ---------------------------------------------------------------------------
typedef enum { STEP_UPCOMING = 0, STEP_CURRENT = 1, STEP_DONE = 2 } StepState;

// Step (or stage chip) i against the current one: signed comparison.
StepState StepStateOf(int i, int current);
// Width of one of the four step boxes in a column of the given width.
float StepBoxWidth(float columnWidth);
// The version badge text into out (cut to capacity).
void FormatVersionBadge(char *out, int capacity);

void DrawHeader(float x, float width);

// ---------------------------------------------------------------------------
// Intro page
// ---------------------------------------------------------------------------
#define PROTOCOL_VERSION 18

// The manifest's stage index, or 0 without a payload.
int IntroStageIndex(void);
// The font package's problem, naming the file and the folder it belongs
// in: "Font package missing: no velm_assets.vpak in <folder>" or "Font
// package damaged: <folder>\velm_assets.vpak"; empty when it is sound.
void FormatFontPackageProblem(const UiFontPackage *package, char *out, int capacity);

// The payload's check has ended and it failed: nothing can be installed.
bool PayloadFailed(void);

// The status card's line under the version, and its colour: the check's
// progress while it runs; after a failed check the payload's problem
// (PayloadProblemText, error colour), in place of the package figures;
// else the font package's problem (gold) when it has one; else the package
// figures (size, files, protocol).
#define STATUS_LINE_BYTES 480
Color IntroStatusLine(char *out, int capacity);

// Heading and notes text of the stage notes card (the notes may hold one
// line feed).
void StageNotes(int stageIndex, const char **heading, const char **notes);

void DrawIntroPage(float x, float top, float W, float H);

// ---------------------------------------------------------------------------
// Location page
// ---------------------------------------------------------------------------
// Quick-folder chip k (0..2) is shown selected for this folder text.
bool QuickChipSelected(int k, const char *folder);

typedef struct LocationVerdict {
    const char *text;
    Color color;
} LocationVerdict;

// The one-line verdict on the assessed folder; the first rule that matches:
// a payload that failed its check (its problem, PayloadProblemText); the
// font package missing or damaged (its problem); a typed or pasted text the
// field refused as too long (tooLong, naming the limit); a path that names a
// file, a read-only drive, a folder that cannot be created (with the
// system's reason text; Setup.folderProblem); a folder that is no install
// folder or has too little room; one holding files of the player's that the
// first install would replace (named, as many as fit
// LOCATION_VERDICT_BYTES; the page names fewer when they would not fit its
// line); an earlier install; ready; or needing administrator rights.
#define LOCATION_VERDICT_BYTES 160
LocationVerdict LocationVerdictOf(void);

// The install button: enabled when the folder is installable, holds no
// files in the way and no folder problem, the field refused no text since
// it last changed, a payload is open and the font package is sound (while
// either is not, the verdict says why once its check has ended); its label
// asks to elevate only
// when enabled and neither writable nor elevated.
bool InstallButtonEnabled(void);
// An update (a patch payload) that cannot go into the assessed folder:
// another release, none, a base file changed, or the new release already.
bool UpdateRefused(void);
const char *InstallButtonLabel(void);

// A size the location page shows, of the payload (the space required, a
// component): the bytes as FormatByteSize writes them once the payload's
// check has passed; before, no figure: "checking..." while the check runs,
// "unknown" once it failed.
void FormatPayloadFigure(uint64_t bytes, char *out, int capacity);

// The picker's append rule: a picked folder named Velm (any case) stays;
// otherwise "\Velm" is appended ("Velm" after a trailing backslash), unless
// the text would come within 6 bytes of capacity. Into out (capacity bytes).
void AppendVelmFolder(const char *picked, char *out, int capacity);

// The shell's folder picker, modal over owner; the chosen folder through
// AppendVelmFolder into result. False (result untouched) when cancelled or
// when anything failed.
bool PickInstallFolder(void *owner, const char *title, const char *start, char *result, int capacity);

void DrawLocationPage(float x, float top, float W, float H);

// ---------------------------------------------------------------------------
// Installing page
// ---------------------------------------------------------------------------
// "%d%%" of the progress rounded to a whole percent.
void FormatProgressLabel(float progress, char *out, int capacity);
// How many of logCount log lines the card shows in a column of height H.
int InstallLogLinesShown(int logCount, float H, bool failed);

// Where the player is in a run, from the record's bytes and the clock: a
// rate updated once a frame, sampled every TRANSFER_SAMPLE_SECONDS and
// smoothed over about TRANSFER_SMOOTHING_SECONDS; steady (the time left is
// shown) TRANSFER_STEADY_SECONDS after its first call, not before.
#define TRANSFER_SAMPLE_SECONDS 0.5
#define TRANSFER_SMOOTHING_SECONDS 2.0
#define TRANSFER_STEADY_SECONDS 3.0
typedef struct TransferRate {
    bool started;          // it has seen a first call: the clock runs from firstTime
    int samples;           // rates taken since
    double firstTime;      // seconds, the caller's clock
    double lastTime;       // of the last sample
    uint64_t lastBytes;    // read through at the last sample
    double bytesPerSecond; // smoothed
} TransferRate;

void ResetTransferRate(TransferRate *rate);
// One frame's bytes read through at now (seconds); fewer than before start
// it afresh (a new run).
void UpdateTransferRate(TransferRate *rate, uint64_t bytesDone, double now);
// A speed can be shown (one sample taken).
bool TransferRateKnown(const TransferRate *rate);
// The time left can be shown: steady and above zero.
bool TransferRateSteady(const TransferRate *rate, double now);
// "312.00 MB of 1.20 GB" (FormatByteSize), empty while total is 0.
void FormatBytesOfTotal(uint64_t done, uint64_t total, char *out, int capacity);
// "48.3 MB/s", binary units as FormatByteSize's.
void FormatTransferSpeed(double bytesPerSecond, char *out, int capacity);
// "About 40 s left" (up to the next 5 s) under a minute, "About 2 min left"
// under an hour, then "About 1 h 20 min left".
void FormatTimeLeft(double seconds, char *out, int capacity);
// The page's line: the amount, the speed once known and the time left once
// steady, three spaces between them; empty before anything is known.
void FormatTransferLine(const TransferRate *rate, uint64_t done, uint64_t total, double now, char *out,
                        int capacity);

void DrawInstallingPage(float x, float top, float W, float H);

// ---------------------------------------------------------------------------
// Completion page
// ---------------------------------------------------------------------------
// The public game server named in the quick-start hint.
#define VELM_PUBLIC_SERVER_HOST "play.velm-online.net"

// "Game Client (velm.exe)" and the optional parts of the finished run.
void FormatInstalledItems(bool installServer, bool registerUninstaller, char *out, int capacity);

// Opens folder in the shell's file browser ("explore"); result ignored.
void OpenFolderInExplorer(const char *folder);
// Starts file with parameters in folder ("open"); result ignored.
void LaunchProgram(const char *file, const char *parameters, const char *folder);

// What "Finish" starts (unless in the walkthrough or after a failed run): the
// world server first, then the launcher or the game; then quitRequested.
void FinishSetup(void);

// After a failed run (Install.succeeded clear) the page says so, with the
// error, and offers nothing to start.
void DrawCompletePage(float x, float top, float W, float H);
