// dll_plant_control.cpp - the control of tests/dll_search_test.sh: a program
// that takes its DLLs the ordinary way, importing WINMM's timer calls and
// loading opengl32.dll by name, without restricting the search. Beside the
// planted DLLs it must load them, or the test could not fail.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <mmsystem.h>

int main() {
    timeBeginPeriod(1);
    timeEndPeriod(1);
    return LoadLibraryW(L"opengl32.dll") != nullptr ? 0 : 1;
}
