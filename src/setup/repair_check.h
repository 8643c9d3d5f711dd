// repair_check.h - repairing an install: whether a folder holds the release
// this program carries (only then can it repair it, since the payload is
// the only whole copy of the game's files), and the texts a repair shows.
//
// The silent repair (--repair <folder> --silent) refuses a folder that holds
// no install of ours or another release; the wizard runs an install into a
// folder that holds this release as a repair, says so on the location page
// and counts what was mended on the completion page. Main thread only.
#pragma once

#include <cstdint>

// What a folder holds, against the release this program carries.
typedef enum : int {
    REPAIR_FOLDER_THIS_RELEASE = 0,  // an install of ours of the carried release: it can be repaired
    REPAIR_FOLDER_NO_INSTALL = 1,    // no install of ours names a release there
    REPAIR_FOLDER_OTHER_RELEASE = 2, // an install of ours of another release
} RepairFolderKind;

// The release the open payload carries, "v0.2.17 Pre-Alpha (Build 27)",
// into out; empty while no payload is open.
void FormatCarriedRelease(char *out, int capacity);

// What folder holds (ReadInstalledRelease, engine/installed_release.h),
// against the carried release; the release found, empty when none, into
// installed.
RepairFolderKind CheckRepairFolder(const char *folder, char *installed, int capacity);

// The reason a folder of that kind cannot be repaired, naming folder and
// the release it holds; empty for REPAIR_FOLDER_THIS_RELEASE.
void FormatRepairRefusal(RepairFolderKind kind, const char *folder, const char *installed, char *out,
                         int capacity);

// What a repair mended: "3 files mended", "1 file mended", "nothing to mend".
void FormatMendedCount(uint32_t mended, char *out, int capacity);

// The wizard's folder, as last assessed, holds the release this program
// carries (SetupState's installedRelease), and the payload is ready: an
// install there runs as a repair.
bool InstallRepairsFolder(void);

// What the install in a folder chose, so that a repair mends it as it was
// and adds nothing the player left out: the world server when its program
// is listed or there, the uninstaller when the info file is there, the
// desktop link and the Start Menu folder when the info file names them.
typedef struct RepairChoices {
    bool installServer, desktopShortcut, startMenuShortcuts, registerUninstaller;
} RepairChoices;
void ReadRepairChoices(const char *folder, RepairChoices *choices);

// A repair's or an update's job keeps only what the install in folder
// chose: the command line and the page can leave more out, never add.
struct InstallJob;
void KeepEarlierChoices(const char *folder, struct InstallJob *job);
