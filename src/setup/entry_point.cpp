// entry_point.cpp - start-up, the command line and the two roads (silent
// install or wizard), and the folder-text helpers.
#include "setup/setup.h"

#include "engine/install.h"
#include "engine/patch_folder.h"
#include "engine/payload.h"
#include "engine/support_log.h"
#include "engine/version_file.h"
#include "setup/location.h"
#include "setup/payload_check.h"
#include "setup/repair_check.h"
#include "setup/wizard.h"
#include "platform/platform.h"
#include "platform/limits.h"

#include <raylib.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

SetupState Setup;

void ResetSetupState(void) {
    memset(&Setup, 0, sizeof Setup);
    // The silent mode's rule (ChooseInstallFolder): whatever fits the field
    // and the job's folder.
    Setup.InstallFolderField.maxLength = FOLDER_PATH_SIZE - 1;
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
    WideChar windows[FOLDER_PATH_SIZE];
    uint32_t n = PlatformGetWindowsDirectory(windows, FOLDER_PATH_SIZE);
    char drive = 'C';
    if (n >= 2 && n < 260 && windows[1] == ':') drive = (char)(windows[0] & 0xFF);
    snprintf(out, (size_t)capacity, "%c:\\Games\\Velm", drive);
}

void ParseCommandLine(int argc, char **argv, CommandLine *cmd) {
    memset(cmd, 0, sizeof *cmd);
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (strcmp(arg, "--dir") == 0 || strcmp(arg, "--install") == 0 || strcmp(arg, "--repair") == 0) {
            if (!hasValue) continue;
            // Of --install and --repair, the last one given decides what the
            // silent road does.
            if (arg[2] == 'i') {
                cmd->installAsked = true;
                cmd->repairAsked = false;
            } else if (arg[2] == 'r') {
                cmd->repairAsked = true;
                cmd->installAsked = false;
            }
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
        } else if (strcmp(arg, "--log") == 0) {
            if (hasValue) cmd->logPath = argv[++i];
        } else if (strcmp(arg, "--help") == 0 || strcmp(arg, "/?") == 0) {
            cmd->help = true;
        }
    }
}

void FormatUsage(const char *name, char *out, int capacity) {
    if (out == nullptr || capacity <= 0) return;
    static const char *const Commands[][2] = {
        {"", "open the wizard"},
        {" --dir <folder>", "the wizard, with that folder preselected"},
        {" --install <folder> --silent", "install without a window"},
        {" --repair <folder> --silent", "check every file there, mend what is damaged"},
        {" --repair <folder>", "the wizard on that folder, to repair it"},
        {" --autotest <prefix>", "walk through the pages, screenshot each, install"},
    };
    size_t used = (size_t)snprintf(out, (size_t)capacity, "Velm Setup %s\n\n", SetupReleaseText());
    for (const auto &command : Commands) {
        if (used >= (size_t)capacity) return;
        char line[300];
        snprintf(line, sizeof line, "%s%s", name, command[0]);
        used += (size_t)snprintf(out + used, (size_t)capacity - used, "%-44s  %s\n", line, command[1]);
        if (strncmp(command[0], " --install", 10) == 0 && used < (size_t)capacity)
            used += (size_t)snprintf(out + used, (size_t)capacity - used,
                                     "    [--no-server] [--no-shortcuts] [--no-uninst]\n");
    }
    if (used >= (size_t)capacity) return;
    snprintf(out + used, (size_t)capacity - used,
             "\n"
             "%-44s  %s\n"
             "%-44s  %s\n"
             "\n"
             "--no-server leaves out the world server, --no-shortcuts the desktop and\n"
             "Start Menu shortcuts, --no-uninst the uninstaller and the uninstall entry.\n"
             "--repair takes a folder that holds this release of Velm. The silent install,\n"
             "the silent repair and the walkthrough end with exit code 0 when the game was\n"
             "installed (or repaired), 1 when it was not.\n",
             "--log <file>", "also write what happens, with times, into <file>", "--help, /?", "this text");
}

// The text of the last --dir, --install or --repair value, as given.
static const char *LastFolderArgument(int argc, char **argv) {
    const char *value = "";
    for (int i = 1; i + 1 < argc; i++) {
        if (strcmp(argv[i], "--dir") == 0 || strcmp(argv[i], "--install") == 0 ||
            strcmp(argv[i], "--repair") == 0)
            value = argv[++i];
        else if (strcmp(argv[i], "--autotest") == 0 || strcmp(argv[i], "--log") == 0)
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

// The silent road's refusal: one line, exit code 1.
static int RefuseSilently(const char *text) {
    PrintLine(2, "[VelmSetup] Error: %s\n", text);
    SupportLogLine("Error: %s", text);
    return 1;
}

// An update's silent road: only over its base release; over its new
// release it has nothing to do (exit code 0, nothing written). It installs
// what the earlier install chose (the command line can only leave more out).
static int SilentUpdate(bool repair) {
    const char *folder = Install.job.folder;
    char text[SHOWN_PATH_SIZE + 2 * RELEASE_TEXT_SIZE + 120], span[2 * RELEASE_TEXT_SIZE];
    FormatPatchSpan(&EmbeddedPayload, span, sizeof span);
    if (repair) {
        snprintf(text, sizeof text, "This program updates %s; it cannot repair an installation: %s", span,
                 folder);
        return RefuseSilently(text);
    }
    char installed[RELEASE_TEXT_SIZE], release[RELEASE_TEXT_SIZE];
    FormatPatchRelease(release, sizeof release, Manifest.versionText, Manifest.buildNumber);
    PatchFolderKind kind = CheckPatchFolder(folder, &EmbeddedPayload, installed, sizeof installed);
    if (kind == PATCH_FOLDER_NO_INSTALL || kind == PATCH_FOLDER_OTHER) {
        FormatPatchRefusal(kind, &EmbeddedPayload, folder, installed, text, sizeof text);
        return RefuseSilently(text);
    }
    if (kind == PATCH_FOLDER_BASE) {
        KeepEarlierChoices(folder, &Install.job);
        if (!RunInstall(&Install)) { // the run's own error is in the support log
            PrintLine(2, "[VelmSetup] Error: %s\n", Install.error);
            return 1;
        }
    }
    if (kind == PATCH_FOLDER_UPDATED || Install.nothingToDo)
        snprintf(text, sizeof text, "%s is already installed in %s: nothing to do", release, folder);
    else
        snprintf(text, sizeof text, "Updated %s in %s: %u files written, %u removed", span, folder,
                 Install.filesWritten, Install.filesRemoved);
    PrintLine(1, "[VelmSetup] %s\n", text);
    SupportLogLine("%s", text);
    return 0;
}

// The silent road: one run on this thread, one line, exit code 0 or 1. A
// repair runs only in a folder that holds the carried release.
static int SilentInstall(bool repair) {
    if (!Setup.payloadReady) {
        PrintLine(2, "[VelmSetup] Embedded payload missing or invalid.\n");
        if (PayloadProblem[0] != 0) PrintLine(2, "[VelmSetup] %s\n", PayloadProblem);
        return 1;
    }
    CleanPath(Setup.InstallFolderField.text, Install.job.folder, sizeof Install.job.folder);
    Install.job.payload = &EmbeddedPayload;
    Install.job.installServer = Setup.installServer;
    Install.job.desktopShortcut = Setup.desktopShortcut;
    Install.job.startMenuShortcuts = Setup.startMenuShortcuts;
    Install.job.registerUninstaller = Setup.registerUninstaller;
    Install.job.stepDelayMs = 0;
    if (EmbeddedPayload.isPatch) return SilentUpdate(repair);
    if (repair) {
        char installed[RELEASE_TEXT_SIZE], refusal[SHOWN_PATH_SIZE + 2 * RELEASE_TEXT_SIZE + 80];
        RepairFolderKind kind = CheckRepairFolder(Install.job.folder, installed, sizeof installed);
        if (kind != REPAIR_FOLDER_THIS_RELEASE) {
            FormatRepairRefusal(kind, Install.job.folder, installed, refusal, sizeof refusal);
            PrintLine(2, "[VelmSetup] Error: %s\n", refusal);
            SupportLogLine("Error: %s", refusal);
            return 1;
        }
    }
    Install.job.repair = repair;
    if (repair) KeepEarlierChoices(Install.job.folder, &Install.job); // as the install was
    if (!RunInstall(&Install)) {
        PrintLine(2, "[VelmSetup] Error: %s\n", Install.error);
        return 1;
    }
    char result[SHOWN_PATH_SIZE + RELEASE_TEXT_SIZE + 80], release[RELEASE_TEXT_SIZE];
    FormatCarriedRelease(release, sizeof release);
    if (repair) {
        char mended[40];
        FormatMendedCount(Install.filesMended, mended, sizeof mended);
        snprintf(result, sizeof result, "Repaired Velm %s in %s: %s", release, Install.job.folder, mended);
    } else {
        snprintf(result, sizeof result, "Installed Velm %s to %s", release, Install.job.folder);
    }
    PrintLine(1, "[VelmSetup] %s\n", result);
    SupportLogLine("%s", result);
    return 0;
}

void ChooseInstallFolder(CommandLine *cmd) {
    // A folder text that does not fit, given or resolved, is refused whole:
    // a cut text could name another folder (the parent, or a cut-off name).
    if (cmd->folder[0] != 0) {
        char resolved[WORK_PATH_SIZE];
        NormalizeFullPath(cmd->folder, resolved, sizeof resolved);
        if (strlen(resolved) >= sizeof Setup.InstallFolderField.text ||
            strlen(resolved) >= sizeof Install.job.folder)
            cmd->folderTooLong = true;
        else
            CopyBounded(Setup.InstallFolderField.text, sizeof Setup.InstallFolderField.text, resolved);
    }
    if (cmd->folder[0] == 0 && !cmd->folderTooLong && !Setup.autotestEnabled) {
        // An update starts where the earlier install is.
        char earlier[FOLDER_PATH_SIZE];
        if (FindEarlierInstall(earlier, sizeof earlier))
            CopyBounded(Setup.InstallFolderField.text, sizeof Setup.InstallFolderField.text, earlier);
    }
    if (Setup.autotestEnabled) {
        if (cmd->folder[0] == 0)
            NormalizeFullPath("build\\autotest_install\\Velm", Setup.InstallFolderField.text,
                              sizeof Setup.InstallFolderField.text);
        Setup.desktopShortcut = false;
        Setup.startMenuShortcuts = false;
        Setup.registerUninstaller = false;
    }
}

// The support log's last line, then the exit code.
static int EndWithCode(int code) {
    SupportLogLine("Exit code %d", code);
    SupportLogClose();
    return code;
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
    if (cmd.help) {
        const char *name = argc > 0 && argv[0] != nullptr ? argv[0] : "VelmSetup.exe";
        for (const char *p = name; *p != 0; p++)
            if (*p == '/' || *p == '\\') name = p + 1;
        char usage[2048];
        FormatUsage(name, usage, sizeof usage);
        PlatformWriteConsole(1, usage);
        return 0;
    }
    if (cmd.logPath != nullptr) {
        char error[1200];
        if (!SupportLogOpen(cmd.logPath, error, sizeof error)) PrintLine(2, "[VelmSetup] %s\n", error);
    }
    SupportLogLine("Velm Setup %s", SetupReleaseText());
    SupportLogCommandLine(argc, argv);
    ChooseInstallFolder(&cmd);
    // raylib's log lines never reach the console: the silent road prints one
    // line only, and the wizard hands them to its start-up watcher.
    SetTraceLogCallback(DropTraceLog);
    bool silentRoad = (cmd.installAsked || cmd.repairAsked) && cmd.silent;
    // The wizard shows at once and checks the payload behind its first
    // page, from its first frame on; the silent road and the walkthrough check it before anything
    // else, so nothing is written and no picture taken before it passed.
    if (silentRoad || Setup.autotestEnabled) {
        Setup.payloadReady = OpenEmbeddedPayload();
        LogPayloadVerdict();
    } else {
        FindPayloadToCheck();
    }
    SupportLogLine("%s, folder %s",
                   silentRoad && cmd.repairAsked ? "Silent repair"
                   : silentRoad                  ? "Silent install"
                   : Setup.autotestEnabled       ? "Walkthrough"
                                                 : "Wizard",
                   Setup.InstallFolderField.text);
    Install.lock = CreateLock();
    if (Install.lock == nullptr) {
        // Without the lock neither road is safe: say so and stop.
        const char *text = "Velm Setup cannot start: not enough memory.";
        PrintLine(2, "[VelmSetup] Error: %s\n", text);
        SupportLogLine("Error: %s", text);
        if (!silentRoad) PlatformMessageBox("Velm Setup", text);
        ReleasePayload();
        return EndWithCode(1);
    }
    // The wizard stops any worker, destroys the lock and wipes the archive
    // itself, before it closes the window.
    if (!silentRoad) return EndWithCode(RunWizard());
    int code = 1;
    if (cmd.folderTooLong) {
        PrintLine(2, "[VelmSetup] Error: Path too long: %s\n", LastFolderArgument(argc, argv));
        SupportLogLine("Error: Path too long: %s", LastFolderArgument(argc, argv));
    } else {
        code = SilentInstall(cmd.repairAsked);
    }
    DestroyLock(Install.lock);
    Install.lock = nullptr;
    ReleasePayload();
    return EndWithCode(code);
}
