// posix_internal.h - what the Linux side of the platform layer shares
// between its files: the drive map and the Windows-to-POSIX path bridge.
#pragma once

#include "platform/platform.h"

#include <cstddef>

// The folder a drive letter stands for ("C" -> "/home/u/.local/share/velm/
// drive_c"); false for a missing drive. C: is created on first use.
bool PosixDriveRoot(char letter, char *out, size_t capacity);

// The current folder as a Windows path ("Z:\home\u"), seen through the map.
bool PosixCurrentFolder(WideChar *out, uint32_t capacity);

// A Windows path (any form GetFullPathNameW takes) as the POSIX path of the
// file it names. Fails with the last error set: PATH_NOT_FOUND for a missing
// drive, BAD_NETPATH for a UNC path, FILENAME_EXCED_RANGE when too long.
bool PosixPathFromWindows(const WideChar *path, char *out, size_t capacity);

// A POSIX path ("/home/u/x") as a Windows path through the drive map: the
// drive whose folder holds it most closely, Z: when none but the root does.
bool PosixPathToWindows(const char *posixPath, WideChar *out, uint32_t capacity);

// The Windows error code for an errno value.
uint32_t PosixErrorFromErrno(int error);

// The XDG base folders with their defaults ($HOME/.local/share, $HOME/.config).
bool PosixDataHome(char *out, size_t capacity);
bool PosixConfigHome(char *out, size_t capacity);

// The file that stands for HKEY_CURRENT_USER\subkey:
// <config>/velm/registry/HKCU/<subkey with "/">.reg. False for a name that
// would climb out of the registry folder (invalid parameter) or not fit.
bool PosixRegistryKeyFile(const WideChar *subkey, char *out, size_t capacity);

// Whether an executable of that name is in one of $PATH's folders.
bool PosixProgramOnPath(const char *name);
