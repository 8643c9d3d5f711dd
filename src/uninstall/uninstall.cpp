// uninstall.cpp - see uninstall.h. Every delete below the install folder
// goes through one InstallFolder record held for the run: each folder is
// opened once through its parent's handle, never through a link, and every
// file is removed through its folder's handle, so a folder swapped for a
// link while the run goes on cannot send a delete outside. Links outside
// it are only removed where the install put them (the desktop and the Start
// Menu's Velm folder).
#include "uninstall/uninstall.h"

#include "engine/install_cleanup.h"
#include "engine/install_folder.h"
#include "engine/shortcuts.h"
#include "engine/support_log.h"
#include "engine/uninstall_registration.h"
#include "engine/wide_text.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

enum { PATH_UNITS = 512 };

// ---------------------------------------------------------------------------
// Paths.
// ---------------------------------------------------------------------------
static bool IsSeparator(char c) { return c == '/' || c == '\\'; }
static char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

static size_t TrimmedLength(const char *path) {
    size_t n = strlen(path);
    while (n > 0 && IsSeparator(path[n - 1])) n--;
    return n;
}

bool SameWindowsPath(const char *a, const char *b) {
    if (a == nullptr || b == nullptr) return false;
    size_t n = TrimmedLength(a);
    if (n == 0 || n != TrimmedLength(b)) return false;
    for (size_t i = 0; i < n; i++) {
        if (IsSeparator(a[i]) && IsSeparator(b[i])) continue;
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

// The folder part of a path (before its last separator) into out.
static bool ParentOf(const char *path, char *out, size_t capacity) {
    size_t n = TrimmedLength(path);
    while (n > 0 && !IsSeparator(path[n - 1])) n--;
    while (n > 0 && IsSeparator(path[n - 1])) n--;
    if (n == 0 || n >= capacity) return false;
    memcpy(out, path, n);
    out[n] = 0;
    return true;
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
bool LoadInstallRecord(const char *folder, InstallRecord *record, char *error, int capacity) {
    memset(record, 0, sizeof *record);
    record->version = "";
    record->startMenuDir = "";
    char path[UNINSTALL_PATH_SIZE];
    WideChar widePath[PATH_UNITS];
    int n = snprintf(path, sizeof path, "%s\\%s", folder, INSTALL_INFO_FILE_NAME);
    if (n < 0 || (size_t)n >= sizeof path || !Utf8ToWide(path, widePath, PATH_UNITS)) {
        snprintf(error, (size_t)capacity, "Path too long: %s", folder);
        return false;
    }
    FILE *file = PlatformOpenFileForReading(widePath);
    if (file == nullptr) {
        snprintf(error, (size_t)capacity, "Nothing to remove: no %s in %s", INSTALL_INFO_FILE_NAME, folder);
        return false;
    }
    char *text = (char *)malloc(UNINSTALL_MAX_INFO_SIZE + 1);
    size_t size = text != nullptr ? fread(text, 1, UNINSTALL_MAX_INFO_SIZE + 1, file) : 0;
    bool readError = ferror(file) != 0;
    fclose(file);
    if (text == nullptr || readError || size > UNINSTALL_MAX_INFO_SIZE) {
        free(text);
        snprintf(error, (size_t)capacity, "Cannot read %s", path);
        return false;
    }
    text[size] = 0;

    size_t lines = 1;
    for (size_t i = 0; i < size; i++) lines += text[i] == '\n';
    record->text = text;
    record->files = (const char **)calloc(lines, sizeof(const char *));
    record->shortcuts = (const char **)calloc(lines, sizeof(const char *));
    if (record->files == nullptr || record->shortcuts == nullptr) {
        FreeInstallRecord(record);
        snprintf(error, (size_t)capacity, "Out of memory reading %s", path);
        return false;
    }
    char *line = text;
    while (line < text + size) {
        char *end = (char *)memchr(line, '\n', (size_t)(text + size - line));
        if (end == nullptr) end = text + size;
        char *next = end + (end < text + size ? 1 : 0);
        bool holdsNul = memchr(line, 0, (size_t)(end - line)) != nullptr; // a path cut short
        while (end > line && (end[-1] == '\r' || end[-1] == '\n')) end--;
        *end = 0;
        if (!holdsNul) {
            if (strncmp(line, "FILE=", 5) == 0)
                record->files[record->fileCount++] = line + 5;
            else if (strncmp(line, "SHORTCUT=", 9) == 0)
                record->shortcuts[record->shortcutCount++] = line + 9;
            else if (strncmp(line, "STARTMENU_DIR=", 14) == 0)
                record->startMenuDir = line + 14;
            else if (strncmp(line, "VERSION=", 8) == 0)
                record->version = line + 8;
        }
        line = next;
    }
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
static void NoteLeft(UninstallResult *result, const char *path, uint32_t error) {
    SupportLogLine("Could not remove: %s (Windows error %lu)", path, (unsigned long)error);
    if (result->leftCount < UNINSTALL_NAMED_LEFT) {
        char *slot = result->left[result->leftCount];
        size_t size = sizeof result->left[0];
        if (error == PLATFORM_ERROR_SHARING_VIOLATION || error == PLATFORM_ERROR_ACCESS_DENIED)
            snprintf(slot, size, "%s (in use)", path); // Windows refuses a running program with 5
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

// One file below the folder; a file that stays is named.
static bool RemoveBelow(InstallFolder *install, const char *relative, UninstallResult *result) {
    const char *folder = install->root;
    if (RemoveInstalledFile(install, relative)) {
        SupportLogLine("Removed %s", relative);
        return true;
    }
    uint32_t error = PlatformLastError();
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

// A SHORTCUT= path the install could have written: a ".lnk" (or, on Linux,
// ".desktop") file right inside the desktop folder or our Start Menu folder.
static bool OurShortcut(const char *link, const char *startMenuDir, bool startMenuOurs) {
    if (!EndsWithIgnoringCase(link, ".lnk") && !EndsWithIgnoringCase(link, ".desktop")) return false;
    char parent[UNINSTALL_PATH_SIZE], desktop[UNINSTALL_PATH_SIZE];
    if (!ParentOf(link, parent, sizeof parent)) return false;
    if (startMenuOurs && SameWindowsPath(parent, startMenuDir)) return true;
    return GetShellFolder(SHELL_FOLDER_DESKTOP, desktop, sizeof desktop) && desktop[0] != 0 &&
           SameWindowsPath(parent, desktop);
}

// The uninstall key goes only when it points at this folder: a later
// install elsewhere owns it otherwise.
static bool RemoveUninstallKey(const char *folder) {
    WideChar subkey[128], name[32], location[PATH_UNITS];
    char locationText[UNINSTALL_PATH_SIZE];
    if (!Utf8ToWide(UNINSTALL_KEY, subkey, 128) || !Utf8ToWide("InstallLocation", name, 32)) return false;
    if (!PlatformRegistryGetUserString(subkey, name, location, PATH_UNITS) ||
        !WideToUtf8(location, locationText, sizeof locationText) || !SameWindowsPath(locationText, folder))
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
        for (char *cut = strrchr(path, '\\'); cut != nullptr; cut = strrchr(path, '\\')) {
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

void RunUninstall(const char *folder, const InstallRecord *record, const char *ownProgram,
                  bool removeOwnProgram, UninstallResult *result) {
    memset(result, 0, sizeof *result);
    bool ownListed = false;
    InstallFolder install;
    if (!InitInstallFolder(&install, folder, false)) {
        PlatformSetLastError(PLATFORM_ERROR_FILENAME_EXCED_RANGE);
        NoteLeft(result, folder, PLATFORM_ERROR_FILENAME_EXCED_RANGE);
        return;
    }

    // 1. The files the install wrote.
    for (int i = 0; i < record->fileCount; i++) {
        const char *relative = record->files[i];
        if (!ListedPathStaysInside(relative)) {
            NoteSkipped(result, relative);
            continue;
        }
        if (ownProgram != nullptr && SameWindowsPath(relative, ownProgram)) {
            ownListed = true; // last of all
            continue;
        }
        if (RemoveBelow(&install, relative, result)) result->removedFiles++;
    }
    // 2. The version file.
    RemoveBelow(&install, UNINSTALL_VERSION_FILE, result);

    // 3. The links and the Start Menu folder.
    bool startMenuOurs = OurStartMenuFolder(record->startMenuDir);
    for (int i = 0; i < record->shortcutCount; i++) {
        if (OurShortcut(record->shortcuts[i], record->startMenuDir, startMenuOurs))
            RemoveOutside(record->shortcuts[i], result);
    }
    if (startMenuOurs) {
        WideChar wide[PATH_UNITS];
        if (Utf8ToWide(record->startMenuDir, wide, PATH_UNITS))
            PlatformRemoveDirectory(wide); // only when nothing else lives there
    }

    // 4. What lets the player run it again, only once everything else went.
    if (result->leftCount == 0) {
        result->keyRemoved = RemoveUninstallKey(folder);
        RemoveBelow(&install, INSTALL_INFO_FILE_NAME, result);
        if (ownListed && result->leftCount == 0) {
            if (removeOwnProgram)
                RemoveBelow(&install, ownProgram, result);
            else
                result->ownProgramLeft = true;
        }
    }

    // 5. The folders it emptied, then the folder itself.
    RemoveEmptiedFolders(&install, record);
    FreeInstallFolder(&install); // the folder itself goes only once nothing holds it
    result->folderRemoved = RemoveFolderItself(folder);
}

bool FinishOwnRemoval(const char *folder) {
    char info[UNINSTALL_PATH_SIZE];
    WideChar wide[PATH_UNITS];
    int n = snprintf(info, sizeof info, "%s\\%s", folder, INSTALL_INFO_FILE_NAME);
    if (n < 0 || (size_t)n >= sizeof info || !Utf8ToWide(info, wide, PATH_UNITS)) return false;
    if (PlatformGetFileAttributes(wide) != PLATFORM_INVALID_ATTRIBUTES) return false; // not finished: kept
    bool removed = false;
    for (int attempt = 0; attempt < 50 && !removed; attempt++) { // the original may take a moment to let go
        removed = RemoveFileBelowFolder(folder, UNINSTALL_PROGRAM_NAME);
        if (!removed) PlatformSleep(100);
    }
    RemoveFolderItself(folder);
    return removed;
}
