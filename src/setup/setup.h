// setup.h - the setup application: the process-wide set-up state, the entry
// point's start-up and command line. The folder-text helpers every part of
// the program uses (CleanPath, NormalizeFullPath) are in
// engine/folder_text.h, included here.
//
// Called by main (src/setup/main.cpp); the wizard, the location assessment,
// the install job and the pages read and write SetupState by name, always on
// the main thread.
#pragma once

#include "engine/files_in_the_way.h"
#include "engine/folder_text.h"
#include "engine/version_file.h" // RELEASE_TEXT_SIZE
#include "ui/fonts.h"            // UiFontPackage
#include "ui/text_edit.h"        // TextField
#include "platform/limits.h"

#include <cstdint>

// An int underneath: page holds whatever value it is given, and a value
// outside the four draws no page.
typedef enum : int {
    PAGE_INTRO = 0,
    PAGE_LOCATION = 1,
    PAGE_INSTALLING = 2,
    PAGE_COMPLETE = 3,
} WizardPage;

// Why the assessed folder cannot take an install although its drive path
// is sound and its drive has room (AssessInstallLocation).
typedef enum : int {
    FOLDER_PROBLEM_NONE = 0,
    FOLDER_PROBLEM_FILE = 1,        // the nearest existing part of the path is a file, not a folder
    FOLDER_PROBLEM_READ_ONLY = 2,   // the drive is read-only
    FOLDER_PROBLEM_NOT_CREATED = 3, // the folder cannot be made there; folderError says why
} FolderProblem;

// The one process-wide record of the set-up program; main thread only.
typedef struct SetupState {
    TextField InstallFolderField; // the selected install folder
    bool folderWritable;          // last writability probe succeeded
    bool installServer;           // install the world-server component
    bool desktopShortcut;
    bool startMenuShortcuts;
    bool registerUninstaller;
    bool launchGameOnFinish;
    const char *StepTitles[4];
    const char *StageNames[3];
    WizardPage page;
    float animTime;
    bool quitRequested;
    bool payloadReady;         // the embedded payload was opened and verified
    bool payloadChecking;      // the wizard's check of the payload still runs
    float payloadChecked;      // how far it is, 0 to 1
    UiFontPackage fontPackage; // the wizard's fonts' package, once checked (zero: sound)
    bool freeSpaceKnown;
    bool existingInstall;
    char installedRelease[RELEASE_TEXT_SIZE]; // the release an install of ours there names; empty: none
    bool isElevated;
    bool startServerOnFinish;
    uint64_t freeBytes;
    uint32_t allocationUnit; // of the assessed folder's drive (0 until assessed: the default unit)
    bool
        holdsOurInstall; // the assessed folder holds an install of ours: an update, which space never refuses
    char lastAssessedFolder[FOLDER_PATH_SIZE];
    // The assessed folder's files that the install would replace while it
    // holds no install of ours (count 0: none), found for the choices in
    // assessedChoices (see AssessInstallLocation).
    FilesInTheWay filesInTheWay;
    int assessedChoices;
    FolderProblem folderProblem; // of the last assessment
    // An update (the payload is a patch): what the assessed folder holds
    // against it (PatchFolderKind, engine/patch_folder.h), and why Install
    // cannot update it (empty: it can).
    int patchFolder;
    char patchRefusal[SHOWN_PATH_SIZE + 2 * RELEASE_TEXT_SIZE + 120];
    uint32_t folderError; // the system's error code behind FOLDER_PROBLEM_NOT_CREATED
    // The run's Cancel (install_cancel.cpp): a run was started in this
    // session (it ends with exit code 1 unless it succeeded); the question
    // is up; the player said Yes and the worker has not ended yet; the
    // last run was cancelled; the window was closed again meanwhile, so
    // the program ends once the worker has.
    bool runStarted;
    bool cancelAsked;
    bool cancelling;
    bool runCancelled;
    bool quitWhenStopped;
    bool autotestEnabled;
    char autotestPrefix[360];
    char pendingScreenshot[400];
    int autotestStep;
    double autotestStepStart;
    bool autotestInstallShot;
    unsigned autotestShotsWritten; // bit i: the walkthrough's picture i (0..3) was written
} SetupState;

extern SetupState Setup;

// What the command line asked for, beside what it writes into SetupState.
typedef struct CommandLine {
    char folder[FOLDER_PATH_SIZE]; // --dir / --install / --repair value, empty when none
    bool folderTooLong;            // that value did not fit: refused, never cut
    bool installAsked;             // --install, the later of it and --repair
    bool repairAsked;              // --repair, the later of it and --install
    bool silent;                   // --silent
    const char *logPath;           // --log value (an argument of argv), none when not given
    bool help;                     // --help or /?
} CommandLine;

// Resets SetupState to its initial values (as at process start).
void ResetSetupState(void);

// Scans argv[1..argc-1] into cmd and the choices and walkthrough fields of
// SetupState. Unknown arguments are ignored; an option missing its value at
// the end is ignored; later options override earlier ones.
void ParseCommandLine(int argc, char **argv, CommandLine *cmd);

// The install folder to start with, into InstallFolderField (which holds
// the default folder before): the --dir/--install folder resolved (one that
// does not fit sets folderTooLong and leaves the field); else, outside the
// walkthrough, the folder of an earlier install (FindEarlierInstall); else
// for the walkthrough "build\autotest_install\Velm" under the current
// folder. The walkthrough also clears the shortcuts and the uninstaller.
void ChooseInstallFolder(CommandLine *cmd);

// The program: start-up, then the silent install or the wizard; the exit code.
int SetupMain(int argc, char **argv);

// The release this build carries, "v<version> <stage> (Build <n>)": the
// build's release settings, which make setup takes from the payload it
// embeds (the demo's: "v0.2.17 Pre-Alpha (Build 27)"). --help, the support
// log's first line, and the title and the badge until the payload is read
// name it (src/setup/release_text.cpp).
const char *SetupReleaseText(void);

// The command line's summary that --help prints, for a program of that name.
void FormatUsage(const char *programName, char *out, int capacity);

// "%c:\Games\Velm" on the drive of the Windows folder (C: when unknown).
void DefaultInstallFolder(char *out, int capacity);
