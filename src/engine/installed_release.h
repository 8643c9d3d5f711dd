// installed_release.h - the release an install of ours in a folder holds,
// read from the marks it leaves there: the VERSION= lines of its lists
// (install_info.h) and velm_version.txt (version_file.h).
//
// The uninstaller names the release it removes with it; the setup program
// checks with it that a folder to repair holds the release it carries.
#pragma once

// The release of the install in folder, "v0.2.17 Pre-Alpha (Build 27)":
// the last VERSION= line of the pending list and the info file, read in
// that order (so the info file's wins), else velm_version.txt's version=
// line. Each is read by path from a plain file (never through a link) and
// taken only in the form the install writes (no control character, at most
// capacity - 1 bytes). False, with out empty, when none names one.
bool ReadInstalledRelease(const char *folder, char *out, int capacity);
