// command_line_fuzz.cpp - arbitrary bytes as a command line: cut at each NUL
// into arguments after the program's name (each in memory of its exact
// size, so any read past one is caught) and read by ParseCommandLine as the
// program reads its own.
//
// What comes back must hold together: a folder that fits or none (one too
// long is refused whole, never cut), and a folder that is one of the
// arguments; a log path that is one of the arguments; the walkthrough's
// prefix one cut from an argument; and each choice or flag set only when
// an argument of its name is there (install and repair never both).
#include "setup/setup.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#define FUZZ_MAX_ARGUMENTS 64

static bool Given(int argc, char **argv, const char *name) {
    for (int i = 1; i < argc; i++)
        if (strcmp(argv[i], name) == 0) return true;
    return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<char *> argv;
    static char program[] = "velm-setup";
    argv.push_back(program);
    for (size_t start = 0; start < size && argv.size() < FUZZ_MAX_ARGUMENTS;) {
        const uint8_t *end = (const uint8_t *)memchr(data + start, 0, size - start);
        size_t length = end != nullptr ? (size_t)(end - (data + start)) : size - start;
        char *argument = (char *)malloc(length + 1);
        if (argument == nullptr) abort();
        memcpy(argument, data + start, length);
        argument[length] = 0;
        argv.push_back(argument);
        start += length + 1;
    }
    int argc = (int)argv.size();
    argv.push_back(nullptr); // argv[argc], as the system hands it over

    ResetSetupState();
    CommandLine cmd;
    ParseCommandLine(argc, argv.data(), &cmd);

    size_t folderLength = strnlen(cmd.folder, sizeof cmd.folder);
    if (folderLength == sizeof cmd.folder) abort(); // always terminated
    if (cmd.folderTooLong && folderLength != 0) abort();
    bool folderGiven = folderLength == 0;
    for (int i = 1; i < argc && !folderGiven; i++) folderGiven = strcmp(argv[i], cmd.folder) == 0;
    if (!folderGiven) abort();

    bool logGiven = cmd.logPath == nullptr;
    for (int i = 1; i < argc && !logGiven; i++) logGiven = cmd.logPath == argv[i];
    if (!logGiven) abort();

    size_t prefixLength = strnlen(Setup.autotestPrefix, sizeof Setup.autotestPrefix);
    if (prefixLength == sizeof Setup.autotestPrefix) abort();
    bool prefixGiven = !Setup.autotestEnabled && prefixLength == 0;
    for (int i = 1; i < argc && !prefixGiven; i++)
        prefixGiven = Setup.autotestEnabled && strncmp(argv[i], Setup.autotestPrefix, prefixLength) == 0 &&
                      (argv[i][prefixLength] == 0 || prefixLength == sizeof Setup.autotestPrefix - 1);
    if (!prefixGiven) abort();

    if ((cmd.installAsked && !Given(argc, argv.data(), "--install")) ||
        (cmd.repairAsked && !Given(argc, argv.data(), "--repair")) || (cmd.installAsked && cmd.repairAsked) ||
        ((folderLength > 0 || cmd.folderTooLong) && !Given(argc, argv.data(), "--install") &&
         !Given(argc, argv.data(), "--dir") && !Given(argc, argv.data(), "--repair")) ||
        (cmd.silent && !Given(argc, argv.data(), "--silent")) ||
        (cmd.help && !Given(argc, argv.data(), "--help") && !Given(argc, argv.data(), "/?")) ||
        (cmd.logPath != nullptr && !Given(argc, argv.data(), "--log")) ||
        (Setup.autotestEnabled && !Given(argc, argv.data(), "--autotest")) ||
        (!Setup.installServer && !Given(argc, argv.data(), "--no-server")) ||
        ((!Setup.desktopShortcut || !Setup.startMenuShortcuts) &&
         !Given(argc, argv.data(), "--no-shortcuts")) ||
        (!Setup.registerUninstaller && !Given(argc, argv.data(), "--no-uninst")))
        abort();

    for (int i = 1; i < argc; i++) free(argv[i]);
    return 0;
}
