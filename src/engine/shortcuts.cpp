// shortcuts.cpp - see shortcuts.h. The shell link object and its COM
// apartment live behind PlatformCreateShortcut, one balanced set-up per call.
#include "engine/shortcuts.h"

#include "engine/file_output.h"
#include "engine/wide_text.h"
#include "platform/platform.h"
#include "platform/limits.h"

#include <cstring>

enum {
    SHELL_PATH_UNITS = FOLDER_PATH_SIZE,  // folder, link, target, working folder and icon paths
    ARGUMENTS_UNITS = WORK_PATH_SIZE,     // the command-line arguments
    DESCRIPTION_UNITS = 256,              // the description
    LINK_COPY_SIZE = WORK_PATH_SIZE,      // the link text whose folder is created
    WRITTEN_PATH_UNITS = SHOWN_PATH_SIZE, // the file actually saved (".desktop" is longer than ".lnk")
};

bool GetShellFolder(int kind, char *out, int capacity) {
    if (out != nullptr && capacity > 0) out[0] = 0;
    PlatformKnownFolder known;
    if (kind == SHELL_FOLDER_DESKTOP)
        known = PLATFORM_FOLDER_DESKTOP;
    else if (kind == SHELL_FOLDER_PROGRAMS)
        known = PLATFORM_FOLDER_PROGRAMS;
    else
        return false;
    WideChar folder[SHELL_PATH_UNITS];
    if (!PlatformGetKnownFolder(known, folder, SHELL_PATH_UNITS)) return false;
    if (out == nullptr || capacity <= 0) return true;
    return WideToUtf8(folder, out, capacity); // empties out when the path does not fit
}

bool CreateShortcut(const char *link, const char *target, const char *arguments, const char *folder,
                    const char *description, const char *icon, char *writtenLink, int writtenCapacity) {
    if (writtenLink != nullptr && writtenCapacity > 0) writtenLink[0] = 0;
    if (link == nullptr || link[0] == 0 || strlen(link) >= LINK_COPY_SIZE) return false;

    // Every text is converted before anything is made, so a text that does
    // not fit leaves no folder and no shortcut behind.
    WideChar wideLink[SHELL_PATH_UNITS], wideTarget[SHELL_PATH_UNITS], wideArguments[ARGUMENTS_UNITS];
    WideChar wideFolder[SHELL_PATH_UNITS], wideDescription[DESCRIPTION_UNITS], wideIcon[SHELL_PATH_UNITS];
    if (!Utf8ToWide(link, wideLink, SHELL_PATH_UNITS) || !Utf8ToWide(target, wideTarget, SHELL_PATH_UNITS) ||
        !Utf8ToWide(arguments, wideArguments, ARGUMENTS_UNITS) ||
        !Utf8ToWide(folder, wideFolder, SHELL_PATH_UNITS) ||
        !Utf8ToWide(description, wideDescription, DESCRIPTION_UNITS) ||
        !Utf8ToWide(icon, wideIcon, SHELL_PATH_UNITS))
        return false;

    char linkFolder[LINK_COPY_SIZE];
    memcpy(linkFolder, link, strlen(link) + 1);
    char *lastSeparator = strrchr(linkFolder, '\\');
    if (lastSeparator != nullptr) {
        *lastSeparator = 0;
        CreateFolderPath(linkFolder); // a missing folder makes the save fail
    }

    WideChar written[WRITTEN_PATH_UNITS];
    written[0] = 0;
    if (!PlatformCreateShortcut(wideLink, wideTarget, wideArguments, wideFolder, wideDescription, wideIcon,
                                written, WRITTEN_PATH_UNITS))
        return false;
    if (writtenLink == nullptr || writtenCapacity <= 0) return true;
    if (written[0] != 0 && WideToUtf8(written, writtenLink, writtenCapacity)) return true;
    // The caller could not record where the shortcut went: it is not left behind.
    if (written[0] != 0) PlatformDeleteFile(written);
    return false;
}
