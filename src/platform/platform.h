// platform.h - the one door between Velm Setup and the operating system.
//
// Everything above this layer speaks Windows: paths are Windows paths
// ("C:\Games\Velm"), wide text is UTF-16, failures are Windows error codes.
// Two implementations stand behind it:
//   win32/  the real Win32 and COM calls, one call per operation;
//   posix/  the same meaning on Linux, the way Wine gives it: drive letters
//           are folders (VELM_DRIVE_<X>, C: under $XDG_DATA_HOME/velm/drive_c,
//           Z: is /), the registry is a text file, shortcuts are desktop
//           entries.
// The two folders hold the same files, one per concern: each section below
// names the pair (win32/<concern>_win32.cpp, posix/<concern>_posix.cpp)
// that implements it. No OS header is included here: handles travel as
// void*.
#pragma once

#include <cstdint>
#include <cstdio>

typedef char16_t WideChar; // one UTF-16 unit (wchar_t on Windows)

// ---------------------------------------------------------------------------
// Windows error codes the callers tell apart (GetLastError values), and the
// calling thread's last error. In text_win32.cpp and text_posix.cpp.
// ---------------------------------------------------------------------------
enum {
    PLATFORM_ERROR_SUCCESS = 0,
    PLATFORM_ERROR_FILE_NOT_FOUND = 2,
    PLATFORM_ERROR_PATH_NOT_FOUND = 3,
    PLATFORM_ERROR_ACCESS_DENIED = 5,
    PLATFORM_ERROR_INVALID_HANDLE = 6,
    PLATFORM_ERROR_NOT_ENOUGH_MEMORY = 8,
    PLATFORM_ERROR_INVALID_DRIVE = 15,
    PLATFORM_ERROR_WRITE_PROTECT = 19,
    PLATFORM_ERROR_SHARING_VIOLATION = 32,
    PLATFORM_ERROR_HANDLE_EOF = 38, // a read reached the end of the file before its last byte
    PLATFORM_ERROR_HANDLE_DISK_FULL = 39,
    PLATFORM_ERROR_BAD_NETPATH = 53,
    PLATFORM_ERROR_FILE_EXISTS = 80,
    PLATFORM_ERROR_INVALID_PARAMETER = 87,
    PLATFORM_ERROR_DISK_FULL = 112,
    PLATFORM_ERROR_INSUFFICIENT_BUFFER = 122,
    PLATFORM_ERROR_INVALID_NAME = 123,
    PLATFORM_ERROR_DIR_NOT_EMPTY = 145,
    PLATFORM_ERROR_DIRECTORY = 267,
    PLATFORM_ERROR_ALREADY_EXISTS = 183,
    PLATFORM_ERROR_FILENAME_EXCED_RANGE = 206,
    PLATFORM_ERROR_RESOURCE_DATA_NOT_FOUND = 1812,
    PLATFORM_ERROR_NO_UNICODE_TRANSLATION = 1113,
    PLATFORM_ERROR_CANCELLED = 1223,
    PLATFORM_ERROR_CANT_ACCESS_FILE = 1920, // a link or junction where a plain folder or file must be
};
#define PLATFORM_ERROR_REPARSE_POINT PLATFORM_ERROR_CANT_ACCESS_FILE

// The calling thread's last error code (GetLastError) and setting it.
uint32_t PlatformLastError(void);
void PlatformSetLastError(uint32_t code);

// The system's reason text for an error code, one line without its closing
// period ("Access is denied"), into out (capacity bytes, always
// terminated): on Windows FormatMessageW's, in the user's language; on
// Linux Windows' English text for the codes this layer sets. "Windows error
// <n>" for a code without a text.
void PlatformErrorText(uint32_t code, char *out, int capacity);

// ---------------------------------------------------------------------------
// Text conversion. Each returns the number of units/bytes written including
// the terminator (inLength -1: the input is NUL-terminated) or 0 on failure
// with nothing usable in out. A failure also happens when out is too small.
// In text_win32.cpp and text_posix.cpp.
// ---------------------------------------------------------------------------
int PlatformUtf8ToWide(const char *in, int inLength, WideChar *out,
                       int capacity); // strict: invalid UTF-8 fails
int PlatformAnsiToWide(const char *in, int inLength, WideChar *out,
                       int capacity); // the ANSI code page (1252 on Linux)
int PlatformWideToUtf8(const WideChar *in, int inLength, char *out, int capacity);
int PlatformWideLength(const WideChar *text); // units before the terminator

// ---------------------------------------------------------------------------
// Windows paths: the full form of a path, the Windows and font folders, and
// a path as the C runtime opens it. In paths_win32.cpp and paths_posix.cpp.
// ---------------------------------------------------------------------------
// GetFullPathNameW: the length written (without terminator) when it fits,
// else the capacity needed (with terminator); 0 on failure.
uint32_t PlatformGetFullPathName(const WideChar *path, WideChar *out, uint32_t capacity);

// GetWindowsDirectoryW: length written without terminator, 0 on failure.
uint32_t PlatformGetWindowsDirectory(WideChar *out, uint32_t capacity);

// The Windows font folder as a UTF-8 path that the C runtime and raylib open,
// ending in "/": "C:/Windows/Fonts/" on Windows, on Linux the folder that
// C:\Windows\Fonts names through the drive map. Length written without
// terminator, 0 when it does not fit (out then holds an empty text).
uint32_t PlatformGetFontFolder(char *out, uint32_t capacity);

// A UTF-8 file path (Windows form, absolute or relative) as the C runtime's
// fopen and raylib's file functions take it: on Windows in the ANSI code
// page, on Linux through the drive map. False (out empty) when it cannot be
// expressed or does not fit.
bool PlatformRuntimePath(const char *path, char *out, uint32_t capacity);

// ---------------------------------------------------------------------------
// Files and folders by path (wide Windows paths).
// In files_win32.cpp and files_posix.cpp.
// ---------------------------------------------------------------------------
enum {
    PLATFORM_ATTRIBUTE_READONLY = 0x1,
    PLATFORM_ATTRIBUTE_DIRECTORY = 0x10,
    PLATFORM_ATTRIBUTE_ARCHIVE = 0x20,
    PLATFORM_ATTRIBUTE_NORMAL = 0x80,
    PLATFORM_ATTRIBUTE_REPARSE_POINT = 0x400, // a symbolic link or junction (Linux: a symbolic link)
};
#define PLATFORM_INVALID_ATTRIBUTES 0xFFFFFFFFu

// GetFileAttributesW: attributes, or PLATFORM_INVALID_ATTRIBUTES (last error set).
// A link is never followed for its own attributes: it shows the reparse-point
// bit, with the directory bit when it leads to a folder.
uint32_t PlatformGetFileAttributes(const WideChar *path);

// What stands at a path, a link in its place not followed (links on the
// way to it are): nothing (or it cannot be examined; the last error set), a
// plain file, a folder, a link or junction, or something else - a pipe, a
// device, a socket (on Windows: anything that opens as no disk file; under
// Wine also a Unix pipe or device, while a Unix link to a file shows as
// the file). Looking neither reads nor waits.
typedef enum {
    PLATFORM_PATH_NONE = 0,
    PLATFORM_PATH_FILE = 1,
    PLATFORM_PATH_FOLDER = 2,
    PLATFORM_PATH_LINK = 3,
    PLATFORM_PATH_OTHER = 4,
} PlatformPathKind;
PlatformPathKind PlatformGetPathKind(const WideChar *path);

// How a file is opened for writing.
typedef enum {
    PLATFORM_CREATE_ALWAYS = 0,    // GENERIC_WRITE, no sharing, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL
    PLATFORM_CREATE_NEW_PROBE = 1, // GENERIC_WRITE, no sharing, CREATE_NEW, TEMPORARY | DELETE_ON_CLOSE
    // As CREATE_ALWAYS, but whatever stands in the file's place that is not a
    // plain file - a link, a junction, on Linux also a pipe or a device - is
    // removed first and the file made fresh: never followed, never blocking.
    // A folder in its place fails with access denied, as CREATE_ALWAYS does.
    PLATFORM_CREATE_REPLACE = 2,
    PLATFORM_CREATE_NEW =
        3, // GENERIC_WRITE, no sharing, CREATE_NEW: fails with FILE_EXISTS when anything is there
} PlatformCreateMode;

typedef void *PlatformFile; // none is nullptr

// CreateFileW for writing; nullptr on failure with the last error set.
PlatformFile PlatformCreateFile(const WideChar *path, PlatformCreateMode mode);
// WriteFile: false on failure; *written receives the bytes written.
bool PlatformWriteFile(PlatformFile file, const void *data, uint32_t size, uint32_t *written);
void PlatformCloseFile(PlatformFile file);

// Byte-mode reading through the standard library, opened by wide path
// (so folders with any name work). Only a plain file is opened: a link in its
// place is not followed, and a folder, pipe or device is refused (access
// denied); opening never blocks. nullptr when it cannot be opened.
FILE *PlatformOpenFileForReading(const WideChar *path);

// Opens an existing plain file for reading by positions (PlatformReadFileAt).
// Others may read it too, but nobody writes, replaces or deletes it while it
// is open (on Linux: through this layer, whose writers take an exclusive
// flock; this open holds a shared one); a file that a writer holds open
// fails with the sharing violation. A link in its place is not followed
// (PLATFORM_ERROR_REPARSE_POINT), a folder, pipe or device is refused
// (access denied), and opening never blocks. nullptr with the last error
// set. Closed with PlatformCloseFile.
PlatformFile PlatformOpenFileReadOnly(const WideChar *path);

// Reads exactly size bytes at offset into data, without moving anything
// that other reads depend on: several threads may read one handle at once.
// False with the last error set on an error, or with
// PLATFORM_ERROR_HANDLE_EOF when the file ends before offset + size (what
// was read then is in data). A read of 0 bytes succeeds. On Windows the
// handle is synchronous, so the system serves the reads of one handle one
// after another: a reader that wants them truly side by side opens a
// handle per thread.
bool PlatformReadFileAt(PlatformFile file, uint64_t offset, void *data, uint32_t size);

// The size of an open file in bytes (GetFileSizeEx). False on failure.
bool PlatformGetFileSize(PlatformFile file, uint64_t *size);

// Whether an existing file could be overwritten now: true when the path is
// free (nothing there, or a link or other non-plain file that
// PLATFORM_CREATE_REPLACE would remove; also a folder, which the write then
// fails with access denied), or when the file opens for writing without
// sharing (opened and closed again, nothing changed). False with the last
// error set otherwise: the sharing violation for a file in use (on Linux
// also a running program), access denied for a protected one.
bool PlatformProbeFileWritable(const WideChar *path);

// MoveFileExW(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH): renames a
// file over another in the same folder; a link at the destination is itself
// replaced, a folder there fails.
bool PlatformMoveFileReplace(const WideChar *from, const WideChar *to);

// One holder at a time per folder, across processes: true when this caller
// now holds the folder's install lock (*lock receives it), false at once with
// the sharing violation when another holds it. The lock is released by
// PlatformUnlockFolder, on the same thread, or when the process ends. The
// folder must exist; the lock is the folder's, not its name's: every
// spelling of it (a link or junction to it, "\\?\C:\...", another case)
// meets the same lock. Windows: a named mutex of the folder's volume and
// file id; Linux: an exclusive flock on the folder itself.
typedef void *PlatformFolderLock;
bool PlatformLockFolder(const WideChar *folder, PlatformFolderLock *lock);
void PlatformUnlockFolder(PlatformFolderLock lock);

bool PlatformCreateDirectory(const WideChar *path); // CreateDirectoryW
bool PlatformDeleteFile(const WideChar *path);      // DeleteFileW
bool PlatformRemoveDirectory(const WideChar *path); // RemoveDirectoryW: empty folders only

// GetDiskFreeSpaceExW on a folder: bytes free for the caller and volume size.
bool PlatformGetDiskFreeSpace(const WideChar *folder, uint64_t *freeToCaller, uint64_t *total);

// The allocation unit of the drive that holds path, in bytes: the smallest
// room a file's data takes there. Windows: GetDiskFreeSpaceW's sectors per
// cluster times bytes per sector, for the path's volume root
// (GetVolumePathNameW); Linux: statvfs's f_frsize (else f_bsize) of the
// path, or of its nearest existing parent when it does not exist yet. False
// when it cannot be read.
bool PlatformGetAllocationUnit(const WideChar *path, uint32_t *bytes);

// The volume holding the existing folder is read-only (Windows: its
// GetVolumeInformationW flags hold FILE_READ_ONLY_VOLUME; Linux: it is
// mounted read-only). False when it is not, or when that cannot be read.
bool PlatformIsVolumeReadOnly(const WideChar *folder);

// ---------------------------------------------------------------------------
// Folders held open, and what lies inside them reached through the handle.
//
// Everything an install or uninstall run writes or removes below its folder
// goes through these: each folder is opened once, relative to its parent's
// handle and never through a link, and every file is created, replaced or
// removed relative to its folder's handle. A folder renamed or swapped for
// a link after it was opened changes nothing: the handle still names the
// folder that was checked. Names are single parts (no "\" or "/").
// Linux: openat/mkdirat/unlinkat/renameat with O_NOFOLLOW. Windows: the
// folder at a path opened with FILE_FLAG_BACKUP_SEMANTICS, everything in it
// with NtCreateFile, the folder's handle as RootDirectory and
// FILE_OPEN_REPARSE_POINT (under Wine each handle's final path checked too).
// In held_folders_win32.cpp and held_folders_posix.cpp.
// ---------------------------------------------------------------------------
typedef void *PlatformFolder; // none is nullptr

// A file an install writes beside its place carries this suffix until it
// is moved over its place; it is made as the file of the name without it
// would be (on Linux a program, "*.exe", gets its execute bits).
#define PLATFORM_STAGED_SUFFIX ".velm-new"

// The folder at a full path as it stands (links on the way and the folder
// itself followed: the install folder is the player's choice). nullptr with
// the last error set (PATH_NOT_FOUND / FILE_NOT_FOUND when missing,
// DIRECTORY when it is a file).
PlatformFolder PlatformOpenFolder(const WideChar *path);
// The folder name inside parent, never through a link: a link or junction
// there fails with PLATFORM_ERROR_REPARSE_POINT, a file with DIRECTORY, a
// missing one with PATH_NOT_FOUND unless create is set; then it is made and
// *made (may be nullptr) receives true.
PlatformFolder PlatformOpenFolderIn(PlatformFolder parent, const WideChar *name, bool create, bool *made);
void PlatformCloseFolder(PlatformFolder folder);

// The attributes of name inside folder as PlatformGetFileAttributes gives
// them (a link not followed: the reparse-point bit).
uint32_t PlatformGetFileAttributesIn(PlatformFolder folder, const WideChar *name);

// What a held folder holds, one entry at a time ("." and ".." left out),
// read through the folder's own handle (never by path): each entry's name
// (a single part) and its attributes as PlatformGetFileAttributesIn gives
// them (a link not followed: the reparse-point bit; a folder the directory
// bit). take returns false to stop. False with the last error set when the
// folder cannot be read (true for an empty one, and when take stopped).
// Each listing reads through a handle of its own opened from the held one,
// so listings of one folder may overlap and each sees it as it is now.
typedef bool (*PlatformFolderEntryTake)(const WideChar *name, uint32_t attributes, void *context);
bool PlatformListFolderIn(PlatformFolder folder, PlatformFolderEntryTake take, void *context);
// The same listing with each entry's size, as the folder's own listing
// gives them in one pass: the directory and reparse-point bits as it has
// them (under Wine a Unix link may show as what it leads to), no entry
// opened. For a quick look at sizes only; PlatformListFolderIn tells links.
// It reads through the held handle itself (its place in the listing is the
// handle's): one sizes listing of a held folder at a time.
typedef bool (*PlatformFolderSizeTake)(const WideChar *name, uint32_t attributes, uint64_t size,
                                       void *context);
bool PlatformListFolderSizesIn(PlatformFolder folder, PlatformFolderSizeTake take, void *context);

// Creates name inside folder for writing, unshared. PLATFORM_CREATE_NEW: only
// when nothing is there (FILE_EXISTS). PLATFORM_CREATE_REPLACE: the content
// goes into a new file beside the old one, which takes the old one's place
// at PlatformFinishFile; a plain file there is never opened for writing (a
// hard link's other names keep their content), a link there is replaced,
// never followed. A file there that is in use (or a running program) fails
// at once with the sharing violation, a folder with access denied, and
// nothing is changed. Other modes are invalid here.
PlatformFile PlatformCreateFileIn(PlatformFolder folder, const WideChar *name, PlatformCreateMode mode);
// Its folder must stay open until the file is finished.
// Ends a file of PlatformCreateFileIn. keep: it is closed and (replace mode)
// renamed over the old file; false with the last error set when that fails,
// the new file then removed and the old one as it was. Not keep: the new
// file is closed and removed. The handle is gone either way.
bool PlatformFinishFile(PlatformFile file, bool keep);
// Whether name inside folder could be replaced now: true when nothing is
// there, or a link or other non-plain file, or a plain file not in use;
// false with the sharing violation (in use, a running program) or access
// denied (a folder, a protected file).
bool PlatformProbeFileWritableIn(PlatformFolder folder, const WideChar *name);
// Removes name inside folder: a plain file or a link (the link itself,
// never what it leads to). A read-only file loses the attribute first when
// clearReadOnly is set. Fails with FILE_NOT_FOUND when nothing is there, the
// sharing violation when it is in use, access denied for a folder or a
// protected file.
bool PlatformDeleteFileIn(PlatformFolder folder, const WideChar *name, bool clearReadOnly);
// Removes name inside folder when it is an empty plain folder. A link there
// stays (PLATFORM_ERROR_REPARSE_POINT), a file fails with DIRECTORY, a folder
// holding anything with DIR_NOT_EMPTY.
bool PlatformRemoveDirectoryIn(PlatformFolder folder, const WideChar *name);
// Renames from over to, both inside folder (a link at to is itself
// replaced, a folder there fails with access denied, a file in use with
// the sharing violation).
bool PlatformMoveFileIn(PlatformFolder folder, const WideChar *from, const WideChar *to);
// The identity of an open folder (volume and file id; device and inode), so
// two spellings of one folder compare equal. False when it cannot be read.
bool PlatformFolderIdentity(PlatformFolder folder, uint64_t *volume, uint64_t *fileId);
// The install lock (PlatformLockFolder) of a folder held open: the very
// folder the handle holds, whatever now stands at its path.
bool PlatformLockFolderAt(PlatformFolder folder, PlatformFolderLock *lock);
// Opens the plain file name inside folder for reading, as
// PlatformOpenFileReadOnly opens one by path: never through a link in its
// place (PLATFORM_ERROR_REPARSE_POINT), a folder, pipe or device refused
// (access denied), never blocking. nullptr with the last error set.
PlatformFile PlatformOpenFileReadOnlyIn(PlatformFolder folder, const WideChar *name);
// ---------------------------------------------------------------------------
// A file only this program writes, such as the support log, and where
// things really lie: what keeps the log out of an install folder.
// In log_file_win32.cpp and log_file_posix.cpp.
// ---------------------------------------------------------------------------
// Why PlatformCreateLogFile refused what stands at its path.
typedef enum {
    PLATFORM_LOG_FILE_NOT_REFUSED = 0, // opened, or it could not be opened or made (the last error says why)
    PLATFORM_LOG_FILE_NOT_PLAIN,       // a folder, pipe, device or other file that is not a plain one
    PLATFORM_LOG_FILE_LINK,            // a symbolic link, junction or other reparse point
    PLATFORM_LOG_FILE_HARD_LINK,       // a plain file that has other names too (a hard link)
} PlatformLogFileRefusal;

// Opens path for a file only this program writes, such as a log: a plain
// file of exactly one name, or a new file made when nothing is there. What
// stands at the path is never followed, replaced, renamed or removed: a link
// in its place (also one made on the Linux side, which Wine follows; see
// held_folders_win32.cpp) is refused, and so are a folder, a pipe (never
// waited on) or a device (NUL, /dev/null: refused before it is opened) and
// a file with other names (a hard link, whose other names would lose their
// content). Only once it passed is an existing file emptied, through the
// handle. Folders on the way are taken as they are. Opened unshared, as
// PlatformCreateFile opens. nullptr when refused or failed, with *refusal
// saying which (PLATFORM_LOG_FILE_NOT_REFUSED: failed, the last error set).
PlatformFile PlatformCreateLogFile(const WideChar *path, PlatformLogFileRefusal *refusal);

// The full path of the existing folder that path names, as it really lies:
// every link on the way resolved (Linux: realpath; Windows: the final path
// of the folder opened with links followed, GetFinalPathNameByHandleW, with
// "\\?\" dropped before a drive), as a Windows path into out (capacity
// units). False, with the last error set, when it is no folder that opens
// or the path does not fit.
bool PlatformResolveFolder(const WideChar *path, WideChar *out, uint32_t capacity);

// Whether the open file lies inside folder, at any depth: the folders above
// the file as it really lies (its final path, links resolved) compared with
// folder by identity, as PlatformFolderIdentity gives it. False when it does
// not, or when that cannot be told.
bool PlatformFileLiesIn(PlatformFile file, PlatformFolder folder);

// ---------------------------------------------------------------------------
// Where the program loads DLLs from.
// In dll_search_win32.cpp and dll_search_posix.cpp.
// ---------------------------------------------------------------------------
// Called first thing: SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32),
// or SetDllDirectoryW(L"") where Windows lacks that call; nothing on Linux.
void PlatformRestrictDllSearch(void);

// ---------------------------------------------------------------------------
// The running program, and the resources in its file.
// In system_win32.cpp and system_posix.cpp. The resources themselves come
// from rcdata_posix.cpp, linked into the Linux programs that carry them, and
// on Windows from the resource scripts windres compiles (rcdata_win32.cpp).
// ---------------------------------------------------------------------------
// GetModuleFileNameW / GetModuleFileNameA of the executable: length written,
// 0 on failure or when the path does not fit.
uint32_t PlatformGetModulePath(WideChar *out, uint32_t capacity);
uint32_t PlatformGetModulePathAnsi(char *out, uint32_t capacity);
unsigned long PlatformProcessId(void);

// The RT_RCDATA resource of that number in the executable: read-only bytes
// that stay mapped for the life of the process. False when absent or empty.
bool PlatformFindRcdata(int number, const unsigned char **data, uint64_t *size);

// The program's own executable file, opened for reading and shared with
// readers only, as PlatformOpenFileReadOnly shares a file: nobody writes it
// while it is open. Windows: the path GetModuleFileNameW gives; Linux: the
// file the process runs (/proc/self/exe), the very one whose image the
// loader mapped, even when another now stands at its path. nullptr with
// the last error set. Closed with PlatformCloseFile.
PlatformFile PlatformOpenProgramFile(void);

// Where the RT_RCDATA resource of that number lies in the program's own
// file (PlatformOpenProgramFile): *offset receives the position of its
// first byte and *size its size, so reading there gives the bytes that
// PlatformFindRcdata shows in the image. False with
// PLATFORM_ERROR_RESOURCE_DATA_NOT_FOUND when the resource is absent or
// empty, or its bytes are not read from the file as they are (Windows:
// outside the raw data of the image section holding them; Linux: outside
// the file-backed part of the loaded segment).
bool PlatformFindRcdataInFile(int number, uint64_t *offset, uint64_t *size);

// Writes text as is to the process's standard output (1) or error (2). On
// Windows a program without usable standard handles attaches to the console
// of the process that started it, when there is one.
void PlatformWriteConsole(int stream, const char *text);

// The program's arguments as UTF-8 (argv[0] included), read from the wide
// command line on Windows; they live until the process ends. False where
// the arguments given to main are already UTF-8 (Linux).
bool PlatformGetUtf8Arguments(int *argc, char ***argv);

// ---------------------------------------------------------------------------
// Threads, the lock, sleeping.
// In system_win32.cpp and system_posix.cpp.
// ---------------------------------------------------------------------------
typedef void *PlatformThread; // none is nullptr
typedef void *PlatformLock;   // none is nullptr

// CreateThread running routine(argument); nullptr when it cannot start.
PlatformThread PlatformCreateThread(unsigned long (*routine)(void *), void *argument);
// WaitForSingleObject: true when the thread ended within the time.
bool PlatformWaitThread(PlatformThread thread, uint32_t milliseconds);
void PlatformCloseThread(PlatformThread thread); // CloseHandle

PlatformLock PlatformCreateLock(void); // InitializeCriticalSection on new memory
void PlatformDestroyLock(PlatformLock lock);
void PlatformEnterLock(PlatformLock lock);
void PlatformLeaveLock(PlatformLock lock);

// A condition variable waited on under a PlatformLock held once. Under Wine
// it waits on the address (a futex), never through the server, so a
// hand-over between two threads costs no round trip.
typedef void *PlatformSignal;              // none is nullptr
PlatformSignal PlatformCreateSignal(void); // InitializeConditionVariable on new memory
void PlatformDestroySignal(PlatformSignal signal);
// SleepConditionVariableCS: leaves the lock, waits for a wake, enters the
// lock again. A wait may end without a wake: callers test their condition.
void PlatformWaitSignal(PlatformSignal signal, PlatformLock lock);
void PlatformWakeAll(PlatformSignal signal); // WakeAllConditionVariable
void PlatformSleep(uint32_t milliseconds);

// ---------------------------------------------------------------------------
// Rights and the shell.
// In system_win32.cpp and system_posix.cpp.
// ---------------------------------------------------------------------------
bool PlatformIsProcessElevated(void); // the token's TokenElevation

typedef enum {
    PLATFORM_FOLDER_DESKTOP = 0,       // CSIDL_DESKTOPDIRECTORY
    PLATFORM_FOLDER_PROGRAMS = 1,      // CSIDL_PROGRAMS (Start Menu programs)
    PLATFORM_FOLDER_LOCAL_APPDATA = 2, // CSIDL_LOCAL_APPDATA
    PLATFORM_FOLDER_PROGRAM_FILES = 3, // CSIDL_PROGRAM_FILES
} PlatformKnownFolder;

// SHGetFolderPathW(SHGFP_TYPE_CURRENT) into capacity units; false on failure.
bool PlatformGetKnownFolder(PlatformKnownFolder folder, WideChar *out, uint32_t capacity);

// ShellExecuteW with a verb ("open", "explore", "runas"), no owner window,
// SW_SHOWNORMAL; parameters and folder may be nullptr. True when accepted.
bool PlatformShellExecute(const WideChar *verb, const WideChar *file, const WideChar *parameters,
                          const WideChar *folder);

// One shortcut (IShellLinkW saved through IPersistFile). Arguments, folder,
// description and icon may be nullptr or empty; they are then not set.
// On Linux a desktop entry is written with ".desktop" in place of ".lnk";
// writtenPath (when given) receives the link path actually written.
bool PlatformCreateShortcut(const WideChar *linkPath, const WideChar *target, const WideChar *arguments,
                            const WideChar *folder, const WideChar *description, const WideChar *icon,
                            WideChar *writtenPath, uint32_t writtenCapacity);

// ---------------------------------------------------------------------------
// Shortcuts read back: the uninstaller removes a link only when it leads
// into the folder it removes.
// In system_win32.cpp and system_posix.cpp.
// ---------------------------------------------------------------------------
// The program a shortcut starts, as a full Windows path into out (capacity
// units, terminated): IShellLinkW::GetPath after IPersistFile::Load. On
// Linux the first word of the desktop entry's Exec= line, unquoted as
// PlatformCreateShortcut quotes it, seen through the drive map. False, with
// out empty, when the file is missing or no shortcut, names no program, or
// the path does not fit.
bool PlatformReadShortcutTarget(const WideChar *linkPath, WideChar *out, uint32_t capacity);

// ---------------------------------------------------------------------------
// The per-user registry (HKEY_CURRENT_USER).
// In system_win32.cpp and system_posix.cpp.
// ---------------------------------------------------------------------------
typedef void *PlatformRegistryKey; // none is nullptr

// RegCreateKeyExW(HKEY_CURRENT_USER, subkey, REG_OPTION_NON_VOLATILE, KEY_WRITE).
PlatformRegistryKey PlatformRegistryCreateUserKey(const WideChar *subkey);
// RegSetValueExW: REG_SZ with its terminator, or REG_DWORD.
bool PlatformRegistrySetString(PlatformRegistryKey key, const WideChar *name, const WideChar *value);
bool PlatformRegistrySetDword(PlatformRegistryKey key, const WideChar *name, uint32_t value);
void PlatformRegistryClose(PlatformRegistryKey key); // RegCloseKey

// ---------------------------------------------------------------------------
// Dialogs.
// In system_win32.cpp and system_posix.cpp.
// ---------------------------------------------------------------------------
// The folder picker (IFileDialog with FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM),
// modal over owner (a window handle, may be none), starting in initial when
// it names a folder. False when cancelled or unavailable; out is then left
// as it was. On Linux: zenity, else kdialog, else a cancel.
bool PlatformPickFolder(void *owner, const WideChar *title, const WideChar *initial, WideChar *out,
                        uint32_t capacity);

// The window's big (48 x 48) and small (16 x 16) icons from icon resource
// number of this executable (LoadImageW, WM_SETICON). False when the handle
// is none or neither icon loaded; on Linux always false (see below).
bool PlatformSetWindowIcon(void *window, int number);

// The icon resource as one square RGBA image (4 bytes a pixel, rows top
// first), for systems whose windows take their icon from pixels. False when
// the executable carries none (always on Windows, whose icons are real
// resources).
bool PlatformFindIconImage(int number, const unsigned char **rgba, int *side);
// A modal message box with an OK button (MessageBoxA, MB_ICONERROR).
void PlatformMessageBox(const char *title, const char *text);

// ---------------------------------------------------------------------------
// What a screen reader is told about the window. The window is drawn with
// OpenGL, so the system sees nothing inside it: the toolkit describes each
// frame's controls and texts as a flat list of nodes in reading order, and
// this layer answers the system's questions from the last list it was given.
// Windows: the window's procedure is subclassed to answer WM_GETOBJECT for
// the client area with an IAccessible (MSAA) over a copy of that list; a
// press asked for through it waits for the frame loop, which acts on it as
// on a click. Linux: nothing is exposed and every call does nothing (see
// accessibility_posix.cpp).
// In accessibility_win32.cpp and accessibility_posix.cpp.
// ---------------------------------------------------------------------------
typedef enum {
    PLATFORM_ACCESS_BUTTON = 0,       // ROLE_SYSTEM_PUSHBUTTON
    PLATFORM_ACCESS_CHECK_BOX = 1,    // ROLE_SYSTEM_CHECKBUTTON
    PLATFORM_ACCESS_TEXT_FIELD = 2,   // ROLE_SYSTEM_TEXT
    PLATFORM_ACCESS_PROGRESS_BAR = 3, // ROLE_SYSTEM_PROGRESSBAR
    PLATFORM_ACCESS_TEXT = 4,         // ROLE_SYSTEM_STATICTEXT
    PLATFORM_ACCESS_HEADING = 5,      // ROLE_SYSTEM_STATICTEXT described as a heading
} PlatformAccessRole;

// A node's state bits.
#define PLATFORM_ACCESS_FOCUSABLE 0x01u // takes the keyboard focus (Tab reaches it)
#define PLATFORM_ACCESS_FOCUSED 0x02u   // has it now
#define PLATFORM_ACCESS_CHECKED 0x04u   // a ticked check box, a selected (pressed) toggle button
#define PLATFORM_ACCESS_DISABLED 0x08u  // shown but unavailable
#define PLATFORM_ACCESS_DEFAULT 0x10u   // the page's default button (Enter)

// A page shows about 40 nodes; the installing page's log adds a line each.
#define PLATFORM_ACCESS_NODES_MAX 128
// Names hold the longest text a page draws in one piece (an error with a
// folder in it); values a folder of 259 characters; descriptions a line.
#define PLATFORM_ACCESS_NAME_BYTES 400
#define PLATFORM_ACCESS_VALUE_BYTES 272
#define PLATFORM_ACCESS_DESCRIPTION_BYTES 128
#define PLATFORM_ACCESS_PAGE_BYTES 64

typedef struct PlatformAccessNode {
    PlatformAccessRole role;
    uint32_t state;                          // PLATFORM_ACCESS_... bits
    int x, y, width, height;                 // in the window's client area, pixels
    int action;                              // what a press acts on (the control's focus number), or -1
    char name[PLATFORM_ACCESS_NAME_BYTES];   // UTF-8, as drawn: the label, the text line
    char value[PLATFORM_ACCESS_VALUE_BYTES]; // the field's text, the progress ("42%")
    char description[PLATFORM_ACCESS_DESCRIPTION_BYTES]; // the line under a check box, ...
} PlatformAccessNode;

// Attaches to the window (a window handle) once it exists: from then on the
// system may ask for its tree. Harmless to call twice; nothing without a handle.
void PlatformAccessibilityStart(void *window);
// Detaches before the window is destroyed; clients holding the tree are cut
// off from it.
void PlatformAccessibilityStop(void);
// Whether a client has asked for the window's tree since it was attached:
// until then nobody listens, and the toolkit builds no list.
bool PlatformAccessibilityWanted(void);
// The frame's list (count nodes, at most PLATFORM_ACCESS_NODES_MAX) of the
// page numbered page (each page shown takes a new number), whose name is
// pageName; copied under a lock. Raises the system's events for what
// changed since the last list: a new page (the client's name, its
// children's order, the focus), the focus moving, a value or a state.
void PlatformAccessibilityPublish(const PlatformAccessNode *nodes, int count, uint32_t page,
                                  const char *pageName);
// The press a client asked for since the last call: the node's action and
// the number of the page its list showed. False when there was none.
bool PlatformAccessibilityTakePress(int *action, uint32_t *page);

// ---------------------------------------------------------------------------
// What the uninstaller needs besides the calls above.
// In uninstall_win32.cpp and uninstall_posix.cpp.
// ---------------------------------------------------------------------------
// A REG_SZ value (or REG_EXPAND_SZ, left unexpanded) under
// HKEY_CURRENT_USER\subkey into out (capacity units, terminated):
// RegOpenKeyExW(KEY_QUERY_VALUE), then RegQueryValueExW. False when the key
// or value is missing, is no string or does not fit.
bool PlatformRegistryGetUserString(const WideChar *subkey, const WideChar *name, WideChar *out,
                                   uint32_t capacity);
// RegDeleteKeyW(HKEY_CURRENT_USER, subkey) of a key without subkeys. True
// when it is gone afterwards, also when it was never there.
bool PlatformRegistryDeleteUserKey(const WideChar *subkey);

// GetTempPathW without the trailing backslash; false when it does not fit.
bool PlatformGetTempFolder(WideChar *out, uint32_t capacity);
// CopyFileW, replacing an existing file at to.
bool PlatformCopyFile(const WideChar *from, const WideChar *to);
// Whether a running program's own file may be deleted: Windows keeps the
// image of a running program locked (so it must be removed by another
// process once it has ended); Linux lets it go at once.
bool PlatformRunningProgramDeletable(void);
// Waits up to milliseconds for the process of that id to end (OpenProcess
// with SYNCHRONIZE, WaitForSingleObject): true when it has ended or no such
// process runs.
bool PlatformWaitForProcessEnd(unsigned long processId, uint32_t milliseconds);
// MoveFileExW(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT): the file goes at
// the next start of Windows (only where the process may schedule that;
// false otherwise). On Linux the file goes at once.
bool PlatformDeleteFileAtReboot(const WideChar *path);

// A modal question with Yes and No (MessageBoxW, MB_ICONQUESTION), texts in
// UTF-8: true for Yes. On Linux: zenity --question on a display, else the
// terminal when standard input is one; otherwise No.
bool PlatformAskYesNo(const char *title, const char *text);
// A modal message with an OK button and the information icon (MessageBoxW),
// texts in UTF-8. On Linux also written to standard output.
void PlatformMessageBoxInfo(const char *title, const char *text);
