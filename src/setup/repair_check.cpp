// repair_check.cpp - see repair_check.h.
#include "setup/repair_check.h"

#include "engine/file_facts.h"
#include "engine/install.h"
#include "engine/folder_text.h"
#include "engine/install_info.h"
#include "engine/installed_release.h"
#include "engine/payload.h"
#include "engine/version_file.h"
#include "setup/setup.h"

#include <cstdio>
#include <cstring>

// Compares the release a folder's install names with the one the open payload carries, and reads
// back what that install chose. Both releases are handled as text in one format, so equality is a
// plain strcmp and an empty string means there is none. FormatCarriedRelease feeds the folder
// check, the refusal text and InstallRepairsFolder. ReadRepairChoices gathers the earlier choices
// through the TakeChoiceLine callback, and KeepEarlierChoices narrows a job to them.
void FormatCarriedRelease(char *out, int capacity) {
    if (out == nullptr || capacity <= 0) return;
    out[0] = 0;
    if (!Setup.payloadReady) return;
    snprintf(out, (size_t)capacity, "v%s %s (Build %u)", Manifest.versionText, Manifest.stageText,
             Manifest.buildNumber);
}

RepairFolderKind CheckRepairFolder(const char *folder, char *installed, int capacity) {
    char found[RELEASE_TEXT_SIZE], carried[RELEASE_TEXT_SIZE];
    if (!ReadInstalledRelease(folder, found, sizeof found)) found[0] = 0;
    // Filled before the first return, so the caller gets an empty string when there is no install.
    if (installed != nullptr && capacity > 0) snprintf(installed, (size_t)capacity, "%s", found);
    if (found[0] == 0) return REPAIR_FOLDER_NO_INSTALL;
    FormatCarriedRelease(carried, sizeof carried);
    // Version, stage and build must all match: the same version with Build 26 against Build 27 is
    // another release. With no payload ready, carried is empty and the answer is also another
    // release.
    return carried[0] != 0 && strcmp(found, carried) == 0 ? REPAIR_FOLDER_THIS_RELEASE
                                                          : REPAIR_FOLDER_OTHER_RELEASE;
}

void FormatRepairRefusal(RepairFolderKind kind, const char *folder, const char *installed, char *out,
                         int capacity) {
    if (out == nullptr || capacity <= 0) return;
    out[0] = 0;
    char carried[RELEASE_TEXT_SIZE];
    FormatCarriedRelease(carried, sizeof carried);
    switch (kind) {
    case REPAIR_FOLDER_NO_INSTALL:
        snprintf(out, (size_t)capacity, "This folder holds no installation of Velm: %s", folder);
        break;
    case REPAIR_FOLDER_OTHER_RELEASE:
        snprintf(out, (size_t)capacity, "This folder holds Velm %s; this program repairs Velm %s: %s",
                 installed, carried, folder);
        break;
    case REPAIR_FOLDER_THIS_RELEASE:
        break;
    }
}

void FormatMendedCount(uint32_t mended, char *out, int capacity) {
    if (out == nullptr || capacity <= 0) return;
    if (mended == 0)
        snprintf(out, (size_t)capacity, "%s", "nothing to mend");
    else
        snprintf(out, (size_t)capacity, "%u %s mended", mended, mended == 1 ? "file" : "files");
}

bool InstallRepairsFolder(void) {
    if (EmbeddedPayload.isPatch) return false; // an update cannot mend: it carries only what changed
    char carried[RELEASE_TEXT_SIZE];
    FormatCarriedRelease(carried, sizeof carried);
    // Uses the release stored by the last assessment and does not read the folder again; two empty
    // texts never count as a match.
    return carried[0] != 0 && Setup.installedRelease[0] != 0 && strcmp(Setup.installedRelease, carried) == 0;
}

// What the earlier install in a folder chose, read from its info file.
typedef struct EarlierChoices {
    // Points at the caller's record, which the callback fills directly; startMenu carries the
    // folder from its own line to the shortcut lines after it.
    RepairChoices *choices;
    char startMenu[SHOWN_PATH_SIZE];
} EarlierChoices;

static void TakeChoiceLine(const InstallInfoLine *line, void *context) {
    EarlierChoices *earlier = (EarlierChoices *)context;
    RepairChoices *choices = earlier->choices;
    if (line->key == INSTALL_INFO_FILE && SameWindowsName(line->value, line->length, "velm_server.exe", 15))
        choices->installServer = true;
    if (line->key == INSTALL_INFO_STARTMENU_DIR) {
        choices->startMenuShortcuts = true;
        // The value is copied by its length, so it need not end in a zero.
        snprintf(earlier->startMenu, sizeof earlier->startMenu, "%.*s", (int)line->length, line->value);
    }
    if (line->key == INSTALL_INFO_SHORTCUT) {
        size_t menu = strlen(earlier->startMenu);
        // A shortcut is in the menu when its path is longer than the Start Menu folder and begins
        // with it; any other counts as the desktop's. The folder's line must therefore come first:
        // while startMenu is empty, every shortcut is taken for a desktop one.
        bool inMenu = menu > 0 && line->length > menu && strncmp(line->value, earlier->startMenu, menu) == 0;
        if (!inMenu) choices->desktopShortcut = true;
    }
}

void ReadRepairChoices(const char *folder, RepairChoices *choices) {
    memset(choices, 0, sizeof *choices);
    char info[SHOWN_PATH_SIZE], server[SHOWN_PATH_SIZE];
    snprintf(info, sizeof info, "%s\\%s", folder, INSTALL_INFO_FILE_NAME);
    choices->registerUninstaller = RegularFileExists(info);
    EarlierChoices earlier = {choices, ""};
    if (choices->registerUninstaller)
        ReadInstallInfoLines(folder, INSTALL_INFO_FILE_NAME, TakeChoiceLine, &earlier);
    snprintf(server, sizeof server, "%s\\velm_server.exe", folder);
    if (RegularFileExists(server)) choices->installServer = true;
}

void KeepEarlierChoices(const char *folder, InstallJob *job) {
    RepairChoices earlier;
    // Without an info file, the shortcuts and the uninstaller come back false and are cleared in
    // the job; the server can still be kept by its file.
    ReadRepairChoices(folder, &earlier);
    job->installServer = job->installServer && earlier.installServer;
    job->desktopShortcut = job->desktopShortcut && earlier.desktopShortcut;
    job->startMenuShortcuts = job->startMenuShortcuts && earlier.startMenuShortcuts;
    job->registerUninstaller = job->registerUninstaller && earlier.registerUninstaller;
}
