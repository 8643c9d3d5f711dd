// posix_internal.h - what the Linux side of the platform layer shares
// between its files: the drive map and the Windows-to-POSIX path bridge,
// errno as Windows error codes, the record of an open file, and the check
// of whether a file is held.
#pragma once

#include "platform/platform.h"

#include <cstddef>

extern "C" char **environ; // what a spawned program is given (unistd.h declares it too)

// The folder a drive letter stands for ("C" -> "/home/u/.local/share/velm/
// drive_c"); false for a missing drive. C: is created on first use.
bool PosixDriveRoot(char letter, char *out, size_t capacity);

// The current folder as a Windows path ("Z:\home\u"), seen through the map.
bool PosixCurrentFolder(WideChar *out, uint32_t capacity);

// A Windows path (any form GetFullPathNameW takes) as the POSIX path of the
// file it names. Fails with the last error set: PATH_NOT_FOUND for a missing
// drive, BAD_NETPATH for a UNC path, FILENAME_EXCED_RANGE when too long.
bool PosixPathFromWindows(const WideChar *path, char *out, size_t capacity);

// PosixPathFromWindows for a path an API call was given: a missing or empty
// one fails with PATH_NOT_FOUND, as the Windows calls fail it.
bool PosixPathOf(const WideChar *path, char *out, size_t capacity);

// A POSIX path ("/home/u/x") as a Windows path through the drive map: the
// drive whose folder holds it most closely, Z: when none but the root does.
bool PosixPathToWindows(const char *posixPath, WideChar *out, uint32_t capacity);

// The Windows error code for an errno value.
uint32_t PosixErrorFromErrno(int error);

// The XDG base folders with their defaults ($HOME/.local/share, $HOME/.config).
bool PosixDataHome(char *out, size_t capacity);
bool PosixConfigHome(char *out, size_t capacity);

// Makes the folder at a POSIX path and every missing one above it; true
// when it stands afterwards (errno says why not).
bool PosixMakeFolders(const char *path);

// The file that stands for HKEY_CURRENT_USER\subkey:
// <config>/velm/registry/HKCU/<subkey with "/">.reg. False for a name that
// would climb out of the registry folder (invalid parameter) or not fit.
bool PosixRegistryKeyFile(const WideChar *subkey, char *out, size_t capacity);

// Whether an executable of that name is in one of $PATH's folders.
bool PosixProgramOnPath(const char *name);

// An open file behind a PlatformFile or PlatformFolderLock. Files made by
// PlatformCreateFileIn also know their folder (borrowed: the folder is held
// longer than the file) and their own name there; in replace mode the new
// file has a name of its own and takes target's place when it is finished.
typedef struct PosixFile {
    int fd;
    int folder;   // -1 unless made by PlatformCreateFileIn
    char *name;   // the file's name in folder (what a discarded file removes)
    char *target; // replace mode: the name the finished file takes
} PosixFile;

// The record of an open descriptor (no folder); on failure the descriptor is
// closed, with the not-enough-memory code.
PosixFile *HoldDescriptor(int fd);

// A descriptor opened for reading, held as PlatformOpenFileReadOnly holds
// it: under a shared flock, blocking again. On failure the descriptor is
// closed (the sharing violation when a writer holds the file).
PosixFile *PosixHoldForReading(int fd);
// The folder install lock on a descriptor of the folder (an exclusive flock,
// not waited for): true with *lock holding fd; false with fd closed and the
// sharing violation set when another holds it.
bool PosixLockDescriptor(int fd, PlatformFolderLock *lock);

// The Windows error code of a failed call on a path: ENOENT is "file not
// found" only when the folder above exists, else "path not found".
uint32_t PosixPathError(int error, const char *posixPath);

// What a file is checked for by PosixFileHeld. Each check meets a holder as
// the call it comes before would meet one, so the two differ:
typedef enum {
    // Before a write: the file is opened for writing, so a running program
    // (ETXTBSY) or a protected file fails the open; and any refused flock
    // counts as held, as a writer of this layer takes a file only under an
    // exclusive flock of its own (PlatformCreateFile fails on any refusal).
    POSIX_HELD_FOR_WRITING,
    // Before an unlink: the file is opened for reading, as removing a file
    // needs no right to write it; and only a flock another open holds
    // (EWOULDBLOCK) counts, as unlink takes no flock that could be refused.
    POSIX_HELD_FOR_REMOVAL,
} PosixHeldCheck;

// Whether the plain file name inside the folder at (AT_FDCWD: name is a
// path) is held, as a file held open without sharing is on Windows: under
// an exclusive flock of another open (this layer's writers take one). It is
// opened never through a link in its place and never waiting, an exclusive
// flock is tried without waiting, and it is closed again: nothing changes.
// 1 when held (the sharing violation set), 0 when free, -1 when it did not
// open (errno says why, the last error untouched).
int PosixFileHeld(int at, const char *name, PosixHeldCheck check);

// Windows runs any file named .exe; here such a file is made executable.
bool PosixNamesProgram(const char *name);
