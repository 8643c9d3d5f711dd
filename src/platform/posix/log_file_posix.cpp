// log_file_posix.cpp - a file of one name opened for a log, where a folder
// really lies, and whether an open file lies inside a folder, on Linux.
// What stands at the log's path is looked at with lstat before it is
// opened, the open follows no link and waits for no pipe, and what it
// opened is looked at again with fstat.
#include "platform/posix/posix_internal.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Why a file that stands at a path (lstat) or was opened (fstat) is no file
// of one name; PLATFORM_LOG_FILE_NOT_REFUSED when it is one.
static PlatformLogFileRefusal LogFileRefusal(const struct stat *st) {
    if (S_ISLNK(st->st_mode)) return PLATFORM_LOG_FILE_LINK;
    if (!S_ISREG(st->st_mode)) return PLATFORM_LOG_FILE_NOT_PLAIN;
    if (st->st_nlink > 1) return PLATFORM_LOG_FILE_HARD_LINK;
    return PLATFORM_LOG_FILE_NOT_REFUSED;
}

PlatformFile PlatformCreateLogFile(const WideChar *path, PlatformLogFileRefusal *refusal) {
    *refusal = PLATFORM_LOG_FILE_NOT_REFUSED;
    char p[PATH_MAX];
    if (!PosixPathOf(path, p, sizeof p)) return nullptr;
    // What stands there is looked at first, so a device or pipe is never
    // opened; the open itself follows no link, waits for no pipe's reader and
    // truncates nothing, and what it opened is looked at again.
    int fd = -1;
    for (int attempt = 0; attempt < 2 && fd < 0; attempt++) {
        struct stat st;
        bool existed = lstat(p, &st) == 0;
        if (!existed && errno != ENOENT) {
            PlatformSetLastError(PosixPathError(errno, p));
            return nullptr;
        }
        if (existed) {
            *refusal = LogFileRefusal(&st);
            if (*refusal != PLATFORM_LOG_FILE_NOT_REFUSED) return nullptr;
            fd = open(p, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        } else {
            fd = open(p, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
        }
        if (fd >= 0) break;
        int error = errno;
        if (existed ? error == ENOENT : error == EEXIST) continue; // removed or made in between: once more
        if (error == ELOOP) *refusal = PLATFORM_LOG_FILE_LINK;
        if (error == ENXIO) *refusal = PLATFORM_LOG_FILE_NOT_PLAIN; // a pipe without a reader
        PlatformSetLastError(PosixPathError(error, p));
        return nullptr;
    }
    if (fd < 0) { // it kept changing under the open
        PlatformSetLastError(PLATFORM_ERROR_SHARING_VIOLATION);
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        PlatformSetLastError(PosixErrorFromErrno(errno));
        close(fd);
        return nullptr;
    }
    *refusal = LogFileRefusal(&st);
    if (*refusal != PLATFORM_LOG_FILE_NOT_REFUSED) {
        close(fd);
        return nullptr;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        PlatformSetLastError(PLATFORM_ERROR_SHARING_VIOLATION);
        return nullptr;
    }
    if (ftruncate(fd, 0) != 0) {
        PlatformSetLastError(PosixErrorFromErrno(errno));
        close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, 0);
    return HoldDescriptor(fd);
}

bool PlatformFileLiesIn(PlatformFile handle, PlatformFolder folder) {
    PosixFile *file = (PosixFile *)handle;
    uint64_t volume = 0, id = 0;
    if (file == nullptr || !PlatformFolderIdentity(folder, &volume, &id)) return false;
    // Where the file really lies: the kernel's path of the descriptor, with
    // no link in it.
    char self[64], where[PATH_MAX];
    snprintf(self, sizeof self, "/proc/self/fd/%d", file->fd);
    ssize_t n = readlink(self, where, sizeof where - 1);
    if (n <= 0 || where[0] != '/') return false;
    where[n] = 0;
    for (char *slash = strrchr(where, '/'); slash != nullptr; slash = strrchr(where, '/')) {
        if (slash == where)
            slash[1] = 0; // the root
        else
            *slash = 0;
        struct stat st;
        if (stat(where, &st) == 0 && (uint64_t)st.st_dev == volume && (uint64_t)st.st_ino == id) return true;
        if (slash == where) break;
    }
    return false;
}

bool PlatformResolveFolder(const WideChar *path, WideChar *out, uint32_t capacity) {
    char p[PATH_MAX], real[PATH_MAX];
    if (!PosixPathOf(path, p, sizeof p)) return false;
    if (realpath(p, real) == nullptr) {
        PlatformSetLastError(PosixPathError(errno, p));
        return false;
    }
    struct stat st;
    if (stat(real, &st) != 0 || !S_ISDIR(st.st_mode)) {
        PlatformSetLastError(PLATFORM_ERROR_DIRECTORY);
        return false;
    }
    return PosixPathToWindows(real, out, capacity);
}
