// installed_release.h - the marks an install of ours leaves in its folder,
// and the release they name: the VERSION= lines of its lists
// (install_info.h) and velm_version.txt (version_file.h).
//
// The uninstaller names the release it removes with it; the setup program
// checks with it that a folder to repair holds the release it carries.
#pragma once

#include "engine/install_info.h"
#include "engine/version_file.h"

// The files that mark a folder as one an install of ours wrote into: every
// install leaves the version file, one with the uninstaller the info file,
// and a run that did not finish its journal.
inline constexpr const char *INSTALL_MARK_NAMES[] = {INSTALL_INFO_FILE_NAME, INSTALL_PENDING_FILE_NAME,
                                                     VERSION_FILE_NAME};

// The release of the install in folder, "v0.2.17 Pre-Alpha (Build 27)":
// the last VERSION= line of the pending list and the info file, read in
// that order (so the info file's wins), else velm_version.txt's version=
// line. Each is read by path from a plain file (never through a link) and
// taken only in the form the install writes (no control character, at most
// capacity - 1 bytes). False, with out empty, when none names one.
bool ReadInstalledRelease(const char *folder, char *out, int capacity);
