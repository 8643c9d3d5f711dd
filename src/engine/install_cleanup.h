// install_cleanup.h - removing what the previous installation in a folder
// listed, before a new run extracts into it.
//
// The previous run's "VelmInstallInfo.txt" lists every file it wrote as a
// "FILE=<relative path>" line; a run that failed left the same lines in its
// pending list, "VelmInstallInfo.txt.pending". Of the files either lists,
// only the asset files ("assets/..." or "assets\...", any case) and the two
// top-level documents "README.md" and "VERSION.txt" (any case) are deleted;
// programs and everything never listed stay. Then the known asset folders are
// removed, deepest first, each only when it is empty.
//
// Both lists are read through install_info.h, their one reader.
#pragma once

#include "engine/install_info.h"
#include "engine/version_file.h"

#include <cstddef>

// The files that mark a folder as one an install of ours wrote into: every
// install leaves the version file, one with the uninstaller the info file,
// and a run that did not finish its pending list.
inline constexpr const char *INSTALL_MARK_NAMES[] = {INSTALL_INFO_FILE_NAME, INSTALL_PENDING_FILE_NAME,
                                                     VERSION_FILE_NAME};

// Cleans the folder (UTF-8; trailing "\" and "/" ignored; at most 259 bytes
// without them, else nothing is done). Every failure inside is ignored.
//
// A listed path is deleted only when it stays inside the folder - no root,
// drive or UNC prefix, no colon, no component made only of dots and blanks
// (so no "..") - and when it was read whole: the first pieces of a line
// longer than the line buffer, or a line holding a NUL, would name a path
// cut short and are skipped. A path that does not fit its formatting
// buffer (799 bytes) or conversion buffer (511 UTF-16 units) is skipped.
// Nothing is done through a link, junction or other reparse point below the
// folder: a listed file behind a linked folder stays, a linked asset folder
// stays, and the info file itself is read only when it is a plain file (and
// no further than 64 MiB).
void RemovePreviousInstall(const char *folder);

// The "FILE=" lines (each ending "\r\n") of the info file and the pending
// list in folder whose files stay inside it and are still plain files there:
// what earlier installs of ours put in the folder and the cleanup kept. Read
// after the cleanup, so that the next info file can list them too and the
// uninstaller removes every file an install of ours ever put there. A new
// block (free it) and its length, or none when there are none.
char *ReadEarlierFiles(const char *folder, size_t *length);

// The lines of earlier (as ReadEarlierFiles gives them) whose names list
// (an info text) does not hold as "FILE=" lines, each once; names compared
// as Windows compares them in ASCII ("/" and "\" alike, case folded). A new
// block (free it) and its length, or none.
char *EarlierFilesNotListed(const char *earlier, size_t earlierLength, const char *list, size_t listLength,
                            size_t *length);

// The rule above for a listed path: true when it stays inside the folder.
bool ListedPathStaysInside(const char *relative);

// One listed file below folder (UTF-8 Windows path) by the same rules: the
// path must stay inside and have no link on the way; a link in the file's
// place is itself removed, never what it leads to. True when the file is
// gone afterwards (removed or absent); false when refused (access denied) or
// it stays (PlatformLastError: the sharing violation for a file in use).
bool RemoveFileBelowFolder(const char *folder, const char *relative);

// folder\relative when it is an empty plain folder with no link on the way.
bool RemoveEmptyFolderBelow(const char *folder, const char *relative);
