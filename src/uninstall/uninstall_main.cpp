// uninstall_main.cpp - the entry point of VelmUninstall.exe (Windows x64) and
// of the same program built for Linux.
//
//   VelmUninstall.exe             ask, remove, report in a message box
//   VelmUninstall.exe --silent    remove without asking; exit 0 when all of
//                                 it went, 1 when something stayed
//   --log <file>                  also write what happens, with times, into
//                                 <file> (for support)
//   --help, /?                    the command line
//
// It works on its own folder, from the VelmInstallInfo.txt there, holding
// the folder's install lock while it removes: it waits for an install or
// another uninstall of the folder to finish, and an install started
// meanwhile waits for it.
//
// Removing itself: Linux lets a running program's file go, so it is simply
// removed last. Windows keeps it locked while it runs, so once everything
// else is gone the program copies itself to the temporary folder and starts
// the copy with "--finish <process id> <folder>" (working folder: the
// temporary folder, so nothing holds the install folder). The copy waits for
// the original to end, removes it and the then empty install folder, and
// has itself deleted at the next start of Windows
// (MoveFileExW(MOVEFILE_DELAY_UNTIL_REBOOT), where the user may schedule
// that; otherwise it stays in the temporary folder).
#include "engine/install.h"
#include "engine/folder_text.h"
#include "platform/limits.h"
#include "engine/support_log.h"
#include "engine/wide_text.h"
#include "platform/platform.h"
#include "uninstall/uninstall.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#define TITLE "Velm Uninstall"
#define PREFIX "[VelmUninstall] "
#define FOLDER_BUSY_TEXT "Another installation or removal of Velm in this folder is still running: %s"

enum { PATH_UNITS = WORK_PATH_SIZE };

// A console line; Say also writes it into the support log (Tell is for
// the lines RunUninstall has logged already).
static void Write(bool log, int stream, const char *format, const char *a, const char *b) {
    char line[2 * UNINSTALL_PATH_SIZE + 200];
    int n = snprintf(line, sizeof line, format, a, b);
    PlatformWriteConsole(stream, line);
    if (!log) return;
    if (n > 0 && (size_t)n < sizeof line && line[n - 1] == '\n') line[n - 1] = 0;
    SupportLogLine("%s", line);
}
static void Say(int stream, const char *format, const char *a, const char *b) {
    Write(true, stream, format, a, b);
}
static void Tell(int stream, const char *format, const char *a, const char *b) {
    Write(false, stream, format, a, b);
}

// The support log's last line, then the exit code.
static int End(int code) {
    SupportLogLine("Exit code %d", code);
    SupportLogClose();
    return code;
}

static const char Usage[] =
    "\n"
    "VelmUninstall.exe               ask, then remove Velm from this program's folder\n"
    "VelmUninstall.exe --silent      remove without asking\n"
    "\n"
    "--log <file>     also write what happens, with times, into <file>\n"
    "--help, /?       this text\n"
    "\n"
    "Exit code 0 when everything went, 1 when something stayed.\n";

// This program's folder and file name (UTF-8).
static bool OwnPlace(char *folder, int folderCapacity, char *name, int nameCapacity) {
    WideChar wide[PATH_UNITS];
    char path[UNINSTALL_PATH_SIZE];
    if (PlatformGetModulePath(wide, PATH_UNITS) == 0 || !WideToUtf8(wide, path, sizeof path)) return false;
    char *cut = strrchr(path, '\\');
    if (cut == nullptr || cut == path) return false;
    *cut = 0;
    DropDevicePrefix(path); // started as "\\?\C:\...\VelmUninstall.exe"
    snprintf(name, (size_t)nameCapacity, "%s", cut + 1);
    int n = snprintf(folder, (size_t)folderCapacity, "%s", path);
    return n > 0 && n < folderCapacity;
}

// The release named in folder (ReadInstalledRelease) as the program names
// it: the first line of --help ("Velm Uninstall v0.2.17 Pre-Alpha (Build
// 27)"; "Velm Uninstall" alone when the folder names no release: run from
// elsewhere, or the install's lists are gone), and the game ("Velm v0.2.17
// Pre-Alpha (Build 27)", or "Velm"). None: "Velm Uninstall" and "Velm", as
// a run names them until its record is read through the held folder.
typedef struct ReleaseNames {
    char heading[RELEASE_TEXT_SIZE + 32];
    char game[RELEASE_TEXT_SIZE + 8];
} ReleaseNames;

static ReleaseNames NamesOf(const char *folder) {
    ReleaseNames names;
    char release[RELEASE_TEXT_SIZE];
    if (folder != nullptr && ReadInstalledRelease(folder, release, sizeof release)) {
        snprintf(names.heading, sizeof names.heading, TITLE " %s", release);
        snprintf(names.game, sizeof names.game, "Velm %s", release);
    } else {
        snprintf(names.heading, sizeof names.heading, "%s", TITLE);
        snprintf(names.game, sizeof names.game, "Velm");
    }
    return names;
}

// --help: the first line, then the command line.
static void PrintUsage(void) {
    char folder[UNINSTALL_PATH_SIZE / 2], ownName[UNINSTALL_PATH_SIZE];
    bool placed = OwnPlace(folder, sizeof folder, ownName, sizeof ownName);
    ReleaseNames names = NamesOf(placed ? folder : nullptr);
    char text[sizeof names.heading + sizeof Usage];
    snprintf(text, sizeof text, "%s\n%s", names.heading, Usage);
    PlatformWriteConsole(1, text);
}

// Windows: a copy in the temporary folder finishes the job once this
// process has ended (see the top of the file). False when it cannot start.
static bool HandOver(const char *folder) {
    WideChar own[PATH_UNITS], temp[PATH_UNITS], copy[PATH_UNITS], parameters[PATH_UNITS + 64];
    char tempText[UNINSTALL_PATH_SIZE], copyText[UNINSTALL_PATH_SIZE],
        parameterText[UNINSTALL_PATH_SIZE + 64];
    if (PlatformGetModulePath(own, PATH_UNITS) == 0 || !PlatformGetTempFolder(temp, PATH_UNITS) ||
        !WideToUtf8(temp, tempText, sizeof tempText))
        return false;
    snprintf(copyText, sizeof copyText, "%s\\VelmUninstall-%lu.exe", tempText, PlatformProcessId());
    snprintf(parameterText, sizeof parameterText, "--finish %lu \"%s\"", PlatformProcessId(), folder);
    if (!Utf8ToWide(copyText, copy, PATH_UNITS) || !Utf8ToWide(parameterText, parameters, PATH_UNITS + 64) ||
        !PlatformCopyFile(own, copy))
        return false;
    WideChar verb[8];
    Utf8ToWide("open", verb, 8);
    if (PlatformShellExecute(verb, copy, parameters, temp)) return true;
    PlatformDeleteFile(copy);
    return false;
}

// The copy's part: "--finish <process id> <folder>".
static int Finish(const char *processText, const char *folder) {
    unsigned long processId = strtoul(processText, nullptr, 10);
    PlatformWaitForProcessEnd(processId, 30000);
    bool removed = FinishOwnRemoval(folder);
    WideChar own[PATH_UNITS];
    if (PlatformGetModulePath(own, PATH_UNITS) != 0) PlatformDeleteFileAtReboot(own);
    return removed ? 0 : 1;
}

static void Report(const char *folder, const InstallRecord *record, const char *gameName,
                   const UninstallResult *result, bool silent) {
    const char *name = record->version[0] != 0 ? record->version : gameName;
    char text[UNINSTALL_NAMED_LEFT * (UNINSTALL_PATH_SIZE + 40) + 600];
    size_t used = 0;
    auto add = [&](const char *format, const char *a, const char *b) {
        if (used >= sizeof text) return;
        int n = snprintf(text + used, sizeof text - used, format, a, b);
        if (n > 0) used += (size_t)n;
    };
    for (int i = 0; i < result->skippedCount && i < UNINSTALL_NAMED_LEFT; i++)
        Tell(2, PREFIX "Skipped a listed path outside the folder: %s%s\n", result->skipped[i], "");
    if (result->folderMoved) {
        // Someone moved the folder away, or put a link in its place, while it
        // was being removed: nothing more is removed anywhere.
        char moved[UNINSTALL_PATH_SIZE + 120];
        snprintf(moved, sizeof moved, UNINSTALL_FOLDER_MOVED_TEXT, folder);
        Say(2, PREFIX "%s%s\n", moved, "");
        if (!silent) PlatformMessageBox(TITLE, moved);
        return;
    }
    if (result->leftCount > 0) {
        for (int i = 0; i < result->leftCount && i < UNINSTALL_NAMED_LEFT; i++) {
            Tell(2, PREFIX "Could not remove: %s%s\n", result->left[i], "");
            add("%s%s\n", result->left[i], "");
        }
        Say(2,
            PREFIX "%s was not removed completely from %s: close Velm and the world server, then run the "
                   "uninstaller again.\n",
            name, folder);
        if (!silent) {
            char box[sizeof text + 300];
            snprintf(box, sizeof box,
                     "These files could not be removed:\n\n%s\nClose Velm and the world server, then run the "
                     "uninstaller again.",
                     text);
            PlatformMessageBox(TITLE, box);
        }
        return;
    }
    Say(1, PREFIX "Removed %s from %s\n", name, folder);
    bool kept = !result->folderRemoved && !result->ownProgramLeft;
    if (kept) Say(1, PREFIX "Kept %s: it holds files that were not installed%s\n", folder, "");
    if (!silent) {
        add("%s was removed from %s.", name, folder);
        if (kept) add("\n\nFiles you added were kept in %s.%s", folder, "");
        PlatformMessageBoxInfo(TITLE, text);
    }
}

int main(int argc, char **argv) {
    PlatformRestrictDllSearch(); // first: nothing from this folder or the current one
    PlatformGetUtf8Arguments(&argc, &argv);
    bool silent = false;
    const char *logPath = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--silent") == 0) silent = true;
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "/?") == 0) {
            PrintUsage();
            return 0;
        }
        if (strcmp(argv[i], "--log") == 0 && i + 1 < argc) logPath = argv[++i];
        // Only Windows hands over to a copy (see the top of the file).
        if (strcmp(argv[i], "--finish") == 0 && i + 2 < argc && !PlatformRunningProgramDeletable())
            return Finish(argv[i + 1], argv[i + 2]);
    }
    if (logPath != nullptr) {
        char error[1200];
        if (!SupportLogOpen(logPath, error, sizeof error)) Say(2, PREFIX "%s%s\n", error, "");
    }
    // A run reads nothing of its folder by path before it holds it: the
    // release comes from the record read through the held folder ("Install
    // record: ..." below), and the log begins with the program's name.
    char folder[UNINSTALL_PATH_SIZE / 2], ownName[UNINSTALL_PATH_SIZE];
    bool placed = OwnPlace(folder, sizeof folder, ownName, sizeof ownName);
    ReleaseNames names = NamesOf(nullptr);
    SupportLogLine("%s", names.heading);
    SupportLogCommandLine(argc, argv);
    if (!placed) {
        Say(2, PREFIX "Cannot tell which folder this program lies in.%s%s\n", "", "");
        if (!silent) PlatformMessageBox(TITLE, "Cannot tell which folder this program lies in.");
        return End(1);
    }
    char logError[1200];
    if (!SupportLogKeepOutOf(folder, logError, sizeof logError)) Tell(2, PREFIX "%s%s\n", logError, "");
    SupportLogLine("Folder %s, %s", folder, silent ? "silent" : "asking first");
    InstallRecord record;
    char error[UNINSTALL_PATH_SIZE + 100];
    auto fail = [&](const char *text) {
        Say(2, PREFIX "%s%s\n", text, "");
        if (!silent) PlatformMessageBox(TITLE, text);
        return End(1);
    };
    // The folder is opened once: the question, the lock, the list and every
    // removal are about that very folder, whatever comes to stand at its
    // path meanwhile.
    InstallFolder install;
    if (!OpenUninstallFolder(folder, &install)) {
        uint32_t code = PlatformLastError();
        if (code == PLATFORM_ERROR_FILE_NOT_FOUND || code == PLATFORM_ERROR_PATH_NOT_FOUND)
            snprintf(error, sizeof error, "Nothing to remove: no %s in %s", INSTALL_INFO_FILE_NAME, folder);
        else
            snprintf(error, sizeof error, "Cannot open the install folder (Windows error %lu): %s",
                     (unsigned long)code, folder);
        return fail(error);
    }
    if (!silent) {
        if (!LoadInstallRecord(&install, &record, error, sizeof error)) {
            FreeInstallFolder(&install);
            return fail(error);
        }
        char question[UNINSTALL_PATH_SIZE + 200];
        snprintf(question, sizeof question, "Remove %s from %s?",
                 record.version[0] != 0 ? record.version : names.game, folder);
        bool yes = PlatformAskYesNo(TITLE, question);
        SupportLogLine("%s: %s", question, yes ? "Yes" : "No");
        FreeInstallRecord(&record);
        if (!yes) {
            FreeInstallFolder(&install);
            return End(1);
        }
    }
    // The lock first, then the list as it stands once any install or
    // uninstall of this folder has finished.
    PlatformFolderLock lock = nullptr;
    bool locked = LockFolderForUninstall(&install, 0, &lock);
    if (!locked && PlatformLastError() == PLATFORM_ERROR_SHARING_VIOLATION) {
        Say(1, PREFIX "Waiting for another installation or removal of Velm in %s to finish...%s\n", folder,
            "");
        locked = LockFolderForUninstall(&install, INSTALL_LOCK_WAIT_MS, &lock);
    }
    if (!locked) {
        uint32_t code = PlatformLastError();
        FreeInstallFolder(&install);
        if (code == PLATFORM_ERROR_SHARING_VIOLATION)
            snprintf(error, sizeof error, FOLDER_BUSY_TEXT, folder);
        else
            snprintf(error, sizeof error, "Cannot lock the install folder (Windows error %lu): %s",
                     (unsigned long)code, folder);
        return fail(error);
    }
    if (!LoadInstallRecord(&install, &record, error, sizeof error)) {
        PlatformUnlockFolder(lock);
        FreeInstallFolder(&install);
        return fail(error);
    }
    SupportLogLine("Install record: %s, %d files, %d shortcuts",
                   record.version[0] != 0 ? record.version : "no version", record.fileCount,
                   record.shortcutCount);
    UninstallResult result;
    RunUninstall(&install, &record, ownName, PlatformRunningProgramDeletable(), &result);
    FreeInstallFolder(&install);
    PlatformUnlockFolder(lock);
    Report(folder, &record, names.game, &result, silent);
    FreeInstallRecord(&record);
    if (result.ownProgramLeft && !HandOver(folder)) {
        Say(2, PREFIX "Could not remove %s\\%s: delete it by hand.\n", folder, ownName);
        return End(1);
    }
    return End(result.leftCount == 0 && !result.folderMoved ? 0 : 1);
}
