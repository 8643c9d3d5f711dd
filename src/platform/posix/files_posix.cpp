// files_posix.cpp - files and folders on Linux with Windows meaning.
// "No sharing" is an exclusive flock: a file that another open holds under
// one gives the sharing violation, as a file held open by the running game
// does on Windows.
#include "platform/posix/posix_internal.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

// Wraps an open descriptor in a zeroed PosixFile, so the fields not set here start null or 0. The
// descriptor belongs to this call from the start: when no memory is left it is closed here, and a
// caller that gets null must not close it again.
PosixFile *HoldDescriptor(int fd) {
    PosixFile *file = (PosixFile *)calloc(1, sizeof(PosixFile));
    if (file == nullptr) {
        close(fd);
        PlatformSetLastError(PLATFORM_ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    file->fd = fd;
    file->folder = -1;
    return file;
}

// A null or empty path is refused before the conversion and reported as path not found. On false
// the callers return at once without touching out and without setting an error of their own.
bool PosixPathOf(const WideChar *path, char *out, size_t capacity) {
    if (path == nullptr || path[0] == 0) {
        PlatformSetLastError(PLATFORM_ERROR_PATH_NOT_FOUND);
        return false;
    }
    return PosixPathFromWindows(path, out, capacity);
}

// ENOENT means "file not found" only when the folder above exists.
static uint32_t MissingError(const char *posixPath) {
    char parent[PATH_MAX];
    // Works on a copy, as the cutting below writes into the text. Trailing slashes go first:
    // "/a/b/" becomes "/a/b", whose parent is "/a"; with the slash kept, the cut would give "/a/b"
    // itself.
    snprintf(parent, sizeof parent, "%s", posixPath);
    size_t n = strlen(parent);
    while (n > 1 && parent[n - 1] == '/') parent[--n] = 0;
    char *slash = strrchr(parent, '/');
    // A bare name with no slash has no folder part to check and counts as path not found.
    if (slash == nullptr) return PLATFORM_ERROR_PATH_NOT_FOUND;
    // For "/x" the only slash is the root itself, so it is kept and "/" is checked; cutting at it
    // would leave an empty path, which stat refuses.
    if (slash == parent)
        slash[1] = 0;
    else
        *slash = 0;
    struct stat st;
    return (stat(parent, &st) == 0 && S_ISDIR(st.st_mode)) ? PLATFORM_ERROR_FILE_NOT_FOUND
                                                           : PLATFORM_ERROR_PATH_NOT_FOUND;
}

// The error is passed by value because the ENOENT branch calls stat, which can change errno. That
// branch looks at the disk again, so its answer describes the folder as it is now, not as it was
// when the first call failed.
uint32_t PosixPathError(int error, const char *posixPath) {
    if (error == ENOENT) return MissingError(posixPath);
    return PosixErrorFromErrno(error);
}

static uint32_t ErrorFor(int error, const char *posixPath) { return PosixPathError(error, posixPath); }

uint32_t PlatformGetFileAttributes(const WideChar *path) {
    char p[PATH_MAX];
    if (!PosixPathOf(path, p, sizeof p)) return PLATFORM_INVALID_ATTRIBUTES;
    struct stat st;
    // lstat, so that a link is described itself and one that leads nowhere still has attributes
    // instead of an error.
    if (lstat(p, &st) != 0) {
        PlatformSetLastError(ErrorFor(errno, p));
        return PLATFORM_INVALID_ATTRIBUTES;
    }
    uint32_t attributes = 0;
    if (S_ISLNK(st.st_mode)) {
        // As a Windows symbolic link: its own attributes, the folder bit when
        // it leads to a folder.
        struct stat target;
        // A dangling link fails this stat and gets the archive bit beside the reparse bit, as a
        // link to a file does.
        bool folder = stat(p, &target) == 0 && S_ISDIR(target.st_mode);
        attributes = PLATFORM_ATTRIBUTE_REPARSE_POINT |
                     (folder ? PLATFORM_ATTRIBUTE_DIRECTORY : PLATFORM_ATTRIBUTE_ARCHIVE);
    } else {
        attributes = S_ISDIR(st.st_mode) ? PLATFORM_ATTRIBUTE_DIRECTORY : PLATFORM_ATTRIBUTE_ARCHIVE;
        // Read-only reflects the owner's write bit alone, for folders as well as files. It does
        // not say whether this process may write: mode 0444 gives the bit even to root, and 0644
        // owned by somebody else does not.
        if ((st.st_mode & S_IWUSR) == 0) attributes |= PLATFORM_ATTRIBUTE_READONLY;
    }
    return attributes;
}

// Looks at the name itself without following it: a link to a folder is a link here, not a folder.
// Pipes, sockets and devices come back as other, and none always comes with a failed conversion or
// lstat.
PlatformPathKind PlatformGetPathKind(const WideChar *path) {
    char p[PATH_MAX];
    if (!PosixPathOf(path, p, sizeof p)) return PLATFORM_PATH_NONE;
    struct stat st;
    if (lstat(p, &st) != 0) {
        PlatformSetLastError(ErrorFor(errno, p));
        return PLATFORM_PATH_NONE;
    }
    if (S_ISREG(st.st_mode)) return PLATFORM_PATH_FILE;
    if (S_ISDIR(st.st_mode)) return PLATFORM_PATH_FOLDER;
    if (S_ISLNK(st.st_mode)) return PLATFORM_PATH_LINK;
    return PLATFORM_PATH_OTHER;
}

// True for a name ending in .exe in any letter case, also when the staged suffix follows it. The
// suffix must match exactly and is taken off once, by shortening the length only; the text is not
// changed.
bool PosixNamesProgram(const char *p) {
    size_t length = strlen(p), staged = sizeof PLATFORM_STAGED_SUFFIX - 1;
    if (length >= staged && strcmp(p + length - staged, PLATFORM_STAGED_SUFFIX) == 0) length -= staged;
    return length >= 4 && strncasecmp(p + length - 4, ".exe", 4) == 0;
}

// Opens the file for writing as the mode asks; -1 with the last error set.
static int OpenForWriting(const char *p, PlatformCreateMode mode, bool *existed) {
    // Linux needs the execute bits to start a program, so a name that counts as one asks for 0777.
    // The umask still takes its part (022 leaves 0755), and a file that already exists keeps its
    // mode.
    mode_t permissions = PosixNamesProgram(p) ? 0777 : 0666;
    if (mode == PLATFORM_CREATE_NEW_PROBE || mode == PLATFORM_CREATE_NEW) {
        *existed = false;
        // O_EXCL makes the check and the creation one step, so two callers cannot both create the
        // file. A link in the place counts as existing, even a dangling one.
        int fd = open(p, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions);
        if (fd < 0)
            PlatformSetLastError(errno == EEXIST ? (uint32_t)PLATFORM_ERROR_FILE_EXISTS : ErrorFor(errno, p));
        return fd;
    }
    struct stat st;
    *existed = lstat(p, &st) == 0;
    // A folder is refused before any mode below can reach unlink or open. As lstat was used, a
    // link to a folder is not caught here.
    if (*existed && S_ISDIR(st.st_mode)) {
        PlatformSetLastError(PLATFORM_ERROR_ACCESS_DENIED);
        return -1;
    }
    // This mode follows a link: the file it leads to is written and the link stays. There is no
    // O_TRUNC, as the caller empties the file only once it holds the lock.
    if (mode == PLATFORM_CREATE_ALWAYS) {
        int fd = open(p, O_WRONLY | O_CREAT | O_CLOEXEC, permissions);
        if (fd < 0) PlatformSetLastError(ErrorFor(errno, p));
        return fd;
    }
    // PLATFORM_CREATE_REPLACE: anything but a plain file goes first; the open
    // itself neither follows a link nor waits for a pipe's reader.
    if (*existed && !S_ISREG(st.st_mode) && unlink(p) != 0) {
        PlatformSetLastError(ErrorFor(errno, p));
        return -1;
    }
    // Two tries: the first may find that a link or pipe appeared after the lstat, remove it and go
    // round again. If the second also meets something not plain, the loop ends in access denied
    // rather than chasing a name that keeps changing.
    for (int attempt = 0; attempt < 2; attempt++) {
        int fd = open(p, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, permissions);
        if (fd >= 0) {
            // Checks the opened descriptor, not the name, so a swap after the open cannot mislead
            // it. A pipe that has a reader opens without error and is caught only here.
            if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
                // O_NONBLOCK was needed only so that the open could not wait; clearing it returns
                // the descriptor to ordinary writes.
                fcntl(fd, F_SETFL, 0);
                return fd;
            }
            // ELOOP is a link met under O_NOFOLLOW, ENXIO a pipe without a reader. Both lead to
            // the removal below, while other errors, such as a missing folder or a full disk, are
            // final.
            close(fd);
        } else if (errno != ELOOP && errno != ENXIO) {
            PlatformSetLastError(ErrorFor(errno, p));
            return -1;
        }
        // Something not plain took the place in between: remove it, once.
        if (attempt == 0 && unlink(p) != 0) break;
    }
    PlatformSetLastError(PLATFORM_ERROR_ACCESS_DENIED);
    return -1;
}

// The order matters: open, lock, then empty. Truncating at the open would wipe a file that another
// holder is still using before the lock could refuse. The lock lives on the descriptor, so it
// lasts until PlatformCloseFile.
PlatformFile PlatformCreateFile(const WideChar *path, PlatformCreateMode mode) {
    char p[PATH_MAX];
    if (!PosixPathOf(path, p, sizeof p)) return nullptr;
    bool existed = false;
    int fd = OpenForWriting(p, mode, &existed);
    if (fd < 0) return nullptr;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        PlatformSetLastError(PLATFORM_ERROR_SHARING_VIOLATION);
        return nullptr;
    }
    if (mode == PLATFORM_CREATE_NEW_PROBE) {
        unlink(p); // deleted on close: gone at once, nothing is ever left behind
    } else if (mode != PLATFORM_CREATE_NEW && ftruncate(fd, 0) != 0) {
        // Saved first, as close may overwrite errno.
        int error = errno;
        close(fd);
        PlatformSetLastError(PosixErrorFromErrno(error));
        return nullptr;
    }
    PosixFile *file = HoldDescriptor(fd);
    if (file == nullptr) return nullptr;
    // Success sets the last error too, as CreateFile does on Windows: already exists tells the
    // caller that something had the name before, even if it was a link that has since been
    // replaced. The two create-new modes always report plain success.
    PlatformSetLastError(existed ? PLATFORM_ERROR_ALREADY_EXISTS : PLATFORM_ERROR_SUCCESS);
    return file;
}

// Tests a hold by trying to take the exclusive lock and dropping it at once with the close; a
// shared reader counts as a holder too. Gives 1 for held, 0 for free, and -1 when the open failed,
// with errno left for the caller and no last error set. The answer holds for that moment only.
int PosixFileHeld(int at, const char *name, PosixHeldCheck check) {
    bool writing = check == POSIX_HELD_FOR_WRITING;
    int fd = openat(at, name, (writing ? O_WRONLY : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    // For writing, any lock failure counts as held, since PlatformCreateFile would fail on it as
    // well. For removal only a real conflict counts, so a file system without locks does not stop
    // a delete.
    bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && (writing || errno == EWOULDBLOCK);
    close(fd);
    if (held) PlatformSetLastError(PLATFORM_ERROR_SHARING_VIOLATION);
    return held ? 1 : 0;
}

// Opens the file for writing but changes nothing in it, so missing permission shows up as well as
// a hold by another open.
bool PlatformProbeFileWritable(const WideChar *path) {
    char p[PATH_MAX];
    if (!PosixPathOf(path, p, sizeof p)) return false;
    struct stat st;
    if (lstat(p, &st) != 0 || !S_ISREG(st.st_mode)) return true; // nothing to overwrite, or replaced
    int held = PosixFileHeld(AT_FDCWD, p, POSIX_HELD_FOR_WRITING);
    if (held < 0) PlatformSetLastError(ErrorFor(errno, p));
    return held == 0;
}

bool PlatformMoveFileReplace(const WideChar *from, const WideChar *to) {
    char a[PATH_MAX], b[PATH_MAX];
    if (!PosixPathOf(from, a, sizeof a) || !PosixPathOf(to, b, sizeof b)) return false;
    struct stat st;
    // rename would let a folder take the place of an empty folder, so an existing folder as the
    // target is refused first. A link as the target is not followed: the link itself is replaced.
    if (lstat(b, &st) == 0 && S_ISDIR(st.st_mode)) {
        PlatformSetLastError(PLATFORM_ERROR_ACCESS_DENIED);
        return false;
    }
    if (rename(a, b) != 0) {
        PlatformSetLastError(ErrorFor(errno, a));
        return false;
    }
    return true;
}

bool PlatformLockFolder(const WideChar *folder, PlatformFolderLock *lock) {
    *lock = nullptr;
    char p[PATH_MAX];
    if (!PosixPathOf(folder, p, sizeof p)) return false;
    // O_DIRECTORY makes the open fail on anything but a folder. Reading access is enough, as flock
    // does not need a writable descriptor.
    int fd = open(p, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        PlatformSetLastError(ErrorFor(errno, p));
        return false;
    }
    return PosixLockDescriptor(fd, lock);
}

// Takes over the descriptor whatever happens: it ends up in the lock or is closed. A second lock
// on the same folder fails at once instead of waiting, even within this process, when it comes
// from a separate open.
bool PosixLockDescriptor(int fd, PlatformFolderLock *lock) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        PlatformSetLastError(PLATFORM_ERROR_SHARING_VIOLATION);
        return false;
    }
    PosixFile *held = HoldDescriptor(fd);
    *lock = held;
    return held != nullptr;
}

void PlatformUnlockFolder(PlatformFolderLock lock) {
    PosixFile *held = (PosixFile *)lock;
    if (held == nullptr) return;
    close(held->fd); // the flock goes with the last descriptor
    free(held);
}

// Loops because write may take fewer bytes than asked: of 100 bytes it may take 60, and the next
// round sends the 40 from offset 60. On failure written holds what was stored before it. A size of
// 0 succeeds without a write.
bool PlatformWriteFile(PlatformFile handle, const void *data, uint32_t size, uint32_t *written) {
    if (written != nullptr) *written = 0;
    PosixFile *file = (PosixFile *)handle;
    if (file == nullptr) {
        PlatformSetLastError(PLATFORM_ERROR_INVALID_HANDLE);
        return false;
    }
    const unsigned char *bytes = (const unsigned char *)data;
    uint32_t done = 0;
    while (done < size) {
        ssize_t n = write(file->fd, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            PlatformSetLastError(PosixErrorFromErrno(errno));
            if (written != nullptr) *written = done;
            return false;
        }
        done += (uint32_t)n;
    }
    if (written != nullptr) *written = done;
    return true;
}

// Closing also gives up the flock taken at the open. name and target are null unless something
// filled them in, and free accepts null.
void PlatformCloseFile(PlatformFile handle) {
    PosixFile *file = (PosixFile *)handle;
    if (file == nullptr) return;
    close(file->fd);
    free(file->name);
    free(file->target);
    free(file);
}

// A plain file opened for reading without following a link in its place
// and without blocking; a folder, pipe or device is refused (access
// denied). -1 with the last error set; linkError: the error of a link.
static int OpenPlainFileForReading(const WideChar *path, uint32_t linkError) {
    char p[PATH_MAX];
    if (!PosixPathOf(path, p, sizeof p)) return -1;
    int fd = open(p, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        // ELOOP also comes from too many links along the path, so it does not prove that the last
        // part is a link. With linkError 0 it goes through the ordinary translation.
        PlatformSetLastError(error == ELOOP && linkError != 0 ? linkError : ErrorFor(error, p));
        return -1;
    }
    struct stat st;
    // O_NONBLOCK let a pipe open without waiting for a writer, so the type is checked on the
    // descriptor before anyone reads from it.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        PlatformSetLastError(PLATFORM_ERROR_ACCESS_DENIED);
        return -1;
    }
    return fd;
}

// Takes no lock, unlike PlatformOpenFileReadOnly, so a file held by a writer can still be read
// this way. After success the stream owns the descriptor and fclose closes it; only a failed
// fdopen leaves it to be closed here.
FILE *PlatformOpenFileForReading(const WideChar *path) {
    int fd = OpenPlainFileForReading(path, 0);
    if (fd < 0) return nullptr;
    fcntl(fd, F_SETFL, 0);
    FILE *f = fdopen(fd, "rb");
    if (f == nullptr) {
        PlatformSetLastError(PosixErrorFromErrno(errno));
        close(fd);
    }
    return f;
}

PosixFile *PosixHoldForReading(int fd) {
    // Readers share: a writer of this layer (an exclusive flock) is refused
    // while it is open, and one that holds the file refuses this open.
    if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
        int error = errno;
        close(fd);
        // Only EWOULDBLOCK means that a writer holds the file; other lock failures keep their own
        // error.
        PlatformSetLastError(error == EWOULDBLOCK ? (uint32_t)PLATFORM_ERROR_SHARING_VIOLATION
                                                  : PosixErrorFromErrno(error));
        return nullptr;
    }
    fcntl(fd, F_SETFL, 0);
    return HoldDescriptor(fd);
}

PlatformFile PlatformOpenFileReadOnly(const WideChar *path) {
    int fd = OpenPlainFileForReading(path, PLATFORM_ERROR_REPARSE_POINT);
    return fd < 0 ? nullptr : PosixHoldForReading(fd);
}

// Reads the whole size or fails; there is no count of a partial read, and data may already be
// partly filled on failure. pread takes its own offset and leaves the file position alone, so
// reads do not depend on their order.
bool PlatformReadFileAt(PlatformFile handle, uint64_t offset, void *data, uint32_t size) {
    PosixFile *file = (PosixFile *)handle;
    if (file == nullptr) {
        PlatformSetLastError(PLATFORM_ERROR_INVALID_HANDLE);
        return false;
    }
    if (size > 0 && data == nullptr) {
        PlatformSetLastError(PLATFORM_ERROR_INVALID_PARAMETER);
        return false;
    }
    // Written as a subtraction so that the test cannot overflow: offset plus size might wrap round
    // in 64 bits. Past it, each offset + done fits a signed 64-bit off_t.
    if (offset > (uint64_t)INT64_MAX - size) { // no file reaches that far
        PlatformSetLastError(PLATFORM_ERROR_HANDLE_EOF);
        return false;
    }
    unsigned char *bytes = (unsigned char *)data;
    uint32_t done = 0;
    while (done < size) {
        ssize_t n = pread(file->fd, bytes + done, size - done, (off_t)(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            PlatformSetLastError(PosixErrorFromErrno(errno));
            return false;
        }
        // Zero bytes means the end came before size was reached: 10 bytes asked at offset 95 of a
        // 100-byte file give 5, then 0, and the call fails.
        if (n == 0) {
            PlatformSetLastError(PLATFORM_ERROR_HANDLE_EOF);
            return false;
        }
        done += (uint32_t)n;
    }
    return true;
}

bool PlatformGetFileSize(PlatformFile handle, uint64_t *size) {
    PosixFile *file = (PosixFile *)handle;
    if (file == nullptr || size == nullptr) {
        PlatformSetLastError(file == nullptr ? PLATFORM_ERROR_INVALID_HANDLE
                                             : PLATFORM_ERROR_INVALID_PARAMETER);
        return false;
    }
    struct stat st;
    if (fstat(file->fd, &st) != 0) {
        PlatformSetLastError(PosixErrorFromErrno(errno));
        return false;
    }
    *size = (uint64_t)st.st_size;
    return true;
}

bool PlatformCreateDirectory(const WideChar *path) {
    char p[PATH_MAX];
    if (!PosixPathOf(path, p, sizeof p)) return false;
    if (mkdir(p, 0777) != 0) {
        uint32_t error = ErrorFor(errno, p);
        // For a folder to be made, "file not found" would say nothing useful: mkdir gives ENOENT
        // for a missing part of the path. MissingError can still answer so if the parent appears
        // between the two calls.
        PlatformSetLastError(error == PLATFORM_ERROR_FILE_NOT_FOUND ? (uint32_t)PLATFORM_ERROR_PATH_NOT_FOUND
                                                                    : error);
        return false;
    }
    return true;
}

bool PlatformDeleteFile(const WideChar *path) {
    char p[PATH_MAX];
    if (!PosixPathOf(path, p, sizeof p)) return false;
    struct stat st;
    if (lstat(p, &st) != 0) {
        PlatformSetLastError(ErrorFor(errno, p));
        return false;
    }
    // Folders go through PlatformRemoveDirectory only. A link to a folder is not one here, and the
    // unlink below removes the link and leaves the folder.
    if (S_ISDIR(st.st_mode)) {
        PlatformSetLastError(PLATFORM_ERROR_ACCESS_DENIED);
        return false;
    }
    // A file held open without sharing cannot be deleted.
    if (S_ISREG(st.st_mode) && PosixFileHeld(AT_FDCWD, p, POSIX_HELD_FOR_REMOVAL) > 0) return false;
    // Also reached when the check above could not open the file (-1): removing needs write access
    // to the folder, not to the file, so unlink decides.
    if (unlink(p) != 0) {
        PlatformSetLastError(ErrorFor(errno, p));
        return false;
    }
    return true;
}

bool PlatformRemoveDirectory(const WideChar *path) {
    char p[PATH_MAX];
    if (!PosixPathOf(path, p, sizeof p)) return false;
    struct stat st;
    if (lstat(p, &st) != 0) {
        PlatformSetLastError(ErrorFor(errno, p));
        return false;
    }
    // lstat does not follow, so a link to a folder is refused here too. rmdir then takes empty
    // folders only; nothing is deleted inside.
    if (!S_ISDIR(st.st_mode)) {
        PlatformSetLastError(PLATFORM_ERROR_DIRECTORY);
        return false;
    }
    if (rmdir(p) != 0) {
        PlatformSetLastError(ErrorFor(errno, p));
        return false;
    }
    return true;
}

bool PlatformGetDiskFreeSpace(const WideChar *folder, uint64_t *freeToCaller, uint64_t *total) {
    char p[PATH_MAX];
    if (!PosixPathOf(folder, p, sizeof p)) return false;
    struct stat st;
    if (stat(p, &st) != 0) {
        PlatformSetLastError(ErrorFor(errno, p));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        PlatformSetLastError(PLATFORM_ERROR_DIRECTORY);
        return false;
    }
    struct statvfs vfs;
    if (statvfs(p, &vfs) != 0) {
        PlatformSetLastError(PosixErrorFromErrno(errno));
        return false;
    }
    // f_bavail leaves out the blocks reserved for root, so it is what an ordinary user can fill.
    // Both counts are in f_frsize units: 1000 blocks of 4096 give 4,096,000 bytes. The cast comes
    // before the product to keep it in 64 bits.
    if (freeToCaller != nullptr) *freeToCaller = (uint64_t)vfs.f_bavail * vfs.f_frsize;
    if (total != nullptr) *total = (uint64_t)vfs.f_blocks * vfs.f_frsize;
    return true;
}

bool PlatformGetAllocationUnit(const WideChar *path, uint32_t *bytes) {
    char p[PATH_MAX];
    if (bytes == nullptr || !PosixPathOf(path, p, sizeof p)) return false;
    // A folder still to be made lies on the drive of the nearest part of the
    // path that exists.
    struct statvfs vfs;
    size_t length = strlen(p);
    while (statvfs(p, &vfs) != 0) {
        // Only a missing part, or a file where a folder should be, sends the search upward; errors
        // such as denied access end it.
        if (errno != ENOENT && errno != ENOTDIR) {
            PlatformSetLastError(PosixErrorFromErrno(errno));
            return false;
        }
        while (length > 1 && p[length - 1] == '/') length--;
        while (length > 0 && p[length - 1] != '/') length--;
        if (length == 0) {
            PlatformSetLastError(PLATFORM_ERROR_PATH_NOT_FOUND);
            return false;
        }
        // Cuts the last part off: "/mnt/new/sub" becomes "/mnt/new", then "/mnt". With length 1
        // only the root slash is left, and it is kept. A relative name with no slash left has run
        // out above with length 0.
        p[length > 1 ? length - 1 : length] = 0;
        length = strlen(p);
    }
    // f_frsize is the unit blocks are counted in; f_bsize stands in when a file system reports it
    // as 0.
    uint64_t unit = vfs.f_frsize != 0 ? (uint64_t)vfs.f_frsize : (uint64_t)vfs.f_bsize;
    if (unit == 0 || unit > UINT32_MAX) return false;
    *bytes = (uint32_t)unit;
    return true;
}

// False also when the path cannot be converted or queried, so it does not prove that the volume
// can be written to.
bool PlatformIsVolumeReadOnly(const WideChar *folder) {
    char p[PATH_MAX];
    struct statvfs vfs;
    return PosixPathOf(folder, p, sizeof p) && statvfs(p, &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0;
}
