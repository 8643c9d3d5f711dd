// input_file.cpp - see input_file.h: the checks before a file is opened or
// mapped, and the mappings.
#include "input_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

const char *FileKindText(mode_t mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "another kind of file";
}

// "<what> <path>", or the path alone.
static std::string Named(const char *what, const char *path) {
    return what[0] != 0 ? std::string(what) + " " + path : std::string(path);
}

static bool NotRegular(const char *what, const char *path, mode_t mode, std::string *error) {
    *error = Named(what, path) + " is " + FileKindText(mode) + ", not a regular file";
    return false;
}

static bool CannotRead(const char *what, const char *path, int code, std::string *error) {
    *error = "cannot read " + Named(what, path) + ": " + strerror(code);
    return false;
}

bool OpenInputFile(const char *path, const char *what, InputLinkRule links, int *fd, uint64_t *size,
                   bool *missing, std::string *error) {
    *fd = -1;
    *size = 0;
    if (missing != nullptr) *missing = false;
    // What stands there is looked at before anything opens it: a FIFO or a
    // device is never opened at all.
    struct stat st;
    int examined = links == INPUT_NO_LINK ? lstat(path, &st) : stat(path, &st);
    if (examined != 0) {
        int code = errno;
        if (missing != nullptr) *missing = code == ENOENT || code == ENOTDIR;
        return CannotRead(what, path, code, error);
    }
    if (!S_ISREG(st.st_mode)) return NotRegular(what, path, st.st_mode, error);
    // Something put in its place since is caught by the descriptor: the open
    // neither waits on a FIFO nor follows a link where none may be.
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (links == INPUT_NO_LINK ? O_NOFOLLOW : 0);
    int opened = open(path, flags);
    if (opened < 0) {
        int code = errno;
        if (code == ELOOP && links == INPUT_NO_LINK) return NotRegular(what, path, S_IFLNK, error);
        if (missing != nullptr) *missing = code == ENOENT || code == ENOTDIR;
        return CannotRead(what, path, code, error);
    }
    if (fstat(opened, &st) != 0) {
        int code = errno;
        close(opened);
        return CannotRead(what, path, code, error);
    }
    if (!S_ISREG(st.st_mode)) {
        close(opened);
        return NotRegular(what, path, st.st_mode, error);
    }
    fcntl(opened, F_SETFL, 0); // a regular file: reads as usual
    *fd = opened;
    *size = (uint64_t)st.st_size;
    return true;
}

bool CheckInputFile(const char *path, const char *what, InputLinkRule links, std::string *error) {
    int fd;
    uint64_t size;
    if (!OpenInputFile(path, what, links, &fd, &size, nullptr, error)) return false;
    close(fd);
    return true;
}

bool MapInputFile(const char *path, InputLinkRule links, MappedFile *out, bool *missing, std::string *error) {
    int fd;
    uint64_t size;
    if (!OpenInputFile(path, "", links, &fd, &size, missing, error)) return false;
    out->size = size;
    out->bytes = nullptr;
    if (out->size > 0) {
        void *map = mmap(nullptr, (size_t)out->size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED) {
            *error = std::string("cannot read ") + path + ": " + strerror(errno);
            close(fd);
            return false;
        }
        madvise(map, (size_t)out->size, MADV_SEQUENTIAL);
        out->bytes = (const uint8_t *)map;
    }
    close(fd);
    return true;
}

void UnmapInputFile(MappedFile *file) {
    if (file->bytes != nullptr) munmap((void *)file->bytes, (size_t)file->size);
    file->bytes = nullptr;
    file->size = 0;
}

// The mapping is read-only and private, so none of its pages was ever
// written: dropping them loses nothing, and a later read faults them in
// again from the file (its page cache, usually).
void LetMappedPagesGo(const MappedFile &file) {
    if (file.bytes != nullptr) madvise((void *)file.bytes, (size_t)file.size, MADV_DONTNEED);
}
