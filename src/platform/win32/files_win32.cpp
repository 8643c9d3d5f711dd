// files_win32.cpp - files and folders by path: one Win32 call per
// operation, but for PlatformOpenFileReadOnly, which opens the file through
// its folder's handle as held_folders_win32.cpp opens a child.
#include "platform/win32/win32_internal.h"

#include <cwchar>

uint32_t PlatformGetFileAttributes(const WideChar *path) {
    DWORD attributes = GetFileAttributesW(AsWin(path));
    return attributes == INVALID_FILE_ATTRIBUTES ? PLATFORM_INVALID_ATTRIBUTES : attributes;
}

PlatformPathKind PlatformGetPathKind(const WideChar *path) {
    DWORD attributes = GetFileAttributesW(AsWin(path));
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        // Nothing there. Something else without attributes to show (Wine
        // fails a Unix pipe or device so) is told by what it opens as.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
            error == ERROR_INVALID_DRIVE || error == ERROR_BAD_NETPATH || error == ERROR_FILENAME_EXCED_RANGE)
            return PLATFORM_PATH_NONE;
    } else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return PLATFORM_PATH_LINK;
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        return PLATFORM_PATH_FOLDER;
    }
    // Opened for its attributes only, which reads nothing and never waits
    // (also not under Wine on a Unix pipe): a disk file, or something else.
    HANDLE file = CreateFileW(AsWin(path), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) // there by its attributes, a plain file; else not to be told
        return attributes != INVALID_FILE_ATTRIBUTES ? PLATFORM_PATH_FILE : PLATFORM_PATH_NONE;
    DWORD type = GetFileType(file);
    CloseHandle(file);
    return type == FILE_TYPE_DISK ? PLATFORM_PATH_FILE : PLATFORM_PATH_OTHER;
}

// Removes what stands at path when it is a link or junction (the link
// itself, never what it leads to). True when nothing of the kind is there now.
static bool RemoveLinkInPlace(const wchar_t *path) {
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return true;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return RemoveDirectoryW(path) != FALSE;
    return DeleteFileW(path) != FALSE;
}

PlatformFile PlatformCreateFile(const WideChar *path, PlatformCreateMode mode) {
    // The probe file only tests that the folder takes new files: it is deleted on close.
    DWORD disposition = CREATE_ALWAYS;
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    if (mode == PLATFORM_CREATE_NEW_PROBE) {
        disposition = CREATE_NEW;
        flags = FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE;
    } else if (mode == PLATFORM_CREATE_NEW) {
        disposition = CREATE_NEW;
    } else if (mode == PLATFORM_CREATE_REPLACE && !RemoveLinkInPlace(AsWin(path))) {
        return nullptr;
    }
    HANDLE file = CreateFileW(AsWin(path), GENERIC_WRITE, 0, nullptr, disposition, flags, nullptr);
    return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

bool PlatformProbeFileWritable(const WideChar *path) {
    DWORD attributes = GetFileAttributesW(AsWin(path));
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        return true; // nothing to overwrite, a link that is replaced, or a folder that fails later
    HANDLE file =
        CreateFileW(AsWin(path), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

bool PlatformMoveFileReplace(const WideChar *from, const WideChar *to) {
    return MoveFileExW(AsWin(from), AsWin(to), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

bool PlatformLockFolder(const WideChar *folder, PlatformFolderLock *lock) {
    *lock = nullptr;
    PlatformFolder held = PlatformOpenFolder(folder);
    if (held == nullptr) return false;
    bool locked = PlatformLockFolderAt(held, lock);
    DWORD error = GetLastError();
    PlatformCloseFolder(held);
    SetLastError(error);
    return locked;
}

void PlatformUnlockFolder(PlatformFolderLock lock) {
    if (lock == nullptr) return;
    ReleaseMutex((HANDLE)lock);
    CloseHandle((HANDLE)lock);
}

bool PlatformWriteFile(PlatformFile file, const void *data, uint32_t size, uint32_t *written) {
    DWORD count = 0;
    BOOL ok = FALSE;
    if (file == nullptr)
        SetLastError(ERROR_INVALID_HANDLE);
    else
        ok = WriteFile(file, data, size, &count, nullptr);
    if (written != nullptr) *written = count;
    return ok != FALSE;
}

void PlatformCloseFile(PlatformFile file) {
    if (file != nullptr) CloseHandle(file);
}

FILE *PlatformOpenFileForReading(const WideChar *path) {
    // Only a plain file: a link or junction is not followed, a folder refused.
    DWORD attributes = GetFileAttributesW(AsWin(path));
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return _wfopen(AsWin(path), L"rb");
}

// The folder is opened as the path names it (links on the way followed),
// the file through the folder's handle as a child is, so a link in the
// file's place is seen, also one Wine follows.
PlatformFile PlatformOpenFileReadOnly(const WideChar *path) {
    if (path == nullptr || path[0] == 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    wchar_t full[4096];
    DWORD length = GetFullPathNameW(AsWin(path), 4096, full, nullptr);
    if (length == 0 || length >= 4096) {
        if (length != 0) SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    while (length > 0 && full[length - 1] == L'\\') full[--length] = 0; // "C:\x\" names x
    wchar_t *slash = wcsrchr(full, L'\\');
    if (slash == nullptr) { // a drive's root
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    wchar_t name[MAX_NAME + 1];
    if (wcslen(slash + 1) > MAX_NAME) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    wcscpy(name, slash + 1);
    if (slash > full && slash[-1] == L':')
        slash[1] = 0; // the folder is the drive's root, "C:\"
    else
        slash[0] = 0;
    if (!Win32CheckName(reinterpret_cast<const WideChar *>(name))) return nullptr;

    HANDLE folder = PlatformOpenFolder(reinterpret_cast<const WideChar *>(full));
    if (folder == nullptr) {
        DWORD error = GetLastError();
        SetLastError(error == ERROR_FILE_NOT_FOUND || error == ERROR_DIRECTORY ? ERROR_PATH_NOT_FOUND
                                                                               : error);
        return nullptr;
    }
    PlatformFile file = PlatformOpenFileReadOnlyIn(folder, reinterpret_cast<const WideChar *>(name));
    DWORD error = GetLastError();
    CloseHandle(folder);
    SetLastError(error);
    return file;
}

bool PlatformReadFileAt(PlatformFile file, uint64_t offset, void *data, uint32_t size) {
    if (file == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (size > 0 && data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (offset > (uint64_t)INT64_MAX - size) { // no file reaches that far
        SetLastError(ERROR_HANDLE_EOF);
        return false;
    }
    // On a synchronous handle the offset in the OVERLAPPED record is where
    // this read starts; the handle's own file pointer is never used.
    unsigned char *bytes = static_cast<unsigned char *>(data);
    uint32_t done = 0;
    while (done < size) {
        OVERLAPPED at = {};
        uint64_t position = offset + done;
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD n = 0;
        if (!ReadFile(file, bytes + done, size - done, &n, &at))
            return false; // ERROR_HANDLE_EOF past the end
        if (n == 0) {
            SetLastError(ERROR_HANDLE_EOF);
            return false;
        }
        done += n;
    }
    return true;
}

bool PlatformGetFileSize(PlatformFile file, uint64_t *size) {
    if (file == nullptr || size == nullptr) {
        SetLastError(file == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return false;
    }
    LARGE_INTEGER bytes = {};
    if (!GetFileSizeEx(file, &bytes)) return false;
    *size = static_cast<uint64_t>(bytes.QuadPart);
    return true;
}

bool PlatformCreateDirectory(const WideChar *path) { return CreateDirectoryW(AsWin(path), nullptr) != FALSE; }
bool PlatformDeleteFile(const WideChar *path) { return DeleteFileW(AsWin(path)) != FALSE; }
bool PlatformRemoveDirectory(const WideChar *path) { return RemoveDirectoryW(AsWin(path)) != FALSE; }

bool PlatformGetDiskFreeSpace(const WideChar *folder, uint64_t *freeToCaller, uint64_t *total) {
    ULARGE_INTEGER available = {}, size = {};
    if (!GetDiskFreeSpaceExW(AsWin(folder), &available, &size, nullptr)) return false;
    if (freeToCaller != nullptr) *freeToCaller = available.QuadPart;
    if (total != nullptr) *total = size.QuadPart;
    return true;
}

bool PlatformGetAllocationUnit(const WideChar *path, uint32_t *bytes) {
    wchar_t root[MAX_PATH + 1];
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    if (bytes == nullptr || !GetVolumePathNameW(AsWin(path), root, MAX_PATH + 1)) return false;
    if (!GetDiskFreeSpaceW(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)) return false;
    uint64_t unit = (uint64_t)sectorsPerCluster * bytesPerSector;
    if (unit == 0 || unit > UINT32_MAX) return false;
    *bytes = (uint32_t)unit;
    return true;
}

bool PlatformIsVolumeReadOnly(const WideChar *folder) {
    wchar_t root[MAX_PATH + 1];
    DWORD flags = 0;
    if (!GetVolumePathNameW(AsWin(folder), root, MAX_PATH + 1)) return false;
    if (!GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) return false;
    return (flags & FILE_READ_ONLY_VOLUME) != 0;
}
