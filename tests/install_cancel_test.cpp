// install_cancel_test.cpp - stopping a run from the wizard, without a
// window: what a close of the window means while a run goes on or not, the
// question's answers and the worker asked to stop, the end of a cancel once
// the worker has ended, and the exit code of a session with a run in it.
#include "engine/install.h"
#include "setup/install_cancel.h"
#include "setup/setup.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

namespace {

class InstallCancel : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetSetupState();
        Install.stopRequested = false;
        UiClearFocus();
    }
    void TearDown() override {
        ResetSetupState();
        Install.stopRequested = false;
        UiClearFocus();
    }
};

TEST(WizardClose, StepFromTheRunAndTheQuestion) {
    struct Case {
        bool runGoing, asking, cancelling;
        WizardCloseStep step;
    } cases[] = {
        {false, false, false, WIZARD_CLOSE_NOW},
        {false, true, false, WIZARD_CLOSE_NOW}, // the run ended under the question
        {false, false, true, WIZARD_CLOSE_NOW},
        {true, false, false, WIZARD_CLOSE_ASK},
        {true, true, false, WIZARD_CLOSE_AFTER_RUN},
        {true, false, true, WIZARD_CLOSE_AFTER_RUN},
    };
    for (const Case &c : cases)
        EXPECT_EQ(WizardCloseStepOf(c.runGoing, c.asking, c.cancelling), c.step)
            << c.runGoing << c.asking << c.cancelling;
}

TEST(WizardClose, ExitCodeIsOneForAStartedRunThatDidNotSucceed) {
    struct Case {
        int code;
        bool started, succeeded;
        int expected;
    } cases[] = {
        {0, false, false, 0},                     // no run: as before
        {1, false, false, 1},                     // the walkthrough's own failure stays
        {0, true, true, 0},   {1, true, true, 1}, // the walkthrough's report of a missing picture stays
        {0, true, false, 1},                      // failed, cancelled or closed during the run
    };
    for (const Case &c : cases)
        EXPECT_EQ(WizardExitCode(c.code, c.started, c.succeeded), c.expected)
            << c.code << c.started << c.succeeded;
}

TEST_F(InstallCancel, NoLetsTheRunGoOnYesAsksTheWorkerToStop) {
    UiFocusIndex = 0; // the ring on Cancel
    AskToCancelInstall();
    EXPECT_TRUE(::Setup.cancelAsked);
    EXPECT_EQ(UiFocusIndex, -1) << "the ring on Cancel would land on Yes";
    AnswerCancelQuestion(false);
    EXPECT_FALSE(::Setup.cancelAsked);
    EXPECT_FALSE(::Setup.cancelling);
    EXPECT_FALSE(Install.stopRequested.load());
    EXPECT_FALSE(CancelEndsProgram(true));

    AskToCancelInstall();
    AnswerCancelQuestion(true);
    EXPECT_FALSE(::Setup.cancelAsked);
    EXPECT_TRUE(::Setup.cancelling);
    EXPECT_TRUE(::Setup.runCancelled);
    EXPECT_TRUE(Install.stopRequested.load());
    AskToCancelInstall(); // Cancel again while cancelling: nothing
    EXPECT_FALSE(::Setup.cancelAsked);
    // Until the worker has ended it is cancelling; then the page shows the outcome.
    EXPECT_FALSE(CancelEndsProgram(true));
    EXPECT_TRUE(::Setup.cancelling);
    EXPECT_FALSE(CancelEndsProgram(false)) << "a cancel with its question ends in the outcome, not the end";
    EXPECT_FALSE(::Setup.cancelling);
    EXPECT_TRUE(::Setup.runCancelled);
}

// The close box: before a run the program ends; during one the first close
// asks, a second (question up, or cancelling) stops the run and the program
// ends only once the worker has ended.
TEST_F(InstallCancel, ClosingTheWindowDuringARun) {
    EXPECT_TRUE(WizardWindowClosed(false));

    EXPECT_FALSE(WizardWindowClosed(true));
    EXPECT_TRUE(::Setup.cancelAsked);
    EXPECT_FALSE(Install.stopRequested.load());
    EXPECT_FALSE(WizardWindowClosed(true)) << "closed again under the question";
    EXPECT_TRUE(Install.stopRequested.load());
    EXPECT_TRUE(::Setup.cancelling);
    EXPECT_FALSE(CancelEndsProgram(true)) << "never under a running worker";
    EXPECT_FALSE(WizardWindowClosed(true)) << "a third close changes nothing";
    EXPECT_TRUE(CancelEndsProgram(false));

    // Yes first, then a close while cancelling: the same end.
    ResetSetupState();
    Install.stopRequested = false;
    AskToCancelInstall();
    AnswerCancelQuestion(true);
    EXPECT_FALSE(WizardWindowClosed(true));
    EXPECT_TRUE(::Setup.quitWhenStopped);
    EXPECT_FALSE(CancelEndsProgram(true));
    EXPECT_TRUE(CancelEndsProgram(false));
}

// The worker ended while the question was up: the question goes.
TEST_F(InstallCancel, ARunThatEndsUnderTheQuestionTakesItDown) {
    AskToCancelInstall();
    EXPECT_FALSE(CancelEndsProgram(false));
    EXPECT_FALSE(::Setup.cancelAsked);
    EXPECT_FALSE(Install.stopRequested.load());
    EXPECT_FALSE(::Setup.runCancelled);
}

} // namespace
