// install_worker.cpp - one install run, top to bottom:
//   prepare the folder, check the room and every file the run writes, remove
//   the previous run's assets, start the pending list, extract every chosen
//   entry, write the version file, create the shortcuts, write the
//   install-info file, register the uninstaller and drop the pending list.
// The worker takes everything from its job: the payload (and its
// manifest), the folder and the choices. It reports under the lock only;
// decoding, files, shell and registry work happen outside it.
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
#include "engine/primitives.h"
#include "engine/shortcuts.h"
#include "engine/support_log.h"
#include "engine/uninstall_registration.h"
#include "engine/folder_text.h"
#include "engine/wide_text.h"

#include <raylib.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define MAX_RUN_PATH 400 // program, output and link paths, with terminator

static void SetStatus(InstallProgress *record, const char *text, float progress) {
    EnterLock(record->lock);
    record->progress = progress;
    snprintf(record->status, sizeof record->status, "%s", text);
    LeaveLock(record->lock);
}

static void SetProgress(InstallProgress *record, float progress) {
    EnterLock(record->lock);
    record->progress = progress;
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

// "%s\%s" into out (MAX_RUN_PATH bytes); false when it would not fit.
static bool JoinPath(char *out, const char *folder, const char *name) {
    int n = snprintf(out, MAX_RUN_PATH, "%s\\%s", folder, name);
    return n > 0 && n < MAX_RUN_PATH;
}

// Creates one shortcut; on success logs nothing here but records the line.
static bool MakeShortcut(InstallInfoWriter *info, const char *link, const char *target, const char *folder,
                         const char *description) {
    char written[MAX_RUN_PATH];
    if (!CreateShortcut(link, target, "", folder, description, target, written, sizeof written)) return false;
    AddInstallInfoLine(info, INSTALL_INFO_SHORTCUT, written);
    return true;
}

// Whether the entry belongs in this run's choices.
static bool EntryChosen(const InstallJob *job, const ArchiveEntry *entry) {
    return EntryChosenFor(entry, job->installServer, job->registerUninstaller);
}

// Before anything is written or removed: the drive has room for the files
// of the run (the wizard's rule). A drive whose free space cannot be read, or
// that tells no size at all (a system's own pseudo drive), is left to the
// writes to tell.
static bool CheckFreeSpace(InstallProgress *record, const char *folder) {
    WideChar wide[FILE_OUTPUT_PATH_UNITS];
    uint64_t freeBytes = 0, totalBytes = 0;
    if (!Utf8ToWide(folder, wide, FILE_OUTPUT_PATH_UNITS) ||
        !PlatformGetDiskFreeSpace(wide, &freeBytes, &totalBytes))
        return true;
    if (totalBytes == 0 || InstallSpaceCovers(freeBytes, InstallBytesNeeded(&record->job.payload->manifest,
                                                                            record->job.installServer)))
        return true;
    return Fail(record, INSTALL_SPACE_TEXT);
}

// The check pass over the entries before anything is removed or written.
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

// Before anything is removed from an earlier install or written: every
// file the run will write can be written (no linked folder on the way, no
// program in use, nothing of the wrong kind in the way), so a run that
// cannot finish leaves the earlier install as it was. Besides the entries:
// the version file and, with the uninstaller, the info file, its second
// name and the pending list. In a folder without an install of ours, a
// file of the player's where an entry goes refuses the run, named. One
// lookup per entry; the headers are read where they lie (a bad entry is
// reported by the extraction).
static bool CheckBeforeRemoving(InstallProgress *record, const char *folder) {
    RunCheck check = {};
    check.job = &record->job;
    if (!InitInstallFolder(&check.folder, folder, false)) return Fail(record, "Path too long: %s", folder);
    check.firstInstall = !FolderHoldsOurInstall(folder);
    ForEachEntryHeader(record->job.payload, record->job.payload->manifest.entryCount, CheckEntry, &check);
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
    const char *const runFiles[] = {"velm_version.txt", INSTALL_PENDING_FILE_NAME, INSTALL_INFO_NEW_FILE_NAME,
                                    INSTALL_INFO_FILE_NAME};
    int count = record->job.registerUninstaller ? 4 : 1;
    for (int i = 0; i < count; i++) {
        if (!CheckInstalledFile(&check.folder, runFiles[i], check.error, sizeof check.error, nullptr)) {
            FreeInstallFolder(&check.folder);
            return Fail(record, "%s", check.error);
        }
    }
    FreeInstallFolder(&check.folder);
    return true;
}

// The pending list, from before the first file (see install_info.h).
static bool StartPending(InstallProgress *record, InstallFolder *output, InstallInfoWriter *info) {
    char error[360];
    if (!StartPendingList(info, output, error, sizeof error)) return Fail(record, "%s", error);
    return true;
}

static bool ChosenForJob(const ArchiveEntry *entry, const void *job) {
    return EntryChosen((const InstallJob *)job, entry);
}

// Writes every entry the reader hands out, in archive order; the first
// failure ends the run with its text. A chunked entry comes in pieces: its
// file is open across them, and a failure on the way removes it.
static bool ExtractEntries(InstallProgress *record, InstallFolder *output, InstallInfoWriter *info,
                           EntryReader *reader, uint64_t total) {
    const InstallJob *job = &record->job;
    const char *folder = output->root;
    uint64_t written = 0;
    uint32_t filesWritten = 0;
    int64_t pauseMs = InstallPauseTotalMs(job->stepDelayMs, record->job.payload->manifest.entryCount);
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
            SetStatus(record, status, ProgressFor(written, total));

            char path[MAX_RUN_PATH];
            if (!JoinPath(path, folder, entry->name)) {
                ReleaseDecodedEntry(&decoded);
                char shown[MAX_RUN_PATH + 260];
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
                  OpenInstalledFile(output, entry->name, &open, writeError, sizeof writeError);
        ok = ok && WriteFilePiece(&open, decoded.data, decoded.partSize, writeError, sizeof writeError);
        if (ok && decoded.lastPart) ok = FinishFileWriter(&open, writeError, sizeof writeError);
        ReleaseDecodedEntry(&decoded);
        if (!ok) return Fail(record, "%s", writeError[0] != 0 ? writeError : "Failed writing file");
        if (!decoded.lastPart) continue; // the file is done with its last piece

        AddInstalledFileLine(info, entry->name);
        written += entry->fileSize;
        char logLine[128], size[32];
        snprintf(logLine, sizeof logLine, "[OK] %s", entry->name);
        FormatByteSize(entry->fileSize, size, sizeof size);
        AppendInstallLog(record, logLine, size);
        SetProgress(record, ProgressFor(written, total));
        int32_t pause =
            InstallPauseAfterFile(pauseMs, ++filesWritten, record->job.payload->manifest.entryCount);
        if (pause > 0) SleepMs(pause);
    }
    CloseFileWriter(&open, false); // only after a failure that ended the reader early
    return true;
}

// Extracts every chosen entry, then the version file, the shortcuts, the
// install-info file and the registration; every line goes into info.
static bool ExtractAndFinish(InstallProgress *record, InstallFolder *output, InstallInfoWriter *info,
                             const char *earlier, size_t earlierLength) {
    const InstallJob *job = &record->job;
    const char *folder = output->root;
    char version[INSTALL_INFO_VERSION_SIZE];
    FormatInstallInfoVersion(version, sizeof version, record->job.payload->manifest.versionText,
                             record->job.payload->manifest.stageText,
                             record->job.payload->manifest.buildNumber);
    AddInstallInfoLine(info, INSTALL_INFO_VERSION, version);
    AddInstallInfoLine(info, INSTALL_INFO_DIR, folder);

    uint64_t total = record->job.payload->manifest.clientBytes +
                     (job->installServer ? record->job.payload->manifest.serverBytes : 0);
    if (total == 0) total = 1;

    // The next entries are decoded and checked on a second thread while
    // this one writes; they come out in archive order.
    EntryReader reader;
    StartEntryReader(&reader, job->payload, record->job.payload->manifest.entryCount, ChosenForJob, job);
    bool extracted = ExtractEntries(record, output, info, &reader, total);
    StopEntryReader(&reader);
    if (!extracted) return false;
    if (StopRequested(record)) return Fail(record, INSTALL_STOPPED_TEXT);

    char versionText[200], fileError[360];
    int versionLength =
        snprintf(versionText, sizeof versionText, "build=%u\r\nversion=v%s %s (Build %u)\r\n",
                 record->job.payload->manifest.buildNumber, record->job.payload->manifest.versionText,
                 record->job.payload->manifest.stageText, record->job.payload->manifest.buildNumber);
    if (!WriteInstalledFile(output, "velm_version.txt", versionText, (uint64_t)versionLength, fileError,
                            sizeof fileError))
        return Fail(record, "%s", fileError);

    char game[MAX_RUN_PATH], launcher[MAX_RUN_PATH], server[MAX_RUN_PATH], uninstaller[MAX_RUN_PATH];
    bool pathsFit = JoinPath(game, folder, "velm.exe") && JoinPath(launcher, folder, "VelmLauncher.exe") &&
                    JoinPath(server, folder, "velm_server.exe") &&
                    JoinPath(uninstaller, folder, "VelmUninstall.exe");
    if (!pathsFit) return Fail(record, "Path too long: %s", folder);
    const char *mainTarget = RegularFileExists(launcher) ? launcher : game;

    SetStatus(record, "Creating shortcuts...", 0.93f);
    char shellFolder[MAX_RUN_PATH], link[MAX_RUN_PATH];
    if (job->desktopShortcut && GetShellFolder(SHELL_FOLDER_DESKTOP, shellFolder, sizeof shellFolder) &&
        JoinPath(link, shellFolder, "Velm.lnk")) {
        if (MakeShortcut(info, link, mainTarget, folder, "Velm - Online Fantasy World"))
            AppendInstallLog(record, "[OK] Desktop shortcut: Velm.lnk", "");
    }
    if (StopRequested(record)) return Fail(record, INSTALL_STOPPED_TEXT);
    char startMenu[MAX_RUN_PATH];
    if (job->startMenuShortcuts && GetShellFolder(SHELL_FOLDER_PROGRAMS, shellFolder, sizeof shellFolder) &&
        JoinPath(startMenu, shellFolder, "Velm")) {
        CreateFolderPath(startMenu);
        AddInstallInfoLine(info, INSTALL_INFO_STARTMENU_DIR, startMenu);
        if (JoinPath(link, startMenu, "Velm.lnk")) MakeShortcut(info, link, mainTarget, folder, "Play Velm");
        if (job->installServer && JoinPath(link, startMenu, "Velm World Server.lnk"))
            MakeShortcut(info, link, server, folder, "Start local Velm World Server");
        if (job->registerUninstaller && JoinPath(link, startMenu, "Uninstall Velm.lnk"))
            MakeShortcut(info, link, uninstaller, folder, "Uninstall Velm");
        AppendInstallLog(record, "[OK] Start Menu shortcuts created", "");
    }
    if (StopRequested(record)) return Fail(record, INSTALL_STOPPED_TEXT);

    if (job->registerUninstaller) {
        SetStatus(record, "Registering uninstaller...", 0.97f);
        // Written whole under a second name, then renamed over the old list:
        // a run that fails here leaves the earlier list as it was.
        if (info->lines.failed) return Fail(record, "Not enough memory.");
        // Then every file an earlier install of ours left here that this run
        // did not write: the uninstaller removes it too.
        size_t leftLength = 0;
        char *left =
            EarlierFilesNotListed(earlier, earlierLength, info->lines.text, info->lines.length, &leftLength);
        bool saved = SaveInstallInfo(info, output, left, leftLength, fileError, sizeof fileError);
        free(left);
        if (!saved) return Fail(record, "%s", fileError);
        char displayName[128], displayVersion[64];
        snprintf(displayName, sizeof displayName, "Velm (%s)", record->job.payload->manifest.stageText);
        snprintf(displayVersion, sizeof displayVersion, "%s (Build %u)",
                 record->job.payload->manifest.versionText, record->job.payload->manifest.buildNumber);
        if (RegisterUninstaller(folder, displayName, displayVersion, "Velm Project", uninstaller, mainTarget,
                                total / 1024))
            AppendInstallLog(record, "[OK] Registered Windows Uninstaller", "");
    }
    SetStatus(record, "Installation complete!", 1.0f);
    return true;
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

// The checks, the cleanup, the extraction and everything after it, with the
// folder's lock held.
static bool InstallIntoFolder(InstallProgress *record, const char *folder, bool folderIsNew) {
    if (!CheckFreeSpace(record, folder)) return false;
    if (!folderIsNew && !CheckBeforeRemoving(record, folder)) return false;
    RemovePreviousInstall(folder);
    size_t earlierLength = 0;
    char *earlier = folderIsNew ? nullptr : ReadEarlierFiles(folder, &earlierLength);

    InstallFolder output;
    if (!InitInstallFolder(&output, folder, folderIsNew)) {
        free(earlier);
        return Fail(record, "Path too long: %s", folder);
    }
    InstallInfoWriter info;
    if (!StartInstallInfo(&info)) {
        free(earlier);
        FreeInstallFolder(&output);
        return Fail(record, "Not enough memory.");
    }
    bool ok = (!record->job.registerUninstaller || StartPending(record, &output, &info)) &&
              ExtractAndFinish(record, &output, &info, earlier, earlierLength);
    EndPendingList(&info, ok);
    FreeInstallInfo(&info);
    free(earlier);
    FreeInstallFolder(&output);
    return ok;
}

static bool RunInstallSteps(InstallProgress *record) {
    if (record->job.payload == nullptr || !record->job.payload->verified)
        return Fail(record, INSTALL_PAYLOAD_BAD_TEXT);
    const InstallJob *job = &record->job;
    // The folder as Windows resolves it ("C:" and "C:Velm" against the
    // drive's current folder, "." and ".." folded): the form DIR= and the
    // uninstall key record. Never cut, never a drive root, and no control
    // character, which Windows refuses in names and which would let a folder
    // text add lines to the install-info file.
    char folder[260], resolved[512];
    NormalizeFullPath(job->folder, resolved, sizeof resolved);
    DropDevicePrefix(resolved); // recorded plainly: the uninstall key, DIR= and the links
    if (strlen(resolved) >= sizeof folder) return Fail(record, "Path too long: %s", job->folder);
    memcpy(folder, resolved, strlen(resolved) + 1);
    if (HasControlCharacter(folder)) {
        char shown[260 * 4];
        ShowControlCharacters(folder, shown, sizeof shown);
        return Fail(record, "The folder name holds a control character: %s", shown);
    }
    if (IsDriveRoot(folder)) return Fail(record, "Cannot install into the root of a drive: %s", folder);

    SetStatus(record, "Preparing destination directory...", 0.02f);
    WideChar wideFolder[FILE_OUTPUT_PATH_UNITS];
    bool folderIsNew = !Utf8ToWide(folder, wideFolder, FILE_OUTPUT_PATH_UNITS) ||
                       PlatformGetFileAttributes(wideFolder) == PLATFORM_INVALID_ATTRIBUTES;
    if (!CreateFolderPath(folder)) return Fail(record, "Could not create install folder: %s", folder);
    char infoPath[320];
    int infoPathLength = snprintf(infoPath, sizeof infoPath, "%s\\%s", folder, INSTALL_INFO_FILE_NAME);
    if (infoPathLength < 0 || (size_t)infoPathLength >= sizeof infoPath)
        return Fail(record, "Path too long: %s", folder);

    // One install or uninstall per folder at a time: a second run waits for
    // the first. An uninstall that held the lock may have removed the folder
    // meanwhile: it is made again and locked anew.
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
            folderIsNew = true;
            if (waited >= INSTALL_LOCK_WAIT_MS || !CreateFolderPath(folder))
                return Fail(record, "Could not create install folder: %s", folder);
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
    // A support log inside the folder is closed before the run writes there
    // (said once, as a log that cannot be opened is).
    char logError[1200];
    if (!SupportLogKeepOutOf(folder, logError, sizeof logError)) {
        char line[sizeof logError + 16];
        snprintf(line, sizeof line, "[VelmSetup] %s\n", logError);
        PlatformWriteConsole(2, line);
    }
    bool ok = InstallIntoFolder(record, folder, folderIsNew);
    PlatformUnlockFolder(lock);
    return ok;
}

bool RunInstall(InstallProgress *record) {
    const InstallJob *job = &record->job;
    SupportLogLine("Installing into %s: world server %s, desktop shortcut %s, Start Menu shortcuts %s, "
                   "uninstaller %s",
                   job->folder, job->installServer ? "yes" : "no", job->desktopShortcut ? "yes" : "no",
                   job->startMenuShortcuts ? "yes" : "no", job->registerUninstaller ? "yes" : "no");
    bool ok = RunInstallSteps(record);
    SupportLogLine("Install %s", ok ? "succeeded" : "failed");
    return ok;
}
