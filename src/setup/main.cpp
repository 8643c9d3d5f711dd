// main.cpp - the entry point of velm-setup and VelmSetup.exe.
#include "setup/setup.h"

int main(int argc, char **argv) { return SetupMain(argc, argv); }
