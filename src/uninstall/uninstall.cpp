// uninstall.cpp - see uninstall.h. Every delete below the install folder
// goes through one InstallFolder record held for the run: each folder is
// opened once through its parent's handle, never through a link, and every
// file is removed through its folder's handle, so a folder swapped for a
// link while the run goes on cannot send a delete outside. Links outside
// it are only removed where the install put them (the desktop and the Start
// Menu's Velm folder).
#include "uninstall/uninstall.h"

#include "engine/install.h"
#include "engine/install_folder.h"
#include "engine/install_info.h"
#include "engine/shortcuts.h"
#include "engine/support_log.h"
#include "engine/uninstall_registration.h"
#include "engine/version_file.h"
#include "engine/wide_text.h"
#include "platform/platform.h"
#include "engine/folder_text.h"
#include "platform/limits.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

enum { PATH_UNITS = WORK_PATH_SIZE };

// ---------------------------------------------------------------------------
// Paths.
// ---------------------------------------------------------------------------
static char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

static size_t TrimmedLength(const char *path) {
    size_t n = strlen(path);
    while (n > 0 && IsPathSeparator(path[n - 1])) n--;
    return n;
}

bool SameWindowsPath(const char *a, const char *b) {
    if (a == nullptr || b == nullptr) return false;
    size_t n = TrimmedLength(a);
    if (n == 0 || n != TrimmedLength(b)) return false;
    for (size_t i = 0; i < n; i++) {
        if (IsPathSeparator(a[i]) && IsPathSeparator(b[i])) continue;
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

// The folder part of a path (before its last separator) into out.
static bool ParentOf(const char *path, char *out, size_t capacity) {
    size_t n = TrimmedLength(path);
    while (n > 0 && !IsPathSeparator(path[n - 1])) n--;
    while (n > 0 && IsPathSeparator(path[n - 1])) n--;
    if (n == 0 || n >= capacity) return false;
    memcpy(out, path, n);
    out[n] = 0;
    return true;
}

static bool SameTextIgnoringCase(const char *a, const char *b) {
    for (;; a++, b++) {
        if (LowerAscii(*a) != LowerAscii(*b)) return false;
        if (*a == 0) return true;
    }
}

// The volume and file id of the folder at path, links on the way followed.
static bool FolderIdentity(const char *path, uint64_t *volume, uint64_t *fileId) {
    WideChar wide[PATH_UNITS];
    if (!Utf8ToWide(path, wide, PATH_UNITS)) return false;
    PlatformFolder folder = PlatformOpenFolder(wide);
    if (folder == nullptr) return false;
    bool known = PlatformFolderIdentity(folder, volume, fileId);
    PlatformCloseFolder(folder);
    return known;
}

// Whether folder's path still leads to the folder the run holds (volume
// and file id as taken at its start).
static bool StillAtItsPath(const char *folder, uint64_t volume, uint64_t fileId) {
    uint64_t nowVolume = 0, nowId = 0;
    return FolderIdentity(folder, &nowVolume, &nowId) && nowVolume == volume && nowId == fileId;
}

bool SameFolder(const char *a, const char *b) {
    if (a == nullptr || b == nullptr) return false;
    uint64_t volumeA, idA, volumeB, idB;
    if (FolderIdentity(a, &volumeA, &idA) && FolderIdentity(b, &volumeB, &idB))
        return volumeA == volumeB && idA == idB;
    char plainA[UNINSTALL_PATH_SIZE], plainB[UNINSTALL_PATH_SIZE];
    snprintf(plainA, sizeof plainA, "%s", a);
    snprintf(plainB, sizeof plainB, "%s", b);
    DropDevicePrefix(plainA);
    DropDevicePrefix(plainB);
    return SameWindowsPath(plainA, plainB);
}

static bool EndsWithIgnoringCase(const char *text, const char *tail) {
    size_t n = strlen(text), m = strlen(tail);
    if (n < m) return false;
    for (size_t i = 0; i < m; i++)
        if (LowerAscii(text[n - m + i]) != LowerAscii(tail[i])) return false;
    return true;
}

// ---------------------------------------------------------------------------
// The install-info file.
// ---------------------------------------------------------------------------
typedef enum { LIST_MISSING, LIST_READ, LIST_UNREADABLE, LIST_TOO_LONG } ListRead;

// Appends name of the held folder (at most UNINSTALL_MAX_INFO_SIZE bytes)
// and a line feed to *text, which holds *size bytes; *path receives its
// full path for the messages.
static ListRead AppendList(InstallFolder *install, const char *name, char **text, size_t *size, char *path) {
    WideChar wideName[PATH_UNITS];
    int n = snprintf(path, UNINSTALL_PATH_SIZE, "%s\\%s", install->root, name);
    if (n < 0 || n >= UNINSTALL_PATH_SIZE || !Utf8ToWide(name, wideName, PATH_UNITS)) return LIST_TOO_LONG;
    PlatformFolder root = InstallFolderRoot(install);
    PlatformFile file = root != nullptr ? PlatformOpenFileReadOnlyIn(root, wideName) : nullptr;
    if (file == nullptr) return LIST_MISSING; // nor is a link, a folder or a pipe in its place a list
    uint64_t length = 0;
    bool known = PlatformGetFileSize(file, &length);
    if (!known || length > UNINSTALL_MAX_INFO_SIZE) {
        PlatformCloseFile(file);
        return LIST_UNREADABLE;
    }
    char *grown = (char *)realloc(*text, *size + (size_t)length + 2);
    bool read = grown != nullptr && PlatformReadFileAt(file, 0, grown + *size, (uint32_t)length);
    PlatformCloseFile(file);
    if (grown == nullptr) return LIST_UNREADABLE;
    *text = grown;
    if (!read) return LIST_UNREADABLE;
    (*text)[*size + length] = '\n'; // a last line without its end stays a line of its own
    *size += (size_t)length + 1;
    (*text)[*size] = 0;
    return LIST_READ;
}

bool OpenUninstallFolder(const char *folder, InstallFolder *install) {
    if (!InitInstallFolder(install, folder, false)) {
        PlatformSetLastError(PLATFORM_ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    if (InstallFolderRoot(install) != nullptr) return true;
    uint32_t code = PlatformLastError();
    FreeInstallFolder(install);
    PlatformSetLastError(code == PLATFORM_ERROR_DIRECTORY ? (uint32_t)PLATFORM_ERROR_PATH_NOT_FOUND : code);
    return false;
}

typedef struct RecordCounts {
    size_t files, shortcuts;
} RecordCounts;

static void CountRecordLine(const InstallInfoLine *line, void *context) {
    RecordCounts *counts = (RecordCounts *)context;
    if (line->key == INSTALL_INFO_FILE) counts->files++;
    if (line->key == INSTALL_INFO_SHORTCUT) counts->shortcuts++;
}

static void TakeRecordLine(const InstallInfoLine *line, void *context) {
    InstallRecord *record = (InstallRecord *)context;
    if (line->key == INSTALL_INFO_FILE)
        record->files[record->fileCount++] = line->value;
    else if (line->key == INSTALL_INFO_SHORTCUT)
        record->shortcuts[record->shortcutCount++] = line->value;
    else if (line->key == INSTALL_INFO_STARTMENU_DIR)
        record->startMenuDir = line->value;
    else if (line->key == INSTALL_INFO_VERSION)
        record->version = line->value;
}

bool LoadInstallRecord(InstallFolder *install, InstallRecord *record, char *error, int capacity) {
    const char *folder = install->root;
    memset(record, 0, sizeof *record);
    record->version = "";
    record->startMenuDir = "";
    // The pending list of a run that did not finish, then the info file (its
    // VERSION= and STARTMENU_DIR= come last, so they win): every line of both.
    char *text = nullptr;
    size_t size = 0;
    char path[UNINSTALL_PATH_SIZE];
    ListRead pending = AppendList(install, INSTALL_PENDING_FILE_NAME, &text, &size, path);
    ListRead info = LIST_MISSING;
    if (pending == LIST_MISSING || pending == LIST_READ)
        info = AppendList(install, INSTALL_INFO_FILE_NAME, &text, &size, path);
    if (pending == LIST_TOO_LONG || pending == LIST_UNREADABLE || info == LIST_TOO_LONG ||
        info == LIST_UNREADABLE) {
        free(text);
        if (pending == LIST_TOO_LONG || info == LIST_TOO_LONG)
            snprintf(error, (size_t)capacity, "Path too long: %s", folder);
        else
            snprintf(error, (size_t)capacity, "Cannot read %s", path);
        return false;
    }
    if (pending == LIST_MISSING && info == LIST_MISSING) {
        free(text);
        // Under Wine a list is not read through a folder whose path now leads
        // to another (a link put in its place): that is said as it is. A
        // folder that is gone (another run removed it) has nothing to remove.
        uint64_t volume = 0, fileId = 0;
        PlatformFolder root = InstallFolderRoot(install);
        uint64_t nowVolume = 0, nowId = 0;
        if (root != nullptr && PlatformFolderIdentity(root, &volume, &fileId) &&
            FolderIdentity(folder, &nowVolume, &nowId) && (nowVolume != volume || nowId != fileId))
            snprintf(error, (size_t)capacity, UNINSTALL_FOLDER_MOVED_TEXT, folder);
        else
            snprintf(error, (size_t)capacity, "Nothing to remove: no %s in %s", INSTALL_INFO_FILE_NAME,
                     folder);
        return false;
    }

    // As many slots as the lists hold lines of each kind, then the lines
    // cut in place, the info file's VERSION= and STARTMENU_DIR= last.
    RecordCounts counts = {};
    ForEachInstallInfoLine(text, size, CountRecordLine, &counts);
    record->text = text;
    record->files = (const char **)calloc(counts.files + 1, sizeof(const char *));
    record->shortcuts = (const char **)calloc(counts.shortcuts + 1, sizeof(const char *));
    if (record->files == nullptr || record->shortcuts == nullptr) {
        FreeInstallRecord(record);
        snprintf(error, (size_t)capacity, "Out of memory reading %s", path);
        return false;
    }
    CutInstallInfoLines(text, size, TakeRecordLine, record);
    return true;
}

void FreeInstallRecord(InstallRecord *record) {
    free(record->text);
    free((void *)record->files);
    free((void *)record->shortcuts);
    memset(record, 0, sizeof *record);
    record->version = "";
    record->startMenuDir = "";
}

// ---------------------------------------------------------------------------
// The run.
// ---------------------------------------------------------------------------
// Windows refuses to delete a running program with access denied, as it
// does a protected file; opening it for writing tells them apart: a running
// program's image gives the sharing violation.
static bool InUse(const char *path) {
    WideChar wide[PATH_UNITS];
    return Utf8ToWide(path, wide, PATH_UNITS) && !PlatformProbeFileWritable(wide) &&
           PlatformLastError() == PLATFORM_ERROR_SHARING_VIOLATION;
}

static void NoteLeft(UninstallResult *result, const char *path, uint32_t error) {
    SupportLogLine("Could not remove: %s (Windows error %lu)", path, (unsigned long)error);
    if (result->leftCount < UNINSTALL_NAMED_LEFT) {
        char *slot = result->left[result->leftCount];
        size_t size = sizeof result->left[0];
        if (error == PLATFORM_ERROR_SHARING_VIOLATION ||
            (error == PLATFORM_ERROR_ACCESS_DENIED && InUse(path)))
            snprintf(slot, size, "%s (in use)", path);
        else if (error == PLATFORM_ERROR_ACCESS_DENIED)
            snprintf(slot, size, "%s (access denied)", path);
        else
            snprintf(slot, size, "%s (Windows error %lu)", path, (unsigned long)error);
    }
    result->leftCount++;
}

static void NoteSkipped(UninstallResult *result, const char *relative) {
    SupportLogLine("Skipped a listed path outside the folder: %s", relative);
    if (result->skippedCount < UNINSTALL_NAMED_LEFT)
        snprintf(result->skipped[result->skippedCount], sizeof result->skipped[0], "%s", relative);
    result->skippedCount++;
}

// One file below the folder; a file that stays is named. A folder where a
// listed file was is no file of ours (a run cut off before its commit had
// replaced the folder of the earlier release with a file): it is passed
// over here, neither removed nor left, and goes with the emptied folders
// once nothing is left in it.
static bool RemoveBelow(InstallFolder *install, const char *relative, UninstallResult *result) {
    const char *folder = install->root;
    if (RemoveInstalledFile(install, relative)) {
        SupportLogLine("Removed %s", relative);
        return true;
    }
    uint32_t error = PlatformLastError();
    size_t prefix = 0;
    char kindError[360];
    if (ExamineInstalledPath(install, relative, &prefix, kindError, sizeof kindError) == INSTALLED_FOLDER)
        return false;
    char path[UNINSTALL_PATH_SIZE];
    snprintf(path, sizeof path, "%s\\%s", folder, relative);
    for (char *p = path; *p != 0; p++)
        if (*p == '/') *p = '\\';
    NoteLeft(result, path, error);
    return false;
}

// A file outside the install folder (a link), by its full path.
static bool RemoveOutside(const char *path, UninstallResult *result) {
    WideChar wide[PATH_UNITS];
    if (!Utf8ToWide(path, wide, PATH_UNITS)) return false;
    if (PlatformDeleteFile(wide)) {
        SupportLogLine("Removed %s", path);
        return true;
    }
    uint32_t error = PlatformLastError();
    if (error == PLATFORM_ERROR_FILE_NOT_FOUND || error == PLATFORM_ERROR_PATH_NOT_FOUND) return true;
    NoteLeft(result, path, error);
    return false;
}

// The Start Menu folder of the record, when it is one the install makes:
// "Velm" right inside the Start Menu's programs folder.
static bool OurStartMenuFolder(const char *startMenuDir) {
    char programs[UNINSTALL_PATH_SIZE], parent[UNINSTALL_PATH_SIZE];
    if (startMenuDir[0] == 0 || !GetShellFolder(SHELL_FOLDER_PROGRAMS, programs, sizeof programs) ||
        programs[0] == 0)
        return false;
    return ParentOf(startMenuDir, parent, sizeof parent) && SameWindowsPath(parent, programs) &&
           EndsWithIgnoringCase(startMenuDir, "\\Velm");
}

// The links an install makes, by folder (on Linux the desktop entries
// beside them: ".desktop" in place of ".lnk").
static const char *const DesktopLinks[] = {"Velm"};
static const char *const StartMenuLinks[] = {"Velm", "Velm World Server", "Uninstall Velm"};

static bool NamedAsOneOf(const char *link, const char *const *names, int count) {
    const char *base = link + strlen(link);
    while (base > link && !IsPathSeparator(base[-1])) base--;
    for (int i = 0; i < count; i++) {
        for (const char *extension : {".lnk", ".desktop"}) {
            char name[64];
            snprintf(name, sizeof name, "%s%s", names[i], extension);
            if (SameTextIgnoringCase(base, name)) return true;
        }
    }
    return false;
}

// Whether the shortcut at link starts a program right inside folder.
static bool LeadsInto(const char *link, const char *folder) {
    WideChar wideLink[PATH_UNITS], target[PATH_UNITS];
    char targetText[UNINSTALL_PATH_SIZE], targetFolder[UNINSTALL_PATH_SIZE];
    return Utf8ToWide(link, wideLink, PATH_UNITS) &&
           PlatformReadShortcutTarget(wideLink, target, PATH_UNITS) &&
           WideToUtf8(target, targetText, sizeof targetText) &&
           ParentOf(targetText, targetFolder, sizeof targetFolder) && SameFolder(targetFolder, folder);
}

// A SHORTCUT= path the install wrote: one of its link names right inside
// the desktop folder or our Start Menu folder, leading into this install
// folder (another copy's links of the same name lead elsewhere).
static bool OurShortcut(const char *folder, const char *link, const char *startMenuDir, bool startMenuOurs) {
    char parent[UNINSTALL_PATH_SIZE], desktop[UNINSTALL_PATH_SIZE];
    if (!ParentOf(link, parent, sizeof parent)) return false;
    bool placed = startMenuOurs && SameWindowsPath(parent, startMenuDir) &&
                  NamedAsOneOf(link, StartMenuLinks, (int)(sizeof StartMenuLinks / sizeof StartMenuLinks[0]));
    if (!placed)
        placed = GetShellFolder(SHELL_FOLDER_DESKTOP, desktop, sizeof desktop) && desktop[0] != 0 &&
                 SameWindowsPath(parent, desktop) &&
                 NamedAsOneOf(link, DesktopLinks, (int)(sizeof DesktopLinks / sizeof DesktopLinks[0]));
    return placed && LeadsInto(link, folder);
}

// The uninstall key goes only when it names this folder, however spelt (a
// link to it, "\\?\C:\..."): a later install elsewhere owns it otherwise.
static bool RemoveUninstallKey(const char *folder) {
    WideChar subkey[128], name[32], location[PATH_UNITS];
    char locationText[UNINSTALL_PATH_SIZE];
    if (!Utf8ToWide(UNINSTALL_KEY, subkey, 128) || !Utf8ToWide("InstallLocation", name, 32)) return false;
    if (!PlatformRegistryGetUserString(subkey, name, location, PATH_UNITS) ||
        !WideToUtf8(location, locationText, sizeof locationText) || !SameFolder(locationText, folder))
        return false;
    return PlatformRegistryDeleteUserKey(subkey);
}

static int Depth(const char *relative) {
    int depth = 0;
    for (const char *p = relative; *p != 0; p++) depth += *p == '\\';
    return depth;
}

// Deepest first, then by name (ignoring case) so that equal folders meet.
static int CompareFolders(const void *a, const void *b) {
    const char *x = *(const char *const *)a, *y = *(const char *const *)b;
    int dx = Depth(x), dy = Depth(y);
    if (dx != dy) return dy - dx;
    for (;; x++, y++) {
        char cx = LowerAscii(*x), cy = LowerAscii(*y);
        if (cx != cy) return (unsigned char)cx - (unsigned char)cy;
        if (cx == 0) return 0;
    }
}

// Every folder that held a listed file, with the folders above it inside
// the install folder, removed deepest first where empty.
static void RemoveEmptiedFolders(InstallFolder *install, const InstallRecord *record) {
    size_t capacity = 0, count = 0;
    char **folders = nullptr;
    for (int i = 0; i < record->fileCount; i++) {
        const char *relative = record->files[i];
        if (!ListedPathStaysInside(relative)) continue;
        char path[UNINSTALL_PATH_SIZE];
        snprintf(path, sizeof path, "%s", relative);
        for (char *p = path; *p != 0; p++)
            if (*p == '/') *p = '\\';
        // The listed name itself (a folder now stands there: RemoveBelow),
        // then every folder above it.
        for (char *cut = path + strlen(path); cut != nullptr; cut = strrchr(path, '\\')) {
            *cut = 0;
            if (path[0] == 0) break;
            if (count == capacity) {
                size_t grown = capacity * 2 + 64;
                char **more = (char **)realloc(folders, grown * sizeof(char *));
                if (more == nullptr) break;
                folders = more;
                capacity = grown;
            }
            folders[count] = strdup(path);
            if (folders[count] != nullptr) count++;
        }
    }
    if (count > 0) qsort(folders, count, sizeof(char *), CompareFolders);
    for (size_t i = 0; i < count; i++) {
        if (i == 0 || CompareFolders(&folders[i - 1], &folders[i]) != 0)
            RemoveInstalledFolder(install, folders[i]); // one that still holds anything stays
    }
    for (size_t i = 0; i < count; i++) free(folders[i]);
    free(folders);
}

static bool RemoveFolderItself(const char *folder) {
    WideChar wide[PATH_UNITS];
    return Utf8ToWide(folder, wide, PATH_UNITS) && PlatformRemoveDirectory(wide);
}

// Files removed between two checks of the folder's place.
enum { REMOVALS_PER_CHECK = 64 };

void RunUninstall(InstallFolder *install, const InstallRecord *record, const char *ownProgram,
                  bool removeOwnProgram, UninstallResult *result) {
    memset(result, 0, sizeof *result);
    const char *folder = install->root;
    bool ownListed = false;
    uint64_t volume = 0, fileId = 0;
    PlatformFolder root = InstallFolderRoot(install);
    if (root == nullptr || !PlatformFolderIdentity(root, &volume, &fileId)) {
        NoteLeft(result, folder,
                 root == nullptr ? PlatformLastError() : (uint32_t)PLATFORM_ERROR_INVALID_HANDLE);
        FreeInstallFolder(install);
        return;
    }
    // Every removal goes through the held folder. Its path is checked
    // before each batch as well: Wine carries a removal out by the path the
    // folder had when it was opened, so a folder moved away and a link put
    // in its place stops the run there.
    auto stillThere = [&]() {
        if (!result->folderMoved && !StillAtItsPath(folder, volume, fileId)) {
            result->folderMoved = true;
            SupportLogLine("The install folder changed while it was being removed: %s", folder);
        }
        return !result->folderMoved;
    };

    // 1. The files the install wrote.
    for (int i = 0, sinceCheck = REMOVALS_PER_CHECK; i < record->fileCount; i++) {
        const char *relative = record->files[i];
        if (!ListedPathStaysInside(relative)) {
            NoteSkipped(result, relative);
            continue;
        }
        if (ownProgram != nullptr && SameWindowsPath(relative, ownProgram)) {
            ownListed = true; // last of all
            continue;
        }
        if (sinceCheck++ >= REMOVALS_PER_CHECK) {
            if (!stillThere()) break;
            sinceCheck = 1;
        }
        if (RemoveBelow(install, relative, result)) result->removedFiles++;
    }
    // 2. The version file.
    if (stillThere()) RemoveBelow(install, UNINSTALL_VERSION_FILE, result);

    // 3. The links and the Start Menu folder.
    bool startMenuOurs = OurStartMenuFolder(record->startMenuDir);
    for (int i = 0; i < record->shortcutCount && !result->folderMoved; i++) {
        if (OurShortcut(folder, record->shortcuts[i], record->startMenuDir, startMenuOurs))
            RemoveOutside(record->shortcuts[i], result);
    }
    if (startMenuOurs && !result->folderMoved) {
        WideChar wide[PATH_UNITS];
        if (Utf8ToWide(record->startMenuDir, wide, PATH_UNITS))
            PlatformRemoveDirectory(wide); // only when nothing else lives there
    }

    // 4. What lets the player run it again, only once everything else went.
    if (result->leftCount == 0 && stillThere()) {
        result->keyRemoved = RemoveUninstallKey(folder);
        RemoveBelow(install, INSTALL_PENDING_FILE_NAME, result);
        RemoveBelow(install, INSTALL_INFO_FILE_NAME, result);
        if (ownListed && result->leftCount == 0) {
            if (removeOwnProgram)
                RemoveBelow(install, ownProgram, result);
            else
                result->ownProgramLeft = true;
        }
    }

    // 5. The folders it emptied, then the folder itself, once nothing holds
    // it, and only while its path still leads to it.
    if (stillThere()) RemoveEmptiedFolders(install, record);
    bool inPlace = stillThere();
    FreeInstallFolder(install);
    result->folderRemoved = inPlace && RemoveFolderItself(folder);
}

bool LockFolderForUninstall(InstallFolder *install, int waitMs, PlatformFolderLock *lock) {
    *lock = nullptr;
    PlatformFolder root = InstallFolderRoot(install);
    if (root == nullptr) return false;
    for (int waited = 0; !PlatformLockFolderAt(root, lock); waited += INSTALL_LOCK_POLL_MS) {
        if (PlatformLastError() != PLATFORM_ERROR_SHARING_VIOLATION || waited >= waitMs) return false;
        PlatformSleep(INSTALL_LOCK_POLL_MS);
    }
    return true;
}

bool FinishOwnRemoval(const char *folder) {
    // A list there (the info file, or the pending list of a run cut short)
    // means an install ran meanwhile, and the program is its own now.
    static const char *const lists[] = {INSTALL_INFO_FILE_NAME, INSTALL_PENDING_FILE_NAME};
    WideChar wide[2][PATH_UNITS], program[PATH_UNITS];
    for (int i = 0; i < 2; i++)
        if (!Utf8ToWide(lists[i], wide[i], PATH_UNITS)) return false;
    if (!Utf8ToWide(UNINSTALL_PROGRAM_NAME, program, PATH_UNITS)) return false;
    // The original may take a moment to let go of its file. Each try holds
    // the folder's lock only briefly, so that an install waiting for it, or
    // a second uninstaller started from the same file, gets its turn. Each
    // try works in the folder it opened, as a run does.
    for (int attempt = 0; attempt < 50; attempt++) {
        if (attempt > 0) PlatformSleep(100);
        InstallFolder install;
        if (!OpenUninstallFolder(folder, &install)) return false; // the folder is gone
        PlatformFolder root = InstallFolderRoot(&install);
        uint64_t volume = 0, fileId = 0;
        PlatformFolderLock lock = nullptr;
        if (!PlatformFolderIdentity(root, &volume, &fileId) || !PlatformLockFolderAt(root, &lock)) {
            bool busy = PlatformLastError() == PLATFORM_ERROR_SHARING_VIOLATION;
            FreeInstallFolder(&install);
            if (busy) continue;
            return false;
        }
        bool listed = PlatformGetFileAttributesIn(root, wide[0]) != PLATFORM_INVALID_ATTRIBUTES ||
                      PlatformGetFileAttributesIn(root, wide[1]) != PLATFORM_INVALID_ATTRIBUTES;
        bool removed = false;
        if (!listed && StillAtItsPath(folder, volume, fileId)) {
            removed = PlatformDeleteFileIn(root, program, true) ||
                      PlatformLastError() == PLATFORM_ERROR_FILE_NOT_FOUND;
        }
        FreeInstallFolder(&install);
        if (removed && StillAtItsPath(folder, volume, fileId)) RemoveFolderItself(folder);
        PlatformUnlockFolder(lock);
        if (listed) return false;
        if (removed) return true;
    }
    return false;
}
