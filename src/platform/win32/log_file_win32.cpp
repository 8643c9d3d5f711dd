// log_file_win32.cpp - a file of one name opened for a log, where a folder
// really lies, and whether an open file lies inside a folder.
//
// The log's path is the player's text, and whatever stands there is taken
// as untrusted: it is opened with FILE_FLAG_OPEN_REPARSE_POINT, so a link
// or junction is opened as itself and refused, and the handle is looked at
// before anything is changed. Wine 8 follows links made on the Unix side
// even then (see held_folders_win32.cpp); its handles know where they
// really lead, though: the name NtQueryObject gives is the resolved path.
// So the file's final path must also be "<its folder's final path>\<name>";
// one that is not was reached through a link, and is closed untouched.
//
// Link with: ntdll
#include "platform/win32/win32_internal.h"

#include <winternl.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

enum { FULL_UNITS = 4096 };

// Whether file, opened as name inside the folder at folderPath, really is
// that entry and not what a link there leads to.
static bool ReallyThere(HANDLE file, const wchar_t *folderPath, const wchar_t *name) {
    HANDLE folder = CreateFileW(folderPath, FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return false;
    bool there = Win32ReallyInside(folder, file, name);
    CloseHandle(folder);
    return there;
}

// Why the open handle is no plain file of one name at the place it was
// opened as; PLATFORM_LOG_FILE_NOT_REFUSED when it is one, or when that cannot
// be told (*known false, the last error set).
static PlatformLogFileRefusal Refusal(HANDLE file, const wchar_t *folderPath, const wchar_t *name,
                                      bool *known) {
    *known = true;
    if (GetFileType(file) != FILE_TYPE_DISK) return PLATFORM_LOG_FILE_NOT_PLAIN;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) {
        *known = false;
        return PLATFORM_LOG_FILE_NOT_REFUSED;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return PLATFORM_LOG_FILE_LINK;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return PLATFORM_LOG_FILE_NOT_PLAIN;
    if (!ReallyThere(file, folderPath, name)) return PLATFORM_LOG_FILE_LINK;
    if (info.nNumberOfLinks > 1) return PLATFORM_LOG_FILE_HARD_LINK;
    return PLATFORM_LOG_FILE_NOT_REFUSED;
}

PlatformFile PlatformCreateLogFile(const WideChar *path, PlatformLogFileRefusal *refusal) {
    *refusal = PLATFORM_LOG_FILE_NOT_REFUSED;
    if (path == nullptr || path[0] == 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    wchar_t full[FULL_UNITS], folder[FULL_UNITS];
    DWORD length = GetFullPathNameW(AsWin(path), FULL_UNITS, full, nullptr);
    if (length == 0 || length >= FULL_UNITS) {
        if (length != 0) SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    // A device name (NUL, CON, COM1, a pipe) resolves into the device
    // space: never opened.
    if (wcsncmp(full, L"\\\\.\\", 4) == 0) {
        *refusal = PLATFORM_LOG_FILE_NOT_PLAIN;
        return nullptr;
    }
    const wchar_t *slash = wcsrchr(full, L'\\');
    if (slash == nullptr || slash[1] == 0) { // a folder's text ("C:\Games\")
        DWORD attributes = GetFileAttributesW(full);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            *refusal = PLATFORM_LOG_FILE_NOT_PLAIN;
        else if (attributes != INVALID_FILE_ATTRIBUTES)
            SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    const wchar_t *name = slash + 1;
    size_t folderLength = (size_t)(slash - full);
    if (folderLength > 0 && full[folderLength - 1] == L':') folderLength++; // the drive's root, "C:\"
    memcpy(folder, full, folderLength * sizeof(wchar_t));
    folder[folderLength] = 0;

    // Opened as it is, never created through what stands there: an existing
    // file first, then a new one only where nothing is (CREATE_NEW makes
    // nothing at the end of a dangling link either).
    HANDLE file = INVALID_HANDLE_VALUE;
    const DWORD access = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
    for (int attempt = 0; attempt < 2 && file == INVALID_HANDLE_VALUE; attempt++) {
        file = CreateFileW(full, access, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file != INVALID_HANDLE_VALUE) break;
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            file = CreateFileW(full, access, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            if (file != INVALID_HANDLE_VALUE) break;
            error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
                // Something that does not open stands there: a link leading
                // nowhere, or one made in between.
                if (attempt == 0) continue;
                *refusal = PLATFORM_LOG_FILE_LINK;
                return nullptr;
            }
        } else if (error == ERROR_ACCESS_DENIED) {
            // A folder or folder link does not open as a file; a protected
            // file stays access denied.
            DWORD attributes = GetFileAttributesW(full);
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
                *refusal = PLATFORM_LOG_FILE_LINK;
            else if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                *refusal = PLATFORM_LOG_FILE_NOT_PLAIN;
        }
        SetLastError(error);
        return nullptr;
    }
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    bool known = true;
    *refusal = Refusal(file, folder, name, &known);
    DWORD error = GetLastError();
    if (*refusal != PLATFORM_LOG_FILE_NOT_REFUSED || !known) {
        CloseHandle(file);
        SetLastError(error);
        return nullptr;
    }
    FILE_END_OF_FILE_INFO end = {};
    if (!SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end)) {
        error = GetLastError();
        CloseHandle(file);
        SetLastError(error);
        return nullptr;
    }
    return file;
}

bool PlatformResolveFolder(const WideChar *path, WideChar *out, uint32_t capacity) {
    if (path == nullptr || path[0] == 0 || out == nullptr || capacity == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    HANDLE folder = PlatformOpenFolder(path); // a folder, links on the way followed
    if (folder == nullptr) return false;
    wchar_t *real = reinterpret_cast<wchar_t *>(out);
    DWORD length = GetFinalPathNameByHandleW(folder, real, capacity, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    DWORD error = GetLastError();
    PlatformCloseFolder(folder);
    if (length == 0 || length >= capacity) {
        out[0] = 0;
        SetLastError(length == 0 ? error : ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    // "\\?\C:\Games" as "C:\Games"; other forms ("\\?\UNC\...") stay.
    if (length >= 7 && wcsncmp(real, L"\\\\?\\", 4) == 0 && real[5] == L':' && real[6] == L'\\')
        memmove(real, real + 4, (length - 4 + 1) * sizeof(wchar_t));
    return true;
}

// The identity of the folder whose NT name is the first length units of
// path; false when it does not open as a folder.
static bool IdentityOf(wchar_t *path, size_t length, uint64_t *volume, uint64_t *id) {
    UNICODE_STRING text;
    text.Buffer = path;
    text.Length = text.MaximumLength = (USHORT)(length * sizeof(wchar_t));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    IO_STATUS_BLOCK io = {};
    HANDLE folder = nullptr;
    if (NtCreateFile(&folder, FILE_READ_ATTRIBUTES | SYNCHRONIZE, &attributes, &io, nullptr, 0, SHARE_ALL,
                     FILE_OPEN, FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0) < 0)
        return false;
    bool known = Win32HandleIdentity(folder, volume, id);
    CloseHandle(folder);
    return known;
}

bool PlatformFileLiesIn(PlatformFile file, PlatformFolder folder) {
    uint64_t volume = 0, id = 0;
    if (file == nullptr || !PlatformFolderIdentity(folder, &volume, &id)) return false;
    wchar_t *path = Win32FinalPath(file); // where it really lies, no link in it
    if (path == nullptr) return false;
    // Each folder above it by its NT name ("\??\C:\Games\Velm" under Wine,
    // "\Device\HarddiskVolume3\Games\Velm" on Windows); a root opens only
    // with its backslash.
    bool inside = false;
    for (size_t cut = wcslen(path); !inside;) {
        while (cut > 0 && path[cut - 1] != L'\\') cut--;
        if (cut <= 1) break;
        cut--; // path[0, cut) names the folder above
        uint64_t aboveVolume = 0, aboveId = 0;
        bool opened = IdentityOf(path, cut, &aboveVolume, &aboveId) ||
                      IdentityOf(path, cut + 1, &aboveVolume, &aboveId);
        inside = opened && aboveVolume == volume && aboveId == id;
    }
    free(path);
    return inside;
}
