// install.h - one install run: the job, the record the wizard and the worker
// share under one lock, the worker thread, and the worker itself.
//
// The wizard fills the job with StartInstall (setup/install_start.h) and
// the worker (RunInstall on its own thread) reports progress, status, a
// 16-line log and any error under the lock; the installing page copies the
// record once per frame.
// The silent install fills the same job and calls RunInstall directly.
#pragma once

#include "platform/platform.h"
#include "platform/limits.h"

#include <atomic>
#include <cstdint>

struct Payload;

typedef struct InstallJob {
    const struct Payload *payload; // what the run installs from: its header read, open for the run
    char folder[FOLDER_PATH_SIZE]; // destination, cleaned
    bool installServer;            // install the world-server component
    bool desktopShortcut;          // create the desktop shortcut
    bool startMenuShortcuts;       // create the Start Menu folder and its shortcuts
    bool registerUninstaller;      // uninstaller, install-info file, registration
    int32_t stepDelayMs;           // pause after each written file, within the run's budget (below)
    bool repair;                   // every file of ours checked byte for byte, only the damaged rewritten
} InstallJob;

// The pause after each written file lets a small game's install be followed
// on the page; over a whole run it is a budget: the files' pauses add up to
// at most INSTALL_PAUSE_BUDGET_MS, and a game of more than
// INSTALL_PAUSE_FULL_FILES files, whose install takes long enough by
// itself, gets a budget that shrinks with its count (10,000 files: 15 ms).
#define INSTALL_PAUSE_BUDGET_MS 1500
#define INSTALL_PAUSE_FULL_FILES 100

// The whole run's pause for fileCount files at delayMs each.
int64_t InstallPauseTotalMs(int32_t delayMs, uint32_t fileCount);
// The pause after the file'th written file (from 1) of fileCount: the
// total spread evenly in whole milliseconds.
int32_t InstallPauseAfterFile(int64_t totalMs, uint32_t file, uint32_t fileCount);

#define INSTALL_LOG_LINES 16

typedef struct InstallProgress {
    PlatformLock lock;           // guards everything from running to logCount
    PlatformThread workerThread; // main thread only
    bool running;
    bool done;
    bool succeeded;
    float progress; // 0..1
    // The run's bytes: the file bytes it has read through so far (written,
    // or found already in place) and those it reads in all; 0 until known.
    uint64_t bytesDone, bytesTotal;
    // What the run did with the release's files, once it has ended: written
    // (new or changed), found already in place, mended (a repair's damaged or
    // missing files, also counted as written), earlier files of ours removed
    // because the release no longer ships them, and those kept because the
    // player changed them.
    uint32_t filesWritten, filesUnchanged, filesMended, filesRemoved, filesKept;
    // A patch's run over a folder that holds its new release already: it
    // did nothing and succeeded.
    bool nothingToDo;
    char status[300];
    char error[360]; // empty when there is no error
    char logText[INSTALL_LOG_LINES][128];
    char logDetail[INSTALL_LOG_LINES][32];
    int32_t logCount;
    InstallJob job;
    std::atomic<bool> stopRequested; // shutdown asks a running worker to stop
} InstallProgress;

extern InstallProgress Install;

// The lock of the record (a critical section); none is ignored.
PlatformLock CreateLock(void);
void DestroyLock(PlatformLock lock);
void EnterLock(PlatformLock lock);
void LeaveLock(PlatformLock lock);
void SleepMs(int milliseconds); // negative counts as 0

// Starts routine(argument) on a new thread; none when it cannot start.
PlatformThread StartThread(unsigned long (*routine)(void *), void *argument);
// Waits up to 5000 ms for the thread, then closes its handle.
void WaitAndCloseThread(PlatformThread thread);

// Appends one log line under the lock; the 17th line pushes out the first.
void AppendInstallLog(InstallProgress *record, const char *text, const char *detail);

// The worker thread's body: RunInstall, then done and succeeded.
unsigned long InstallThreadMain(void *record);

// At shutdown: asks a running worker to stop between steps, waits until it
// has really ended and closes its handle. Files already written stay.
void StopInstallWorker(void);

// A test build's way to cut a run off at a named point (planned,
// half-written, written, committed, moving): when the environment variable
// VELM_INSTALL_FAULT names the point, the process ends there at once, as a
// kill would end it. Nothing in other builds.
void InstallFaultPoint(const char *point);

// One whole install run as the job describes; true when it completed.
bool RunInstall(InstallProgress *record);

// A second run into a folder waits this long for the first, then fails
// with the text below (%s: the folder).
#define INSTALL_LOCK_WAIT_MS 60000
#define INSTALL_LOCK_POLL_MS 100
#define INSTALL_FOLDER_BUSY_TEXT "Another installation into this folder is still running: %s"

// The text of a run whose payload is missing, fails its check, or cannot be read.
#define INSTALL_PAYLOAD_BAD_TEXT "Embedded installer archive is missing or corrupt."

// The text a stopped run ends with.
#define INSTALL_STOPPED_TEXT "Installation stopped before it finished."
