// main.cpp - the entry point of velm-setup and VelmSetup.exe.
#include "platform/platform.h"
#include "setup/setup.h"

int main(int argc, char **argv) {
    PlatformRestrictDllSearch(); // before anything can load a DLL
    return SetupMain(argc, argv);
}
