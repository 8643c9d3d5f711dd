// payload_check.cpp - see payload_check.h.
#include "setup/payload_check.h"

#include "engine/payload.h"
#include "engine/support_log.h"
#include "platform/platform.h"
#include "setup/setup.h"

#include <atomic>

// Runs the embedded payload's verification on a worker thread and hands the verdict to the main
// thread. FindPayloadToCheck resets the state and sets CheckWaiting, BeginPayloadCheck turns that
// into a thread, and PayloadCheckRunning, polled, joins it and publishes the result in Setup. The
// worker shares only the atomics, so Setup is written by the main thread alone.
static PlatformThread CheckThread; // while a check runs (main thread only)
static bool CheckWaiting;          // found, not begun (main thread only)
static std::atomic<uint64_t> CheckedBytes;
static std::atomic<bool> CheckEnded, CheckPassed, CheckCancelled;

static unsigned long CheckPayload(void *) {
    CheckPassed.store(VerifyEmbeddedPayload(&CheckedBytes, &CheckCancelled));
    // Stored last: whoever sees CheckEnded true also sees the final CheckPassed.
    CheckEnded.store(true);
    return 0;
}

void LogPayloadVerdict(void) {
    if (Setup.payloadReady)
        SupportLogLine("Payload: Velm v%s %s (Build %u), %u files", Manifest.versionText, Manifest.stageText,
                       Manifest.buildNumber, Manifest.entryCount);
    else
        SupportLogLine("Error: Embedded payload missing or invalid.");
    if (!Setup.payloadReady && PayloadProblem[0] != 0) SupportLogLine("Error: %s", PayloadProblem);
}

const char *PayloadProblemText(void) {
    return PayloadProblem[0] != 0 ? PayloadProblem : "Embedded payload missing or invalid.";
}

bool FindPayloadToCheck(void) {
    Setup.payloadReady = false;
    CheckedBytes.store(0);
    CheckEnded.store(false);
    CheckCancelled.store(false);
    CheckWaiting = StartEmbeddedPayload();
    if (!CheckWaiting) LogPayloadVerdict();
    return CheckWaiting;
}

void BeginPayloadCheck(void) {
    if (!CheckWaiting) return;
    CheckWaiting = false;
    CheckThread = PlatformCreateThread(CheckPayload, nullptr);
    if (CheckThread == nullptr) { // no thread: checked here, the window waiting
        CheckPayload(nullptr);
        // CheckThread stays null here, so PayloadCheckRunning will not publish this result; it is
        // done at once.
        Setup.payloadReady = CheckPassed.load();
        LogPayloadVerdict();
    }
}

static void JoinCheck(void) {
    while (!PlatformWaitThread(CheckThread, 5000)) {
    }
    PlatformCloseThread(CheckThread);
    CheckThread = nullptr;
}

bool PayloadCheckRunning(void) {
    if (CheckWaiting) return true;
    if (CheckThread == nullptr) return false;
    // Until the worker reports its end, the join is put off, so a frame never blocks on it.
    if (!CheckEnded.load()) return true;
    JoinCheck();
    Setup.payloadReady = CheckPassed.load();
    LogPayloadVerdict();
    return false;
}

float PayloadCheckProgress(void) {
    uint64_t size = EmbeddedPayload.archiveSize;
    if (size == 0) return 0.0f;
    uint64_t done = CheckedBytes.load(std::memory_order_relaxed);
    // Capped at 1; 50 of 200 bytes gives 0.25.
    return done >= size ? 1.0f : (float)((double)done / (double)size);
}

void StopPayloadCheck(void) {
    CheckWaiting = false;
    if (CheckThread == nullptr) return;
    CheckCancelled.store(true);
    // The verdict is not taken over: Setup.payloadReady stays false after a stopped check.
    JoinCheck();
}
