// install_start.cpp - starting an install from the wizard: reassess the
// folder, relaunch elevated when it is not writable, or fill the job and
// start the worker thread (a repair where the folder holds this release).
#include "engine/install.h"
#include "setup/install_start.h"
#include "engine/payload.h"
#include "setup/location.h"
#include "setup/repair_check.h"
#include "setup/setup.h"
#include "platform/limits.h"

#include <cstdio>
#include <cstring>

void StartInstall(void) {
    char folder[FOLDER_PATH_SIZE];
    CleanPath(Setup.InstallFolderField.text, folder, sizeof folder);
    snprintf(Setup.InstallFolderField.text, sizeof Setup.InstallFolderField.text, "%s", folder);
    AssessInstallLocation(true);

    if (!Setup.folderWritable && !Setup.isElevated && !Setup.autotestEnabled) {
        char arguments[600];
        if (FormatRelaunchArguments(folder, arguments, sizeof arguments) && RelaunchElevated(arguments)) {
            Setup.quitRequested = true;
            return;
        }
        // Declined or not possible: the run goes on here, unelevated.
    }

    if (Install.workerThread != nullptr) {
        WaitAndCloseThread(Install.workerThread);
        Install.workerThread = nullptr;
    }

    EnterLock(Install.lock);
    Install.running = true;
    Install.done = false;
    Install.succeeded = false;
    Install.progress = 0.0f;
    Install.bytesDone = 0;
    Install.bytesTotal = 0;
    Install.filesWritten = Install.filesUnchanged = Install.filesMended = 0;
    Install.filesRemoved = Install.filesKept = 0;
    Install.error[0] = 0;
    Install.logCount = 0;
    snprintf(Install.status, sizeof Install.status, "%s", "Starting installation...");
    snprintf(Install.job.folder, sizeof Install.job.folder, "%s", folder);
    Install.job.payload = &EmbeddedPayload;
    Install.job.installServer = Setup.installServer;
    Install.job.desktopShortcut = Setup.desktopShortcut;
    Install.job.startMenuShortcuts = Setup.startMenuShortcuts;
    Install.job.registerUninstaller = Setup.registerUninstaller;
    Install.job.stepDelayMs = Setup.autotestEnabled ? 45 : 15;
    // Into a folder that holds this very release, the run checks every file
    // and mends what is damaged.
    Install.job.repair = InstallRepairsFolder();
    // An update installs what the earlier install chose: the page's choices
    // can only leave more out.
    if (EmbeddedPayload.isPatch) KeepEarlierChoices(folder, &Install.job);
    Install.stopRequested = false;
    LeaveLock(Install.lock);

    Setup.page = PAGE_INSTALLING;
    Setup.runStarted = true;
    Setup.cancelAsked = false;
    Setup.cancelling = false;
    Setup.runCancelled = false;
    Install.workerThread = StartThread(InstallThreadMain, &Install);
    if (Install.workerThread == nullptr) {
        // No worker: the run ends as a failed run the page can retry.
        EnterLock(Install.lock);
        Install.running = false;
        Install.done = true;
        Install.succeeded = false;
        snprintf(Install.error, sizeof Install.error, "%s", "Could not start the installation thread.");
        LeaveLock(Install.lock);
    }
}
