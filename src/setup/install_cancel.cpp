// install_cancel.cpp - see install_cancel.h.
#include "setup/install_cancel.h"

#include "engine/install.h"
#include "engine/support_log.h"
#include "setup/setup.h"
#include "ui/theme.h"

// Carries a cancel through flags in Setup that are read frame by frame, without waiting for the
// worker. AskToCancelInstall raises cancelAsked, a Yes trades it for cancelling and sets
// Install.stopRequested, and CancelEndsProgram lowers both once the run is over.
WizardCloseStep WizardCloseStepOf(bool runGoing, bool asking, bool cancelling) {
    if (!runGoing) return WIZARD_CLOSE_NOW;
    if (asking || cancelling) return WIZARD_CLOSE_AFTER_RUN;
    return WIZARD_CLOSE_ASK;
}

bool WizardWindowClosed(bool runGoing) {
    switch (WizardCloseStepOf(runGoing, Setup.cancelAsked, Setup.cancelling)) {
    case WIZARD_CLOSE_NOW:
        return true;
    case WIZARD_CLOSE_ASK:
        SupportLogLine("Window closed during the install");
        AskToCancelInstall();
        return false;
    case WIZARD_CLOSE_AFTER_RUN:
    default:
        SupportLogLine("Window closed again: Setup ends once the install has stopped");
        // A second close while the question is still up counts as Yes; once cancelling, the stop
        // is not requested again.
        if (!Setup.cancelling) AnswerCancelQuestion(true);
        Setup.quitWhenStopped = true;
        return false;
    }
}

void AskToCancelInstall(void) {
    if (Setup.cancelAsked || Setup.cancelling) return;
    Setup.cancelAsked = true;
    UiClearFocus(); // a ring on Cancel is no ring on Yes
}

void AnswerCancelQuestion(bool yes) {
    Setup.cancelAsked = false;
    UiClearFocus();
    if (!yes) return;
    SupportLogLine("Cancelling the installation");
    Install.stopRequested = true;
    Setup.cancelling = true;
    // Outlasts the run: CancelEndsProgram leaves it set, and the next StartInstall clears it.
    Setup.runCancelled = true;
}

bool CancelEndsProgram(bool runGoing) {
    if (runGoing) return false;
    // A run can end by itself with the question still up, so that goes down too.
    Setup.cancelAsked = false;
    Setup.cancelling = false;
    return Setup.quitWhenStopped;
}

int WizardExitCode(int code, bool runStarted, bool runSucceeded) {
    // A failed run turns even code 0 into 1; with no run started, code passes unchanged.
    return runStarted && !runSucceeded ? 1 : code;
}
