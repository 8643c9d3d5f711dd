// install_worker.cpp - one install run, as RunInstall lists its steps:
//    1. check the job: its payload's header read, its folder resolved, no drive root
//    2. prepare the folder: make it and take its install lock
//    3. finish or undo a run into the folder that was cut off (its journal);
//       a patch: the folder must hold its base release (or its new one
//       already, and then there is nothing to do)
//    4. plan: what stands in each file's place, what is already the
//       release's, what the earlier install leaves that goes or stays
//    5. check the room on its drive for what the run writes
//    6. begin the journal: every folder and staged file the run will make
//    7. write every new or changed file beside its place, each checked as it
//       is read, the payload's digest alongside
//    8. stage the version file and the install-info file
//    9. commit: the earlier install's dropped files go, the staged ones move
//       into place, the info file and then the version file last
//   10. create the shortcuts (the info file then names them)
//   11. register the uninstaller
// Each step returns false, the run's error set, when the run ends there.
// A run that ends before its commit undoes everything it wrote (its journal
// tells what); a run cut off at any moment is finished or undone by step 3
// of the next one. The worker takes everything from its job and reports
// under the lock only; decoding, files, shell and registry work happen
// outside it.
#include "engine/install.h"

#include "engine/archive.h"
#include "engine/entry_reader.h"
#include "engine/file_digest.h"
#include "engine/file_facts.h"
#include "engine/file_output.h"
#include "engine/files_in_the_way.h"
#include "engine/folder_text.h"
#include "engine/install_folder.h"
#include "engine/install_info.h"
#include "engine/install_journal.h"
#include "engine/install_plan.h"
#include "engine/install_space.h"
#include "engine/patch_folder.h"
#include "engine/payload.h"
#include "engine/primitives.h"
#include "engine/shortcuts.h"
#include "engine/support_log.h"
#include "engine/uninstall_registration.h"
#include "engine/version_file.h"
#include "engine/wide_text.h"
#include "platform/limits.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define STAGED_PATH_SIZE (RUN_PATH_SIZE + 16)

// One run, from its first step to its end.
typedef struct InstallRun {
    InstallProgress *record;
    const InstallJob *job;
    const PayloadManifest *manifest; // the job's payload's, once checked
    char folder[FOLDER_PATH_SIZE];   // the job's folder as Windows resolves it
    bool folderIsNew;                // it was not there before the run
    PlatformFolderLock lock;         // the folder's install lock, from step 2 on
    InstallFolder output;            // the folder as the run reads and writes it, from step 3 on
    bool outputOpen;
    InstallPlan plan; // from step 4 on
    bool planned;
    InstallJournal journal; // from step 6 on
    bool journalBegun;
    bool committed;                      // from the commit on, nothing is undone
    bool nothingToDo;                    // a patch over its new release
    PlatformFile baseFile;               // a patch: the base's file a delta is read from
    char baseName[ARCHIVE_MAX_NAME + 1]; // its name
    uint32_t droppedCount, droppedCheck; // the dropped records the checked read read
    std::atomic<bool> headerChanged;     // a checked header differs from the one the plan read
    InstallInfoText info;                // the info file's lines
    uint64_t total;                      // bytes the run writes or compares (at least 1)
    uint64_t done;                       // of them, so far
    uint32_t written, unchanged, mended;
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
    if (job->repair && job->payload->isPatch)
        return Fail(run->record,
                    "An update cannot repair an installation; the setup program of the release "
                    "installed can: %s",
                    run->folder);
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
// 3. A run into this folder that was cut off (a crash, a kill, a power cut)
// left its journal: it is finished when it had committed, else undone, so
// the folder holds one whole release again before this run looks at it.
// ---------------------------------------------------------------------------
static bool SettleEarlierRun(InstallRun *run) {
    if (!InitInstallFolder(&run->output, run->folder, run->folderIsNew))
        return Fail(run->record, "Path too long: %s", run->folder);
    run->outputOpen = true;
    if (run->folderIsNew) return true;
    JournalSettled settled;
    if (SettleInstallJournal(&run->output, true, &settled)) return true;
    return Fail(run->record,
                "An earlier installation into this folder did not finish, and it cannot be finished now: %s",
                settled.error);
}

// A patch applies to its base release only; over its new release it has
// nothing to do. Anything else is refused before anything is written.
static bool CheckPatchBase(InstallRun *run) {
    const Payload *payload = run->job->payload;
    if (!payload->isPatch) return true;
    char installed[RELEASE_TEXT_SIZE], text[sizeof run->record->error];
    PatchFolderKind kind = CheckPatchFolder(run->output.root, payload, installed, sizeof installed);
    if (kind == PATCH_FOLDER_BASE) return true;
    if (kind == PATCH_FOLDER_UPDATED) {
        char release[96];
        FormatPatchRelease(release, sizeof release, run->manifest->versionText, run->manifest->buildNumber);
        SupportLogLine("The folder holds %s already: nothing to do", release);
        run->nothingToDo = true;
        return true;
    }
    FormatPatchRefusal(kind, payload, run->output.root, installed, text, sizeof text);
    return Fail(run->record, "%s", text);
}

// ---------------------------------------------------------------------------
// 4. The plan (install_plan.h): nothing is written yet.
// ---------------------------------------------------------------------------
static bool PlanRun(InstallRun *run) {
    InstallProgress *record = run->record;
    SetStatus(record, "Checking installed files...", 0.03f);
    WideChar wide[FILE_OUTPUT_PATH_UNITS];
    uint32_t unit = Utf8ToWide(run->folder, wide, FILE_OUTPUT_PATH_UNITS) ? InstallAllocationUnit(wide)
                                                                          : INSTALL_SPACE_DEFAULT_UNIT;
    char error[360];
    run->planned =
        PlanInstall(&run->plan, &run->output, run->job, unit, &record->stopRequested, error, sizeof error);
    if (!run->planned) {
        FreeInstallPlan(&run->plan);
        return Fail(record, "%s", error);
    }
    const InstallPlan *plan = &run->plan;
    SupportLogLine(
        "Plan: %u files to write, %u to compare, %u already in place, %u to remove, %u kept (changed "
        "since they were installed)",
        plan->writeCount, plan->compareCount, plan->keepCount, plan->dropCount, plan->keptCount);
    run->total = plan->bytesToRead > 0 ? plan->bytesToRead : 1;
    InstallFaultPoint("planned");
    return true;
}

// ---------------------------------------------------------------------------
// 5. Before anything is written: the drive has room for what the run holds
// at its peak (every staged file beside the one it replaces, each rounded
// up to the drive's allocation unit, and the folders it makes). A drive
// whose free space cannot be read, or that tells no size at all (a system's
// own pseudo drive), is left to the writes to tell.
// ---------------------------------------------------------------------------
static bool CheckRoom(InstallRun *run) {
    WideChar wide[FILE_OUTPUT_PATH_UNITS];
    uint64_t freeBytes = 0, totalBytes = 0;
    if (!Utf8ToWide(run->folder, wide, FILE_OUTPUT_PATH_UNITS) ||
        !PlatformGetDiskFreeSpace(wide, &freeBytes, &totalBytes))
        return true;
    if (totalBytes == 0 || InstallSpaceCovers(freeBytes, run->plan.spaceBytes)) return true;
    return Fail(run->record, INSTALL_SPACE_TEXT);
}

// ---------------------------------------------------------------------------
// 6. The journal, whole before the first staged byte: the folders the run
// makes and every file it stages, its own two files included.
// ---------------------------------------------------------------------------
static void StagedRunFile(char *out, size_t capacity, const char *name) {
    snprintf(out, capacity, "%s%s", name, INSTALL_STAGED_SUFFIX);
}

static bool BeginJournal(InstallRun *run) {
    InstallInfoText lines = {};
    char staged[STAGED_PATH_SIZE];
    StagedRunFile(staged, sizeof staged, VERSION_FILE_NAME);
    AppendInstallInfoLine(&lines, INSTALL_INFO_FILE, staged, strlen(staged));
    if (run->job->registerUninstaller)
        AppendInstallInfoLine(&lines, INSTALL_INFO_FILE, INSTALL_INFO_NEW_FILE_NAME,
                              strlen(INSTALL_INFO_NEW_FILE_NAME));
    if (lines.failed) {
        FreeInstallInfoText(&lines);
        return Fail(run->record, "Not enough memory.");
    }
    // The plan's lines, then the run's own two.
    InstallInfoText all = run->plan.journal;
    char error[360];
    bool begun = BeginInstallJournal(&run->journal, &run->output, &all, error, sizeof error) &&
                 AppendInstallJournal(&run->journal, lines.text, lines.length, error, sizeof error);
    FreeInstallInfoText(&lines);
    run->journalBegun = true;
    if (!begun) return Fail(run->record, "%s", error);
    return true;
}

// ---------------------------------------------------------------------------
// 7. Every file the plan writes or compares, in archive order: the next
// entries are decoded and checked on a second thread while this one writes
// each beside its place. Each checked header must be the one the plan read.
// A repair compares the file in place byte for byte and writes only when
// it differs: the bytes that matched are copied from the file in place.
// ---------------------------------------------------------------------------
typedef struct RunFilter {
    const InstallRun *run;
    std::atomic<bool> *changed;
} RunFilter;

static bool ChosenForRun(const ArchiveEntry *entry, uint32_t index, const void *context) {
    const RunFilter *filter = (const RunFilter *)context;
    const InstallPlan *plan = &filter->run->plan;
    if (index >= plan->count) {
        filter->changed->store(true);
        return false;
    }
    const PlannedEntry *planned = &plan->entries[index];
    bool chosen =
        EntryChosenFor(entry, filter->run->job->installServer, filter->run->job->registerUninstaller);
    if (planned->size != entry->fileSize || planned->crc != entry->crc32 ||
        planned->nameHash != PlanNameHash(entry->name, strlen(entry->name)) ||
        chosen != (planned->nameLength > 0)) {
        filter->changed->store(true);
        return false;
    }
    return planned->action == PLAN_WRITE || planned->action == PLAN_COMPARE;
}

#define COMPARE_STEP (1u << 20)

// The file being written or compared.
typedef struct EntryOutput {
    PlannedEntry *planned;
    FileWriter writer;
    bool writing;         // the staged file is open
    PlatformFile inPlace; // a repair's file in place, while it matches
    Sha256Context sha;
    uint8_t *buffer; // COMPARE_STEP bytes
} EntryOutput;

// A repair's file differs from the release from offset on: the staged file
// is opened and the bytes before offset, which matched, copied from it.
static bool StartWritingAt(InstallRun *run, EntryOutput *out, uint64_t offset, char *error, int capacity) {
    char staged[STAGED_PATH_SIZE];
    if (!StagedEntryName(&run->plan, out->planned, staged, sizeof staged)) {
        snprintf(error, (size_t)capacity, "Path too long: %s\\%s", run->output.root,
                 PlannedName(&run->plan, out->planned));
        return false;
    }
    if (!OpenNewInstalledFile(&run->output, staged, &out->writer, error, capacity)) return false;
    out->writing = true;
    for (uint64_t at = 0; at < offset;) {
        uint32_t step = offset - at < COMPARE_STEP ? (uint32_t)(offset - at) : COMPARE_STEP;
        if (!PlatformReadFileAt(out->inPlace, at, out->buffer, step)) {
            snprintf(error, (size_t)capacity, "Cannot read %s\\%s", run->output.root,
                     PlannedName(&run->plan, out->planned));
            return false;
        }
        if (!WriteFilePiece(&out->writer, out->buffer, step, error, capacity)) {
            out->writing = false;
            return false;
        }
        at += step;
    }
    return true;
}

static void EndInPlace(EntryOutput *out) {
    if (out->inPlace != nullptr) PlatformCloseFile(out->inPlace);
    out->inPlace = nullptr;
}

// The first piece of an entry: its staged file opened, or (a repair) its
// file in place opened for the comparison.
static bool BeginEntryOutput(InstallRun *run, EntryOutput *out, uint32_t index, char *error, int capacity) {
    out->planned = &run->plan.entries[index];
    out->writing = false;
    out->inPlace = nullptr;
    Sha256Init(&out->sha);
    if (out->planned->action == PLAN_COMPARE) {
        const char *name = PlannedName(&run->plan, out->planned);
        out->inPlace = OpenInstalledFileForReading(&run->output, name);
        uint64_t size = 0;
        if (out->inPlace != nullptr && PlatformGetFileSize(out->inPlace, &size) && size == out->planned->size)
            return true;
        EndInPlace(out); // missing or of another size: written whole
    }
    return StartWritingAt(run, out, 0, error, capacity);
}

static bool EntryPiece(InstallRun *run, EntryOutput *out, const DecodedEntry *piece, char *error,
                       int capacity) {
    Sha256Update(&out->sha, piece->data, piece->partSize);
    if (out->inPlace != nullptr) {
        for (uint32_t at = 0; at < piece->partSize;) {
            uint32_t step = piece->partSize - at < COMPARE_STEP ? piece->partSize - at : COMPARE_STEP;
            if (!PlatformReadFileAt(out->inPlace, piece->partOffset + at, out->buffer, step) ||
                memcmp(out->buffer, piece->data + at, step) != 0) {
                bool started = StartWritingAt(run, out, piece->partOffset, error, capacity);
                EndInPlace(out);
                if (!started) return false;
                break;
            }
            at += step;
        }
        if (out->inPlace != nullptr) return true; // the piece matched
    }
    if (WriteFilePiece(&out->writer, piece->data, piece->partSize, error, capacity)) return true;
    out->writing = false; // closed and removed
    return false;
}

static void AbandonEntryOutput(EntryOutput *out) {
    if (out->writing) CloseFileWriter(&out->writer, false);
    out->writing = false;
    EndInPlace(out);
}

// The last piece is in: the staged file kept, or the file in place found
// whole. Its digest is the one the info file records.
static bool EndEntryOutput(InstallRun *run, EntryOutput *out, char *error, int capacity) {
    PlannedEntry *planned = out->planned;
    Sha256Final(&out->sha, planned->digest);
    planned->hasDigest = true;
    const char *name = PlannedName(&run->plan, planned);
    char size[32];
    FormatByteSize(planned->size, size, sizeof size);
    if (out->inPlace != nullptr) {
        EndInPlace(out);
        run->unchanged++;
        return true;
    }
    bool kept = FinishFileWriter(&out->writer, error, capacity);
    out->writing = false;
    if (!kept) return false;
    run->written++;
    char logLine[128];
    if (run->job->repair) {
        planned->mended = true;
        run->mended++;
        snprintf(logLine, sizeof logLine, "[Mended] %s", name);
    } else {
        snprintf(logLine, sizeof logLine, "[OK] %s", name);
    }
    AppendInstallLog(run->record, logLine, size);
    return true;
}

// Whether the payload, read again from its first byte to its end, passes
// its digest (version 1) or its block digests (version 2).
static bool PayloadStillWhole(const Payload *payload) {
    PayloadReader reader;
    if (!OpenPayloadReader(&reader, payload)) return true; // no memory: the entry's own text stands
    bool whole = FinishPayloadRead(&reader);
    ClosePayloadReader(&reader);
    return whole;
}

// A patch's delta reads its windows from the base's file of its name, in
// place until the commit; opened once per entry.
static bool ReadBaseBytes(void *context, const ArchiveEntry *entry, uint64_t offset, uint8_t *out,
                          uint32_t length) {
    InstallRun *run = (InstallRun *)context;
    if (run->baseFile == nullptr || strcmp(run->baseName, entry->name) != 0) {
        if (run->baseFile != nullptr) PlatformCloseFile(run->baseFile);
        run->baseFile = OpenInstalledFileForReading(&run->output, entry->name);
        snprintf(run->baseName, sizeof run->baseName, "%s", entry->name);
    }
    return run->baseFile != nullptr && PlatformReadFileAt(run->baseFile, offset, out, length);
}

static void CountDroppedRecord(void *context, const PatchDropped *dropped, uint32_t index) {
    InstallRun *run = (InstallRun *)context;
    (void)index;
    run->droppedCount++;
    run->droppedCheck = PatchDroppedCheck(run->droppedCheck, dropped);
}

static bool WriteEntries(InstallRun *run, EntryReader *reader) {
    InstallProgress *record = run->record;
    uint32_t filesDone = 0, fileCount = run->plan.writeCount + run->plan.compareCount;
    int64_t pauseMs = InstallPauseTotalMs(run->job->stepDelayMs, fileCount);
    EntryOutput out = {};
    out.buffer = (uint8_t *)malloc(COMPARE_STEP);
    if (out.buffer == nullptr) return Fail(record, "Not enough memory.");
    bool ok = true;
    DecodedEntry decoded;
    char error[360] = "";
    while (ok && NextDecodedEntry(reader, &decoded)) {
        const ArchiveEntry *entry = &decoded.entry;
        if (StopRequested(record)) {
            ReleaseDecodedEntry(&decoded);
            ok = Fail(record, INSTALL_STOPPED_TEXT);
            break;
        }
        if (decoded.state != ENTRY_READY) {
            ReleaseDecodedEntry(&decoded);
            // An entry that fails its own check in a payload that fails its
            // digest too is a damaged download, and said to be one.
            bool entryCheck = decoded.state == ENTRY_CORRUPT || decoded.state == ENTRY_UNDECODABLE ||
                              decoded.state == ENTRY_CRC_MISMATCH;
            if (entryCheck && !PayloadStillWhole(run->job->payload))
                ok = Fail(record, INSTALL_PAYLOAD_BAD_TEXT);
            else if (decoded.state == ENTRY_CORRUPT)
                ok = Fail(record, "Corrupt archive entry #%u.", decoded.index);
            else if (decoded.state == ENTRY_UNREADABLE)
                ok = Fail(record, INSTALL_PAYLOAD_BAD_TEXT);
            else if (decoded.state == ENTRY_UNDECODABLE)
                ok = Fail(record, "Decompression failed for %s", entry->name);
            else if (decoded.state == ENTRY_BASE_UNREADABLE)
                ok = Fail(record, "Cannot read %s\\%s", run->output.root, entry->name);
            else
                ok = Fail(record, "Integrity check (CRC32) failed for %s", entry->name);
            break;
        }
        if (decoded.firstPart) {
            char status[320];
            snprintf(status, sizeof status, "%s %s...", run->job->repair ? "Checking" : "Extracting",
                     entry->name);
            SetStatus(record, status, ProgressFor(run->done, run->total));
            ok = BeginEntryOutput(run, &out, decoded.index, error, sizeof error);
        }
        ok = ok && EntryPiece(run, &out, &decoded, error, sizeof error);
        run->done += decoded.partSize;
        bool last = decoded.lastPart;
        bool patched = decoded.entry.patched;
        uint8_t sha256[32];
        memcpy(sha256, decoded.entry.sha256, 32);
        ReleaseDecodedEntry(&decoded);
        if (ok && last) ok = EndEntryOutput(run, &out, error, sizeof error);
        // A patch's file is whole when it is the new release's byte for byte.
        if (ok && last && patched && memcmp(out.planned->digest, sha256, 32) != 0) {
            ok = Fail(record, "Integrity check (SHA-256) failed for %s", entry->name);
            break;
        }
        if (!ok) {
            Fail(record, "%s", error[0] != 0 ? error : "Failed writing file");
            break;
        }
        SetProgress(record, ProgressFor(run->done, run->total), run->done, run->total);
        if (!last) continue;
        if (filesDone == fileCount / 2) InstallFaultPoint("half-written");
        int32_t pause = InstallPauseAfterFile(pauseMs, ++filesDone, fileCount);
        if (pause > 0) SleepMs(pause);
    }
    AbandonEntryOutput(&out); // only after a failure
    free(out.buffer);
    return ok;
}

static bool ExtractEntries(InstallRun *run) {
    const InstallJob *job = run->job;
    EntryReader reader;
    RunFilter filter = {run, &run->headerChanged};
    SetProgress(run->record, ProgressFor(0, run->total), 0, run->total);
    if (job->payload->isPatch) {
        EntryBase base = {ReadBaseBytes, CountDroppedRecord, run};
        StartPatchEntryReader(&reader, job->payload, run->manifest->entryCount, ChosenForRun, &filter, &base);
    } else {
        StartEntryReader(&reader, job->payload, run->manifest->entryCount, ChosenForRun, &filter);
    }
    bool extracted = WriteEntries(run, &reader);
    bool whole = extracted && EntryReaderVerified(&reader);
    StopEntryReader(&reader);
    if (run->baseFile != nullptr) PlatformCloseFile(run->baseFile);
    run->baseFile = nullptr;
    if (!extracted) return false;
    // A patch's dropped records as the checked read read them are the ones
    // the plan went by.
    bool droppedSame = !job->payload->isPatch || (run->droppedCount == run->plan.patchDroppedCount &&
                                                  run->droppedCheck == run->plan.patchDroppedCheck);
    if (!whole || run->headerChanged.load() || !droppedSame)
        return Fail(run->record, INSTALL_PAYLOAD_BAD_TEXT);
    if (StopRequested(run->record)) return Fail(run->record, INSTALL_STOPPED_TEXT);
    InstallFaultPoint("written");
    return true;
}

// ---------------------------------------------------------------------------
// 8. The version file ("build=<n>", "version=v<version> <stage> (Build
// <n>)") and, with the uninstaller, the info file: both beside their place.
// The info file lists every file of the release with its digest, then the
// earlier files this run keeps listed (install_plan.h).
// ---------------------------------------------------------------------------
static void AddInfoLine(InstallRun *run, InstallInfoKey key, const char *value) {
    AppendInstallInfoLine(&run->info, key, value, strlen(value));
}

static bool StageRunFiles(InstallRun *run) {
    const PayloadManifest *manifest = run->manifest;
    char versionText[VERSION_FILE_SIZE], fileError[360], staged[STAGED_PATH_SIZE];
    int versionLength = FormatVersionFile(versionText, sizeof versionText, manifest->versionText,
                                          manifest->stageText, manifest->buildNumber);
    if (versionLength < 0)
        return Fail(run->record, "Cannot write %s: the release text is too long", VERSION_FILE_NAME);
    FileWriter writer;
    StagedRunFile(staged, sizeof staged, VERSION_FILE_NAME);
    if (!OpenNewInstalledFile(&run->output, staged, &writer, fileError, sizeof fileError) ||
        !WriteFilePiece(&writer, versionText, (uint64_t)versionLength, fileError, sizeof fileError) ||
        !FinishFileWriter(&writer, fileError, sizeof fileError))
        return Fail(run->record, "%s", fileError);

    char version[INSTALL_INFO_VERSION_SIZE];
    FormatInstallInfoVersion(version, sizeof version, manifest->versionText, manifest->stageText,
                             manifest->buildNumber);
    AddInfoLine(run, INSTALL_INFO_VERSION, version);
    AddInfoLine(run, INSTALL_INFO_DIR, run->output.root);
    const InstallPlan *plan = &run->plan;
    for (uint32_t i = 0; i < plan->count; i++) {
        const PlannedEntry *planned = &plan->entries[i];
        if (planned->nameLength == 0) continue;
        AddInfoLine(run, INSTALL_INFO_FILE, PlannedName(plan, planned));
        if (!planned->hasDigest) continue;
        char hex[FILE_DIGEST_HEX_SIZE];
        FormatSha256(planned->digest, hex);
        AddInfoLine(run, INSTALL_INFO_SHA256, hex);
    }
    if (plan->carried.length > 0) AppendInstallInfoRaw(&run->info, plan->carried.text, plan->carried.length);
    if (run->info.failed) return Fail(run->record, "Not enough memory.");
    if (!run->job->registerUninstaller) return true;
    if (!WriteStagedInstallInfo(&run->output, &run->info, fileError, sizeof fileError))
        return Fail(run->record, "%s", fileError);
    return true;
}

// ---------------------------------------------------------------------------
// 9. The commit: appended to the journal, then carried out from it, as the
// next run would finish it if this one were cut off now. Nothing is undone
// from here on.
// ---------------------------------------------------------------------------
static bool Commit(InstallRun *run) {
    if (StopRequested(run->record)) return Fail(run->record, INSTALL_STOPPED_TEXT);
    SetStatus(run->record, "Moving files into place...", 0.91f);
    const InstallPlan *plan = &run->plan;
    InstallInfoText commit = {};
    char version[INSTALL_INFO_VERSION_SIZE];
    FormatInstallInfoVersion(version, sizeof version, run->manifest->versionText, run->manifest->stageText,
                             run->manifest->buildNumber);
    AppendInstallInfoLine(&commit, INSTALL_INFO_COMMIT, version, strlen(version));
    AppendInstallInfoRaw(&commit, plan->drops.text, plan->drops.length);
    AppendInstallInfoRaw(&commit, plan->moves.text, plan->moves.length);
    if (run->job->registerUninstaller)
        AppendInstallInfoLine(&commit, INSTALL_INFO_MOVE, INSTALL_INFO_FILE_NAME,
                              strlen(INSTALL_INFO_FILE_NAME));
    AppendInstallInfoLine(&commit, INSTALL_INFO_MOVE, VERSION_FILE_NAME, strlen(VERSION_FILE_NAME));
    for (uint32_t i = 0; i < plan->count; i++)
        if (plan->entries[i].nameLength > 0)
            AppendInstallInfoLine(&commit, INSTALL_INFO_FILE, PlannedName(plan, &plan->entries[i]),
                                  plan->entries[i].nameLength);
    if (commit.failed) {
        FreeInstallInfoText(&commit);
        return Fail(run->record, "Not enough memory.");
    }
    char error[360];
    bool appended = AppendInstallJournal(&run->journal, commit.text, commit.length, error, sizeof error);
    FreeInstallInfoText(&commit);
    if (!appended) return Fail(run->record, "%s", error);
    CloseInstallJournal(&run->journal);
    run->committed = true;
    InstallFaultPoint("committed");
    JournalSettled settled;
    if (!SettleInstallJournal(&run->output, false, &settled))
        return Fail(run->record, "The installation could not be completed: %s", settled.error);
    return true;
}

// ---------------------------------------------------------------------------
// 10. The desktop link and the Start Menu folder with its links, as chosen;
// each link written goes into the info file, which is then written again
// (beside its place and moved over it). The main links start the launcher
// when the game has one.
// ---------------------------------------------------------------------------
// Creates one shortcut and records its line.
static bool MakeShortcut(InstallRun *run, const char *link, const char *target, const char *description) {
    char written[RUN_PATH_SIZE];
    if (!CreateShortcut(link, target, "", run->output.root, description, target, written, sizeof written))
        return false;
    AddInfoLine(run, INSTALL_INFO_SHORTCUT, written);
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

    SetStatus(record, "Creating shortcuts...", 0.95f);
    size_t before = run->info.length;
    char shellFolder[RUN_PATH_SIZE], link[RUN_PATH_SIZE];
    if (job->desktopShortcut && GetShellFolder(SHELL_FOLDER_DESKTOP, shellFolder, sizeof shellFolder) &&
        JoinRunPath(link, shellFolder, "Velm.lnk")) {
        if (MakeShortcut(run, link, run->mainTarget, "Velm - Online Fantasy World"))
            AppendInstallLog(record, "[OK] Desktop shortcut: Velm.lnk", "");
    }
    char startMenu[RUN_PATH_SIZE];
    if (job->startMenuShortcuts && GetShellFolder(SHELL_FOLDER_PROGRAMS, shellFolder, sizeof shellFolder) &&
        JoinRunPath(startMenu, shellFolder, "Velm")) {
        CreateFolderPath(startMenu);
        AddInfoLine(run, INSTALL_INFO_STARTMENU_DIR, startMenu);
        if (JoinRunPath(link, startMenu, "Velm.lnk")) MakeShortcut(run, link, run->mainTarget, "Play Velm");
        if (job->installServer && JoinRunPath(link, startMenu, "Velm World Server.lnk"))
            MakeShortcut(run, link, run->server, "Start local Velm World Server");
        if (job->registerUninstaller && JoinRunPath(link, startMenu, "Uninstall Velm.lnk"))
            MakeShortcut(run, link, run->uninstaller, "Uninstall Velm");
        AppendInstallLog(record, "[OK] Start Menu shortcuts created", "");
    }
    if (!job->registerUninstaller || run->info.length == before) return true;
    char error[360];
    if (run->info.failed || !WriteStagedInstallInfo(&run->output, &run->info, error, sizeof error) ||
        !MoveStagedInstalledPath(&run->output, INSTALL_INFO_FILE_NAME, INSTALL_STAGED_SUFFIX, error,
                                 sizeof error))
        SupportLogLine("The install-info file does not name the shortcuts: %s",
                       run->info.failed ? "Not enough memory." : error);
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
    uint64_t bytes = run->manifest->clientBytes + (run->job->installServer ? run->manifest->serverBytes : 0);
    if (RegisterUninstaller(run->output.root, displayName, displayVersion, "Velm Project", run->uninstaller,
                            run->mainTarget, bytes / 1024))
        AppendInstallLog(run->record, "[OK] Registered Windows Uninstaller", "");
    return true;
}

// ---------------------------------------------------------------------------
// The end of every run. One that ended before its commit undoes what it
// wrote, by its journal, and a folder it made goes again when that leaves
// it empty: a failed or cancelled run leaves nothing of ours behind. Then
// the folder and its lock are let go of.
// ---------------------------------------------------------------------------
static void EndRun(InstallRun *run, bool succeeded) {
    if (run->journalBegun && !run->committed) {
        CloseInstallJournal(&run->journal);
        JournalSettled settled;
        if (!SettleInstallJournal(&run->output, false, &settled))
            SupportLogLine("What the run wrote could not all be removed: %s", settled.error);
    }
    InstallProgress *record = run->record;
    EnterLock(record->lock);
    record->filesWritten = run->written;
    record->filesUnchanged = run->plan.keepCount + run->unchanged;
    record->filesMended = run->mended;
    record->filesRemoved = succeeded ? run->plan.dropCount : 0;
    record->filesKept = succeeded ? run->plan.keptCount : 0;
    record->nothingToDo = succeeded && run->nothingToDo;
    LeaveLock(record->lock);
    if (succeeded)
        SupportLogLine("Files: %u written, %u already in place, %u mended, %u removed, %u kept", run->written,
                       run->plan.keepCount + run->unchanged, run->mended, run->plan.dropCount,
                       run->plan.keptCount);
    if (run->planned) FreeInstallPlan(&run->plan);
    FreeInstallInfoText(&run->info);
    if (run->outputOpen) FreeInstallFolder(&run->output);
    if (run->lock != nullptr) PlatformUnlockFolder(run->lock);
    if (!succeeded && run->folderIsNew) {
        WideChar wide[FILE_OUTPUT_PATH_UNITS];
        if (Utf8ToWide(run->folder, wide, FILE_OUTPUT_PATH_UNITS))
            PlatformRemoveDirectory(wide); // only when empty
    }
}

bool RunInstall(InstallProgress *record) {
    const InstallJob *job = &record->job;
    SupportLogLine("Installing into %s: world server %s, desktop shortcut %s, Start Menu shortcuts %s, "
                   "uninstaller %s%s",
                   job->folder, job->installServer ? "yes" : "no", job->desktopShortcut ? "yes" : "no",
                   job->startMenuShortcuts ? "yes" : "no", job->registerUninstaller ? "yes" : "no",
                   job->repair ? ", repair" : "");
    InstallRun run = {};
    run.record = record;
    run.job = job;
    bool ok = CheckJob(&run) &&                 //  1.
              PrepareFolder(&run) &&            //  2. "Preparing destination directory..."
              SettleEarlierRun(&run) &&         //  3.
              CheckPatchBase(&run) &&           //  3. a patch's base
              (run.nothingToDo ||               //     a patch over its new release
               (PlanRun(&run) &&                //  4. "Checking installed files..."
                CheckRoom(&run) &&              //  5.
                BeginJournal(&run) &&           //  6.
                ExtractEntries(&run) &&         //  7. "Extracting <name>..."
                StageRunFiles(&run) &&          //  8.
                Commit(&run) &&                 //  9. "Moving files into place..."
                CreateShortcuts(&run) &&        // 10. "Creating shortcuts..."
                RegisterTheUninstaller(&run))); // 11.
    if (ok) SetStatus(record, "Installation complete!", 1.0f);
    EndRun(&run, ok);
    SupportLogLine("Install %s", ok ? "succeeded" : "failed");
    return ok;
}
