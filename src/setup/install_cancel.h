// install_cancel.h - stopping a running install from the wizard: the
// question whether to cancel it (the installing page's Cancel, Escape, or
// the window's close box), the worker asked to stop, the frame loop's
// answer to a close while a run goes on, and the exit code of a session
// with a run in it.
//
// Main thread only; the state is SetupState's (runStarted ... quitWhenStopped).
#pragma once

// The question's words.
#define CANCEL_QUESTION_TITLE "Cancel the installation?"
#define CANCEL_QUESTION_TEXT                                                                                 \
    "Everything this installation has written so far is removed. An earlier installation in the folder "     \
    "stays as it was."

// What closing the window means now.
typedef enum {
    WIZARD_CLOSE_NOW = 0,       // no run goes on: the program ends
    WIZARD_CLOSE_ASK = 1,       // a run goes on: ask whether to cancel it
    WIZARD_CLOSE_AFTER_RUN = 2, // asked already, or cancelling: stop it, end once the worker has ended
} WizardCloseStep;

WizardCloseStep WizardCloseStepOf(bool runGoing, bool asking, bool cancelling);

// The window was closed in this frame while a run goes on (runGoing) or
// not: acts as WizardCloseStepOf says; true when the program ends now.
bool WizardWindowClosed(bool runGoing);

// Cancel or Escape while the run goes on: the question is up, no ring.
void AskToCancelInstall(void);
// The question's answer: Yes asks the worker to stop (Cancelling...), No
// lets the run go on. The question is down either way, no ring.
void AnswerCancelQuestion(bool yes);
// Once a frame, with whether the worker still runs: a cancel whose worker
// has ended is over; true when the program is to end now (the window was
// closed again while cancelling, and the worker has ended).
bool CancelEndsProgram(bool runGoing);

// The session's exit code: code, or 1 when a run was started and the last
// one did not succeed (failed, cancelled, the window closed during it).
int WizardExitCode(int code, bool runStarted, bool runSucceeded);
