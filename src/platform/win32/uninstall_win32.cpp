// uninstall_win32.cpp - the Windows side of the calls only the uninstaller
// makes (see the last section of platform.h): reading and deleting the
// uninstall key, the temporary folder, the hand-over to a copy of the
// program that removes the original once it has ended, and its questions.
//
// Link with: advapi32 user32
#include "platform/win32/win32_internal.h"

#include <cstring>

bool PlatformRegistryGetUserString(const WideChar *subkey, const WideChar *name, WideChar *out,
                                   uint32_t capacity) {
    if (out == nullptr || capacity == 0) return false;
    out[0] = 0;
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, AsWin(subkey), 0, KEY_QUERY_VALUE, &key);
    if (status != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(status));
        return false;
    }
    DWORD type = 0, bytes = (capacity - 1) * sizeof(wchar_t);
    status = RegQueryValueExW(key, AsWin(name), nullptr, &type, reinterpret_cast<BYTE *>(out), &bytes);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        SetLastError(status != ERROR_SUCCESS ? static_cast<DWORD>(status) : ERROR_INVALID_PARAMETER);
        out[0] = 0;
        return false;
    }
    out[bytes / sizeof(wchar_t)] = 0; // a stored value need not end in its terminator
    return true;
}

bool PlatformRegistryDeleteUserKey(const WideChar *subkey) {
    LSTATUS status = RegDeleteKeyW(HKEY_CURRENT_USER, AsWin(subkey));
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return true;
    SetLastError(static_cast<DWORD>(status));
    return false;
}

bool PlatformGetTempFolder(WideChar *out, uint32_t capacity) {
    if (out == nullptr || capacity == 0) return false;
    DWORD length = GetTempPathW(capacity, AsWin(out));
    if (length == 0 || length >= capacity) {
        out[0] = 0;
        return false;
    }
    while (length > 3 && (out[length - 1] == '\\' || out[length - 1] == '/')) out[--length] = 0;
    return true;
}

bool PlatformCopyFile(const WideChar *from, const WideChar *to) {
    return CopyFileW(AsWin(from), AsWin(to), FALSE) != FALSE;
}

bool PlatformRunningProgramDeletable(void) { return false; }

bool PlatformWaitForProcessEnd(unsigned long processId, uint32_t milliseconds) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(processId));
    if (process == nullptr) return true; // ended already (or never ran)
    bool ended = WaitForSingleObject(process, milliseconds) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

bool PlatformDeleteFileAtReboot(const WideChar *path) {
    return MoveFileExW(AsWin(path), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
}

// A UTF-8 text as a wide one for the message boxes (cut when it is longer).
static void BoxText(const char *text, wchar_t *out, int capacity) {
    out[0] = 0;
    if (text == nullptr) return;
    if (MultiByteToWideChar(CP_UTF8, 0, text, -1, out, capacity) == 0)
        MultiByteToWideChar(CP_ACP, 0, text, -1, out, capacity);
    out[capacity - 1] = 0;
}

bool PlatformAskYesNo(const char *title, const char *text) {
    static wchar_t wideTitle[256], wideText[4096];
    BoxText(title, wideTitle, 256);
    BoxText(text, wideText, 4096);
    return MessageBoxW(nullptr, wideText, wideTitle, MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND) == IDYES;
}

void PlatformMessageBoxInfo(const char *title, const char *text) {
    static wchar_t wideTitle[256], wideText[4096];
    BoxText(title, wideTitle, 256);
    BoxText(text, wideText, 4096);
    MessageBoxW(nullptr, wideText, wideTitle, MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
}
