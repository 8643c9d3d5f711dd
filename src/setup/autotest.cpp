// autotest.cpp - the automated walkthrough (--autotest <prefix>): shows each
// page for a fixed time, asks the frame loop for one screenshot per page,
// installs for real in between and closes the program. Stepped once per
// frame before anything is drawn, so a page change made here is already on
// the picture taken at the end of the same frame.
#include "engine/install.h"
#include "setup/location.h"
#include "setup/setup.h"
#include "setup/wizard.h"

#include <raylib.h>

#include <cstdio>

// Where the walkthrough gives up, counted from the window's creation.
static const double AutotestTimeLimit = 60.0;

static void RequestScreenshot(const char *name) {
    snprintf(Setup.pendingScreenshot, sizeof Setup.pendingScreenshot, "%s_%s.png", Setup.autotestPrefix,
             name);
}

static void Advance(double now) {
    Setup.autotestStepStart = now;
    Setup.autotestStep++;
}

void AutotestStep(void) {
    if (Setup.autotestEnabled) AutotestStepAt(GetTime());
}

void AutotestStepAt(double now) {
    if (!Setup.autotestEnabled) return;
    if (now > AutotestTimeLimit) {
        Setup.quitRequested = true;
        return;
    }
    double elapsed = now - Setup.autotestStepStart;
    switch (Setup.autotestStep) {
    case 0:
        if (Setup.page == PAGE_INTRO && elapsed > 0.7) {
            RequestScreenshot("1_intro");
            Advance(now);
        }
        break;
    case 1:
        if (elapsed > 0.25) {
            AssessInstallLocation(true);
            Setup.page = PAGE_LOCATION;
            Advance(now);
        }
        break;
    case 2:
        if (Setup.page == PAGE_LOCATION && elapsed > 0.6) {
            RequestScreenshot("2_location");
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
        if (!Setup.autotestInstallShot && progress >= 0.35f) {
            Setup.autotestInstallShot = true;
            RequestScreenshot("3_installing");
        }
        if (done) {
            if (!Setup.autotestInstallShot) {
                Setup.autotestInstallShot = true;
                RequestScreenshot("3_installing");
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
            RequestScreenshot("4_complete");
            Advance(now);
        }
        break;
    case 7:
        if (elapsed > 0.3) Setup.quitRequested = true;
        break;
    default:
        break;
    }
}
