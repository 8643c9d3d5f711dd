// install_job.cpp - the shared install record, its lock, the worker thread
// and the log.
#include "engine/install.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
}

unsigned long InstallThreadMain(void *argument) {
    InstallProgress *record = (InstallProgress *)argument;
    bool ok = RunInstall(record);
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
