// paths_win32.cpp - Windows paths: the full form of a path, the Windows and
// font folders, and a path as the C runtime opens it.
#include "platform/win32/win32_internal.h"

#include <climits>
#include <cstring>

// The result has three meanings: 0 for failure, the length without its terminator when the path
// fits, and the needed size with the terminator when it does not. A caller must compare it with
// capacity before using out.
uint32_t PlatformGetFullPathName(const WideChar *path, WideChar *out, uint32_t capacity) {
    return GetFullPathNameW(AsWin(path), capacity, AsWin(out), nullptr);
}

uint32_t PlatformGetWindowsDirectory(WideChar *out, uint32_t capacity) {
    UINT length = GetWindowsDirectoryW(AsWin(out), capacity);
    return length >= capacity ? 0 : length;
}

uint32_t PlatformGetFontFolder(char *out, uint32_t capacity) {
    static const char folder[] = "C:/Windows/Fonts/";
    if (out == nullptr || capacity == 0) return 0;
    // sizeof counts the terminator, so 18 is the smallest capacity that works and the returned
    // length is then 17.
    if (capacity < sizeof folder) {
        out[0] = 0;
        return 0;
    }
    memcpy(out, folder, sizeof folder);
    return (uint32_t)(sizeof folder - 1);
}

bool PlatformRuntimePath(const char *path, char *out, uint32_t capacity) {
    if (out == nullptr || capacity == 0) return false;
    out[0] = 0;
    if (path == nullptr || path[0] == 0 || capacity > INT_MAX) return false;
    wchar_t wide[4096];
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, 4096) == 0) return false;
    BOOL lossy = FALSE;
    // A character the ANSI code page lacks sets lossy; the path would then name another file, so
    // it is refused.
    int n = WideCharToMultiByte(CP_ACP, 0, wide, -1, out, static_cast<int>(capacity), nullptr, &lossy);
    if (n == 0 || lossy) {
        out[0] = 0;
        return false;
    }
    return true;
}
