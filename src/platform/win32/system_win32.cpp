// system_win32.cpp - the running program, threads, rights, the shell, the
// registry and dialogs: one Win32 or COM call per operation.
//
// Link with: ole32 shell32 uuid advapi32 user32
#include "platform/win32/win32_internal.h"

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

// ---------------------------------------------------------------------------
// Small helpers.
// ---------------------------------------------------------------------------
static bool IsEmpty(const WideChar *text) { return text == nullptr || text[0] == 0; }

// Copies text with its terminator into out when it fits; otherwise out becomes empty.
static bool CopyWide(const wchar_t *text, WideChar *out, uint32_t capacity) {
    // capacity counts units with the terminator: "abc" has length 3 and needs a capacity of 4.
    if (out == nullptr || capacity == 0) return false;
    size_t length = wcslen(text);
    if (length + 1 > capacity) {
        out[0] = 0;
        return false;
    }
    memcpy(out, text, (length + 1) * sizeof(wchar_t));
    return true;
}

// ---------------------------------------------------------------------------
// The running program.
// ---------------------------------------------------------------------------
uint32_t PlatformGetModulePath(WideChar *out, uint32_t capacity) {
    // When the path is cut short the call returns capacity itself, so a length that reaches
    // capacity is reported as 0, just like a failure. Otherwise the result leaves out the
    // terminator.
    DWORD length = GetModuleFileNameW(nullptr, AsWin(out), capacity);
    return length == 0 || length >= capacity ? 0 : length;
}

uint32_t PlatformGetModulePathAnsi(char *out, uint32_t capacity) {
    DWORD length = GetModuleFileNameA(nullptr, out, capacity);
    return length == 0 || length >= capacity ? 0 : length;
}

unsigned long PlatformProcessId(void) { return GetCurrentProcessId(); }

// On success *data points into the loaded image itself: the caller must not free it, and it stays
// valid while the program runs. On failure neither output is written.
bool PlatformFindRcdata(int number, const unsigned char **data, uint64_t *size) {
    if (data == nullptr || size == nullptr) return false;
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(number), MAKEINTRESOURCEW(10)); // RT_RCDATA
    if (found == nullptr) return false;
    DWORD bytes = SizeofResource(module, found);
    // SizeofResource gives 0 on failure, so an empty resource cannot be told from a failed call
    // and counts as not found.
    if (bytes == 0) return false;
    HGLOBAL loaded = LoadResource(module, found);
    if (loaded == nullptr) return false;
    const void *mapped = LockResource(loaded);
    if (mapped == nullptr) return false;
    *data = static_cast<const unsigned char *>(mapped);
    *size = bytes;
    return true;
}

// The caller owns the returned handle. Failure is nullptr, not INVALID_HANDLE_VALUE, and the
// reason is in the last error.
PlatformFile PlatformOpenProgramFile(void) {
    wchar_t path[4096];
    DWORD length = GetModuleFileNameW(nullptr, path, 4096);
    if (length == 0 || length >= 4096) {
        // A length of 4096 means the path was cut short, so a clear error is set here; at 0 the
        // call's own error is kept.
        if (length != 0) SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    // Shared with readers only: nobody writes the file while it is read.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

// The resource's bytes lie in one section of the image; the section's raw
// data in the file holds them at the same distance from its start, when the
// section's file part reaches that far (past it the loader gives zeroes).
bool PlatformFindRcdataInFile(int number, uint64_t *offset, uint64_t *size) {
    // The resource is first found in memory; its address there is what gets turned into a file
    // offset below.
    const unsigned char *data = nullptr;
    uint64_t bytes = 0;
    if (offset == nullptr || size == nullptr || !PlatformFindRcdata(number, &data, &bytes)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return false;
    }
    // A module handle is the address at which the image is mapped, so the program's headers can be
    // read straight from it.
    const unsigned char *image = reinterpret_cast<const unsigned char *>(GetModuleHandleW(nullptr));
    const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(image);
    const IMAGE_NT_HEADERS64 *nt = reinterpret_cast<const IMAGE_NT_HEADERS64 *>(image + dos->e_lfanew);
    bool found = false;
    // The order of the tests matters: nt is only a computed address until e_magic has proved the
    // DOS header, and data - image is only cast to unsigned once data is known not to lie below
    // image.
    if (dos->e_magic == IMAGE_DOS_SIGNATURE && nt->Signature == IMAGE_NT_SIGNATURE &&
        nt->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC && data >= image &&
        static_cast<uint64_t>(data - image) < nt->OptionalHeader.SizeOfImage) {
        uint64_t rva = static_cast<uint64_t>(data - image);
        const IMAGE_SECTION_HEADER *sections = IMAGE_FIRST_SECTION(nt);
        for (WORD i = 0; i < nt->FileHeader.NumberOfSections; i++) {
            const IMAGE_SECTION_HEADER *section = &sections[i];
            uint64_t start = section->VirtualAddress, raw = section->SizeOfRawData;
            // Either size may be the larger one: raw data is padded to the file alignment, while a
            // section with zero-filled space is larger in memory. The larger one decides which
            // section the address belongs to.
            uint64_t span = section->Misc.VirtualSize > raw ? section->Misc.VirtualSize : raw;
            // The first test keeps the unsigned subtraction in the second from wrapping.
            if (rva < start || rva - start >= span) continue;
            uint64_t inside = rva - start;
            // Testing bytes <= raw first keeps raw - bytes from wrapping. For example, with a
            // section at 0x5000 in memory and 0x3200 in the file, a resource at 0x5140 lies 0x140
            // inside it, so its file offset is 0x3340.
            if (bytes <= raw && inside <= raw - bytes) {
                *offset = section->PointerToRawData + inside;
                *size = bytes;
                found = true;
            }
            // Once the section holding the address is found, no other is tried; if its raw data
            // does not cover the whole resource, found stays false.
            break;
        }
    }
    if (!found) SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return found;
}

// The standard handle for a stream. A GUI program started from a console
// without redirection has none: it then attaches to its parent's console
// (once) and writes to that console's output.
static HANDLE ConsoleHandle(int stream) {
    HANDLE handle = GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) return handle;
    // Both values last for the life of the process: a failed attempt is remembered as
    // INVALID_HANDLE_VALUE and not repeated, and an opened console handle is reused by later calls
    // for either stream.
    static HANDLE attached = INVALID_HANDLE_VALUE;
    static bool tried = false;
    if (!tried) {
        tried = true;
        if (AttachConsole(ATTACH_PARENT_PROCESS))
            attached = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    }
    return attached;
}

// Stream 2 is standard error and any other number is standard output. The bytes go out unchanged,
// with no line end added, and a failure is dropped silently.
void PlatformWriteConsole(int stream, const char *text) {
    if (text == nullptr) return;
    HANDLE handle = ConsoleHandle(stream);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    size_t left = strlen(text);
    while (left > 0) {
        // WriteFile takes a 32-bit count, so a longer text goes out in pieces of at most
        // 0x40000000 bytes.
        DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD written = 0;
        // A call that succeeds but writes nothing would leave left unchanged and loop forever, so
        // it ends the output too.
        if (!WriteFile(handle, text, chunk, &written, nullptr) || written == 0) return;
        text += written;
        left -= written;
    }
}

// On success the array and each string in it are separate heap blocks that now belong to the
// caller. On failure argc and argv keep their old values.
bool PlatformGetUtf8Arguments(int *argc, char ***argv) {
    if (argc == nullptr || argv == nullptr) return false;
    int count = 0;
    LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return false;
    // The extra zeroed slot keeps argv[argc] null, as main's own array has it.
    char **utf8 = static_cast<char **>(calloc(static_cast<size_t>(count) + 1, sizeof(char *)));
    bool ok = utf8 != nullptr;
    for (int i = 0; ok && i < count; i++) {
        // The first call only measures. With -1 as the input length, the count includes the
        // terminator, so the buffer needs no extra byte.
        int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        utf8[i] = bytes > 0 ? static_cast<char *>(malloc(static_cast<size_t>(bytes))) : nullptr;
        ok = utf8[i] != nullptr &&
             WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, utf8[i], bytes, nullptr, nullptr) > 0;
    }
    // The array and its strings are one block from CommandLineToArgvW, so this single call frees
    // them all, and only after the last conversion has read them.
    LocalFree(wide);
    if (!ok) return false; // main's own arguments are used instead
    *argc = count;
    *argv = utf8;
    return true;
}

// ---------------------------------------------------------------------------
// Threads, the lock, sleeping.
// ---------------------------------------------------------------------------
struct ThreadStartRecord {
    // CreateThread hands a new thread a single pointer, so the routine and its argument travel
    // together in this heap record. PlatformCreateThread fills it and ThreadStart frees it.
    unsigned long (*routine)(void *);
    void *argument;
};

// Adapts the plain routine to the signature and calling convention Windows expects. Both fields
// are copied out before the record is freed, and the routine's result becomes the thread's exit
// code.
static DWORD WINAPI ThreadStart(LPVOID parameter) {
    ThreadStartRecord *record = static_cast<ThreadStartRecord *>(parameter);
    unsigned long (*routine)(void *) = record->routine;
    void *argument = record->argument;
    free(record);
    return routine(argument);
}

PlatformThread PlatformCreateThread(unsigned long (*routine)(void *), void *argument) {
    if (routine == nullptr) return nullptr;
    ThreadStartRecord *record = static_cast<ThreadStartRecord *>(malloc(sizeof(ThreadStartRecord)));
    if (record == nullptr) return nullptr;
    record->routine = routine;
    record->argument = argument;
    HANDLE thread = CreateThread(nullptr, 0, ThreadStart, record, 0, nullptr);
    // Without a thread ThreadStart never runs, so the record is freed here. After a successful
    // start it belongs to the new thread and may already be gone, so it must not be touched.
    if (thread == nullptr) free(record);
    return thread;
}

// A null thread counts as finished. False means the time ran out or the wait failed; with 0
// milliseconds this only asks whether the thread has ended.
bool PlatformWaitThread(PlatformThread thread, uint32_t milliseconds) {
    if (thread == nullptr) return true;
    return WaitForSingleObject(thread, milliseconds) == WAIT_OBJECT_0;
}

// Closing only gives up the handle: a thread that is still running goes on. Wait first if its end
// matters.
void PlatformCloseThread(PlatformThread thread) {
    if (thread != nullptr) CloseHandle(thread);
}

// The section lives on the heap because Windows does not allow one to be moved or copied once
// initialized. Null means there was no memory.
PlatformLock PlatformCreateLock(void) {
    CRITICAL_SECTION *section = static_cast<CRITICAL_SECTION *>(malloc(sizeof(CRITICAL_SECTION)));
    if (section != nullptr) InitializeCriticalSection(section);
    return section;
}

// No thread may hold the lock or be waiting for it at this point, since its memory is released
// right after.
void PlatformDestroyLock(PlatformLock lock) {
    if (lock == nullptr) return;
    DeleteCriticalSection(static_cast<CRITICAL_SECTION *>(lock));
    free(lock);
}

// The owning thread may enter again without blocking, but must then leave as many times as it
// entered. A null lock is skipped here and in PlatformLeaveLock, so the code between them then
// runs unguarded.
void PlatformEnterLock(PlatformLock lock) {
    if (lock != nullptr) EnterCriticalSection(static_cast<CRITICAL_SECTION *>(lock));
}

void PlatformLeaveLock(PlatformLock lock) {
    if (lock != nullptr) LeaveCriticalSection(static_cast<CRITICAL_SECTION *>(lock));
}

PlatformSignal PlatformCreateSignal(void) {
    CONDITION_VARIABLE *variable = static_cast<CONDITION_VARIABLE *>(malloc(sizeof(CONDITION_VARIABLE)));
    if (variable != nullptr) InitializeConditionVariable(variable);
    return variable;
}

// Windows condition variables have no delete call, so freeing the memory is enough, provided no
// thread still waits on it.
void PlatformDestroySignal(PlatformSignal signal) { free(signal); }

// The caller must hold the lock, entered once. It is released while the thread sleeps and held
// again on return. Wake-ups can come without cause, so the awaited condition has to be checked in
// a loop around this call.
void PlatformWaitSignal(PlatformSignal signal, PlatformLock lock) {
    SleepConditionVariableCS(static_cast<CONDITION_VARIABLE *>(signal), static_cast<CRITICAL_SECTION *>(lock),
                             INFINITE);
}

// Only threads already waiting are woken; a wake-up is not remembered for later ones. Change the
// shared state under the lock first, so that a thread about to wait sees it.
void PlatformWakeAll(PlatformSignal signal) {
    WakeAllConditionVariable(static_cast<CONDITION_VARIABLE *>(signal));
}

void PlatformSleep(uint32_t milliseconds) { Sleep(milliseconds); }

// ---------------------------------------------------------------------------
// Rights and the shell.
// ---------------------------------------------------------------------------
bool PlatformIsProcessElevated(void) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    TOKEN_ELEVATION elevation = {};
    DWORD returned = 0;
    // If the token cannot be queried, the answer is false, the same as for a program without
    // raised rights.
    bool elevated = GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &returned) &&
                    elevation.TokenIsElevated != 0;
    CloseHandle(token);
    return elevated;
}

bool PlatformGetKnownFolder(PlatformKnownFolder folder, WideChar *out, uint32_t capacity) {
    if (out == nullptr || capacity == 0) return false;
    // Indexed by PlatformKnownFolder.
    static const int csidls[] = {CSIDL_DESKTOPDIRECTORY, CSIDL_PROGRAMS, CSIDL_LOCAL_APPDATA,
                                 CSIDL_PROGRAM_FILES};
    out[0] = 0;
    // The cast turns a negative value into a huge one, so this one test covers both ends of the
    // table.
    if (static_cast<unsigned>(folder) >= sizeof(csidls) / sizeof(csidls[0])) return false;
    wchar_t path[MAX_PATH] = {};
    HRESULT hr = SHGetFolderPathW(nullptr, csidls[folder], nullptr, SHGFP_TYPE_CURRENT, path);
    // SUCCEEDED also accepts S_FALSE, which the shell returns for a folder that does not exist, so
    // an empty path is checked for separately.
    return SUCCEEDED(hr) && path[0] != 0 && CopyWide(path, out, capacity);
}

bool PlatformShellExecute(const WideChar *verb, const WideChar *file, const WideChar *parameters,
                          const WideChar *folder) {
    HINSTANCE result =
        ShellExecuteW(nullptr, AsWin(verb), AsWin(file), IsEmpty(parameters) ? nullptr : AsWin(parameters),
                      IsEmpty(folder) ? nullptr : AsWin(folder), SW_SHOWNORMAL);
    // ShellExecuteW returns no real handle: the value is a number, and by its contract only one
    // above 32 means success.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

// COM on this thread for one call: true when this call must undo it.
static bool BeginCom(void) {
    // S_FALSE means COM was already running on this thread in the same mode; the call still
    // counted and needs its own CoUninitialize. If the thread uses another mode the call fails,
    // and the callers go on with the COM that is there, undoing nothing.
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    return hr == S_OK || hr == S_FALSE;
}

bool PlatformCreateShortcut(const WideChar *linkPath, const WideChar *target, const WideChar *arguments,
                            const WideChar *folder, const WideChar *description, const WideChar *icon,
                            WideChar *writtenPath, uint32_t writtenCapacity) {
    if (IsEmpty(linkPath)) return false;
    bool comStarted = BeginCom();
    bool saved = false;
    IShellLinkW *link = nullptr;
    IPersistFile *file = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void **>(&link)))) {
        // The shell link object only collects these values in memory; nothing reaches the disk
        // until its IPersistFile side saves them. Empty optional texts are skipped and leave the
        // object's defaults.
        link->SetPath(target != nullptr ? AsWin(target) : L"");
        if (!IsEmpty(arguments)) link->SetArguments(AsWin(arguments));
        if (!IsEmpty(folder)) link->SetWorkingDirectory(AsWin(folder));
        if (!IsEmpty(description)) link->SetDescription(AsWin(description));
        if (!IsEmpty(icon)) link->SetIconLocation(AsWin(icon), 0);
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&file)))) {
            saved = SUCCEEDED(file->Save(AsWin(linkPath), TRUE));
            file->Release();
        }
        link->Release();
    }
    // Both interfaces must be released before this, because COM may unload the code behind them.
    if (comStarted) CoUninitialize();
    // The link is written where asked; a writtenPath too small to hold it is left empty.
    if (saved && writtenPath != nullptr) CopyWide(AsWin(linkPath), writtenPath, writtenCapacity);
    return saved;
}

// Any failure leaves out empty. Those past the argument checks also set ERROR_FILE_NOT_FOUND,
// whatever the cause was.
bool PlatformReadShortcutTarget(const WideChar *linkPath, WideChar *out, uint32_t capacity) {
    if (out == nullptr || capacity == 0) return false;
    out[0] = 0;
    if (IsEmpty(linkPath)) return false;
    bool comStarted = BeginCom();
    bool read = false;
    IShellLinkW *link = nullptr;
    IPersistFile *file = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void **>(&link)))) {
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&file)))) {
            if (SUCCEEDED(file->Load(AsWin(linkPath), STGM_READ))) {
                // The path as stored (only Resolve would look for a target that moved).
                wchar_t target[MAX_PATH + 1] = L"";
                // GetPath returns S_FALSE when the link holds no file path, which SUCCEEDED would
                // accept, so S_OK is asked for exactly.
                read = link->GetPath(target, MAX_PATH + 1, nullptr, 0) == S_OK && target[0] != 0;
                if (read) read = CopyWide(target, out, capacity);
            }
            file->Release();
        }
        link->Release();
    }
    if (comStarted) CoUninitialize();
    if (!read) {
        out[0] = 0;
        SetLastError(ERROR_FILE_NOT_FOUND);
    }
    return read;
}

// ---------------------------------------------------------------------------
// The per-user registry. Its calls return their error instead of setting it, so
// failures are also left in the last error for callers that look there.
// ---------------------------------------------------------------------------
static bool RegistryResult(LSTATUS status) {
    if (status == ERROR_SUCCESS) return true;
    SetLastError(static_cast<DWORD>(status));
    return false;
}

// Opens the key below HKEY_CURRENT_USER, creating it when it does not exist. It is opened for
// writing only, and the caller ends it with PlatformRegistryClose.
PlatformRegistryKey PlatformRegistryCreateUserKey(const WideChar *subkey) {
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, AsWin(subkey), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_WRITE, nullptr, &key, nullptr);
    return RegistryResult(status) ? key : nullptr;
}

bool PlatformRegistrySetString(PlatformRegistryKey key, const WideChar *name, const WideChar *value) {
    if (key == nullptr) return RegistryResult(ERROR_INVALID_HANDLE);
    const WideChar empty[1] = {0};
    // A null value is stored as an empty string; it does not delete the entry.
    if (value == nullptr) value = empty;
    // The registry wants the size in bytes with the terminator counted: "abc" is 4 units, so 8
    // bytes.
    DWORD bytes = static_cast<DWORD>(PlatformWideLength(value) + 1) * sizeof(WideChar);
    return RegistryResult(RegSetValueExW(static_cast<HKEY>(key), AsWin(name), 0, REG_SZ,
                                         reinterpret_cast<const BYTE *>(value), bytes));
}

bool PlatformRegistrySetDword(PlatformRegistryKey key, const WideChar *name, uint32_t value) {
    if (key == nullptr) return RegistryResult(ERROR_INVALID_HANDLE);
    DWORD data = value;
    return RegistryResult(RegSetValueExW(static_cast<HKEY>(key), AsWin(name), 0, REG_DWORD,
                                         reinterpret_cast<const BYTE *>(&data), sizeof(data)));
}

void PlatformRegistryClose(PlatformRegistryKey key) {
    if (key != nullptr) RegCloseKey(static_cast<HKEY>(key));
}

// ---------------------------------------------------------------------------
// Dialogs.
// ---------------------------------------------------------------------------
bool PlatformPickFolder(void *owner, const WideChar *title, const WideChar *initial, WideChar *out,
                        uint32_t capacity) {
    // out is written only on success. A cancelled dialog, a failed call and a path too long for
    // capacity all return false and leave it as it was.
    if (out == nullptr || capacity == 0) return false;
    bool comStarted = BeginCom();
    bool picked = false;
    IFileDialog *dialog = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileDialog,
                                   reinterpret_cast<void **>(&dialog)))) {
        FILEOPENDIALOGOPTIONS options = 0;
        // The new flags are added to the dialog's defaults. FOS_FORCEFILESYSTEM limits the choice
        // to items with a real path, which SIGDN_FILESYSPATH needs below.
        if (SUCCEEDED(dialog->GetOptions(&options)))
            dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
        if (!IsEmpty(title)) dialog->SetTitle(AsWin(title));
        if (!IsEmpty(initial)) {
            IShellItem *start = nullptr;
            // An initial folder that cannot be found is no failure: the dialog then opens where
            // the shell chooses.
            if (SUCCEEDED(SHCreateItemFromParsingName(AsWin(initial), nullptr, IID_IShellItem,
                                                      reinterpret_cast<void **>(&start)))) {
                dialog->SetFolder(start);
                start->Release();
            }
        }
        // This blocks until the user closes the dialog, while messages for the program's windows
        // are still handled on this thread.
        HRESULT shown = dialog->Show(static_cast<HWND>(owner));
        IShellItem *result = nullptr;
        if (shown == S_OK && SUCCEEDED(dialog->GetResult(&result))) {
            wchar_t *path = nullptr;
            if (SUCCEEDED(result->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
                // out may also hold initial, so it is only written once the whole path is known to fit.
                if (wcslen(path) + 1 <= capacity) {
                    memcpy(out, path, (wcslen(path) + 1) * sizeof(wchar_t));
                    picked = true;
                }
                // GetDisplayName allocated the string with COM's allocator, so it must go back
                // through CoTaskMemFree, whether or not it fitted.
                CoTaskMemFree(path);
            }
            result->Release();
        } else if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
            SetLastError(ERROR_CANCELLED);
        }
        dialog->Release();
    }
    if (comStarted) CoUninitialize();
    return picked;
}

bool PlatformSetWindowIcon(void *window, int number) {
    if (window == nullptr) return false;
    HINSTANCE module = GetModuleHandleW(nullptr);
    HANDLE bigIcon = LoadImageW(module, MAKEINTRESOURCEW(number), IMAGE_ICON, 48, 48, LR_DEFAULTCOLOR);
    // The two sizes are loaded separately so that Windows can pick the best image in the icon
    // resource for each.
    HANDLE smallIcon = LoadImageW(module, MAKEINTRESOURCEW(number), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR);
    // The icons live as long as the window and are never destroyed.
    if (bigIcon != nullptr)
        SendMessageW(static_cast<HWND>(window), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon));
    if (smallIcon != nullptr)
        SendMessageW(static_cast<HWND>(window), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon));
    // One icon is enough for success; a size that did not load leaves the window's present icon of
    // that size alone.
    return bigIcon != nullptr || smallIcon != nullptr;
}

// There is no icon image to hand out here: the result is false and neither output is touched, so
// callers must not read them.
bool PlatformFindIconImage(int, const unsigned char **, int *) { return false; }

void PlatformMessageBox(const char *title, const char *text) {
    // The box has no owner window and blocks the calling thread until it is dismissed. Both texts
    // are read in the ANSI code page.
    MessageBoxA(nullptr, text, title, MB_OK | MB_ICONERROR);
}
