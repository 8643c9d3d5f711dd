// held_folders_posix.cpp - folders held open as descriptors, and the files
// inside them reached with the *at calls: openat/mkdirat with O_NOFOLLOW,
// unlinkat, renameat, and listed through a descriptor opened from the held
// one. Nothing below a held folder is ever looked up by a full path again,
// so a folder renamed or swapped for a link after it was opened cannot send
// a write or a delete anywhere else.
//
// "In use" keeps the meaning of the files by path: an exclusive flock held
// by another open, or a running program (ETXTBSY); see PosixFileHeld.
#include "platform/posix/posix_internal.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

typedef struct PosixFolder {
    int fd;
} PosixFolder;

enum { NAME_BYTES = 1024 }; // one part in UTF-8, with terminator

static int FolderFd(PlatformFolder folder) { return folder == nullptr ? -1 : ((PosixFolder *)folder)->fd; }

// A single part as UTF-8: no separator, not "." or "..", not empty.
static bool NameOf(const WideChar *name, char *out) {
    if (name == nullptr || name[0] == 0 || PlatformWideToUtf8(name, -1, out, NAME_BYTES) == 0) {
        PlatformSetLastError(PLATFORM_ERROR_INVALID_NAME);
        return false;
    }
    if (strchr(out, '/') != nullptr || strchr(out, '\\') != nullptr || strcmp(out, ".") == 0 ||
        strcmp(out, "..") == 0) {
        PlatformSetLastError(PLATFORM_ERROR_INVALID_NAME);
        return false;
    }
    return true;
}

// The descriptor of folder and name as UTF-8 in out; -1 with the last error
// set (an invalid handle, an invalid name).
static int Reach(PlatformFolder folder, const WideChar *name, char *out) {
    int at = FolderFd(folder);
    if (at < 0) {
        PlatformSetLastError(PLATFORM_ERROR_INVALID_HANDLE);
        return -1;
    }
    return NameOf(name, out) ? at : -1;
}

static PlatformFolder HoldFolder(int fd) {
    PosixFolder *folder = (PosixFolder *)malloc(sizeof(PosixFolder));
    if (folder == nullptr) {
        close(fd);
        PlatformSetLastError(PLATFORM_ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    folder->fd = fd;
    return folder;
}

PlatformFolder PlatformOpenFolder(const WideChar *path) {
    char p[PATH_MAX];
    if (path == nullptr || path[0] == 0) {
        PlatformSetLastError(PLATFORM_ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    if (!PosixPathFromWindows(path, p, sizeof p)) return nullptr;
    int fd = open(p, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        struct stat st;
        PlatformSetLastError(error == ENOTDIR && stat(p, &st) == 0 ? (uint32_t)PLATFORM_ERROR_DIRECTORY
                                                                   : PosixPathError(error, p));
        return nullptr;
    }
    return HoldFolder(fd);
}

// Why name in parent is not a folder that can be opened without a link.
static uint32_t NotAFolder(int parent, const char *name, int error) {
    struct stat st;
    if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? (uint32_t)PLATFORM_ERROR_PATH_NOT_FOUND : PosixErrorFromErrno(errno);
    if (S_ISLNK(st.st_mode)) return PLATFORM_ERROR_REPARSE_POINT;
    if (!S_ISDIR(st.st_mode)) return PLATFORM_ERROR_DIRECTORY;
    return PosixErrorFromErrno(error);
}

PlatformFolder PlatformOpenFolderIn(PlatformFolder parent, const WideChar *name, bool create, bool *made) {
    if (made != nullptr) *made = false;
    char n[NAME_BYTES];
    int at = Reach(parent, name, n);
    if (at < 0) return nullptr;
    // Made here, then opened: anything put in its place between the two is
    // refused like a link found there before.
    for (int attempt = 0; attempt < 2; attempt++) {
        int fd = openat(at, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) return HoldFolder(fd);
        int error = errno;
        if (error != ENOENT || !create) {
            PlatformSetLastError(error == ENOENT ? (uint32_t)PLATFORM_ERROR_PATH_NOT_FOUND
                                                 : NotAFolder(at, n, error));
            return nullptr;
        }
        if (mkdirat(at, n, 0777) == 0) {
            if (made != nullptr) *made = true;
        } else if (errno != EEXIST) {
            PlatformSetLastError(PosixErrorFromErrno(errno));
            return nullptr;
        }
    }
    PlatformSetLastError(PLATFORM_ERROR_PATH_NOT_FOUND);
    return nullptr;
}

void PlatformCloseFolder(PlatformFolder folder) {
    if (folder == nullptr) return;
    close(((PosixFolder *)folder)->fd);
    free(folder);
}

// The attributes of n inside at, a link not followed; errno set when it
// cannot be read.
static uint32_t AttributesAt(int at, const char *n) {
    struct stat st;
    if (fstatat(at, n, &st, AT_SYMLINK_NOFOLLOW) != 0) return PLATFORM_INVALID_ATTRIBUTES;
    if (S_ISLNK(st.st_mode)) {
        struct stat target;
        bool leadsToFolder = fstatat(at, n, &target, 0) == 0 && S_ISDIR(target.st_mode);
        return PLATFORM_ATTRIBUTE_REPARSE_POINT |
               (leadsToFolder ? PLATFORM_ATTRIBUTE_DIRECTORY : PLATFORM_ATTRIBUTE_ARCHIVE);
    }
    uint32_t attributes = S_ISDIR(st.st_mode) ? PLATFORM_ATTRIBUTE_DIRECTORY : PLATFORM_ATTRIBUTE_ARCHIVE;
    if ((st.st_mode & S_IWUSR) == 0) attributes |= PLATFORM_ATTRIBUTE_READONLY;
    return attributes;
}

uint32_t PlatformGetFileAttributesIn(PlatformFolder folder, const WideChar *name) {
    char n[NAME_BYTES];
    int at = Reach(folder, name, n);
    if (at < 0) return PLATFORM_INVALID_ATTRIBUTES;
    uint32_t attributes = AttributesAt(at, n);
    if (attributes == PLATFORM_INVALID_ATTRIBUTES) PlatformSetLastError(PosixErrorFromErrno(errno));
    return attributes;
}

// Hands visit each entry of the held folder's listing ("." and ".." left
// out, and names that are no UTF-8: they have no Windows spelling), read
// through a descriptor of its own opened from the held one (the listing's
// place is its own, and closedir leaves the held folder open). visit
// returns false to stop, with *failure set when it failed. False with the
// last error set when the folder cannot be read.
typedef bool (*ListedVisit)(int at, const char *n, const WideChar *name, void *context, uint32_t *failure);

static bool ForEachListed(PlatformFolder folder, bool given, ListedVisit visit, void *context) {
    int at = FolderFd(folder);
    if (at < 0 || !given) {
        PlatformSetLastError(at < 0 ? (uint32_t)PLATFORM_ERROR_INVALID_HANDLE
                                    : (uint32_t)PLATFORM_ERROR_INVALID_PARAMETER);
        return false;
    }
    int fd = openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = fd < 0 ? nullptr : fdopendir(fd);
    if (dir == nullptr) {
        int error = errno;
        if (fd >= 0) close(fd);
        PlatformSetLastError(PosixErrorFromErrno(error));
        return false;
    }
    WideChar name[NAME_BYTES];
    uint32_t failure = PLATFORM_ERROR_SUCCESS;
    for (;;) {
        errno = 0;
        struct dirent *entry = readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) failure = PosixErrorFromErrno(errno);
            break;
        }
        const char *n = entry->d_name;
        if (strcmp(n, ".") == 0 || strcmp(n, "..") == 0) continue;
        if (PlatformUtf8ToWide(n, -1, name, NAME_BYTES) == 0) continue;
        if (!visit(at, n, name, context, &failure)) break;
    }
    closedir(dir);
    PlatformSetLastError(failure);
    return failure == PLATFORM_ERROR_SUCCESS;
}

typedef struct ListingTake {
    PlatformFolderEntryTake take;
    PlatformFolderSizeTake takeSize;
    void *context;
} ListingTake;

static bool VisitWithAttributes(int at, const char *n, const WideChar *name, void *context,
                                uint32_t *failure) {
    const ListingTake *listing = (const ListingTake *)context;
    uint32_t attributes = AttributesAt(at, n);
    if (attributes == PLATFORM_INVALID_ATTRIBUTES) {
        if (errno == ENOENT) return true; // removed since it was read
        *failure = PosixErrorFromErrno(errno);
        return false;
    }
    return listing->take(name, attributes, listing->context);
}

static bool VisitWithSize(int at, const char *n, const WideChar *name, void *context, uint32_t *failure) {
    const ListingTake *listing = (const ListingTake *)context;
    struct stat st;
    if (fstatat(at, n, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true; // removed since it was read
        *failure = PosixErrorFromErrno(errno);
        return false;
    }
    uint32_t attributes = S_ISLNK(st.st_mode)   ? PLATFORM_ATTRIBUTE_REPARSE_POINT
                          : S_ISDIR(st.st_mode) ? PLATFORM_ATTRIBUTE_DIRECTORY
                                                : PLATFORM_ATTRIBUTE_ARCHIVE;
    return listing->takeSize(name, attributes, S_ISREG(st.st_mode) ? (uint64_t)st.st_size : 0,
                             listing->context);
}

bool PlatformListFolderIn(PlatformFolder folder, PlatformFolderEntryTake take, void *context) {
    ListingTake listing = {take, nullptr, context};
    return ForEachListed(folder, take != nullptr, VisitWithAttributes, &listing);
}

bool PlatformListFolderSizesIn(PlatformFolder folder, PlatformFolderSizeTake take, void *context) {
    ListingTake listing = {nullptr, take, context};
    return ForEachListed(folder, take != nullptr, VisitWithSize, &listing);
}

// Whether the plain file name in at could be replaced: not held under an
// exclusive flock, not a running program (PosixFileHeld, before a write).
static bool PlainFileFree(int at, const char *name) {
    int held = PosixFileHeld(at, name, POSIX_HELD_FOR_WRITING);
    if (held >= 0) return held == 0;
    int error = errno;
    if (error == ENOENT || error == ELOOP) return true; // gone or replaced by a link meanwhile
    PlatformSetLastError(error == ETXTBSY ? (uint32_t)PLATFORM_ERROR_SHARING_VIOLATION
                                          : PosixErrorFromErrno(error));
    return false;
}

bool PlatformProbeFileWritableIn(PlatformFolder folder, const WideChar *name) {
    char n[NAME_BYTES];
    int at = Reach(folder, name, n);
    if (at < 0) return false;
    struct stat st;
    if (fstatat(at, n, &st, AT_SYMLINK_NOFOLLOW) != 0) return true; // nothing to overwrite
    if (S_ISDIR(st.st_mode)) {
        PlatformSetLastError(PLATFORM_ERROR_ACCESS_DENIED);
        return false;
    }
    return !S_ISREG(st.st_mode) || PlainFileFree(at, n); // a link or pipe there is replaced
}

// The name a replacement is written under before it takes target's place:
// short whatever the target's length, the same for the same target, so a
// run cut off leaves at most one per file and the next run reuses it.
static void ReplacementName(const char *target, char *out) {
    uint32_t hash = 2166136261u; // FNV-1a
    for (const char *c = target; *c != 0; c++) {
        hash ^= (unsigned char)*c;
        hash *= 16777619u;
    }
    snprintf(out, NAME_BYTES, "~velm-%08x.tmp", hash);
}

PlatformFile PlatformCreateFileIn(PlatformFolder folder, const WideChar *name, PlatformCreateMode mode) {
    char n[NAME_BYTES], own[NAME_BYTES];
    int at = Reach(folder, name, n);
    if (at < 0) return nullptr;
    if (mode != PLATFORM_CREATE_NEW && mode != PLATFORM_CREATE_REPLACE) {
        PlatformSetLastError(PLATFORM_ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool replace = mode == PLATFORM_CREATE_REPLACE;
    snprintf(own, sizeof own, "%s", n);
    if (replace) {
        struct stat st;
        if (fstatat(at, n, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(st.st_mode)) {
                PlatformSetLastError(PLATFORM_ERROR_ACCESS_DENIED);
                return nullptr;
            }
            if (S_ISREG(st.st_mode) && !PlainFileFree(at, n)) return nullptr;
        }
        ReplacementName(n, own);
        unlinkat(at, own, 0); // one left by a run cut off, or anything put there
    }
    mode_t permissions = PosixNamesProgram(n) ? 0777 : 0666;
    int fd = openat(at, own, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions);
    if (fd < 0) {
        PlatformSetLastError(errno == EEXIST ? (uint32_t)PLATFORM_ERROR_FILE_EXISTS
                                             : PosixErrorFromErrno(errno));
        return nullptr;
    }
    flock(fd, LOCK_EX | LOCK_NB); // unshared while it is written
    PosixFile *file = HoldDescriptor(fd);
    if (file == nullptr) {
        unlinkat(at, own, 0);
        return nullptr;
    }
    file->folder = at;
    file->name = strdup(own);
    file->target = replace ? strdup(n) : nullptr;
    if (file->name == nullptr || (replace && file->target == nullptr)) {
        unlinkat(at, own, 0);
        PlatformCloseFile(file);
        PlatformSetLastError(PLATFORM_ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    PlatformSetLastError(PLATFORM_ERROR_SUCCESS);
    return file;
}

bool PlatformFinishFile(PlatformFile handle, bool keep) {
    PosixFile *file = (PosixFile *)handle;
    if (file == nullptr || file->folder < 0 || file->name == nullptr) {
        PlatformSetLastError(PLATFORM_ERROR_INVALID_HANDLE);
        return false;
    }
    bool ok = close(file->fd) == 0 || !keep;
    uint32_t error = ok ? 0 : PosixErrorFromErrno(errno); // a write the system reports only now
    file->fd = -1;
    if (ok && keep && file->target != nullptr) {
        struct stat st;
        if (fstatat(file->folder, file->target, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            ok = false;
            error = PLATFORM_ERROR_ACCESS_DENIED;
        } else if (renameat(file->folder, file->name, file->folder, file->target) != 0) {
            ok = false;
            error = PosixErrorFromErrno(errno);
        }
    }
    if (!keep || !ok) unlinkat(file->folder, file->name, 0);
    free(file->name);
    free(file->target);
    free(file);
    if (!ok) PlatformSetLastError(error);
    return ok;
}

bool PlatformDeleteFileIn(PlatformFolder folder, const WideChar *name, bool clearReadOnly) {
    char n[NAME_BYTES];
    int at = Reach(folder, name, n);
    if (at < 0) return false;
    struct stat st;
    if (fstatat(at, n, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        PlatformSetLastError(PosixErrorFromErrno(errno));
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        PlatformSetLastError(PLATFORM_ERROR_ACCESS_DENIED);
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        // A read-only file stays unless the caller clears the attribute, as
        // DeleteFileW refuses it; a file held without sharing stays.
        if ((st.st_mode & S_IWUSR) == 0 && !clearReadOnly) {
            PlatformSetLastError(PLATFORM_ERROR_ACCESS_DENIED);
            return false;
        }
        if (PosixFileHeld(at, n, POSIX_HELD_FOR_REMOVAL) > 0) return false;
    }
    if (unlinkat(at, n, 0) != 0) {
        PlatformSetLastError(PosixErrorFromErrno(errno));
        return false;
    }
    return true;
}

bool PlatformRemoveDirectoryIn(PlatformFolder folder, const WideChar *name) {
    char n[NAME_BYTES];
    int at = Reach(folder, name, n);
    if (at < 0) return false;
    struct stat st;
    if (fstatat(at, n, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        PlatformSetLastError(PosixErrorFromErrno(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        PlatformSetLastError(S_ISLNK(st.st_mode) ? (uint32_t)PLATFORM_ERROR_REPARSE_POINT
                                                 : (uint32_t)PLATFORM_ERROR_DIRECTORY);
        return false;
    }
    // A link put in its place since the look is not a folder to unlinkat.
    if (unlinkat(at, n, AT_REMOVEDIR) != 0) {
        int error = errno;
        PlatformSetLastError(error == ENOTDIR ? (uint32_t)PLATFORM_ERROR_REPARSE_POINT
                                              : PosixErrorFromErrno(error));
        return false;
    }
    return true;
}

bool PlatformMoveFileIn(PlatformFolder folder, const WideChar *from, const WideChar *to) {
    char a[NAME_BYTES], b[NAME_BYTES];
    int at = Reach(folder, from, a);
    if (at < 0 || !NameOf(to, b)) return false;
    struct stat st;
    if (fstatat(at, b, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) {
            PlatformSetLastError(PLATFORM_ERROR_ACCESS_DENIED);
            return false;
        }
        if (S_ISREG(st.st_mode) && !PlainFileFree(at, b)) return false;
    }
    if (renameat(at, a, at, b) != 0) {
        PlatformSetLastError(PosixErrorFromErrno(errno));
        return false;
    }
    return true;
}

bool PlatformFolderIdentity(PlatformFolder folder, uint64_t *volume, uint64_t *fileId) {
    struct stat st;
    int at = FolderFd(folder);
    if (at < 0 || fstat(at, &st) != 0) {
        PlatformSetLastError(at < 0 ? (uint32_t)PLATFORM_ERROR_INVALID_HANDLE : PosixErrorFromErrno(errno));
        return false;
    }
    if (volume != nullptr) *volume = (uint64_t)st.st_dev;
    if (fileId != nullptr) *fileId = (uint64_t)st.st_ino;
    return true;
}

PlatformFile PlatformOpenFileReadOnlyIn(PlatformFolder folder, const WideChar *name) {
    char n[NAME_BYTES];
    int at = Reach(folder, name, n);
    if (at < 0) return nullptr;
    int fd = openat(at, n, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        PlatformSetLastError(error == ELOOP ? (uint32_t)PLATFORM_ERROR_REPARSE_POINT
                                            : PosixErrorFromErrno(error));
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        PlatformSetLastError(PLATFORM_ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return PosixHoldForReading(fd);
}

bool PlatformLockFolderAt(PlatformFolder folder, PlatformFolderLock *lock) {
    *lock = nullptr;
    int at = FolderFd(folder);
    if (at < 0) {
        PlatformSetLastError(PLATFORM_ERROR_INVALID_HANDLE);
        return false;
    }
    // A descriptor of its own: the lock lives as long as it, not the folder's.
    int fd = openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        PlatformSetLastError(PosixErrorFromErrno(errno));
        return false;
    }
    return PosixLockDescriptor(fd, lock);
}
