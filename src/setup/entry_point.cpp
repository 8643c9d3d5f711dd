// entry_point.cpp - start-up, the command line and the two roads (silent
// install or wizard), and the folder-text helpers.
#include "setup/setup.h"

#include "engine/install.h"
#include "engine/payload.h"
#include "setup/location.h"
#include "setup/wizard.h"
#include "platform/platform.h"

#include <raylib.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

SetupState Setup;

void ResetSetupState(void) {
    memset(&Setup, 0, sizeof Setup);
    Setup.InstallFolderField.maxLength = 240;
    Setup.InstallFolderField.filter = TEXT_FILTER_PATH;
    Setup.InstallFolderField.masked = false;
    Setup.InstallFolderField.label = "Install Folder";
    Setup.InstallFolderField.placeholder = "C:\\Games\\Velm";
    Setup.folderWritable = true;
    Setup.installServer = true;
    Setup.desktopShortcut = true;
    Setup.startMenuShortcuts = true;
    Setup.registerUninstaller = true;
    Setup.launchGameOnFinish = true;
    Setup.StepTitles[0] = "1. Game Intro & Version";
    Setup.StepTitles[1] = "2. Install Location";
    Setup.StepTitles[2] = "3. Installing";
    Setup.StepTitles[3] = "4. Complete";
    Setup.StageNames[0] = "PRE-ALPHA";
    Setup.StageNames[1] = "ALPHA";
    Setup.StageNames[2] = "BETA";
    Setup.page = PAGE_INTRO;
}

// Copies text into out, cut to capacity - 1 bytes and always terminated.
static void CopyBounded(char *out, int capacity, const char *text) {
    if (out == nullptr || capacity <= 0) return;
    snprintf(out, (size_t)capacity, "%s", text != nullptr ? text : "");
}

void DefaultInstallFolder(char *out, int capacity) {
    if (out == nullptr || capacity <= 0) return;
    WideChar windows[260];
    uint32_t n = PlatformGetWindowsDirectory(windows, 260);
    char drive = 'C';
    if (n >= 2 && n < 260 && windows[1] == ':') drive = (char)(windows[0] & 0xFF);
    snprintf(out, (size_t)capacity, "%c:\\Games\\Velm", drive);
}

void ParseCommandLine(int argc, char **argv, CommandLine *cmd) {
    memset(cmd, 0, sizeof *cmd);
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (strcmp(arg, "--dir") == 0 || strcmp(arg, "--install") == 0) {
            if (!hasValue) continue;
            if (arg[2] == 'i') cmd->installAsked = true;
            const char *value = argv[++i];
            cmd->folderTooLong = strlen(value) >= sizeof cmd->folder;
            CopyBounded(cmd->folder, sizeof cmd->folder, cmd->folderTooLong ? "" : value);
        } else if (strcmp(arg, "--silent") == 0) {
            cmd->silent = true;
        } else if (strcmp(arg, "--no-server") == 0) {
            Setup.installServer = false;
        } else if (strcmp(arg, "--no-shortcuts") == 0) {
            Setup.desktopShortcut = false;
            Setup.startMenuShortcuts = false;
        } else if (strcmp(arg, "--no-uninst") == 0) {
            Setup.registerUninstaller = false;
        } else if (strcmp(arg, "--autotest") == 0) {
            if (!hasValue) continue;
            Setup.autotestEnabled = true;
            CopyBounded(Setup.autotestPrefix, sizeof Setup.autotestPrefix, argv[++i]);
        }
    }
}

// The text of the last --dir or --install value, as given.
static const char *LastFolderArgument(int argc, char **argv) {
    const char *value = "";
    for (int i = 1; i + 1 < argc; i++) {
        if (strcmp(argv[i], "--dir") == 0 || strcmp(argv[i], "--install") == 0)
            value = argv[++i];
        else if (strcmp(argv[i], "--autotest") == 0)
            i++;
    }
    return value;
}

static void DropTraceLog(int, const char *, va_list) {}

static void PrintLine(int stream, const char *format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    PlatformWriteConsole(stream, line);
}

// The silent road: one run on this thread, one line, exit code 0 or 1.
static int SilentInstall(void) {
    if (!Setup.payloadReady) {
        PrintLine(2, "[VelmSetup] Embedded payload missing or invalid.\n");
        return 1;
    }
    CleanPath(Setup.InstallFolderField.text, Install.job.folder, sizeof Install.job.folder);
    Install.job.installServer = Setup.installServer;
    Install.job.desktopShortcut = Setup.desktopShortcut;
    Install.job.startMenuShortcuts = Setup.startMenuShortcuts;
    Install.job.registerUninstaller = Setup.registerUninstaller;
    Install.job.stepDelayMs = 0;
    if (!RunInstall(&Install)) {
        PrintLine(2, "[VelmSetup] Error: %s\n", Install.error);
        return 1;
    }
    PrintLine(1, "[VelmSetup] Installed Velm v%s %s (Build %u) to %s\n", Manifest.versionText,
              Manifest.stageText, Manifest.buildNumber, Install.job.folder);
    return 0;
}

int SetupMain(int argc, char **argv) {
    ResetSetupState();
    DefaultInstallFolder(Setup.InstallFolderField.text, sizeof Setup.InstallFolderField.text);
    Setup.isElevated = IsProcessElevated();
    // On Windows the arguments are taken from the wide command line, so
    // folders outside the ANSI code page survive.
    int wideArgc = 0;
    char **wideArgv = nullptr;
    if (PlatformGetUtf8Arguments(&wideArgc, &wideArgv)) {
        argc = wideArgc;
        argv = wideArgv;
    }
    CommandLine cmd;
    ParseCommandLine(argc, argv, &cmd);
    // A folder text that does not fit, given or resolved, is refused whole:
    // a cut text could name another folder (the parent, or a cut-off name).
    if (cmd.folder[0] != 0) {
        char resolved[512];
        NormalizeFullPath(cmd.folder, resolved, sizeof resolved);
        if (strlen(resolved) >= sizeof Setup.InstallFolderField.text ||
            strlen(resolved) >= sizeof Install.job.folder)
            cmd.folderTooLong = true;
        else
            CopyBounded(Setup.InstallFolderField.text, sizeof Setup.InstallFolderField.text, resolved);
    }
    if (Setup.autotestEnabled) {
        if (cmd.folder[0] == 0)
            NormalizeFullPath("build\\autotest_install\\Velm", Setup.InstallFolderField.text,
                              sizeof Setup.InstallFolderField.text);
        Setup.desktopShortcut = false;
        Setup.startMenuShortcuts = false;
        Setup.registerUninstaller = false;
    }
    // raylib's log lines never reach the console: the silent road prints one
    // line only, and the wizard hands them to its start-up watcher.
    SetTraceLogCallback(DropTraceLog);
    Setup.payloadReady = OpenEmbeddedPayload();
    Install.lock = CreateLock();
    if (Install.lock == nullptr) {
        // Without the lock neither road is safe: say so and stop.
        const char *text = "Velm Setup cannot start: not enough memory.";
        PrintLine(2, "[VelmSetup] Error: %s\n", text);
        if (!(cmd.installAsked && cmd.silent)) PlatformMessageBox("Velm Setup", text);
        ReleasePayload();
        return 1;
    }
    // The wizard stops any worker, destroys the lock and wipes the archive
    // itself, before it closes the window.
    if (!(cmd.installAsked && cmd.silent)) return RunWizard();
    int code = 1;
    if (cmd.folderTooLong)
        PrintLine(2, "[VelmSetup] Error: Path too long: %s\n", LastFolderArgument(argc, argv));
    else
        code = SilentInstall();
    DestroyLock(Install.lock);
    Install.lock = nullptr;
    ReleasePayload();
    return code;
}
