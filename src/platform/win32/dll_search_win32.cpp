// dll_search_win32.cpp - where the program may load DLLs from.
//
// Windows looks for a DLL first in the program's own folder. An installer is
// often started from a downloads folder or run as administrator from a
// folder users can write to, so a DLL planted beside it would run with its
// rights. Every program we ship calls PlatformRestrictDllSearch first thing:
// from then on LoadLibrary (GLFW's opengl32, dwmapi and XInput, the
// delay-loaded winmm of raylib's timer) looks in System32 alone. What the
// loader resolves before main runs is kept to Windows' known DLLs (checked
// by tests/dll_search_test.sh).
#include "platform/win32/win32_internal.h"

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

typedef BOOL(WINAPI *SetDefaultDllDirectoriesFn)(DWORD);

void PlatformRestrictDllSearch(void) {
    // Windows 8 and later have the call; Windows 7 only with its update
    // KB2533623, so it is looked up rather than imported.
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    SetDefaultDllDirectoriesFn setDefault =
        kernel != nullptr ? reinterpret_cast<SetDefaultDllDirectoriesFn>(
                                reinterpret_cast<void *>(GetProcAddress(kernel, "SetDefaultDllDirectories")))
                          : nullptr;
    if (setDefault != nullptr && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
    // Without it the current folder at least leaves the search.
    SetDllDirectoryW(L"");
}
