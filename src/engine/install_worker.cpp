// install_worker.cpp - one install run, as RunInstall lists its steps:
//    1. check the job: its payload verified, its folder resolved, no drive root
//    2. prepare the folder: make it and take its install lock
//    3. check the room on its drive
//    4. check every file the run writes
//    5. remove the previous run's assets
//    6. start the info file's lines and (with the uninstaller) the pending list
//    7. extract every chosen entry
//    8. write the version file
//    9. create the shortcuts
//   10. write the install-info file
//   11. register the uninstaller
//   12. drop the pending list (a run that failed keeps it, whole)
// Each step returns false, the run's error set, when the run ends there; the
// run then lets go of what it holds, as after the last step.
// The worker takes everything from its job: the payload (and its manifest),
// the folder and the choices. It reports under the lock only; decoding,
// files, shell and registry work happen outside it.
#include "engine/install.h"

#include "engine/archive.h"
#include "engine/entry_reader.h"
#include "engine/file_facts.h"
#include "engine/file_output.h"
#include "engine/files_in_the_way.h"
#include "engine/install_cleanup.h"
#include "engine/install_folder.h"
#include "engine/install_info.h"
#include "engine/install_space.h"
#include "engine/payload.h"
#include "engine/version_file.h"
#include "engine/primitives.h"
#include "engine/shortcuts.h"
#include "engine/support_log.h"
#include "engine/uninstall_registration.h"
#include "engine/folder_text.h"
#include "engine/wide_text.h"
#include "platform/limits.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// One run, from its first step to its end.
typedef struct InstallRun {
    InstallProgress *record;
    const InstallJob *job;
    const PayloadManifest *manifest; // the job's payload's, once checked
    char folder[FOLDER_PATH_SIZE];   // the job's folder as Windows resolves it (steps 1 to 6)
    bool folderIsNew;                // it was not there before the run
    PlatformFolderLock lock;         // the folder's install lock, from step 2 on
    // What earlier installs of ours put in the folder and is still there
    // after the cleanup (FILE= lines): listed again in the new info file.
    char *earlier;
    size_t earlierLength;
    InstallFolder output; // the folder as the run writes it, from step 6 on (its root: DIR=)
    bool outputOpen;
    InstallInfoWriter info; // the info file's lines and the pending list, from step 6 on
    uint64_t total;         // bytes of the chosen files (at least 1)
    char game[RUN_PATH_SIZE], launcher[RUN_PATH_SIZE], server[RUN_PATH_SIZE], uninstaller[RUN_PATH_SIZE];
    const char *mainTarget; // what the main links start: the launcher when there is one
} InstallRun;

static void SetStatus(InstallProgress *record, const char *text, float progress) {
    EnterLock(record->lock);
    record->progress = progress;
    snprintf(record->status, sizeof record->status, "%s", text);
    LeaveLock(record->lock);
}

static void SetProgress(InstallProgress *record, float progress, uint64_t done, uint64_t total) {
    EnterLock(record->lock);
    record->progress = progress;
    record->bytesDone = done;
    record->bytesTotal = total;
    LeaveLock(record->lock);
}

static bool Fail(InstallProgress *record, const char *format, ...) {
    EnterLock(record->lock);
    va_list args;
    va_start(args, format);
    vsnprintf(record->error, sizeof record->error, format, args);
    va_end(args);
    char error[sizeof record->error];
    memcpy(error, record->error, sizeof error);
    LeaveLock(record->lock);
    SupportLogLine("Error: %s", error);
    return false;
}

static bool StopRequested(InstallProgress *record) { return record->stopRequested.load(); }

static float ProgressFor(uint64_t written, uint64_t total) {
    return (float)written * (1.0f / (float)total) * 0.86f + 0.04f;
}

// folder\name into a RUN_PATH_SIZE buffer; false when it would not fit.
static bool JoinRunPath(char *out, const char *folder, const char *name) {
    return JoinPath(out, RUN_PATH_SIZE, folder, name);
}

// Whether the entry belongs in this run's choices.
static bool EntryChosen(const InstallJob *job, const ArchiveEntry *entry) {
    return EntryChosenFor(entry, job->installServer, job->registerUninstaller);
}

static bool ChosenForJob(const ArchiveEntry *entry, uint32_t, const void *job) {
    return EntryChosen((const InstallJob *)job, entry);
}

// text with each control character written as "\xNN", so a message never
// breaks its line. Cut to capacity - 1 bytes.
static void ShowControlCharacters(const char *text, char *out, size_t capacity) {
    size_t used = 0;
    for (const unsigned char *p = (const unsigned char *)text; *p != 0 && used + 5 <= capacity; p++) {
        if (*p < 0x20 || *p == 0x7F)
            used += (size_t)snprintf(out + used, capacity - used, "\\x%02x", *p);
        else
            out[used++] = (char)*p;
    }
    out[used] = 0;
}

// ---------------------------------------------------------------------------
// 1. The job: a verified payload, and the folder as Windows resolves it ("C:"
// and "C:Velm" against the drive's current folder, "." and ".." folded): the
// form DIR= and the uninstall key record. Never cut, never a drive root, and
// no control character, which Windows refuses in names and which would let
// a folder text add lines to the install-info file.
// ---------------------------------------------------------------------------
static bool CheckJob(InstallRun *run) {
    const InstallJob *job = run->job;
    if (job->payload == nullptr || !job->payload->headerRead)
        return Fail(run->record, INSTALL_PAYLOAD_BAD_TEXT);
    run->manifest = &job->payload->manifest;
    char resolved[WORK_PATH_SIZE];
    NormalizeFullPath(job->folder, resolved, sizeof resolved);
    DropDevicePrefix(resolved); // recorded plainly: the uninstall key, DIR= and the links
    if (strlen(resolved) >= sizeof run->folder) return Fail(run->record, "Path too long: %s", job->folder);
    memcpy(run->folder, resolved, strlen(resolved) + 1);
    if (HasControlCharacter(run->folder)) {
        char shown[FOLDER_PATH_SIZE * 4]; // each byte may show as "\xXX"
        ShowControlCharacters(run->folder, shown, sizeof shown);
        return Fail(run->record, "The folder name holds a control character: %s", shown);
    }
    if (IsDriveRoot(run->folder))
        return Fail(run->record, "Cannot install into the root of a drive: %s", run->folder);
    return true;
}

// ---------------------------------------------------------------------------
// 2. The folder, made when it is not there, and its install lock: one install
// or uninstall per folder at a time, a second run waits for the first. An
// uninstall that held the lock may have removed the folder meanwhile: it is
// made again and locked anew.
// ---------------------------------------------------------------------------
// "Could not create install folder: <the system's reason>: <folder>", the
// reason from the last error that CreateFolderPath left.
static bool FailToCreateFolder(InstallProgress *record, const char *folder) {
    char reason[200];
    PlatformErrorText(PlatformLastError(), reason, sizeof reason);
    return Fail(record, "Could not create install folder: %s: %s", reason, folder);
}

static bool PrepareFolder(InstallRun *run) {
    InstallProgress *record = run->record;
    const char *folder = run->folder;
    SetStatus(record, "Preparing destination directory...", 0.02f);
    WideChar wideFolder[FILE_OUTPUT_PATH_UNITS];
    run->folderIsNew = !Utf8ToWide(folder, wideFolder, FILE_OUTPUT_PATH_UNITS) ||
                       PlatformGetFileAttributes(wideFolder) == PLATFORM_INVALID_ATTRIBUTES;
    if (!CreateFolderPath(folder)) return FailToCreateFolder(record, folder);
    char infoPath[320];
    int infoPathLength = snprintf(infoPath, sizeof infoPath, "%s\\%s", folder, INSTALL_INFO_FILE_NAME);
    if (infoPathLength < 0 || (size_t)infoPathLength >= sizeof infoPath)
        return Fail(record, "Path too long: %s", folder);

    PlatformFolderLock lock = nullptr;
    for (int waited = 0;; waited += INSTALL_LOCK_POLL_MS) {
        if (PlatformLockFolder(wideFolder, &lock)) {
            if (PlatformGetFileAttributes(wideFolder) != PLATFORM_INVALID_ATTRIBUTES) break;
            PlatformUnlockFolder(lock);
            lock = nullptr;
            PlatformSetLastError(PLATFORM_ERROR_PATH_NOT_FOUND);
        }
        uint32_t code = PlatformLastError();
        if (code == PLATFORM_ERROR_FILE_NOT_FOUND || code == PLATFORM_ERROR_PATH_NOT_FOUND) {
            run->folderIsNew = true;
            if (waited >= INSTALL_LOCK_WAIT_MS) {
                PlatformSetLastError(code);
                return FailToCreateFolder(record, folder);
            }
            if (!CreateFolderPath(folder)) return FailToCreateFolder(record, folder);
            continue;
        }
        if (code != PLATFORM_ERROR_SHARING_VIOLATION)
            return Fail(record, "Cannot lock the install folder (Windows error %lu): %s", (unsigned long)code,
                        folder);
        if (waited >= INSTALL_LOCK_WAIT_MS || StopRequested(record))
            return Fail(record, INSTALL_FOLDER_BUSY_TEXT, folder);
        if (waited == 0) SetStatus(record, "Waiting for another installation into this folder...", 0.02f);
        SleepMs(INSTALL_LOCK_POLL_MS);
    }
    run->lock = lock;
    // A support log inside the folder is closed before the run writes there
    // (said once, as a log that cannot be opened is).
    char logError[1200];
    if (!SupportLogKeepOutOf(folder, logError, sizeof logError)) {
        char line[sizeof logError + 16];
        snprintf(line, sizeof line, "[VelmSetup] %s\n", logError);
        PlatformWriteConsole(2, line);
    }
    return true;
}

// ---------------------------------------------------------------------------
// 3. Before anything is written or removed: the drive has room for the files
// of the run (the wizard's rule). A drive whose free space cannot be read, or
// that tells no size at all (a system's own pseudo drive), is left to the
// writes to tell.
// ---------------------------------------------------------------------------
static bool CheckRoom(InstallRun *run) {
    WideChar wide[FILE_OUTPUT_PATH_UNITS];
    uint64_t freeBytes = 0, totalBytes = 0;
    if (!Utf8ToWide(run->folder, wide, FILE_OUTPUT_PATH_UNITS) ||
        !PlatformGetDiskFreeSpace(wide, &freeBytes, &totalBytes))
        return true;
    if (totalBytes == 0 ||
        InstallSpaceCovers(freeBytes, InstallBytesNeeded(run->manifest, run->job->installServer)))
        return true;
    return Fail(run->record, INSTALL_SPACE_TEXT);
}

// ---------------------------------------------------------------------------
// 4. Before anything is removed from an earlier install or written (a folder
// the run made holds nothing to check): every file the run will write can be
// written (no linked folder on the way, no program in use, nothing of the
// wrong kind in the way), so a run that cannot finish leaves the earlier
// install as it was. Besides the entries: the version file and, with the
// uninstaller, the info file, its second name and the pending list. In a
// folder without an install of ours, a file of the player's where an entry
// goes refuses the run, named. One lookup per entry; the headers are read
// where they lie (a bad entry is reported by the extraction).
// ---------------------------------------------------------------------------
typedef struct RunCheck {
    const InstallJob *job;
    InstallFolder folder;
    bool firstInstall;      // no install of ours in the folder yet
    FilesInTheWay inTheWay; // the player's files where the run writes (first install only)
    bool failed;
    char error[360];
} RunCheck;

static bool CheckEntry(const ArchiveEntry *entry, void *context) {
    RunCheck *check = (RunCheck *)context;
    if (!EntryChosen(check->job, entry)) return true;
    bool taken = false;
    bool ok = CheckInstalledFile(&check->folder, entry->name, check->error, sizeof check->error, &taken);
    // Before the first install, whatever stands in a file's place is the
    // player's: it is named, never replaced (nor later removed by the
    // uninstaller, which removes what the list names).
    if (check->firstInstall && taken) {
        NoteFileInTheWay(&check->inTheWay, entry->name);
        return true;
    }
    check->failed = !ok;
    return ok;
}

static bool CheckFilesItWrites(InstallRun *run) {
    if (run->folderIsNew) return true;
    InstallProgress *record = run->record;
    const char *folder = run->folder;
    RunCheck check = {};
    check.job = run->job;
    if (!InitInstallFolder(&check.folder, folder, false)) return Fail(record, "Path too long: %s", folder);
    check.firstInstall = !FolderHoldsOurInstall(folder);
    ForEachEntryHeader(run->job->payload, run->manifest->entryCount, CheckEntry, &check);
    if (check.failed) {
        FreeInstallFolder(&check.folder);
        return Fail(record, "%s", check.error);
    }
    if (check.inTheWay.count > 0) {
        FreeInstallFolder(&check.folder);
        char text[sizeof record->error];
        DescribeFilesInTheWay(&check.inTheWay, text, sizeof text);
        return Fail(record, "%s", text);
    }
    const char *const runFiles[] = {VERSION_FILE_NAME, INSTALL_PENDING_FILE_NAME, INSTALL_INFO_NEW_FILE_NAME,
                                    INSTALL_INFO_FILE_NAME};
    int count = run->job->registerUninstaller ? 4 : 1;
    for (int i = 0; i < count; i++) {
        if (!CheckInstalledFile(&check.folder, runFiles[i], check.error, sizeof check.error, nullptr)) {
            FreeInstallFolder(&check.folder);
            return Fail(record, "%s", check.error);
        }
    }
    FreeInstallFolder(&check.folder);
    return true;
}

// ---------------------------------------------------------------------------
// 5. The assets and documents the previous run listed go (see
// install_cleanup.h); what earlier installs of ours left and the cleanup
// kept is noted for the new info file.
// ---------------------------------------------------------------------------
static bool RemovePreviousAssets(InstallRun *run) {
    RemovePreviousInstall(run->folder);
    if (!run->folderIsNew) run->earlier = ReadEarlierFiles(run->folder, &run->earlierLength);
    return true;
}

// ---------------------------------------------------------------------------
// 6. The folder opened for writing, and the info file's lines begun. With
// the uninstaller the same lines go into the pending list as the run goes,
// from before the first file, after the lines an earlier run that did not
// finish left there, so that a run that ends early leaves a list of what it
// wrote and the uninstaller still finds the earlier run's files.
// ---------------------------------------------------------------------------
static bool StartLists(InstallRun *run) {
    InstallProgress *record = run->record;
    if (!InitInstallFolder(&run->output, run->folder, run->folderIsNew))
        return Fail(record, "Path too long: %s", run->folder);
    run->outputOpen = true;
    if (!StartInstallInfo(&run->info)) return Fail(record, "Not enough memory.");
    if (run->job->registerUninstaller) {
        char error[360];
        if (!StartPendingList(&run->info, &run->output, error, sizeof error))
            return Fail(record, "%s", error);
    }
    char version[INSTALL_INFO_VERSION_SIZE];
    FormatInstallInfoVersion(version, sizeof version, run->manifest->versionText, run->manifest->stageText,
                             run->manifest->buildNumber);
    AddInstallInfoLine(&run->info, INSTALL_INFO_VERSION, version);
    AddInstallInfoLine(&run->info, INSTALL_INFO_DIR, run->output.root);
    return true;
}

// ---------------------------------------------------------------------------
// 7. Every chosen entry, in archive order: the next entries are decoded and
// checked on a second thread while this one writes. The first failure ends
// the run with its text. A chunked entry comes in pieces: its file is open
// across them, and a failure on the way removes it.
// ---------------------------------------------------------------------------
static bool WriteEntries(InstallRun *run, EntryReader *reader) {
    InstallProgress *record = run->record;
    const char *folder = run->output.root;
    uint64_t written = 0;
    uint32_t filesWritten = 0;
    uint32_t entryCount = run->manifest->entryCount;
    int64_t pauseMs = InstallPauseTotalMs(run->job->stepDelayMs, entryCount);
    FileWriter open = {};
    DecodedEntry decoded;
    while (NextDecodedEntry(reader, &decoded)) {
        if (StopRequested(record)) {
            ReleaseDecodedEntry(&decoded);
            CloseFileWriter(&open, false);
            return Fail(record, INSTALL_STOPPED_TEXT);
        }
        const ArchiveEntry *entry = &decoded.entry;
        if (decoded.state == ENTRY_CORRUPT) return Fail(record, "Corrupt archive entry #%u.", decoded.index);

        if (decoded.firstPart) {
            char status[320];
            snprintf(status, sizeof status, "Extracting %s...", entry->name);
            SetStatus(record, status, ProgressFor(written, run->total));

            char path[RUN_PATH_SIZE];
            if (!JoinRunPath(path, folder, entry->name)) {
                ReleaseDecodedEntry(&decoded);
                char shown[RUN_PATH_SIZE + ARCHIVE_MAX_NAME + 1];
                snprintf(shown, sizeof shown, "%s\\%s", folder, entry->name);
                return Fail(record, "Path too long: %s", shown);
            }
        }
        if (decoded.state != ENTRY_READY) {
            CloseFileWriter(&open, false); // a file in pieces cut short
            if (decoded.state == ENTRY_UNREADABLE) return Fail(record, INSTALL_PAYLOAD_BAD_TEXT);
            if (decoded.state == ENTRY_UNDECODABLE)
                return Fail(record, "Decompression failed for %s", entry->name);
            return Fail(record, "Integrity check (CRC32) failed for %s", entry->name);
        }
        char writeError[360] = "";
        // A whole entry is its own first and last piece.
        bool ok = !decoded.firstPart ||
                  OpenInstalledFile(&run->output, entry->name, &open, writeError, sizeof writeError);
        ok = ok && WriteFilePiece(&open, decoded.data, decoded.partSize, writeError, sizeof writeError);
        if (ok && decoded.lastPart) ok = FinishFileWriter(&open, writeError, sizeof writeError);
        ReleaseDecodedEntry(&decoded);
        if (!ok) return Fail(record, "%s", writeError[0] != 0 ? writeError : "Failed writing file");
        if (!decoded.lastPart) continue; // the file is done with its last piece

        AddInstalledFileLine(&run->info, entry->name);
        written += entry->fileSize;
        char logLine[128], size[32];
        snprintf(logLine, sizeof logLine, "[OK] %s", entry->name);
        FormatByteSize(entry->fileSize, size, sizeof size);
        AppendInstallLog(record, logLine, size);
        SetProgress(record, ProgressFor(written, run->total), written, run->total);
        int32_t pause = InstallPauseAfterFile(pauseMs, ++filesWritten, entryCount);
        if (pause > 0) SleepMs(pause);
    }
    CloseFileWriter(&open, false); // only after a failure that ended the reader early
    return true;
}

static bool ExtractEntries(InstallRun *run) {
    const InstallJob *job = run->job;
    run->total = run->manifest->clientBytes + (job->installServer ? run->manifest->serverBytes : 0);
    if (run->total == 0) run->total = 1;
    EntryReader reader;
    StartEntryReader(&reader, job->payload, run->manifest->entryCount, ChosenForJob, job);
    bool extracted = WriteEntries(run, &reader);
    StopEntryReader(&reader);
    if (!extracted) return false;
    if (!EntryReaderVerified(&reader)) return Fail(run->record, INSTALL_PAYLOAD_BAD_TEXT);
    if (StopRequested(run->record)) return Fail(run->record, INSTALL_STOPPED_TEXT);
    return true;
}

// ---------------------------------------------------------------------------
// 8. velm_version.txt: "build=<n>" and "version=v<version> <stage> (Build <n>)".
// ---------------------------------------------------------------------------
static bool WriteVersionFile(InstallRun *run) {
    const PayloadManifest *manifest = run->manifest;
    char versionText[VERSION_FILE_SIZE], fileError[360];
    int versionLength = FormatVersionFile(versionText, sizeof versionText, manifest->versionText,
                                          manifest->stageText, manifest->buildNumber);
    if (versionLength < 0)
        return Fail(run->record, "Cannot write %s: the release text is too long", VERSION_FILE_NAME);
    if (!WriteInstalledFile(&run->output, VERSION_FILE_NAME, versionText, (uint64_t)versionLength, fileError,
                            sizeof fileError))
        return Fail(run->record, "%s", fileError);
    return true;
}

// ---------------------------------------------------------------------------
// 9. The desktop link and the Start Menu folder with its links, as chosen;
// each link written goes into the info file's lines. The main links start
// the launcher when the game has one.
// ---------------------------------------------------------------------------
// Creates one shortcut; on success logs nothing here but records the line.
static bool MakeShortcut(InstallRun *run, const char *link, const char *target, const char *description) {
    char written[RUN_PATH_SIZE];
    if (!CreateShortcut(link, target, "", run->output.root, description, target, written, sizeof written))
        return false;
    AddInstallInfoLine(&run->info, INSTALL_INFO_SHORTCUT, written);
    return true;
}

static bool CreateShortcuts(InstallRun *run) {
    InstallProgress *record = run->record;
    const InstallJob *job = run->job;
    const char *folder = run->output.root;
    bool pathsFit = JoinRunPath(run->game, folder, "velm.exe") &&
                    JoinRunPath(run->launcher, folder, "VelmLauncher.exe") &&
                    JoinRunPath(run->server, folder, "velm_server.exe") &&
                    JoinRunPath(run->uninstaller, folder, "VelmUninstall.exe");
    if (!pathsFit) return Fail(record, "Path too long: %s", folder);
    run->mainTarget = RegularFileExists(run->launcher) ? run->launcher : run->game;

    SetStatus(record, "Creating shortcuts...", 0.93f);
    char shellFolder[RUN_PATH_SIZE], link[RUN_PATH_SIZE];
    if (job->desktopShortcut && GetShellFolder(SHELL_FOLDER_DESKTOP, shellFolder, sizeof shellFolder) &&
        JoinRunPath(link, shellFolder, "Velm.lnk")) {
        if (MakeShortcut(run, link, run->mainTarget, "Velm - Online Fantasy World"))
            AppendInstallLog(record, "[OK] Desktop shortcut: Velm.lnk", "");
    }
    if (StopRequested(record)) return Fail(record, INSTALL_STOPPED_TEXT);
    char startMenu[RUN_PATH_SIZE];
    if (job->startMenuShortcuts && GetShellFolder(SHELL_FOLDER_PROGRAMS, shellFolder, sizeof shellFolder) &&
        JoinRunPath(startMenu, shellFolder, "Velm")) {
        CreateFolderPath(startMenu);
        AddInstallInfoLine(&run->info, INSTALL_INFO_STARTMENU_DIR, startMenu);
        if (JoinRunPath(link, startMenu, "Velm.lnk")) MakeShortcut(run, link, run->mainTarget, "Play Velm");
        if (job->installServer && JoinRunPath(link, startMenu, "Velm World Server.lnk"))
            MakeShortcut(run, link, run->server, "Start local Velm World Server");
        if (job->registerUninstaller && JoinRunPath(link, startMenu, "Uninstall Velm.lnk"))
            MakeShortcut(run, link, run->uninstaller, "Uninstall Velm");
        AppendInstallLog(record, "[OK] Start Menu shortcuts created", "");
    }
    if (StopRequested(record)) return Fail(record, INSTALL_STOPPED_TEXT);
    return true;
}

// ---------------------------------------------------------------------------
// 10. With the uninstaller: the info file, written whole under a second name
// and renamed over the old list, so a run that fails here leaves the earlier
// list as it was. It lists every file of the run and then every file an
// earlier install of ours left here that this run did not write: the
// uninstaller removes it too.
// ---------------------------------------------------------------------------
static bool WriteInstallInfo(InstallRun *run) {
    if (!run->job->registerUninstaller) return true;
    SetStatus(run->record, "Registering uninstaller...", 0.97f);
    if (run->info.lines.failed) return Fail(run->record, "Not enough memory.");
    size_t leftLength = 0;
    char *left = EarlierFilesNotListed(run->earlier, run->earlierLength, run->info.lines.text,
                                       run->info.lines.length, &leftLength);
    char error[360];
    bool saved = SaveInstallInfo(&run->info, &run->output, left, leftLength, error, sizeof error);
    free(left);
    if (!saved) return Fail(run->record, "%s", error);
    return true;
}

// ---------------------------------------------------------------------------
// 11. With the uninstaller: the per-user uninstall entry. One that cannot be
// written is left out: the uninstaller in the folder still works.
// ---------------------------------------------------------------------------
static bool RegisterTheUninstaller(InstallRun *run) {
    if (!run->job->registerUninstaller) return true;
    const PayloadManifest *manifest = run->manifest;
    char displayName[128], displayVersion[64];
    snprintf(displayName, sizeof displayName, "Velm (%s)", manifest->stageText);
    snprintf(displayVersion, sizeof displayVersion, "%s (Build %u)", manifest->versionText,
             manifest->buildNumber);
    if (RegisterUninstaller(run->output.root, displayName, displayVersion, "Velm Project", run->uninstaller,
                            run->mainTarget, run->total / 1024))
        AppendInstallLog(run->record, "[OK] Registered Windows Uninstaller", "");
    return true;
}

// ---------------------------------------------------------------------------
// 12. and the end of every run: the pending list goes once the info file is
// in place, else it stays, whole; then the folder and its lock are let go of.
// ---------------------------------------------------------------------------
static void EndRun(InstallRun *run, bool succeeded) {
    EndPendingList(&run->info, succeeded);
    FreeInstallInfo(&run->info);
    free(run->earlier);
    if (run->outputOpen) FreeInstallFolder(&run->output);
    if (run->lock != nullptr) PlatformUnlockFolder(run->lock);
}

bool RunInstall(InstallProgress *record) {
    const InstallJob *job = &record->job;
    SupportLogLine("Installing into %s: world server %s, desktop shortcut %s, Start Menu shortcuts %s, "
                   "uninstaller %s",
                   job->folder, job->installServer ? "yes" : "no", job->desktopShortcut ? "yes" : "no",
                   job->startMenuShortcuts ? "yes" : "no", job->registerUninstaller ? "yes" : "no");
    InstallRun run = {};
    run.record = record;
    run.job = job;
    bool ok = CheckJob(&run) &&             //  1.
              PrepareFolder(&run) &&        //  2. "Preparing destination directory..."
              CheckRoom(&run) &&            //  3.
              CheckFilesItWrites(&run) &&   //  4.
              RemovePreviousAssets(&run) && //  5.
              StartLists(&run) &&           //  6.
              ExtractEntries(&run) &&       //  7. "Extracting <name>..."
              WriteVersionFile(&run) &&     //  8.
              CreateShortcuts(&run) &&      //  9. "Creating shortcuts..."
              WriteInstallInfo(&run) &&     // 10. "Registering uninstaller..."
              RegisterTheUninstaller(&run); // 11.
    if (ok) SetStatus(record, "Installation complete!", 1.0f);
    EndRun(&run, ok); // 12. and the folder and its lock let go of
    SupportLogLine("Install %s", ok ? "succeeded" : "failed");
    return ok;
}
