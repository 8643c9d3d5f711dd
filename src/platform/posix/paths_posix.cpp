// paths_posix.cpp - Windows paths on Linux. A drive letter is a folder:
// VELM_DRIVE_<X> when set, else C: is $XDG_DATA_HOME/velm/drive_c (created
// on first use) and Z: is the root. Full paths are resolved the way
// GetFullPathNameW does (".", ".." and repeated separators folded, never
// above the drive root), so a path can never leave the folder of its drive
// by "..".
// The Windows and font folders and the C runtime's form of a path are
// seen through the same map.
#include "platform/posix/posix_internal.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// Turns Windows paths into Linux paths and back through a table of drive letters that is read from
// the environment again on every call. Going in, FullPath makes the path absolute and folds it,
// PosixDriveRoot turns the letter into a folder, and the rest is appended with its separators
// changed. Going back, PosixPathToWindows picks the drive whose folder holds the path most
// closely. The two directions meet in FullPath, which learns the current folder through
// PosixPathToWindows. Large work buffers are thread_local, so threads do not share them and their
// contents last until the next call.
static bool CopyText(char *out, size_t capacity, const char *text) {
    size_t n = strlen(text);
    if (n + 1 > capacity) return false;
    memcpy(out, text, n + 1);
    return true;
}

// Makes the missing parents from the top down by cutting the path at one slash after another. The
// scan starts past the first character, so a leading slash is never cut to an empty name.
bool PosixMakeFolders(const char *path) {
    char work[PATH_MAX];
    if (!CopyText(work, sizeof work, path)) return false;
    for (char *p = work + 1; *p != 0; p++) {
        if (*p != '/') continue;
        *p = 0;
        // The result is ignored: most parents exist already, and a parent that could not be made
        // shows up as a failure of the last mkdir.
        mkdir(work, 0777);
        *p = '/';
    }
    return mkdir(work, 0777) == 0 || errno == EEXIST;
}

static bool HomeFolder(char *out, size_t capacity) {
    const char *home = getenv("HOME");
    return home != nullptr && home[0] == '/' && CopyText(out, capacity, home);
}

// A value that is not an absolute path counts as unset and leads to the fallback below HOME. An
// absolute value that does not fit fails instead, without trying the fallback.
static bool XdgFolder(const char *variable, const char *fallback, char *out, size_t capacity) {
    const char *value = getenv(variable);
    if (value != nullptr && value[0] == '/') return CopyText(out, capacity, value);
    char home[PATH_MAX];
    if (!HomeFolder(home, sizeof home)) return false;
    int n = snprintf(out, capacity, "%s/%s", home, fallback);
    return n > 0 && (size_t)n < capacity;
}

bool PosixDataHome(char *out, size_t capacity) {
    return XdgFolder("XDG_DATA_HOME", ".local/share", out, capacity);
}
bool PosixConfigHome(char *out, size_t capacity) {
    return XdgFolder("XDG_CONFIG_HOME", ".config", out, capacity);
}

// The folder of a drive without creating it.
static bool DriveFolder(char letter, char *out, size_t capacity) {
    if (letter >= 'a' && letter <= 'z') letter = (char)(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return false;
    char name[] = "VELM_DRIVE_X";
    // Index 11 is the X at the end of the name, so drive D reads VELM_DRIVE_D.
    name[11] = letter;
    const char *value = getenv(name);
    if (value != nullptr && value[0] != 0) return CopyText(out, capacity, value);
    if (letter == 'Z') return CopyText(out, capacity, "/");
    if (letter == 'C') {
        char data[PATH_MAX];
        if (!PosixDataHome(data, sizeof data)) return false;
        int n = snprintf(out, capacity, "%s/velm/drive_c", data);
        return n > 0 && (size_t)n < capacity;
    }
    return false;
}

// Unlike DriveFolder, this touches the disk: it may create the default C: folder, and it succeeds
// only when the root is a folder. A folder named by a variable is not created here.
bool PosixDriveRoot(char letter, char *out, size_t capacity) {
    if (!DriveFolder(letter, out, capacity)) return false;
    bool isDefaultC = (letter == 'C' || letter == 'c') && getenv("VELM_DRIVE_C") == nullptr;
    // The result can be ignored because the stat below decides. It follows links, so a drive may
    // be a link to a folder.
    if (isDefaultC) PosixMakeFolders(out);
    struct stat st;
    if (stat(out, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return true;
}

static bool IsSeparator(WideChar c) { return c == '\\' || c == '/'; }
static bool IsLetter(WideChar c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool PosixCurrentFolder(WideChar *out, uint32_t capacity) {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return false;
    return PosixPathToWindows(cwd, out, capacity);
}

// Builds the full form of path into out (capacity units); returns the length
// or, when it does not fit, the capacity needed; 0 on failure.
static uint32_t FullPath(const WideChar *path, WideChar *out, uint32_t capacity) {
    if (path == nullptr || path[0] == 0) {
        PlatformSetLastError(PLATFORM_ERROR_INVALID_NAME);
        return 0;
    }
    enum { MAX_UNITS = 32768 };
    // At 64 KB each, these are kept off the stack. The result is built and folded in work, and out
    // is written only once the final length is known.
    static thread_local WideChar work[MAX_UNITS];
    static thread_local WideChar cwd[MAX_UNITS];
    uint32_t rootLength = 0; // units of work that form the root ("C:\" or "\\server\share\")
    uint32_t length = 0;
    const WideChar *rest = path;
    auto append = [&](const WideChar *text, uint32_t n) -> bool {
        // Keeps length at 32767 or less. The spare unit is needed by the fold, which writes a
        // separator after the last component before trimming it.
        if (length + n >= MAX_UNITS) return false;
        memcpy(work + length, text, n * sizeof(WideChar));
        length += n;
        return true;
    };
    auto haveCwd = [&]() -> bool { return PosixCurrentFolder(cwd, MAX_UNITS); };

    if (IsSeparator(path[0]) && IsSeparator(path[1])) {
        // UNC: \\server\share is the root.
        const WideChar *p = path + 2;
        WideChar root[] = {'\\', '\\'};
        append(root, 2);
        for (int part = 0; part < 2; part++) {
            const WideChar *start = p;
            while (*p != 0 && !IsSeparator(*p)) p++;
            if (!append(start, (uint32_t)(p - start))) return 0;
            WideChar sep = '\\';
            if (!append(&sep, 1)) return 0;
            // Steps over the separator, but never past the terminator when the path ends early.
            // For \\srv\share\a the root becomes 12 units, and ".." cannot climb out of the share.
            if (*p != 0) p++;
        }
        rootLength = length;
        rest = p;
    } else if (IsLetter(path[0]) && path[1] == ':') {
        WideChar drive = path[0] >= 'a' ? (WideChar)(path[0] - 'a' + 'A') : path[0];
        if (IsSeparator(path[2])) {
            rest = path + 3;
        } else {
            // X:name is relative to the current folder when X is its drive.
            rest = path + 2;
            // With C:\work current, C:x becomes C:\work\x. When another drive is current, nothing
            // is appended here and D:x becomes D:\x through the empty-length case below.
            if (haveCwd() && (cwd[0] == drive || cwd[0] == drive + ('a' - 'A')) && cwd[1] == ':') {
                uint32_t n = (uint32_t)PlatformWideLength(cwd);
                append(cwd, n);
                work[0] = drive;
                if (n > 3) {
                    WideChar sep = '\\';
                    append(&sep, 1);
                }
            }
        }
        if (length == 0) {
            WideChar root[] = {drive, ':', '\\'};
            append(root, 3);
        }
        rootLength = 3;
    } else {
        if (!haveCwd()) {
            PlatformSetLastError(PLATFORM_ERROR_PATH_NOT_FOUND);
            return 0;
        }
        if (IsSeparator(path[0])) {
            // Rooted: on the drive of the current folder.
            append(cwd, 3);
            rootLength = 3;
            rest = path + 1;
        } else {
            uint32_t n = (uint32_t)PlatformWideLength(cwd);
            append(cwd, n);
            rootLength = 3;
            if (n > 3) {
                WideChar sep = '\\';
                append(&sep, 1);
            }
        }
    }
    {
        // Append rest, then fold the components after the root.
        uint32_t restLength = (uint32_t)PlatformWideLength(rest);
        if (!append(rest, restLength)) {
            PlatformSetLastError(PLATFORM_ERROR_FILENAME_EXCED_RANGE);
            return 0;
        }
        bool trailingSeparator = length > rootLength && IsSeparator(work[length - 1]);
        // Folds in place; writeAt never passes the start of the component being read. For
        // C:\a\b\..\c, writeAt goes 3, 5, 7, back to 5 at "..", then 7, and the trim leaves the 6
        // units of C:\a\c.
        uint32_t readAt = rootLength, writeAt = rootLength;
        while (readAt < length) {
            uint32_t start = readAt;
            while (readAt < length && !IsSeparator(work[readAt])) readAt++;
            uint32_t n = readAt - start;
            if (readAt < length) readAt++; // the separator
            if (n == 0 || (n == 1 && work[start] == '.')) continue;
            if (n == 2 && work[start] == '.' && work[start + 1] == '.') {
                // At the root ".." is simply dropped, so C:\..\x gives C:\x. This check is what
                // keeps a path inside its drive.
                if (writeAt > rootLength) {
                    writeAt--; // the separator before the last component
                    while (writeAt > rootLength && work[writeAt - 1] != '\\') writeAt--;
                }
                continue;
            }
            if (readAt >= length && !trailingSeparator) {
                // Windows drops trailing dots and blanks of the last component.
                while (n > 0 && (work[start + n - 1] == '.' || work[start + n - 1] == ' ')) n--;
                // A last component of nothing but dots and blanks, such as "...", vanishes:
                // C:\a\... gives C:\a.
                if (n == 0) continue;
            }
            memmove(work + writeAt, work + start, n * sizeof(WideChar));
            writeAt += n;
            work[writeAt++] = '\\';
        }
        if (writeAt > rootLength && !trailingSeparator) writeAt--; // no separator after the last component
        length = writeAt;
    }
    // out is not touched in this case, so a call with capacity 0 just measures.
    if (length + 1 > capacity) return length + 1;
    memcpy(out, work, length * sizeof(WideChar));
    out[length] = 0;
    return length;
}

uint32_t PlatformGetFullPathName(const WideChar *path, WideChar *out, uint32_t capacity) {
    return FullPath(path, out, capacity);
}

// Expects room for the whole result in out, and fails with the last error set when it does not
// fit. The file itself need not exist, but the root of its drive must.
bool PosixPathFromWindows(const WideChar *path, char *out, size_t capacity) {
    enum { MAX_UNITS = 32768 };
    static thread_local WideChar full[MAX_UNITS];
    uint32_t n = FullPath(path, full, MAX_UNITS);
    if (n == 0) return false;
    if (n >= MAX_UNITS) {
        PlatformSetLastError(PLATFORM_ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    if (full[0] == '\\') {
        PlatformSetLastError(PLATFORM_ERROR_BAD_NETPATH); // no network shares here
        return false;
    }
    char root[PATH_MAX];
    if (!PosixDriveRoot((char)full[0], root, sizeof root)) {
        PlatformSetLastError(PLATFORM_ERROR_PATH_NOT_FOUND);
        return false;
    }
    // Closing slashes go because the format below adds one. The root "/" becomes empty, so Z:\etc
    // gives /etc and not //etc.
    size_t rootLength = strlen(root);
    while (rootLength > 0 && root[rootLength - 1] == '/') root[--rootLength] = 0;
    // One UTF-16 unit takes at most three bytes in UTF-8, so four per unit is always enough.
    static thread_local char tail[4 * MAX_UNITS];
    if (PlatformWideToUtf8(full + 3, -1, tail, (int)sizeof tail) == 0) return false;
    for (char *p = tail; *p != 0; p++)
        if (*p == '\\') *p = '/';
    int written = snprintf(out, capacity, "%s/%s", root, tail);
    if (written < 0 || (size_t)written >= capacity) {
        PlatformSetLastError(PLATFORM_ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    // "/root/" for the drive root itself: keep the slash, it names the folder.
    return true;
}

bool PosixPathToWindows(const char *posixPath, WideChar *out, uint32_t capacity) {
    if (posixPath == nullptr || posixPath[0] != '/' || capacity < 4) return false;
    char best = 0;
    size_t bestLength = 0;
    for (char letter = 'A'; letter <= 'Z'; letter++) {
        char folder[PATH_MAX], real[PATH_MAX];
        if (!DriveFolder(letter, folder, sizeof folder)) continue;
        // The root is compared with its links resolved, which matches what getcwd returns. A
        // folder that does not exist is compared as it is spelled.
        const char *root = realpath(folder, real) != nullptr ? real : folder;
        size_t n = strlen(root);
        while (n > 1 && root[n - 1] == '/') n--;
        bool inside = n == 1
                          ? root[0] == '/'
                          : (strncmp(posixPath, root, n) == 0 && (posixPath[n] == '/' || posixPath[n] == 0));
        if (!inside) continue;
        if (best == 0 || (n == 1 ? 0 : n) > bestLength) {
            best = letter;
            bestLength = n == 1 ? 0 : n;
        }
    }
    if (best == 0) return false;
    const char *tail = posixPath + bestLength;
    while (*tail == '/') tail++;
    out[0] = (WideChar)best, out[1] = ':', out[2] = '\\';
    if (tail[0] == 0) {
        out[3] = 0;
        return true;
    }
    // A name that fails as UTF-8 gets a second try with the ANSI conversion before the path is
    // given up.
    if (PlatformUtf8ToWide(tail, -1, out + 3, (int)capacity - 3) == 0 &&
        PlatformAnsiToWide(tail, -1, out + 3, (int)capacity - 3) == 0)
        return false;
    for (WideChar *p = out + 3; *p != 0; p++)
        if (*p == '/') *p = '\\';
    return true;
}

// A fixed answer that does not look at the disk. It needs 11 units and returns 10, the length
// without the terminator; a smaller buffer gets 0, not the size needed.
uint32_t PlatformGetWindowsDirectory(WideChar *out, uint32_t capacity) {
    static const WideChar windows[] = u"C:\\Windows";
    uint32_t n = (uint32_t)(sizeof windows / sizeof windows[0]);
    if (out == nullptr || capacity < n) return 0;
    memcpy(out, windows, sizeof windows);
    return n - 1;
}

uint32_t PlatformGetFontFolder(char *out, uint32_t capacity) {
    if (out == nullptr || capacity == 0) return 0;
    out[0] = 0;
    // One byte is held back for the slash added below. With C: at /srv/c the result is
    // /srv/c/Windows/Fonts/ and the return value 21, slash included.
    if (capacity < 2 || !PosixPathFromWindows(u"C:\\Windows\\Fonts", out, capacity - 1)) {
        out[0] = 0;
        return 0;
    }
    size_t n = strlen(out);
    out[n] = '/';
    out[n + 1] = 0;
    return (uint32_t)(n + 1);
}

bool PlatformRuntimePath(const char *path, char *out, uint32_t capacity) {
    if (out == nullptr || capacity == 0) return false;
    out[0] = 0;
    if (path == nullptr || path[0] == 0) return false;
    enum { UNITS = 4096 };
    WideChar wide[UNITS];
    if (PlatformUtf8ToWide(path, -1, wide, UNITS) == 0 || !PosixPathFromWindows(wide, out, capacity)) {
        // Cleared again because a path too long for out may have left its cut-off beginning there.
        out[0] = 0;
        return false;
    }
    return true;
}
