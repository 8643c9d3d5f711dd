// install_folder.cpp - see install_folder.h.
#include "engine/install_folder.h"

#include "engine/file_output.h"
#include "engine/wide_text.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

enum {
    RELATIVE_SIZE = 512, // a relative path below the root, with terminator
    FULL_SIZE = 800,     // root, separator and relative path
};

static uint32_t HashText(const char *text, size_t length) {
    uint32_t hash = 2166136261u; // FNV-1a
    for (size_t i = 0; i < length; i++) {
        hash ^= (unsigned char)text[i];
        hash *= 16777619u;
    }
    return hash;
}

// The slot holding key (length bytes), or the empty slot where it belongs.
static uint32_t FindSlot(const InstallFolder *folder, const char *key, size_t length) {
    uint32_t mask = folder->capacity - 1;
    uint32_t i = HashText(key, length) & mask;
    while (folder->known[i] != nullptr) {
        if (strncmp(folder->known[i], key, length) == 0 && folder->known[i][length] == 0) return i;
        i = (i + 1) & mask;
    }
    return i;
}

// Whether the folder key is known; *made receives whether the run made it.
static bool IsKnown(const InstallFolder *folder, const char *key, size_t length, bool *made) {
    if (folder->capacity == 0) return false;
    uint32_t slot = FindSlot(folder, key, length);
    if (folder->known[slot] == nullptr) return false;
    *made = folder->made[slot];
    return true;
}

// Remembers a folder; when memory runs out it is simply checked again later.
static void Remember(InstallFolder *folder, const char *key, size_t length, bool made) {
    if ((folder->count + 1) * 2 > folder->capacity) {
        uint32_t capacity = folder->capacity == 0 ? 64 : folder->capacity * 2;
        char **known = (char **)calloc(capacity, sizeof(char *));
        bool *madeFlags = (bool *)calloc(capacity, sizeof(bool));
        if (known == nullptr || madeFlags == nullptr) {
            free(known);
            free(madeFlags);
            return;
        }
        InstallFolder grown = *folder;
        grown.known = known;
        grown.made = madeFlags;
        grown.capacity = capacity;
        for (uint32_t i = 0; i < folder->capacity; i++) {
            if (folder->known[i] == nullptr) continue;
            uint32_t slot = FindSlot(&grown, folder->known[i], strlen(folder->known[i]));
            known[slot] = folder->known[i];
            madeFlags[slot] = folder->made[i];
        }
        free(folder->known);
        free(folder->made);
        folder->known = known;
        folder->made = madeFlags;
        folder->capacity = capacity;
    }
    uint32_t slot = FindSlot(folder, key, length);
    if (folder->known[slot] != nullptr) return;
    char *copy = (char *)malloc(length + 1);
    if (copy == nullptr) return;
    memcpy(copy, key, length);
    copy[length] = 0;
    folder->known[slot] = copy;
    folder->made[slot] = made;
    folder->count++;
}

bool InitInstallFolder(InstallFolder *folder, const char *root, bool rootMadeByRun) {
    memset(folder, 0, sizeof *folder);
    if (root == nullptr || root[0] == 0) return false;
    size_t length = strlen(root);
    while (length > 0 && (root[length - 1] == '\\' || root[length - 1] == '/')) length--;
    if (length == 0 || length >= INSTALL_FOLDER_ROOT_SIZE) return false;
    memcpy(folder->root, root, length);
    folder->root[length] = 0;
    folder->rootMadeByRun = rootMadeByRun;
    return true;
}

void FreeInstallFolder(InstallFolder *folder) {
    for (uint32_t i = 0; i < folder->capacity; i++) free(folder->known[i]);
    free(folder->known);
    free(folder->made);
    folder->known = nullptr;
    folder->made = nullptr;
    folder->capacity = folder->count = 0;
}

// relative with "\" between parts into out; false when it does not fit.
static bool CopyRelative(const char *relative, char *out) {
    size_t length = strlen(relative);
    if (length >= RELATIVE_SIZE) return false;
    for (size_t i = 0; i <= length; i++) out[i] = relative[i] == '/' ? '\\' : relative[i];
    return true;
}

// "<root>\<relative>" (first length bytes of relative) as UTF-8 and UTF-16.
static bool FullPath(const InstallFolder *folder, const char *relative, size_t length, char *full,
                     WideChar *wide) {
    int n = snprintf(full, FULL_SIZE, "%s\\%.*s", folder->root, (int)length, relative);
    if (n < 0 || n >= FULL_SIZE) return false;
    return Utf8ToWide(full, wide, FILE_OUTPUT_PATH_UNITS);
}

typedef enum {
    WALK_PLAIN,   // every folder on the way is a plain folder (made if asked)
    WALK_MISSING, // checking only: a folder on the way does not exist yet
    WALK_LINK,    // a folder on the way is a link or junction (*full names it)
    WALK_FILE,    // checking only: a file stands where a folder goes (*full names it)
    WALK_FAILED,  // a folder could not be made, or the path does not fit
} WalkResult;

// Walks the folders above the file relative (its parts before the last "\"),
// each level once per record. *lastMade receives whether the run made the
// folder that holds the file.
static WalkResult WalkFolders(InstallFolder *folder, const char *relative, bool create, bool *lastMade,
                              char *full) {
    bool made = folder->rootMadeByRun;
    const char *last = strrchr(relative, '\\');
    size_t end = last == nullptr ? 0 : (size_t)(last - relative);
    for (size_t i = 0; i < end; i++) {
        if (relative[i + 1] != '\\' && i + 1 != end) continue;
        size_t length = i + 1;
        bool known = false;
        if (IsKnown(folder, relative, length, &known)) {
            made = known;
            continue;
        }
        WideChar wide[FILE_OUTPUT_PATH_UNITS];
        if (!FullPath(folder, relative, length, full, wide)) return WALK_FAILED;
        // Inside a folder this run made, nothing can be in the way yet.
        if (create && PlatformCreateDirectory(wide)) {
            made = true;
            Remember(folder, relative, length, true);
            continue;
        }
        if (create && PlatformLastError() != PLATFORM_ERROR_ALREADY_EXISTS) return WALK_FAILED;
        uint32_t attributes = PlatformGetFileAttributes(wide);
        if (attributes == PLATFORM_INVALID_ATTRIBUTES) return create ? WALK_FAILED : WALK_MISSING;
        if (attributes & PLATFORM_ATTRIBUTE_REPARSE_POINT) return WALK_LINK;
        if ((attributes & PLATFORM_ATTRIBUTE_DIRECTORY) == 0) return create ? WALK_FAILED : WALK_FILE;
        made = false;
        Remember(folder, relative, length, false);
    }
    *lastMade = made;
    return WALK_PLAIN;
}

static void ShowText(char *error, int capacity, const char *format, const char *path) {
    if (error != nullptr && capacity > 0) snprintf(error, (size_t)capacity, format, path);
}

// relative with "\\" between parts into path, and the full path as UTF-8 and
// UTF-16; false with "Path too long: ..." in error when one does not fit.
static bool ResolvePath(const InstallFolder *folder, const char *relative, char *path, char *full,
                        WideChar *wide, char *error, int capacity) {
    if (error != nullptr && capacity > 0) error[0] = 0;
    if (CopyRelative(relative, path) && FullPath(folder, path, strlen(path), full, wide)) return true;
    char shown[FULL_SIZE];
    snprintf(shown, sizeof shown, "%s\\%s", folder->root, relative);
    ShowText(error, capacity, "Path too long: %s", shown);
    return false;
}

// ResolvePath, then the folders on the way to the file (made when make is
// set); false with the path or link text in error. *walk and *made as
// WalkFolders gives them.
static bool ReachFile(InstallFolder *folder, const char *relative, bool make, char *full, WideChar *wide,
                      WalkResult *walk, bool *made, char *error, int capacity) {
    char path[RELATIVE_SIZE];
    if (!ResolvePath(folder, relative, path, full, wide, error, capacity)) return false;
    *made = false;
    char linked[FULL_SIZE];
    *walk = WalkFolders(folder, path, make, made, linked);
    if (*walk == WALK_LINK) {
        ShowText(error, capacity, INSTALL_FOLDER_LINK_TEXT, linked);
        return false;
    }
    if (*walk == WALK_FILE) {
        DescribeOpenFailure(PLATFORM_ERROR_DIRECTORY, linked, error, capacity);
        return false;
    }
    return true;
}

bool CheckInstalledFile(InstallFolder *folder, const char *relative, char *error, int capacity) {
    char full[FULL_SIZE];
    WideChar wide[FILE_OUTPUT_PATH_UNITS];
    WalkResult walk;
    bool made;
    if (!ReachFile(folder, relative, false, full, wide, &walk, &made, error, capacity)) return false;
    if (walk != WALK_PLAIN || made) return true; // nothing there yet to be in use
    // A plain folder where the file goes would stop the run after the cleanup.
    uint32_t attributes = PlatformGetFileAttributes(wide);
    if (attributes != PLATFORM_INVALID_ATTRIBUTES && (attributes & PLATFORM_ATTRIBUTE_DIRECTORY) != 0 &&
        (attributes & PLATFORM_ATTRIBUTE_REPARSE_POINT) == 0) {
        DescribeOpenFailure(PLATFORM_ERROR_DIRECTORY, full, error, capacity);
        return false;
    }
    if (PlatformProbeFileWritable(wide)) return true;
    DescribeOpenFailure(PlatformLastError(), full, error, capacity);
    return false;
}

bool OpenInstalledFile(InstallFolder *folder, const char *relative, FileWriter *writer, char *error,
                       int capacity) {
    writer->file = nullptr;
    char full[FULL_SIZE];
    WideChar wide[FILE_OUTPUT_PATH_UNITS];
    WalkResult walk;
    bool made;
    if (!ReachFile(folder, relative, true, full, wide, &walk, &made, error, capacity)) return false;
    // A folder that could not be made shows when the file is opened. In a
    // folder this run made there is nothing to replace.
    PlatformCreateMode mode = made ? PLATFORM_CREATE_NEW : PLATFORM_CREATE_REPLACE;
    return OpenFileWriter(writer, wide, mode, full, error, capacity);
}

bool WriteInstalledFile(InstallFolder *folder, const char *relative, const void *data, uint64_t size,
                        char *error, int capacity) {
    FileWriter writer;
    if (!OpenInstalledFile(folder, relative, &writer, error, capacity)) return false;
    if (!WriteFilePiece(&writer, data, size, error, capacity)) return false;
    CloseFileWriter(&writer, true);
    return true;
}

bool RemoveInstalledFile(InstallFolder *folder, const char *relative) {
    char path[RELATIVE_SIZE], full[FULL_SIZE], linked[FULL_SIZE];
    WideChar wide[FILE_OUTPUT_PATH_UNITS];
    if (!CopyRelative(relative, path) || !FullPath(folder, path, strlen(path), full, wide)) {
        PlatformSetLastError(PLATFORM_ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    bool made = false;
    WalkResult walk = WalkFolders(folder, path, false, &made, linked);
    if (walk == WALK_MISSING || walk == WALK_FILE) return true; // nothing can be there
    if (walk != WALK_PLAIN) {
        PlatformSetLastError(PLATFORM_ERROR_ACCESS_DENIED);
        return false;
    }
    uint32_t attributes = PlatformGetFileAttributes(wide);
    if (attributes == PLATFORM_INVALID_ATTRIBUTES) return true;
    if ((attributes & (PLATFORM_ATTRIBUTE_DIRECTORY | PLATFORM_ATTRIBUTE_REPARSE_POINT)) ==
        (PLATFORM_ATTRIBUTE_DIRECTORY | PLATFORM_ATTRIBUTE_REPARSE_POINT))
        return PlatformRemoveDirectory(wide); // a linked folder in a file's place: the link itself
    return PlatformDeleteFile(wide);
}

bool RemoveInstalledFolder(InstallFolder *folder, const char *relative) {
    char path[RELATIVE_SIZE], full[FULL_SIZE], linked[FULL_SIZE];
    WideChar wide[FILE_OUTPUT_PATH_UNITS];
    if (!CopyRelative(relative, path) || !FullPath(folder, path, strlen(path), full, wide)) return false;
    bool made = false;
    if (WalkFolders(folder, path, false, &made, linked) != WALK_PLAIN) return false;
    uint32_t attributes = PlatformGetFileAttributes(wide);
    if (attributes == PLATFORM_INVALID_ATTRIBUTES || (attributes & PLATFORM_ATTRIBUTE_REPARSE_POINT) != 0 ||
        (attributes & PLATFORM_ATTRIBUTE_DIRECTORY) == 0)
        return false;
    return PlatformRemoveDirectory(wide); // only an empty folder goes
}
