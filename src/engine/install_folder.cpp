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

void LetGoOfFolders(InstallFolder *folder) {
    for (uint32_t i = 0; i < folder->capacity; i++) {
        PlatformCloseFolder(folder->handles[i]);
        folder->handles[i] = nullptr;
    }
    folder->held = 0;
}

// Remembers a folder and its handle (taken over: closed when the record
// cannot keep it, and false returned).
static bool Remember(InstallFolder *folder, const char *key, size_t length, bool made,
                     PlatformFolder handle) {
    if (folder->held >= INSTALL_FOLDER_HELD_HANDLES) LetGoOfFolders(folder);
    if ((folder->count + 1) * 2 > folder->capacity) {
        uint32_t capacity = folder->capacity == 0 ? 64 : folder->capacity * 2;
        char **known = (char **)calloc(capacity, sizeof(char *));
        bool *madeFlags = (bool *)calloc(capacity, sizeof(bool));
        PlatformFolder *handles = (PlatformFolder *)calloc(capacity, sizeof(PlatformFolder));
        if (known == nullptr || madeFlags == nullptr || handles == nullptr) {
            free(known);
            free(madeFlags);
            free(handles);
            PlatformCloseFolder(handle);
            return false;
        }
        InstallFolder grown = *folder;
        grown.known = known;
        grown.made = madeFlags;
        grown.handles = handles;
        grown.capacity = capacity;
        for (uint32_t i = 0; i < folder->capacity; i++) {
            if (folder->known[i] == nullptr) continue;
            uint32_t slot = FindSlot(&grown, folder->known[i], strlen(folder->known[i]));
            known[slot] = folder->known[i];
            madeFlags[slot] = folder->made[i];
            handles[slot] = folder->handles[i];
        }
        free(folder->known);
        free(folder->made);
        free(folder->handles);
        folder->known = known;
        folder->made = madeFlags;
        folder->handles = handles;
        folder->capacity = capacity;
    }
    uint32_t slot = FindSlot(folder, key, length);
    if (folder->known[slot] == nullptr) {
        char *copy = (char *)malloc(length + 1);
        if (copy == nullptr) {
            PlatformCloseFolder(handle);
            return false;
        }
        memcpy(copy, key, length);
        copy[length] = 0;
        folder->known[slot] = copy;
        folder->count++;
    }
    folder->made[slot] = folder->made[slot] || made;
    PlatformCloseFolder(folder->handles[slot]);
    folder->handles[slot] = handle;
    if (handle != nullptr) folder->held++;
    return true;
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
    for (uint32_t i = 0; i < folder->capacity; i++) {
        free(folder->known[i]);
        PlatformCloseFolder(folder->handles[i]);
    }
    free(folder->known);
    free(folder->made);
    free(folder->handles);
    PlatformCloseFolder(folder->rootHandle);
    folder->known = nullptr;
    folder->made = nullptr;
    folder->handles = nullptr;
    folder->rootHandle = nullptr;
    folder->capacity = folder->count = folder->held = 0;
}

// relative with "\" between parts into out; false when it does not fit.
static bool CopyRelative(const char *relative, char *out) {
    size_t length = strlen(relative);
    if (length >= RELATIVE_SIZE) return false;
    for (size_t i = 0; i <= length; i++) out[i] = relative[i] == '/' ? '\\' : relative[i];
    return true;
}

typedef enum {
    WALK_PLAIN,     // every folder on the way is a plain folder (made if asked), held open
    WALK_MISSING,   // checking only: a folder on the way does not exist yet
    WALK_NOT_A_DIR, // checking only: a file stands where a folder on the way goes (*linked names it)
    WALK_LINK,      // a folder on the way is a link or junction (*linked names it)
    WALK_FAILED,    // a folder could not be opened or made (PlatformLastError tells why)
} WalkResult;

PlatformFolder InstallFolderRoot(InstallFolder *folder) {
    if (folder->rootHandle != nullptr) return folder->rootHandle;
    WideChar wide[FILE_OUTPUT_PATH_UNITS];
    if (!Utf8ToWide(folder->root, wide, FILE_OUTPUT_PATH_UNITS)) {
        PlatformSetLastError(PLATFORM_ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    folder->rootHandle = PlatformOpenFolder(wide);
    return folder->rootHandle;
}

// The folder that is the first length bytes of relative ("\" between
// parts; 0: the root), reached from the root one part at a time, each
// opened through its parent's handle and never through a link, and made
// when create is set. *handle receives it (held by the record until the
// next walk), *made whether the run made it, *linked the full path of a
// linked folder.
static WalkResult ReachFolder(InstallFolder *folder, const char *relative, size_t length, bool create,
                              PlatformFolder *handle, bool *made, char *linked) {
    if (length == 0) {
        *made = folder->rootMadeByRun;
        *handle = InstallFolderRoot(folder);
        if (*handle != nullptr) return WALK_PLAIN;
        uint32_t code = PlatformLastError();
        return !create && (code == PLATFORM_ERROR_FILE_NOT_FOUND || code == PLATFORM_ERROR_PATH_NOT_FOUND)
                   ? WALK_MISSING
                   : WALK_FAILED;
    }
    if (folder->capacity > 0) {
        uint32_t slot = FindSlot(folder, relative, length);
        if (folder->known[slot] != nullptr && folder->handles[slot] != nullptr) {
            *handle = folder->handles[slot];
            *made = folder->made[slot];
            return WALK_PLAIN;
        }
    }
    size_t parentLength = length;
    while (parentLength > 0 && relative[parentLength - 1] != '\\') parentLength--;
    size_t nameStart = parentLength;
    if (parentLength > 0) parentLength--; // without the separator
    PlatformFolder parent = nullptr;
    bool parentMade = false;
    WalkResult walk = ReachFolder(folder, relative, parentLength, create, &parent, &parentMade, linked);
    if (walk != WALK_PLAIN) return walk;

    char name[RELATIVE_SIZE];
    WideChar wide[FILE_OUTPUT_PATH_UNITS];
    snprintf(name, sizeof name, "%.*s", (int)(length - nameStart), relative + nameStart);
    if (!Utf8ToWide(name, wide, FILE_OUTPUT_PATH_UNITS)) {
        PlatformSetLastError(PLATFORM_ERROR_INVALID_NAME);
        return WALK_FAILED;
    }
    bool madeNow = false;
    PlatformFolder opened = PlatformOpenFolderIn(parent, wide, create, &madeNow);
    if (opened == nullptr) {
        uint32_t code = PlatformLastError();
        if (code == PLATFORM_ERROR_REPARSE_POINT) {
            snprintf(linked, FULL_SIZE, "%s\\%.*s", folder->root, (int)length, relative);
            return WALK_LINK;
        }
        if (!create && (code == PLATFORM_ERROR_PATH_NOT_FOUND || code == PLATFORM_ERROR_FILE_NOT_FOUND)) {
            snprintf(linked, FULL_SIZE, "%s\\%.*s", folder->root, (int)length, relative);
            return WALK_MISSING;
        }
        if (!create && code == PLATFORM_ERROR_DIRECTORY) {
            snprintf(linked, FULL_SIZE, "%s\\%.*s", folder->root, (int)length, relative);
            return WALK_NOT_A_DIR;
        }
        // A file where a folder goes fails the write as Windows fails it.
        if (code == PLATFORM_ERROR_DIRECTORY) PlatformSetLastError(PLATFORM_ERROR_PATH_NOT_FOUND);
        return WALK_FAILED;
    }
    if (!Remember(folder, relative, length, madeNow, opened)) {
        PlatformSetLastError(PLATFORM_ERROR_NOT_ENOUGH_MEMORY);
        return WALK_FAILED;
    }
    *handle = opened;
    *made = madeNow;
    if (folder->capacity > 0) { // a folder known from before keeps what the run did to it
        uint32_t slot = FindSlot(folder, relative, length);
        if (folder->known[slot] != nullptr) *made = folder->made[slot];
    }
    return WALK_PLAIN;
}

static void ShowText(char *error, int capacity, const char *format, const char *path) {
    if (error != nullptr && capacity > 0) snprintf(error, (size_t)capacity, format, path);
}

// A file below the root as one run reaches it: the folder that holds it,
// held open, and its own name there.
typedef struct ReachedFile {
    char full[FULL_SIZE]; // "<root>\<relative>", for the texts
    PlatformFolder holder;
    bool holderMade; // the run made the folder that holds it
    WideChar name[FILE_OUTPUT_PATH_UNITS];
    WalkResult walk;
    // A link or file where a folder on the way goes; checking only, the
    // folder on the way that is not there (empty when the root is not).
    char inTheWay[FULL_SIZE];
} ReachedFile;

// relative with "\" between parts, its folder reached (made when make is
// set) and its name converted. False with "Path too long: ...", the link
// text, or the open failure's text in error; checking only, a missing
// folder or a file in a folder's place ends the walk with true and
// file->walk telling which.
static bool ReachFile(InstallFolder *folder, const char *relative, bool make, ReachedFile *file, char *error,
                      int capacity) {
    if (error != nullptr && capacity > 0) error[0] = 0;
    file->holder = nullptr;
    file->holderMade = false;
    char path[RELATIVE_SIZE];
    int n = -1;
    if (CopyRelative(relative, path))
        n = snprintf(file->full, sizeof file->full, "%s\\%s", folder->root, path);
    const char *last = n > 0 && n < (int)sizeof file->full ? strrchr(path, '\\') : nullptr;
    const char *name = last != nullptr ? last + 1 : path;
    WideChar wideFull[FILE_OUTPUT_PATH_UNITS]; // the whole path must fit what Windows takes
    if (n < 0 || n >= (int)sizeof file->full || name[0] == 0 ||
        !Utf8ToWide(name, file->name, FILE_OUTPUT_PATH_UNITS) ||
        !Utf8ToWide(file->full, wideFull, FILE_OUTPUT_PATH_UNITS)) {
        char shown[FULL_SIZE];
        snprintf(shown, sizeof shown, "%s\\%s", folder->root, relative);
        ShowText(error, capacity, "Path too long: %s", shown);
        PlatformSetLastError(PLATFORM_ERROR_FILENAME_EXCED_RANGE);
        file->walk = WALK_FAILED;
        return false;
    }
    size_t folderLength = last != nullptr ? (size_t)(last - path) : 0;
    file->inTheWay[0] = 0;
    file->walk =
        ReachFolder(folder, path, folderLength, make, &file->holder, &file->holderMade, file->inTheWay);
    switch (file->walk) {
    case WALK_PLAIN:
    case WALK_MISSING:
    case WALK_NOT_A_DIR:
        return true;
    case WALK_LINK:
        ShowText(error, capacity, INSTALL_FOLDER_LINK_TEXT, file->inTheWay);
        PlatformSetLastError(PLATFORM_ERROR_ACCESS_DENIED);
        return false;
    case WALK_FAILED:
        break;
    }
    uint32_t code = PlatformLastError();
    DescribeOpenFailure(code, file->full, error, capacity);
    PlatformSetLastError(code);
    return false;
}

bool CheckInstalledFile(InstallFolder *folder, const char *relative, char *error, int capacity, bool *taken) {
    if (taken != nullptr) *taken = false;
    ReachedFile file;
    if (!ReachFile(folder, relative, false, &file, error, capacity)) return false;
    if (file.walk == WALK_MISSING) return true; // nothing there yet to be in the way
    // Something of the wrong kind in the way would stop the run after the
    // cleanup: a file where a folder goes, a plain folder where the file goes.
    if (file.walk == WALK_NOT_A_DIR) {
        DescribeOpenFailure(PLATFORM_ERROR_DIRECTORY, file.inTheWay, error, capacity);
        return false;
    }
    if (file.holderMade) return true; // nothing there yet to be in use
    uint32_t attributes = PlatformGetFileAttributesIn(file.holder, file.name);
    if (taken != nullptr) *taken = attributes != PLATFORM_INVALID_ATTRIBUTES;
    if (attributes != PLATFORM_INVALID_ATTRIBUTES && (attributes & PLATFORM_ATTRIBUTE_DIRECTORY) != 0 &&
        (attributes & PLATFORM_ATTRIBUTE_REPARSE_POINT) == 0) {
        DescribeOpenFailure(PLATFORM_ERROR_DIRECTORY, file.full, error, capacity);
        return false;
    }
    if (PlatformProbeFileWritableIn(file.holder, file.name)) return true;
    DescribeOpenFailure(PlatformLastError(), file.full, error, capacity);
    return false;
}

bool OpenInstalledFile(InstallFolder *folder, const char *relative, FileWriter *writer, char *error,
                       int capacity) {
    writer->file = nullptr;
    ReachedFile file;
    if (!ReachFile(folder, relative, true, &file, error, capacity)) return false;
    // In a folder this run made there is nothing to replace.
    PlatformCreateMode mode = file.holderMade ? PLATFORM_CREATE_NEW : PLATFORM_CREATE_REPLACE;
    return OpenFileWriterIn(writer, file.holder, file.name, mode, file.full, error, capacity);
}

bool OpenNewInstalledFile(InstallFolder *folder, const char *relative, FileWriter *writer, char *error,
                          int capacity) {
    writer->file = nullptr;
    ReachedFile file;
    if (!ReachFile(folder, relative, true, &file, error, capacity)) return false;
    // In a folder this run made there is nothing to remove first.
    if (!file.holderMade && !PlatformDeleteFileIn(file.holder, file.name, true) &&
        PlatformLastError() != PLATFORM_ERROR_FILE_NOT_FOUND &&
        PlatformLastError() != PLATFORM_ERROR_PATH_NOT_FOUND) {
        DescribeOpenFailure(PlatformLastError(), file.full, error, capacity);
        return false;
    }
    return OpenFileWriterIn(writer, file.holder, file.name, PLATFORM_CREATE_NEW, file.full, error, capacity);
}

bool WriteInstalledFile(InstallFolder *folder, const char *relative, const void *data, uint64_t size,
                        char *error, int capacity) {
    FileWriter writer;
    if (!OpenInstalledFile(folder, relative, &writer, error, capacity)) return false;
    if (!WriteFilePiece(&writer, data, size, error, capacity)) return false;
    return FinishFileWriter(&writer, error, capacity);
}

bool RemoveInstalledFile(InstallFolder *folder, const char *relative) {
    ReachedFile file;
    if (!ReachFile(folder, relative, false, &file, nullptr, 0)) {
        if (file.walk == WALK_FAILED && PlatformLastError() != PLATFORM_ERROR_FILENAME_EXCED_RANGE)
            return false;
        if (file.walk == WALK_LINK) PlatformSetLastError(PLATFORM_ERROR_ACCESS_DENIED);
        return false;
    }
    if (file.walk != WALK_PLAIN) return true; // nothing there
    // A file of ours marked read-only goes too.
    if (PlatformDeleteFileIn(file.holder, file.name, true)) return true;
    uint32_t code = PlatformLastError();
    if (code == PLATFORM_ERROR_FILE_NOT_FOUND || code == PLATFORM_ERROR_PATH_NOT_FOUND) return true;
    PlatformSetLastError(code);
    return false;
}

bool InstalledFileExists(InstallFolder *folder, const char *relative) {
    ReachedFile file;
    if (!ReachFile(folder, relative, false, &file, nullptr, 0) || file.walk != WALK_PLAIN) return false;
    uint32_t attributes = PlatformGetFileAttributesIn(file.holder, file.name);
    return attributes != PLATFORM_INVALID_ATTRIBUTES &&
           (attributes & (PLATFORM_ATTRIBUTE_DIRECTORY | PLATFORM_ATTRIBUTE_REPARSE_POINT)) == 0;
}

bool InstalledPathTaken(InstallFolder *folder, const char *relative, size_t *missing) {
    if (missing != nullptr) *missing = 0;
    ReachedFile file;
    if (!ReachFile(folder, relative, false, &file, nullptr, 0)) return false;
    if (file.walk == WALK_MISSING) {
        // The folder that is not there: "<root>\<its relative path>".
        size_t rootLength = strlen(folder->root), length = strlen(file.inTheWay);
        if (missing != nullptr && length > rootLength + 1) *missing = length - rootLength - 1;
        return false;
    }
    if (file.walk != WALK_PLAIN || file.holderMade) return false;
    return PlatformGetFileAttributesIn(file.holder, file.name) != PLATFORM_INVALID_ATTRIBUTES;
}

// Closes the record's handle of the folder relative, so the folder itself
// can go; it is opened again if needed.
static void LetGoOf(InstallFolder *folder, const char *relative) {
    if (folder->capacity == 0) return;
    uint32_t slot = FindSlot(folder, relative, strlen(relative));
    if (folder->known[slot] == nullptr || folder->handles[slot] == nullptr) return;
    PlatformCloseFolder(folder->handles[slot]);
    folder->handles[slot] = nullptr;
    folder->held--;
}

bool RemoveInstalledFolder(InstallFolder *folder, const char *relative) {
    ReachedFile file;
    if (!ReachFile(folder, relative, false, &file, nullptr, 0) || file.walk != WALK_PLAIN) return false;
    char path[RELATIVE_SIZE];
    CopyRelative(relative, path);
    size_t length = strlen(path);
    while (length > 0 && path[length - 1] == '\\') path[--length] = 0;
    LetGoOf(folder, path);
    return PlatformRemoveDirectoryIn(file.holder, file.name); // only an empty plain folder goes
}

bool MoveInstalledFile(InstallFolder *folder, const char *from, const char *to, char *error, int capacity) {
    // Both names in one folder: the part before the last separator is the same.
    char a[RELATIVE_SIZE], b[RELATIVE_SIZE];
    if (!CopyRelative(from, a) || !CopyRelative(to, b)) {
        ShowText(error, capacity, "Path too long: %s", to);
        return false;
    }
    const char *lastA = strrchr(a, '\\'), *lastB = strrchr(b, '\\');
    size_t folderA = lastA != nullptr ? (size_t)(lastA - a) : 0,
           folderB = lastB != nullptr ? (size_t)(lastB - b) : 0;
    ReachedFile target;
    if (!ReachFile(folder, to, false, &target, error, capacity)) return false;
    WideChar source[FILE_OUTPUT_PATH_UNITS];
    if (folderA != folderB || memcmp(a, b, folderA) != 0 || target.walk != WALK_PLAIN ||
        !Utf8ToWide(lastA != nullptr ? lastA + 1 : a, source, FILE_OUTPUT_PATH_UNITS)) {
        DescribeOpenFailure(PLATFORM_ERROR_PATH_NOT_FOUND, target.full, error, capacity);
        return false;
    }
    if (PlatformMoveFileIn(target.holder, source, target.name)) return true;
    DescribeOpenFailure(PlatformLastError(), target.full, error, capacity);
    return false;
}

InstalledPathKind ExamineInstalledPath(InstallFolder *folder, const char *relative, size_t *prefix,
                                       char *error, int capacity) {
    *prefix = 0;
    ReachedFile file;
    if (!ReachFile(folder, relative, false, &file, error, capacity))
        return file.walk == WALK_LINK ? INSTALLED_LINK_ON_WAY : INSTALLED_UNREACHABLE;
    size_t rootLength = strlen(folder->root), length = strlen(file.inTheWay);
    if (file.walk == WALK_MISSING) {
        if (length > rootLength + 1) *prefix = length - rootLength - 1;
        return INSTALLED_NOTHING;
    }
    if (file.walk == WALK_NOT_A_DIR) {
        if (length > rootLength + 1) *prefix = length - rootLength - 1;
        return INSTALLED_FILE_ON_WAY;
    }
    if (file.holderMade) return INSTALLED_NOTHING;
    uint32_t attributes = PlatformGetFileAttributesIn(file.holder, file.name);
    if (attributes == PLATFORM_INVALID_ATTRIBUTES) return INSTALLED_NOTHING;
    if ((attributes & PLATFORM_ATTRIBUTE_REPARSE_POINT) != 0) return INSTALLED_LINK;
    if ((attributes & PLATFORM_ATTRIBUTE_DIRECTORY) != 0) return INSTALLED_FOLDER;
    return INSTALLED_FILE;
}

bool InstalledFileFree(InstallFolder *folder, const char *relative, char *error, int capacity) {
    ReachedFile file;
    if (!ReachFile(folder, relative, false, &file, error, capacity)) return false;
    if (file.walk != WALK_PLAIN || file.holderMade) return true;
    if (PlatformProbeFileWritableIn(file.holder, file.name)) return true;
    DescribeOpenFailure(PlatformLastError(), file.full, error, capacity);
    return false;
}

PlatformFile OpenInstalledFileForReading(InstallFolder *folder, const char *relative) {
    ReachedFile file;
    if (!ReachFile(folder, relative, false, &file, nullptr, 0)) return nullptr;
    if (file.walk != WALK_PLAIN) {
        PlatformSetLastError(PLATFORM_ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return PlatformOpenFileReadOnlyIn(file.holder, file.name);
}

// The held handle of the plain folder relative ("" for the root); none
// when a folder on the way is missing, not plain or cannot be opened.
static PlatformFolder HeldFolder(InstallFolder *folder, const char *relative) {
    char path[RELATIVE_SIZE];
    if (!CopyRelative(relative, path)) return nullptr;
    size_t length = strlen(path);
    while (length > 0 && path[length - 1] == '\\') path[--length] = 0;
    PlatformFolder handle = nullptr;
    bool made = false;
    char linked[FULL_SIZE];
    return ReachFolder(folder, path, length, false, &handle, &made, linked) == WALK_PLAIN ? handle : nullptr;
}

bool ListInstalledFolder(InstallFolder *folder, const char *relative, PlatformFolderEntryTake take,
                         void *context) {
    PlatformFolder handle = HeldFolder(folder, relative);
    return handle != nullptr && PlatformListFolderIn(handle, take, context);
}

bool ListInstalledFolderSizes(InstallFolder *folder, const char *relative, PlatformFolderSizeTake take,
                              void *context) {
    PlatformFolder handle = HeldFolder(folder, relative);
    return handle != nullptr && PlatformListFolderSizesIn(handle, take, context);
}

bool MoveStagedInstalledPath(InstallFolder *folder, const char *relative, const char *suffix, char *error,
                             int capacity) {
    char staged[RELATIVE_SIZE];
    int n = snprintf(staged, sizeof staged, "%s%s", relative, suffix);
    if (n < 0 || n >= (int)sizeof staged) {
        ShowText(error, capacity, "Path too long: %s", relative);
        return false;
    }
    // A staged folder is let go of first, so that it can be renamed.
    char path[RELATIVE_SIZE];
    if (CopyRelative(staged, path)) LetGoOf(folder, path);
    return MoveInstalledFile(folder, staged, relative, error, capacity);
}

void ForgetWhatWasMade(InstallFolder *folder) {
    folder->rootMadeByRun = false;
    for (uint32_t i = 0; i < folder->capacity; i++) folder->made[i] = false;
}
