// held_folders_win32.cpp - folders held open, and the files inside them
// listed, created, replaced and removed relative to the folder's handle.
//
// Every child is opened with NtCreateFile, the folder's handle as
// RootDirectory and FILE_OPEN_REPARSE_POINT, so a link or junction is seen as
// itself and refused or removed, never followed.
//
// Wine 8 does not keep that promise for links made on the Unix side: it
// follows them even with FILE_OPEN_REPARSE_POINT, reports the target's
// attributes with no reparse tag, and a delete-on-close through such a handle
// removes the target. Its handles do know where they really lead, though:
// the name NtQueryObject gives is the resolved path. So every child handle we
// act through must also have the final path "<folder's final path>\<name>";
// one that does not reached something else through a link, and is never
// written, renamed or deleted through. Wine also keeps a folder's path as a
// string: after the folder was renamed and a link put in its place, a rename
// through the held handle would resolve that string. A rename therefore
// first checks that the folder's final path still opens the held folder.
//
// Link with: ntdll advapi32
#include "platform/win32/win32_internal.h"

#include <ntsecapi.h>
#include <winternl.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#ifndef STATUS_OBJECT_NAME_COLLISION
#define STATUS_OBJECT_NAME_COLLISION ((NTSTATUS)0xC0000035L)
#endif
#ifndef STATUS_OBJECT_NAME_NOT_FOUND
#define STATUS_OBJECT_NAME_NOT_FOUND ((NTSTATUS)0xC0000034L)
#endif
#ifndef STATUS_FILE_IS_A_DIRECTORY
#define STATUS_FILE_IS_A_DIRECTORY ((NTSTATUS)0xC00000BAL)
#endif

// A link or junction where a plain folder or file must be.
static const DWORD ERROR_LINK_REFUSED = PLATFORM_ERROR_REPARSE_POINT;

// ---------------------------------------------------------------------------
// Opening a child relative to its folder.
// ---------------------------------------------------------------------------
bool Win32CheckName(const WideChar *name) {
    if (name == nullptr || name[0] == 0) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    size_t length = wcslen(AsWin(name));
    bool dots = (length == 1 && name[0] == u'.') || (length == 2 && name[0] == u'.' && name[1] == u'.');
    if (dots || wcspbrk(AsWin(name), L"\\/") != nullptr) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    if (length > MAX_NAME) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    return true;
}

// NtCreateFile of name relative to folder; the status, with the Win32 error
// set when it failed. *result (may be nullptr) receives FILE_CREATED & co.
static NTSTATUS OpenRelative(HANDLE folder, const wchar_t *name, ACCESS_MASK access, ULONG share,
                             ULONG disposition, ULONG options, HANDLE *out, ULONG_PTR *result) {
    *out = nullptr;
    UNICODE_STRING text;
    text.Buffer = const_cast<PWSTR>(name);
    text.Length = text.MaximumLength = (USHORT)(wcslen(name) * sizeof(wchar_t));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK io = {};
    NTSTATUS status =
        NtCreateFile(out, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                     disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (status < 0) {
        *out = nullptr;
        SetLastError(RtlNtStatusToDosError(status));
    } else if (result != nullptr) {
        *result = io.Information;
    }
    return status;
}

wchar_t *Win32FinalPath(HANDLE handle) {
    ULONG size = 2048;
    for (int attempt = 0; attempt < 4; attempt++) {
        OBJECT_NAME_INFORMATION *info = static_cast<OBJECT_NAME_INFORMATION *>(malloc(size));
        if (info == nullptr) return nullptr;
        ULONG needed = 0;
        NTSTATUS status = NtQueryObject(handle, ObjectNameInformation, info, size, &needed);
        if (status >= 0) {
            size_t length = info->Name.Length / sizeof(wchar_t);
            wchar_t *path = static_cast<wchar_t *>(malloc((length + 1) * sizeof(wchar_t)));
            if (path != nullptr && length > 0) {
                memcpy(path, info->Name.Buffer, length * sizeof(wchar_t));
                path[length] = 0;
            } else {
                free(path);
                path = nullptr;
            }
            free(info);
            return path;
        }
        free(info);
        if (status != (NTSTATUS)0xC0000004 /* STATUS_INFO_LENGTH_MISMATCH */ &&
            status != (NTSTATUS)0x80000005 /* STATUS_BUFFER_OVERFLOW */ &&
            status != (NTSTATUS)0xC0000023 /* STATUS_BUFFER_TOO_SMALL */)
            return nullptr;
        size = needed > size ? needed + 64 : size * 4;
    }
    return nullptr;
}

bool Win32SameText(const wchar_t *a, size_t aLength, const wchar_t *b, size_t bLength) {
    return CompareStringOrdinal(a, (int)aLength, b, (int)bLength, TRUE) == CSTR_EQUAL;
}

bool Win32ReallyInside(HANDLE folder, HANDLE child, const wchar_t *name) {
    wchar_t *parent = Win32FinalPath(folder);
    wchar_t *own = Win32FinalPath(child);
    bool inside = false;
    if (parent != nullptr && own != nullptr) {
        size_t parentLength = wcslen(parent), ownLength = wcslen(own), nameLength = wcslen(name);
        bool rooted = parentLength > 0 && parent[parentLength - 1] == L'\\'; // a drive's root
        size_t prefix = parentLength + (rooted ? 0 : 1);
        inside = ownLength == prefix + nameLength && Win32SameText(own, parentLength, parent, parentLength) &&
                 (rooted || own[parentLength] == L'\\') &&
                 Win32SameText(own + prefix, nameLength, name, nameLength);
    }
    free(parent);
    free(own);
    return inside;
}

bool Win32HandleIdentity(HANDLE handle, uint64_t *volume, uint64_t *fileId) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return false;
    *volume = info.dwVolumeSerialNumber;
    *fileId = ((uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow;
    return true;
}

// Whether this is Wine, whose ntdll says so.
static bool UnderWine() {
    static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

// Whether the held folder is still the one its final path names. Always so
// on Windows, where the final path follows the folder; under Wine the path
// was taken when the folder was opened, and a link may stand there now.
static bool FolderStillInPlace(HANDLE folder) {
    wchar_t *path = Win32FinalPath(folder);
    if (path == nullptr) {
        SetLastError(ERROR_LINK_REFUSED);
        return false;
    }
    // Opened by that name as it resolves now, links followed.
    HANDLE now = nullptr;
    if (OpenRelative(nullptr, path, FILE_READ_ATTRIBUTES, SHARE_ALL, FILE_OPEN, FILE_DIRECTORY_FILE, &now,
                     nullptr) < 0)
        now = INVALID_HANDLE_VALUE;
    free(path);
    uint64_t heldVolume = 0, heldId = 0, nowVolume = 1, nowId = 1;
    bool same = now != INVALID_HANDLE_VALUE && Win32HandleIdentity(folder, &heldVolume, &heldId) &&
                Win32HandleIdentity(now, &nowVolume, &nowId) && heldVolume == nowVolume && heldId == nowId;
    if (now != INVALID_HANDLE_VALUE) CloseHandle(now);
    if (!same) SetLastError(ERROR_LINK_REFUSED);
    return same;
}

// What stands at a name, seen through a handle opened on it.
typedef enum {
    ENTRY_PLAIN_FILE,
    ENTRY_FOLDER,
    ENTRY_LINK,     // a reparse point, opened as itself
    ENTRY_FOLLOWED, // Wine: a Unix link, the handle leads to its target
} EntryKind;

static bool Classify(HANDLE folder, HANDLE child, const wchar_t *name, EntryKind *kind, DWORD *attributes) {
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    if (!GetFileInformationByHandleEx(child, FileAttributeTagInfo, &tag, sizeof tag)) return false;
    *attributes = tag.FileAttributes;
    if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        *kind = ENTRY_LINK;
    else if (!Win32ReallyInside(folder, child, name))
        *kind = ENTRY_FOLLOWED;
    else if (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        *kind = ENTRY_FOLDER;
    else
        *kind = ENTRY_PLAIN_FILE;
    return true;
}

// Opens name (no data access) and tells what it is. False with the last
// error set when it cannot be opened; *missing then says whether nothing is
// there.
static bool Inspect(HANDLE folder, const wchar_t *name, EntryKind *kind, DWORD *attributes, bool *missing) {
    *missing = false;
    HANDLE child;
    NTSTATUS status = OpenRelative(folder, name, FILE_READ_ATTRIBUTES, SHARE_ALL, FILE_OPEN,
                                   FILE_OPEN_REPARSE_POINT, &child, nullptr);
    if (status < 0) {
        DWORD error = GetLastError();
        *missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        return false;
    }
    bool known = Classify(folder, child, name, kind, attributes);
    DWORD error = GetLastError();
    CloseHandle(child);
    SetLastError(error);
    return known;
}

// ---------------------------------------------------------------------------
// Folders.
// ---------------------------------------------------------------------------
static const ACCESS_MASK FOLDER_ACCESS =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE | FILE_READ_ATTRIBUTES;

PlatformFolder PlatformOpenFolder(const WideChar *path) {
    if (path == nullptr || path[0] == 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    HANDLE folder = CreateFileW(AsWin(path), FOLDER_ACCESS, SHARE_ALL, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(folder, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        CloseHandle(folder);
        SetLastError(ERROR_DIRECTORY);
        return nullptr;
    }
    return folder;
}

PlatformFolder PlatformOpenFolderIn(PlatformFolder parent, const WideChar *name, bool create, bool *made) {
    if (made != nullptr) *made = false;
    if (parent == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!Win32CheckName(name)) return nullptr;
    HANDLE folder;
    ULONG_PTR result = 0;
    NTSTATUS status =
        OpenRelative(parent, AsWin(name), FOLDER_ACCESS, SHARE_ALL, create ? FILE_OPEN_IF : FILE_OPEN,
                     FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &folder, &result);
    if (status < 0) {
        if (status == STATUS_OBJECT_NAME_NOT_FOUND) SetLastError(ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    EntryKind kind = ENTRY_FOLDER;
    DWORD attributes = 0;
    bool known = Classify(parent, folder, AsWin(name), &kind, &attributes);
    if (!known || kind != ENTRY_FOLDER) {
        DWORD error = !known                     ? GetLastError()
                      : kind == ENTRY_PLAIN_FILE ? ERROR_DIRECTORY
                                                 : ERROR_LINK_REFUSED;
        CloseHandle(folder);
        SetLastError(error);
        return nullptr;
    }
    if (made != nullptr) *made = result == FILE_CREATED;
    return folder;
}

void PlatformCloseFolder(PlatformFolder folder) {
    if (folder != nullptr) CloseHandle(folder);
}

bool PlatformFolderIdentity(PlatformFolder folder, uint64_t *volume, uint64_t *fileId) {
    if (folder == nullptr || volume == nullptr || fileId == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return Win32HandleIdentity(folder, volume, fileId);
}

// The attributes of name inside folder, seen through a handle on it; false
// with the last error set (and *missing) when it cannot be opened.
static bool AttributesOf(HANDLE folder, const wchar_t *name, DWORD *attributes, bool *missing) {
    EntryKind kind;
    if (!Inspect(folder, name, &kind, attributes, missing)) return false;
    // A link followed under Wine shows as the link it is, with the folder bit
    // of what it leads to, as Windows shows a link.
    if (kind == ENTRY_FOLLOWED)
        *attributes = FILE_ATTRIBUTE_REPARSE_POINT | (*attributes & FILE_ATTRIBUTE_DIRECTORY);
    return true;
}

uint32_t PlatformGetFileAttributesIn(PlatformFolder folder, const WideChar *name) {
    if (folder == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return PLATFORM_INVALID_ATTRIBUTES;
    }
    if (!Win32CheckName(name)) return PLATFORM_INVALID_ATTRIBUTES;
    DWORD attributes;
    bool missing;
    return AttributesOf(folder, AsWin(name), &attributes, &missing) ? attributes
                                                                    : PLATFORM_INVALID_ATTRIBUTES;
}

// ntdll's, which winternl.h leaves out.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc,
                                               PVOID apcContext, PIO_STATUS_BLOCK io, PVOID information,
                                               ULONG length, FILE_INFORMATION_CLASS kind, BOOLEAN single,
                                               PUNICODE_STRING mask, BOOLEAN restart);

// The entries of folder read through listing, its handle of its own.
// Hands each entry of a listing handle ("." and ".." left out) to visit
// with its name, terminated, until visit returns false. False with the last
// error set when the listing cannot be read.
typedef bool (*ListedVisit)(const FILE_DIRECTORY_INFORMATION *entry, const wchar_t *name, void *context);

static bool ForEachListed(HANDLE listing, ListedVisit visit, void *context) {
    alignas(8) unsigned char buffer[16384];
    wchar_t name[MAX_NAME + 1];
    for (bool first = true;; first = false) {
        IO_STATUS_BLOCK io = {};
        NTSTATUS status = NtQueryDirectoryFile(listing, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer,
                                               FileDirectoryInformation, FALSE, nullptr, first);
        if (status == (NTSTATUS)0x80000006L /* STATUS_NO_MORE_FILES */ ||
            (first && status == (NTSTATUS)0xC000000FL /* STATUS_NO_SUCH_FILE: not even "." */))
            return true;
        if (status < 0) {
            SetLastError(RtlNtStatusToDosError(status));
            return false;
        }
        for (size_t offset = 0;;) {
            const FILE_DIRECTORY_INFORMATION *entry =
                reinterpret_cast<const FILE_DIRECTORY_INFORMATION *>(buffer + offset);
            size_t length = entry->FileNameLength / sizeof(wchar_t);
            bool dots = (length == 1 && entry->FileName[0] == L'.') ||
                        (length == 2 && entry->FileName[0] == L'.' && entry->FileName[1] == L'.');
            if (!dots && length > 0 && length <= MAX_NAME) {
                memcpy(name, entry->FileName, length * sizeof(wchar_t));
                name[length] = 0;
                if (!visit(entry, name, context)) return true;
            }
            if (entry->NextEntryOffset == 0) break;
            offset += entry->NextEntryOffset;
        }
    }
}

typedef struct ListingTake {
    HANDLE folder;
    PlatformFolderEntryTake take;
    PlatformFolderSizeTake takeSize;
    void *context;
} ListingTake;

static bool VisitWithAttributes(const FILE_DIRECTORY_INFORMATION *entry, const wchar_t *name, void *context) {
    const ListingTake *listing = (const ListingTake *)context;
    DWORD attributes = entry->FileAttributes, seen;
    bool missing;
    // One that cannot be opened now (gone since, a link that leads nowhere)
    // keeps what the listing says.
    if (UnderWine() && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
        AttributesOf(listing->folder, name, &seen, &missing))
        attributes = seen;
    return listing->take(reinterpret_cast<const WideChar *>(name), attributes, listing->context);
}

static bool VisitWithSize(const FILE_DIRECTORY_INFORMATION *entry, const wchar_t *name, void *context) {
    const ListingTake *listing = (const ListingTake *)context;
    return listing->takeSize(reinterpret_cast<const WideChar *>(name), entry->FileAttributes,
                             (uint64_t)entry->EndOfFile.QuadPart, listing->context);
}

static bool ReadEntries(HANDLE folder, HANDLE listing, PlatformFolderEntryTake take, void *context) {
    ListingTake visit = {folder, take, nullptr, context};
    return ForEachListed(listing, VisitWithAttributes, &visit);
}

// The folder's entries read a buffer at a time through a handle of the
// listing's own, opened relative to the held one (an empty name: the folder
// itself, never looked up by path). Its own, because a handle keeps the
// place a listing reached, and because Wine keeps what it read of a folder
// with the handle and never reads it afresh, even from the start. The
// attributes are the entry's own, which Windows keeps with the name. Wine
// lists a Unix link to a file as that file (one to a folder does carry the
// reparse bit), so under Wine an entry without the bit is looked at through
// a handle of its own, as PlatformGetFileAttributesIn looks.
bool PlatformListFolderIn(PlatformFolder folder, PlatformFolderEntryTake take, void *context) {
    if (folder == nullptr || take == nullptr) {
        SetLastError(folder == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return false;
    }
    HANDLE listing;
    if (OpenRelative(folder, L"", FILE_LIST_DIRECTORY, SHARE_ALL, FILE_OPEN, FILE_DIRECTORY_FILE, &listing,
                     nullptr) < 0)
        return false;
    bool listed = ReadEntries(folder, listing, take, context);
    DWORD error = GetLastError();
    CloseHandle(listing);
    SetLastError(listed ? ERROR_SUCCESS : error);
    return listed;
}

bool PlatformListFolderSizesIn(PlatformFolder folder, PlatformFolderSizeTake take, void *context) {
    if (folder == nullptr || take == nullptr) {
        SetLastError(folder == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return false;
    }
    // Through the held handle itself (it may list): one open and close
    // fewer a folder, which under Wine is most of what a listing costs.
    ListingTake visit = {folder, nullptr, take, context};
    bool listed = ForEachListed(folder, VisitWithSize, &visit);
    if (listed) SetLastError(ERROR_SUCCESS);
    return listed;
}

PlatformFile PlatformOpenFileReadOnlyIn(PlatformFolder parent, const WideChar *childName) {
    if (parent == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!Win32CheckName(childName)) return nullptr;
    HANDLE folder = parent;
    const wchar_t *name = AsWin(childName);
    HANDLE file;
    NTSTATUS status = OpenRelative(folder, name, FILE_GENERIC_READ, FILE_SHARE_READ, FILE_OPEN,
                                   FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &file, nullptr);
    DWORD error = GetLastError();
    if (status == STATUS_FILE_IS_A_DIRECTORY) { // a folder, or a link to one
        EntryKind kind = ENTRY_FOLDER;
        DWORD attributes;
        bool missing;
        bool linked = Inspect(folder, name, &kind, &attributes, &missing) && kind != ENTRY_FOLDER;
        error = linked ? ERROR_LINK_REFUSED : ERROR_ACCESS_DENIED;
        file = nullptr;
    } else if (status >= 0) {
        EntryKind kind;
        DWORD attributes;
        if (!Classify(folder, file, name, &kind, &attributes))
            error = GetLastError();
        else if (kind == ENTRY_LINK || kind == ENTRY_FOLLOWED)
            error = ERROR_LINK_REFUSED;
        else if (kind != ENTRY_PLAIN_FILE || GetFileType(file) != FILE_TYPE_DISK)
            error = ERROR_ACCESS_DENIED;
        else
            error = ERROR_SUCCESS;
        if (error != ERROR_SUCCESS) {
            CloseHandle(file);
            file = nullptr;
        }
    } else {
        file = nullptr;
    }
    if (file == nullptr) SetLastError(error);
    return file;
}

// ---------------------------------------------------------------------------
// The folder's install lock, named for the folder's identity.
// ---------------------------------------------------------------------------
// A named mutex per folder, named by its volume and file id rather than by
// a path: every spelling of one folder ("\\?\C:\...", a link or junction
// to it, another case) meets the same lock.
bool PlatformLockFolderAt(PlatformFolder folder, PlatformFolderLock *lock) {
    *lock = nullptr;
    uint64_t volume = 0, fileId = 0;
    if (folder == nullptr || !Win32HandleIdentity(folder, &volume, &fileId)) {
        if (folder == nullptr) SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    wchar_t name[80];
    swprintf(name, 80, L"Local\\VelmSetupFolder-%08llx-%016llx", (unsigned long long)volume,
             (unsigned long long)fileId);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
    if (mutex == nullptr) return false;
    DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(mutex);
        SetLastError(ERROR_SHARING_VIOLATION);
        return false;
    }
    *lock = mutex;
    return true;
}

// ---------------------------------------------------------------------------
// Removing through a handle.
// ---------------------------------------------------------------------------
static bool SetDeletion(HANDLE handle, BOOLEAN remove) {
    FILE_DISPOSITION_INFO disposition = {remove};
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

// Marks child, inside folder, for removal when its handle closes. Windows
// removes what the handle holds. Wine removes by the path the folder had
// when it was opened (see the top of the file): so under Wine the mark is
// taken back, and the removal refused as a link's, when that path no longer
// leads to the held folder - a folder above moved away and a link put in
// its place would otherwise send the removal outside. What remains is the
// moment between this check and the close.
static bool MarkForDeletion(HANDLE folder, HANDLE child) {
    if (!SetDeletion(child, TRUE)) return false;
    if (!UnderWine() || FolderStillInPlace(folder)) return true;
    SetDeletion(child, FALSE);
    SetLastError(ERROR_LINK_REFUSED);
    return false;
}

// FileRenameInformation: the file of handle takes name inside folder.
static bool RenameInto(HANDLE handle, HANDLE folder, const wchar_t *name, bool replace) {
    size_t nameBytes = wcslen(name) * sizeof(wchar_t);
    size_t size = sizeof(FILE_RENAME_INFORMATION) + nameBytes;
    FILE_RENAME_INFORMATION *rename = static_cast<FILE_RENAME_INFORMATION *>(calloc(1, size));
    if (rename == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    rename->ReplaceIfExists = replace ? TRUE : FALSE;
    rename->RootDirectory = folder;
    rename->FileNameLength = (ULONG)nameBytes;
    memcpy(rename->FileName, name, nameBytes);
    IO_STATUS_BLOCK io = {};
    NTSTATUS status = NtSetInformationFile(handle, &io, rename, (ULONG)size, FileRenameInformation);
    free(rename);
    if (status < 0) SetLastError(RtlNtStatusToDosError(status));
    return status >= 0;
}

// A fresh, empty file beside the others under a name nobody can guess,
// opened for writing and removal.
static HANDLE CreateTemporary(HANDLE folder, wchar_t *name, size_t capacity) {
    for (int attempt = 0; attempt < 16; attempt++) {
        unsigned char random[8] = {};
        RtlGenRandom(random, sizeof random);
        unsigned long long value = 0;
        memcpy(&value, random, sizeof value);
        swprintf(name, capacity, L".velm-%016llx.tmp", value);
        HANDLE file;
        NTSTATUS status =
            OpenRelative(folder, name, GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES, 0, FILE_CREATE,
                         FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &file, nullptr);
        if (status >= 0) return file;
        if (status != STATUS_OBJECT_NAME_COLLISION) return nullptr;
    }
    return nullptr;
}

bool PlatformDeleteFileIn(PlatformFolder folder, const WideChar *name, bool clearReadOnly) {
    if (folder == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (!Win32CheckName(name)) return false;
    ACCESS_MASK access = DELETE | FILE_READ_ATTRIBUTES | (clearReadOnly ? FILE_WRITE_ATTRIBUTES : 0);
    HANDLE child;
    if (OpenRelative(folder, AsWin(name), access, SHARE_ALL, FILE_OPEN, FILE_OPEN_REPARSE_POINT, &child,
                     nullptr) < 0)
        return false;
    EntryKind kind;
    DWORD attributes;
    bool ok = Classify(folder, child, AsWin(name), &kind, &attributes);
    DWORD error = GetLastError();
    if (ok && kind == ENTRY_FOLDER) {
        ok = false;
        error = ERROR_ACCESS_DENIED;
    } else if (ok && kind == ENTRY_FOLLOWED) {
        // Never act through it: it is the link's target. Nor is the link
        // replaced by a rename here, as a write does: Wine renames by the
        // folder's path, and a folder swapped for a link in between would
        // send that rename, and the removal after it, outside. The link
        // stays, named as a link.
        ok = false;
        error = ERROR_LINK_REFUSED;
    } else if (ok) {
        if (clearReadOnly && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            FILE_BASIC_INFO basic = {}; // times left as they are (zero)
            basic.FileAttributes = attributes & ~(DWORD)(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY |
                                                         FILE_ATTRIBUTE_REPARSE_POINT);
            if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
            ok = SetFileInformationByHandle(child, FileBasicInfo, &basic, sizeof basic) != FALSE;
        }
        ok = ok && MarkForDeletion(folder, child);
        error = GetLastError();
    }
    CloseHandle(child);
    if (!ok) SetLastError(error);
    return ok;
}

bool PlatformRemoveDirectoryIn(PlatformFolder folder, const WideChar *name) {
    if (folder == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (!Win32CheckName(name)) return false;
    HANDLE child;
    if (OpenRelative(folder, AsWin(name), DELETE | FILE_READ_ATTRIBUTES, SHARE_ALL, FILE_OPEN,
                     FILE_OPEN_REPARSE_POINT, &child, nullptr) < 0)
        return false;
    EntryKind kind;
    DWORD attributes;
    bool ok = Classify(folder, child, AsWin(name), &kind, &attributes);
    DWORD error = GetLastError();
    if (ok && kind != ENTRY_FOLDER) {
        ok = false;
        error = kind == ENTRY_PLAIN_FILE ? ERROR_DIRECTORY : ERROR_LINK_REFUSED;
    } else if (ok) {
        ok = MarkForDeletion(folder, child);
        error = GetLastError();
    }
    CloseHandle(child);
    if (!ok) SetLastError(error);
    return ok;
}

// ---------------------------------------------------------------------------
// Creating and replacing.
// ---------------------------------------------------------------------------
// Whether name could be replaced now (see PlatformProbeFileWritableIn). A
// folder link found there is removed when removeFolderLink is set: a rename
// does not replace a folder, even a linked one.
static bool ProbeTarget(HANDLE folder, const wchar_t *name, bool removeFolderLink) {
    EntryKind kind;
    DWORD attributes;
    bool missing;
    if (!Inspect(folder, name, &kind, &attributes, &missing)) return missing;
    if (kind == ENTRY_FOLDER) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (kind == ENTRY_LINK && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && removeFolderLink) {
        HANDLE link;
        if (OpenRelative(folder, name, DELETE, SHARE_ALL, FILE_OPEN, FILE_OPEN_REPARSE_POINT, &link,
                         nullptr) < 0)
            return false;
        bool removed = MarkForDeletion(folder, link);
        DWORD error = GetLastError();
        CloseHandle(link);
        SetLastError(error);
        return removed;
    }
    if (kind != ENTRY_PLAIN_FILE) return true; // a link is replaced, never opened
    // Opened for writing without sharing and closed again: nothing changes,
    // but a file in use or a running program answers with the sharing
    // violation.
    HANDLE file;
    if (OpenRelative(folder, name, GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, FILE_OPEN,
                     FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &file, nullptr) < 0)
        return false;
    CloseHandle(file);
    return true;
}

bool PlatformProbeFileWritableIn(PlatformFolder folder, const WideChar *name) {
    if (folder == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return Win32CheckName(name) && ProbeTarget(folder, AsWin(name), false);
}

// The files of PLATFORM_CREATE_REPLACE still to take their place: the
// temporary file's handle, its folder and the name it will take. The list
// is short (one entry per file being written) and guarded by one lock.
typedef struct PendingReplace {
    HANDLE file;
    HANDLE folder; // a duplicate: the caller may close its folder first
    struct PendingReplace *next;
    wchar_t name[MAX_NAME + 1];
} PendingReplace;

static SRWLOCK pendingLock = SRWLOCK_INIT;
static PendingReplace *pending = nullptr;

static PendingReplace *TakePending(HANDLE file) {
    AcquireSRWLockExclusive(&pendingLock);
    PendingReplace **link = &pending;
    while (*link != nullptr && (*link)->file != file) link = &(*link)->next;
    PendingReplace *found = *link;
    if (found != nullptr) *link = found->next;
    ReleaseSRWLockExclusive(&pendingLock);
    return found;
}

PlatformFile PlatformCreateFileIn(PlatformFolder folder, const WideChar *name, PlatformCreateMode mode) {
    if (folder == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!Win32CheckName(name)) return nullptr;
    if (mode == PLATFORM_CREATE_NEW) {
        HANDLE file;
        NTSTATUS status =
            OpenRelative(folder, AsWin(name), GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES, 0, FILE_CREATE,
                         FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &file, nullptr);
        if (status == STATUS_OBJECT_NAME_COLLISION) SetLastError(ERROR_FILE_EXISTS);
        return status < 0 ? nullptr : file;
    }
    if (mode != PLATFORM_CREATE_REPLACE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Under Wine the rename at the end would go by the folder's old path:
    // no temporary file is made that could not take its place.
    if (!ProbeTarget(folder, AsWin(name), true) || !FolderStillInPlace(folder)) return nullptr;
    PendingReplace *entry = static_cast<PendingReplace *>(calloc(1, sizeof(PendingReplace)));
    if (entry == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    wcscpy(entry->name, AsWin(name));
    wchar_t temporary[40];
    if (!DuplicateHandle(GetCurrentProcess(), folder, GetCurrentProcess(), &entry->folder, 0, FALSE,
                         DUPLICATE_SAME_ACCESS) ||
        (entry->file = CreateTemporary(folder, temporary, 40)) == nullptr) {
        DWORD error = GetLastError();
        if (entry->folder != nullptr) CloseHandle(entry->folder);
        free(entry);
        SetLastError(error);
        return nullptr;
    }
    AcquireSRWLockExclusive(&pendingLock);
    entry->next = pending;
    pending = entry;
    ReleaseSRWLockExclusive(&pendingLock);
    return entry->file;
}

bool PlatformFinishFile(PlatformFile file, bool keep) {
    if (file == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    PendingReplace *entry = TakePending(file);
    bool ok = true;
    DWORD error = ERROR_SUCCESS;
    if (keep && entry != nullptr) {
        ok = FolderStillInPlace(entry->folder) && RenameInto(file, entry->folder, entry->name, true);
        error = GetLastError();
    }
    if (!keep || !ok) SetDeletion(file, TRUE); // our own fresh name: nothing else is called so
    CloseHandle(file);
    if (entry != nullptr) {
        CloseHandle(entry->folder);
        free(entry);
    }
    if (!ok) SetLastError(error);
    return ok;
}

bool PlatformMoveFileIn(PlatformFolder folder, const WideChar *from, const WideChar *to) {
    if (folder == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (!Win32CheckName(from) || !Win32CheckName(to)) return false;
    HANDLE source;
    if (OpenRelative(folder, AsWin(from), DELETE | FILE_READ_ATTRIBUTES, SHARE_ALL, FILE_OPEN,
                     FILE_OPEN_REPARSE_POINT, &source, nullptr) < 0)
        return false;
    EntryKind kind;
    DWORD attributes;
    bool ok = Classify(folder, source, AsWin(from), &kind, &attributes);
    DWORD error = GetLastError();
    if (ok && kind == ENTRY_FOLLOWED) { // renaming through it would move the link's target
        ok = false;
        error = ERROR_LINK_REFUSED;
    } else if (ok) {
        ok = ProbeTarget(folder, AsWin(to), true) && FolderStillInPlace(folder) &&
             RenameInto(source, folder, AsWin(to), true);
        error = GetLastError();
    }
    CloseHandle(source);
    if (!ok) SetLastError(error);
    return ok;
}
