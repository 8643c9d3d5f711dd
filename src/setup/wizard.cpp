// wizard.cpp - the window and its frame loop: start-up in a fixed order, one
// immediate-mode frame after another, and the shutdown that stops a running
// install worker before anything it uses is freed.
#include "setup/wizard.h"

#include "engine/install.h"
#include "engine/payload.h"
#include "engine/support_log.h"
#include "platform/platform.h"
#include "setup/install_cancel.h"
#include "setup/location.h"
#include "setup/payload_check.h"
#include "setup/setup.h"
#include "ui/access_tree.h"
#include "ui/fonts.h"
#include "setup/pages.h"
#include "ui/scale.h"
#include "ui/theme.h"
#include "ui/file_loading.h"
#include "vfs/vfs.h"
#include "platform/limits.h"

#include <raylib.h>
#include <rlgl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

ContentColumn ComputeContentColumn(int screenWidth, int screenHeight) {
    float SW = (float)screenWidth, SH = (float)screenHeight;
    ContentColumn c;
    c.width = SW - 48 < 920 ? SW - 48 : 920;
    c.x = floorf((SW - c.width) * 0.5f);
    c.top = 102;
    c.height = SH - 166;
    return c;
}

static const char *const StartupFailurePatterns[] = {
    "GLFW: Error: 65542",          "GLFW: Error: 65543",        "GLFW: Error: 65545", "WGL:",
    "Failed to initialize Window", "Failed to initialize GLFW",
};

bool IsStartupFailureLine(const char *line) {
    if (line == nullptr) return false;
    for (const char *pattern : StartupFailurePatterns)
        if (strstr(line, pattern) != nullptr) return true;
    return false;
}

// The start-up message with the failing line, then the end of the process.
[[noreturn]] static void FailStartup(const char *detail) {
    char message[800];
    snprintf(
        message, sizeof message,
        "Velm could not open its window on this computer.\n\nVelm needs OpenGL 3.3. Install the newest "
        "driver "
        "from the maker of your graphics card (Intel, AMD or NVIDIA) and try again. Remote Desktop sessions "
        "and virtual machines often cannot run it.\n\nDetails: %s",
        detail);
    SupportLogLine("Error: Velm could not open its window. %s", detail);
    SupportLogLine("Exit code 1");
    SupportLogClose();
    PlatformMessageBox("Velm", message);
    exit(1);
}

// How GLFW's own error lines begin, as raylib logs them.
static bool IsGlfwErrorLine(const char *line) { return strncmp(line, "GLFW: Error:", 12) == 0; }

void StartupFailureDetail(const char *line, const char *earlierError, char *out, int capacity) {
    if (out == nullptr || capacity <= 0) return;
    if (line == nullptr) line = "";
    bool addEarlier = earlierError != nullptr && earlierError[0] != 0 && !IsGlfwErrorLine(line);
    if (addEarlier)
        snprintf(out, (size_t)capacity, "%s (%s)", line, earlierError);
    else
        snprintf(out, (size_t)capacity, "%s", line);
}

// GLFW's own reason comes as an error line before raylib's "Failed to
// initialize GLFW" (an X display that cannot be opened, say): kept for the
// details.
static char EarlierGlfwError[256];

void WatchStartupLog(int, const char *text, va_list args) {
    if (text == nullptr || IsWindowReady()) return;
    char line[256];
    vsnprintf(line, sizeof line, text, args);
    if (IsStartupFailureLine(line)) {
        char detail[520];
        StartupFailureDetail(line, EarlierGlfwError, detail, sizeof detail);
        FailStartup(detail);
    }
    if (IsGlfwErrorLine(line)) snprintf(EarlierGlfwError, sizeof EarlierGlfwError, "%s", line);
}

void SetWindowIconFromResource(void *window, int number) {
    if (window == nullptr) return;
    if (PlatformSetWindowIcon(window, number)) return;
    // Systems whose windows take their icon as pixels: the same image, at the
    // two sizes Windows uses.
    const unsigned char *rgba = nullptr;
    int side = 0;
    if (!PlatformFindIconImage(number, &rgba, &side)) return;
    Image source = {(void *)rgba, side, side, 1, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8};
    Image icons[2] = {ImageCopy(source), ImageCopy(source)};
    ImageResize(&icons[0], 48, 48);
    ImageResize(&icons[1], 16, 16);
    SetWindowIcons(icons, 2);
    UnloadImage(icons[0]);
    UnloadImage(icons[1]);
}

int WizardFrameRate(const char *cap) {
    if (cap == nullptr || cap[0] == 0) return 60;
    char *end = nullptr;
    long value = strtol(cap, &end, 10);
    return *end == 0 && value >= 1 && value < 60 ? (int)value : 60;
}

int WizardFrameRateNow(int rate, bool focused, bool minimised, bool walkthrough, bool installing) {
    if (installing && rate > WIZARD_INSTALLING_FPS) rate = WIZARD_INSTALLING_FPS;
    if (walkthrough || (focused && !minimised)) return rate;
    return rate < WIZARD_UNWATCHED_FPS ? rate : WIZARD_UNWATCHED_FPS;
}

bool WizardPacesInstallingPage(uint32_t fileCount) { return fileCount > INSTALL_PAUSE_FULL_FILES; }

double WizardInstallingFrameSeconds(double drawSeconds, int rateNow) {
    double shortest = 1.0 / (rateNow > 1 ? rateNow : 1);
    double paced = drawSeconds * WIZARD_INSTALLING_DRAW_PARTS;
    if (paced > WIZARD_INSTALLING_LONGEST_FRAME) paced = WIZARD_INSTALLING_LONGEST_FRAME;
    return paced > shortest ? paced : shortest;
}

void DrawWizardPage(ContentColumn c) {
    switch (Setup.page) {
    case PAGE_INTRO:
        DrawIntroPage(c.x, c.top, c.width, c.height);
        break;
    case PAGE_LOCATION:
        DrawLocationPage(c.x, c.top, c.width, c.height);
        break;
    case PAGE_INSTALLING:
        DrawInstallingPage(c.x, c.top, c.width, c.height);
        break;
    case PAGE_COMPLETE:
        DrawCompletePage(c.x, c.top, c.width, c.height);
        break;
    default:
        break; // backdrop and header only
    }
}

void DrawWizardFrame(void) {
    float frameTime = GetFrameTime();
    Setup.animTime += frameTime < 0.1f ? frameTime : 0.1f;
    UiBeginFrame();
    AutotestStep();
    // The controls of a page another page left behind are not these ones.
    static int focusPage = -1;
    if ((int)Setup.page != focusPage) UiNewPage();
    focusPage = (int)Setup.page;
    ContentColumn c = ComputeContentColumn((int)UiScreenWidth(), (int)UiScreenHeight());

    BeginDrawing();
    ClearBackground(Color{0, 0, 0, 255});
    UiBeginScaled();
    DrawBackdrop(Setup.animTime);
    DrawHeader(c.x, c.width);
    DrawWizardPage(c);
    if (Setup.page >= PAGE_INTRO && Setup.page <= PAGE_COMPLETE)
        UiAccessPageName(Setup.StepTitles[Setup.page]);
    UiEndFrame();
    // A page the frame moved to starts without focus, and a press that began
    // on this one acts on nothing there.
    if ((int)Setup.page != focusPage) UiNewPage();
    focusPage = (int)Setup.page;
    UiEndScaled();
    if (Setup.pendingScreenshot[0] != 0) {
        rlDrawRenderBatchActive();
        Image shot = LoadImageFromScreen();
        char path[LONG_PATH_SIZE];
        if (PlatformRuntimePath(Setup.pendingScreenshot, path, sizeof path) && ExportImage(shot, path))
            AutotestScreenshotWritten(Setup.pendingScreenshot);
        UnloadImage(shot);
        Setup.pendingScreenshot[0] = 0;
    }
    EndDrawing();
}

// The window at the monitor's content scale, made to fit the monitor, and
// its smallest size at the same scale; before the fonts are baked.
static void ScaleWindowToMonitor(void) {
    int monitor = GetCurrentMonitor();
    UiWindowFit fit = UiFitWindow(WIZARD_WIDTH, WIZARD_HEIGHT, UiWindowContentScale(),
                                  GetMonitorWidth(monitor), GetMonitorHeight(monitor));
    UiSetScale(fit.scale);
    if (fit.width != GetScreenWidth() || fit.height != GetScreenHeight()) {
        SetWindowSize(fit.width, fit.height);
        Vector2 origin = GetMonitorPosition(monitor);
        SetWindowPosition((int)origin.x + (GetMonitorWidth(monitor) - fit.width) / 2,
                          (int)origin.y + (GetMonitorHeight(monitor) - fit.height) / 2);
    }
    SetWindowMinSize((int)ceilf(WIZARD_MIN_WIDTH * UiScale), (int)ceilf(WIZARD_MIN_HEIGHT * UiScale));
}

static void WizardTitle(char *title, int capacity) {
    if (Setup.payloadReady)
        snprintf(title, (size_t)capacity, "Velm Setup - v%s %s (Build %u)", Manifest.versionText,
                 Manifest.stageText, Manifest.buildNumber);
    else
        snprintf(title, (size_t)capacity, "Velm Setup - %s", SetupReleaseText());
}

// Whether the worker still runs, and how far it is.
static bool InstallRunning(float *progress) {
    EnterLock(Install.lock);
    bool running = Install.running;
    if (progress != nullptr) *progress = Install.progress;
    LeaveLock(Install.lock);
    return running;
}

// Whether the frame loop paces the installing page (WizardPacesInstallingPage).
static bool PacingInstallingPage(void) {
    return Setup.page == PAGE_INSTALLING && WizardPacesInstallingPage(Manifest.entryCount) &&
           InstallRunning(nullptr);
}

// Until due, the window's events handled meanwhile; less when the next frame
// is wanted at once: the window is being closed (the question, or the end),
// the run has ended (the page
// moves on, or offers Retry) or the walkthrough's picture of it is due.
static void WaitForInstallingFrame(double due) {
    for (;;) {
        float progress = 0;
        if (WindowShouldClose() || !InstallRunning(&progress) || AutotestInstallShotDue(progress)) return;
        double left = due - GetTime();
        if (left <= 0) return;
        SleepMs(left < 0.02 ? (int)ceil(left * 1000) : 20);
        PollInputEvents();
    }
}

// The fonts' package, after the first frame: its font files are read
// through once more, which the first picture does not wait for. A problem
// is named on the intro page and in the support log.
static void CheckFontPackage(void) {
    Setup.fontPackage = UiCheckFontPackage();
    char problem[STATUS_LINE_BYTES];
    FormatFontPackageProblem(&Setup.fontPackage, problem, sizeof problem);
    if (problem[0] != 0) SupportLogLine("Error: %s", problem);
}

int RunWizard(void) {
    SetTraceLogLevel(LOG_WARNING);
    SetTraceLogCallback(WatchStartupLog);
    SetConfigFlags(FLAG_WINDOW_RESIZABLE | FLAG_MSAA_4X_HINT | FLAG_VSYNC_HINT);
    // The title names the release the payload carries once it is checked,
    // as the header does.
    char title[128];
    WizardTitle(title, sizeof title);
    InitWindow(WIZARD_WIDTH, WIZARD_HEIGHT, title);
    // A failure the watcher did not recognise ends the same way: a window
    // that does not exist is never reported as a finished run.
    if (!IsWindowReady()) FailStartup("The window could not be created.");
    ScaleWindowToMonitor();
    SetExitKey(KEY_NULL);
    int rate = WizardFrameRate(getenv("VELM_MAX_FPS")), target = rate;
    SetTargetFPS(rate);
    UiInstallInputCallbacks();
    // Screen readers may ask for the window's controls from now on.
    PlatformAccessibilityStart(GetWindowHandle());
    UiFocusRingHidden = Setup.autotestEnabled;
    SetWindowIconFromResource(GetWindowHandle(), 101);
    UiInstallFileLoading();
    LoadWidgetFonts();
    LoadPageFonts();
    PackFontAtlas();
    AssessInstallLocation(true);
    if (Setup.autotestEnabled) Setup.autotestStepStart = GetTime();

    bool checking = PayloadCheckRunning(), firstFrame = true;
    for (;;) {
        // The close box during a run asks whether to cancel it; closed
        // again, the run is stopped and the program ends once it has.
        bool running = InstallRunning(nullptr);
        if (WindowShouldClose() && WizardWindowClosed(running)) break;
        if (CancelEndsProgram(running) || Setup.quitRequested) break;
        int now = WizardFrameRateNow(rate, IsWindowFocused(), IsWindowMinimized(), Setup.autotestEnabled,
                                     Setup.page == PAGE_INSTALLING);
        // A large game's run: the frames are paced here, not by raylib.
        int cap = PacingInstallingPage() ? 0 : now;
        if (cap != target) SetTargetFPS(target = cap);
        if (checking && !(checking = PayloadCheckRunning())) {
            WizardTitle(title, sizeof title);
            SetWindowTitle(title);
        }
        Setup.payloadChecking = checking;
        Setup.payloadChecked = checking ? PayloadCheckProgress() : 0.0f;
        double start = GetTime();
        DrawWizardFrame();
        // Once, as the first picture is on the screen: the time from the
        // start to the window a player sees can be read from the log. The
        // payload's check begins then, so it never delays that picture.
        if (firstFrame) {
            SupportLogLine("First frame");
            BeginPayloadCheck();
            CheckFontPackage();
            firstFrame = false;
        }
        // From the frame that started the run on (it shows the page already).
        if (PacingInstallingPage())
            WaitForInstallingFrame(start + WizardInstallingFrameSeconds(GetTime() - start, now));
    }

    // A run still going is asked to stop between entries and waited for, so
    // the lock and the archive are never freed under it.
    StopPayloadCheck();
    StopInstallWorker();
    int code = 0;
    if (Setup.autotestEnabled) {
        char report[2048];
        code = AutotestOutcome(report, sizeof report);
        PlatformWriteConsole(2, report);
        for (char *line = report; *line != 0;) { // each line into the support log too
            char *end = strchr(line, '\n');
            if (end != nullptr) *end = 0;
            SupportLogLine("%s", line);
            if (end == nullptr) break;
            line = end + 1;
        }
    }
    // A run that was started and did not succeed is never a finished session.
    code = WizardExitCode(code, Setup.runStarted, Install.succeeded);
    DestroyLock(Install.lock);
    Install.lock = nullptr;
    ReleasePayload();
    UnloadPageFonts();
    UnloadWidgetFonts();
    UnloadFontAtlas();
    PlatformAccessibilityStop();
    CloseWindow();
    return code;
}
