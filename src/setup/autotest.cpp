// autotest.cpp - the automated walkthrough (--autotest <prefix>): shows each
// page for a fixed time, asks the frame loop for one screenshot per page,
// installs for real in between and closes the program. Stepped once per
// frame before anything is drawn, so a page change made here is already on
// the picture taken at the end of the same frame.
#include "engine/install.h"
#include "setup/install_start.h"
#include "engine/payload.h"
#include "setup/location.h"
#include "setup/setup.h"
#include "setup/wizard.h"

#include <raylib.h>

#include <cstdio>
#include <cstring>

// Where the walkthrough gives up, counted from the window's creation.
static const double AutotestTimeLimit = 60.0;

// The four pictures, in the order they are taken.
static const char *const ShotNames[4] = {"1_intro", "2_location", "3_installing", "4_complete"};

// Both the request and the later check build their names here, into buffers of the same size, so
// even a name cut short by a long prefix compares equal.
static void ShotFileName(const char *name, char *out, size_t capacity) {
    snprintf(out, capacity, "%s_%s.png", Setup.autotestPrefix, name);
}

static void RequestScreenshot(const char *name) {
    ShotFileName(name, Setup.pendingScreenshot, sizeof Setup.pendingScreenshot);
}

// Sets bit i for the i-th name in ShotNames, so 3_installing sets bit 2 (value 4) and all four
// together give 15. A file name that matches none of them changes nothing.
void AutotestScreenshotWritten(const char *fileName) {
    char expected[sizeof Setup.pendingScreenshot];
    for (int i = 0; i < 4; i++) {
        ShotFileName(ShotNames[i], expected, sizeof expected);
        if (strcmp(fileName, expected) == 0) Setup.autotestShotsWritten |= 1u << i;
    }
}

// The report doubles as the verdict: each problem found appends a line, and a report still empty
// at the end gives 0.
int AutotestOutcome(char *report, int capacity) {
    if (report == nullptr || capacity <= 0) return 1;
    report[0] = 0;
    size_t used = 0;
    // snprintf returns the length it wanted, not what fitted, so used can pass capacity. The check
    // then drops later lines and keeps capacity - used from wrapping round. Every format takes
    // exactly one %s, hence the empty text for fixed messages.
    auto add = [&](const char *format, const char *text) {
        if (used < (size_t)capacity)
            used += (size_t)snprintf(report + used, (size_t)capacity - used, format, text);
    };
    // Copied out under the lock so that the flags and the error belong together and the formatting
    // runs without holding it.
    EnterLock(Install.lock);
    bool done = Install.done, succeeded = Install.succeeded;
    char error[sizeof Install.error];
    snprintf(error, sizeof error, "%s", Install.error);
    LeaveLock(Install.lock);
    if (!Setup.payloadReady) add("[VelmSetup] Embedded payload missing or invalid.\n%s", "");
    if (!Setup.payloadReady && PayloadProblem[0] != 0) add("[VelmSetup] %s\n", PayloadProblem);
    if (Setup.autotestStep < 4 || !done)
        add("[VelmSetup] Walkthrough: the install did not run to its end.%s\n", "");
    else if (!succeeded)
        add("[VelmSetup] Error: %s\n", error[0] != 0 ? error : "The installation did not finish.");
    // Step 7 is entered only once the last picture has been requested, and nothing advances beyond
    // it.
    if (Setup.autotestStep != 7)
        add("[VelmSetup] Walkthrough: it did not reach its end (the 60 s limit, or the window was "
            "closed).%s\n",
            "");
    for (int i = 0; i < 4; i++) {
        if ((Setup.autotestShotsWritten & (1u << i)) != 0) continue;
        char file[sizeof Setup.pendingScreenshot];
        ShotFileName(ShotNames[i], file, sizeof file);
        add("[VelmSetup] Walkthrough: picture not written: %s\n", file);
    }
    return report[0] == 0 ? 0 : 1;
}

// The picture of the installing page is taken once the run is this far.
static const float InstallShotProgress = 0.35f;

// Only answers the question; the caller must set autotestInstallShot, or the picture would be
// requested again on each following frame.
bool AutotestInstallShotDue(float progress) {
    return Setup.autotestEnabled && Setup.autotestStep == 4 && !Setup.autotestInstallShot &&
           progress >= InstallShotProgress;
}

// Restarting the clock makes each step's delay count from the end of the step before it.
static void Advance(double now) {
    Setup.autotestStepStart = now;
    Setup.autotestStep++;
}

void AutotestStep(void) {
    if (Setup.autotestEnabled) AutotestStepAt(GetTime());
}

void AutotestStepAt(double now) {
    if (!Setup.autotestEnabled) return;
    // Checked before any step, so a page that never appears or an install that never ends cannot
    // hold the program open. The step stays where it was, which lets AutotestOutcome report the
    // early end.
    if (now > AutotestTimeLimit) {
        Setup.quitRequested = true;
        return;
    }
    double elapsed = now - Setup.autotestStepStart;
    switch (Setup.autotestStep) {
    case 0:
        if (Setup.page == PAGE_INTRO && elapsed > 0.7) {
            RequestScreenshot(ShotNames[0]);
            Advance(now);
        }
        break;
    case 1:
        // The page changes in a later frame than the request, since a change in the same frame
        // would put the next page on the picture.
        if (elapsed > 0.25) {
            AssessInstallLocation(true);
            Setup.page = PAGE_LOCATION;
            Advance(now);
        }
        break;
    case 2:
        if (Setup.page == PAGE_LOCATION && elapsed > 0.6) {
            RequestScreenshot(ShotNames[1]);
            Advance(now);
        }
        break;
    case 3:
        if (elapsed > 0.25) {
            StartInstall();
            Advance(now);
        }
        break;
    case 4: {
        EnterLock(Install.lock);
        bool done = Install.done;
        float progress = Install.progress;
        LeaveLock(Install.lock);
        if (AutotestInstallShotDue(progress)) {
            Setup.autotestInstallShot = true;
            RequestScreenshot(ShotNames[2]);
        }
        // A quick run can go from below 0.35 to done between two frames, so the picture is
        // requested here if it is still due. A failed run advances too, and its last page is also
        // photographed.
        if (done) {
            if (!Setup.autotestInstallShot) {
                Setup.autotestInstallShot = true;
                RequestScreenshot(ShotNames[2]);
            }
            Advance(now);
        }
        break;
    }
    case 5:
        if (elapsed > 0.25) {
            Setup.page = PAGE_COMPLETE;
            Advance(now);
        }
        break;
    case 6:
        if (elapsed > 0.6) {
            RequestScreenshot(ShotNames[3]);
            Advance(now);
        }
        break;
    case 7:
        // Leaves time after the last request before closing.
        if (elapsed > 0.3) Setup.quitRequested = true;
        break;
    default:
        break;
    }
}
