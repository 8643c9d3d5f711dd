// folder_text.cpp - the path helpers of folder_text.h: CleanPath,
// NormalizeFullPath, the checks on a folder text, JoinPath.
#include "platform/platform.h"
#include "engine/folder_text.h"
#include "platform/limits.h"

#include <cstdio>
#include <cstring>

// Copies text into out, cut to capacity - 1 bytes and always terminated.
static void CopyBounded(char *out, int capacity, const char *text) {
    if (out == nullptr || capacity <= 0) return;
    snprintf(out, (size_t)capacity, "%s", text != nullptr ? text : "");
}

// Works on its own copy, so in and out may be the same buffer. Null gives an empty text, and input
// beyond the work buffer is cut before trimming.
void CleanPath(const char *in, char *out, int capacity) {
    if (out == nullptr || capacity <= 0) return;
    char work[WORK_PATH_SIZE];
    CopyBounded(work, sizeof work, in);
    const char *start = work;
    while (*start == ' ' || *start == '\t' || *start == '"') start++;
    size_t length = strlen(start);
    while (length > 0 && (start[length - 1] == ' ' || start[length - 1] == '\t' || start[length - 1] == '"'))
        length--;
    char cleaned[WORK_PATH_SIZE];
    memcpy(cleaned, start, length);
    cleaned[length] = 0;
    // Slashes turn first so that the trim below sees one kind: "C:/Games//" ends as "C:\Games".
    // Stopping at length 3 keeps "C:\" whole.
    for (size_t i = 0; i < length; i++)
        if (cleaned[i] == '/') cleaned[i] = '\\';
    while (length > 3 && cleaned[length - 1] == '\\') cleaned[--length] = 0;
    if (length == 2 && cleaned[1] == ':') {
        cleaned[2] = '\\';
        cleaned[3] = 0;
    }
    CopyBounded(out, capacity, cleaned);
}

// A bare drive "X:" after trimming: CleanPath completes it to the root, but
// Windows resolves it against the current folder of that drive.
static bool IsBareDrive(const char *in, const char *cleaned) {
    if (strlen(cleaned) != 3 || cleaned[1] != ':') return false;
    while (*in == ' ' || *in == '\t' || *in == '"') in++;
    // Cleaning makes "D:", "D:\" and "D:/" all "D:\", so only the raw text still shows whether a
    // separator was typed.
    return in[0] == cleaned[0] && in[1] == ':' && in[2] != '\\' && in[2] != '/';
}

void NormalizeFullPath(const char *in, char *out, int capacity) {
    char cleaned[WORK_PATH_SIZE];
    CleanPath(in, cleaned, sizeof cleaned);
    if (cleaned[0] == 0) {
        if (out != nullptr && capacity > 0) out[0] = 0;
        return;
    }
    if (IsBareDrive(in != nullptr ? in : "", cleaned)) cleaned[2] = 0;
    WideChar wide[WORK_PATH_SIZE], full[WORK_PATH_SIZE];
    // Text that fails as UTF-8 is tried in the ANSI code page; -1 converts the terminator too.
    if (PlatformUtf8ToWide(cleaned, -1, wide, WORK_PATH_SIZE) == 0 &&
        PlatformAnsiToWide(cleaned, -1, wide, WORK_PATH_SIZE) == 0) {
        CopyBounded(out, capacity, cleaned);
        return;
    }
    uint32_t n = PlatformGetFullPathName(wide, full, WORK_PATH_SIZE);
    char resolved[WORK_PATH_SIZE];
    // A result of WORK_PATH_SIZE or more is the size needed, not a length, and full then holds no
    // usable path.
    if (n == 0 || n >= WORK_PATH_SIZE || PlatformWideToUtf8(full, -1, resolved, sizeof resolved) == 0) {
        CopyBounded(out, capacity, cleaned);
        return;
    }
    CleanPath(resolved, out, capacity);
}

bool HasControlCharacter(const char *text) {
    // Read as unsigned, since UTF-8 bytes from 0x80 up could be negative as plain char and pass
    // for control characters.
    for (const unsigned char *p = (const unsigned char *)(text != nullptr ? text : ""); *p != 0; p++)
        if (*p < 0x20 || *p == 0x7F) return true;
    return false;
}

bool IsDriveRoot(const char *folder) {
    // The tests run left to right and stop at the terminator, so a short text is never read past
    // its end. "C:/" does not match.
    return folder != nullptr &&
           ((folder[0] >= 'A' && folder[0] <= 'Z') || (folder[0] >= 'a' && folder[0] <= 'z')) &&
           folder[1] == ':' && folder[2] == '\\' && folder[3] == 0;
}

void DropDevicePrefix(char *path) {
    // Seven is the four-byte prefix plus "C:\", the least that the tests below read.
    if (path == nullptr || strlen(path) < 7) return;
    bool prefixed =
        path[0] == '\\' && path[1] == '\\' && (path[2] == '?' || path[2] == '.') && path[3] == '\\';
    const char *plain = path + 4;
    bool drive =
        ((plain[0] | 0x20) >= 'a' && (plain[0] | 0x20) <= 'z') && plain[1] == ':' && plain[2] == '\\';
    if (!prefixed || !drive) return;
    WideChar wide[WORK_PATH_SIZE], full[WORK_PATH_SIZE];
    if (PlatformUtf8ToWide(plain, -1, wide, WORK_PATH_SIZE) == 0) return;
    uint32_t n = PlatformGetFullPathName(wide, full, WORK_PATH_SIZE);
    if (n == 0 || n >= WORK_PATH_SIZE) return;
    // Running to n inclusive compares the terminator too: for "C:\Games." resolved to "C:\Games",
    // the dot meets the terminator and the prefix stays.
    for (uint32_t i = 0; i <= n; i++)
        if (full[i] != wide[i]) return; // the plain form would name another place
    // Source and target overlap, hence memmove; the extra byte is the terminator.
    memmove(path, plain, strlen(plain) + 1);
}

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

bool JoinPath(char *out, int capacity, const char *folder, const char *name) {
    if (out == nullptr || capacity <= 0) return false;
    size_t length = strlen(folder);
    const char *separator = length > 0 && IsPathSeparator(folder[length - 1]) ? "" : "\\";
    int n = snprintf(out, (size_t)capacity, "%s%s%s", folder, separator, name);
    // snprintf returns the full length wanted: "C:\Fonts" and "a.ttf" need 14 bytes plus the
    // terminator, so capacity 14 is refused.
    if (n < 0 || n >= capacity) {
        out[0] = 0;
        return false;
    }
    return true;
}

char FoldWindowsNameChar(char c) {
    if (c == '/') return '\\';
    return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
}

bool SameWindowsName(const char *a, size_t aLength, const char *b, size_t bLength) {
    // Folding maps one byte to one byte, so unequal lengths can never match. Explicit lengths let
    // callers compare parts of longer texts.
    if (aLength != bLength) return false;
    for (size_t i = 0; i < aLength; i++)
        if (FoldWindowsNameChar(a[i]) != FoldWindowsNameChar(b[i])) return false;
    return true;
}
