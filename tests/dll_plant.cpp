// dll_plant.cpp - a DLL an attacker would leave beside VelmSetup.exe, for
// tests/dll_search_test.sh. Copied under the name of a DLL the program uses
// (winmm.dll, opengl32.dll), it notes that it was loaded: its DllMain
// creates "<its own path>.loaded" (C:\app\WINMM.dll.loaded). It exports
// WINMM's two timer calls so a program importing them still starts with it.
// Kernel32 only, as a DllMain must.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

extern "C" __declspec(dllexport) UINT WINAPI timeBeginPeriod(UINT) { return 0; }
extern "C" __declspec(dllexport) UINT WINAPI timeEndPeriod(UINT) { return 0; }

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    static const wchar_t suffix[] = L".loaded";
    wchar_t path[MAX_PATH + sizeof suffix / sizeof suffix[0]];
    DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return TRUE;
    for (size_t i = 0; i < sizeof suffix / sizeof suffix[0]; i++) path[n + i] = suffix[i];
    HANDLE marker =
        CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
    return TRUE;
}
