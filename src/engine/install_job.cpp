// install_job.cpp - the shared install record, its lock, the worker thread
// and the log.
#include "engine/install.h"

#include "engine/support_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Holds the shared install record and the helpers used by its worker thread and by the threads
// that read it. InstallThreadMain runs RunInstall on the record it is given and publishes the
// outcome under the record's lock, which must therefore exist before the worker starts and outlive
// it. AppendInstallLog keeps a short rolling log under the same lock, and the pause functions
// spread a limited delay over the files of a run.
InstallProgress Install;

PlatformLock CreateLock(void) { return PlatformCreateLock(); }
void DestroyLock(PlatformLock lock) { PlatformDestroyLock(lock); }
void EnterLock(PlatformLock lock) { PlatformEnterLock(lock); }
void LeaveLock(PlatformLock lock) { PlatformLeaveLock(lock); }

void SleepMs(int milliseconds) { PlatformSleep(milliseconds < 0 ? 0u : (uint32_t)milliseconds); }

PlatformThread StartThread(unsigned long (*routine)(void *), void *argument) {
    return PlatformCreateThread(routine, argument);
}

void WaitAndCloseThread(PlatformThread thread) {
    if (thread == nullptr) return;
    PlatformWaitThread(thread, 5000);
    PlatformCloseThread(thread);
}

void AppendInstallLog(InstallProgress *record, const char *text, const char *detail) {
    if (record == nullptr) return;
    EnterLock(record->lock);
    int line = record->logCount;
    if (line >= INSTALL_LOG_LINES) {
        // The full log drops its oldest line: the rest move down one slot, text and detail alike,
        // so the pair at each index stays together. The ranges overlap, which memmove allows.
        memmove(record->logText[0], record->logText[1], sizeof record->logText[0] * (INSTALL_LOG_LINES - 1));
        memmove(record->logDetail[0], record->logDetail[1],
                sizeof record->logDetail[0] * (INSTALL_LOG_LINES - 1));
        line = INSTALL_LOG_LINES - 1;
    } else {
        record->logCount++;
    }
    snprintf(record->logText[line], sizeof record->logText[line], "%s", text != nullptr ? text : "");
    snprintf(record->logDetail[line], sizeof record->logDetail[line], "%s", detail != nullptr ? detail : "");
    LeaveLock(record->lock);
    // The page keeps the last 16; the support log keeps every one.
    if (detail != nullptr && detail[0] != 0)
        SupportLogLine("%s  (%s)", text != nullptr ? text : "", detail);
    else
        SupportLogLine("%s", text != nullptr ? text : "");
}

int64_t InstallPauseTotalMs(int32_t delayMs, uint32_t fileCount) {
    if (delayMs <= 0 || fileCount == 0) return 0;
    int64_t total = (int64_t)delayMs * fileCount;
    if (total > INSTALL_PAUSE_BUDGET_MS) total = INSTALL_PAUSE_BUDGET_MS;
    // Past INSTALL_PAUSE_FULL_FILES files the total shrinks as the count grows: with twice as many
    // files it is halved.
    if (fileCount > INSTALL_PAUSE_FULL_FILES) total = total * INSTALL_PAUSE_FULL_FILES / fileCount;
    return total;
}

int32_t InstallPauseAfterFile(int64_t totalMs, uint32_t file, uint32_t fileCount) {
    if (totalMs <= 0 || file == 0 || file > fileCount) return 0;
    // Differences of running totals lose nothing to rounding: 10 ms over 3 files gives 3, 3 and 4.
    return (int32_t)(totalMs * file / fileCount - totalMs * (file - 1) / fileCount);
}

unsigned long InstallThreadMain(void *argument) {
    InstallProgress *record = (InstallProgress *)argument;
    bool ok = RunInstall(record);
    // The result and the two flags change together, so a reader holding the lock never sees done
    // without the final succeeded.
    EnterLock(record->lock);
    record->succeeded = ok;
    record->running = false;
    record->done = true;
    LeaveLock(record->lock);
    return 0;
}

void StopInstallWorker(void) {
    if (Install.workerThread == nullptr) return;
    Install.stopRequested = true;
    // The lock, the record and the archive must outlive the worker: wait
    // until it has really ended, however long its current file takes.
    while (!PlatformWaitThread(Install.workerThread, 5000)) {
    }
    PlatformCloseThread(Install.workerThread);
    Install.workerThread = nullptr;
}

void InstallFaultPoint(const char *point) {
#ifdef VELM_FAULT_INJECTION
    const char *due = getenv("VELM_INSTALL_FAULT");
    if (due == nullptr || strcmp(due, point) != 0) return;
    SupportLogLine("Cut off at %s", point);
    // Ends the process without destructors or exit handlers, as a crash would.
    std::_Exit(9);
#else
    (void)point;
#endif
}
