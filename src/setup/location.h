// location.h - what the wizard knows about the chosen install folder: room on
// its volume, whether this user may write there, whether the game is already
// installed there, and whether the text is a usable local drive path at all.
// Also the three ready-made folders, the process's elevation and the elevated
// relaunch. (The byte-size text and the file-exists test the pages use are
// the engine's, engine/file_facts.h; the space rule is engine/install_space.h.)
//
// Main thread only. The assessment writes its results into SetupState
// (setup.h): lastAssessedFolder, freeSpaceKnown, freeBytes, allocationUnit,
// folderWritable, existingInstall, holdsOurInstall, installedRelease,
// filesInTheWay, folderProblem, folderError. Nothing here draws or reports:
// every failure is a false result, and a path that does not fit its buffer
// is a failure, never a shorter path.
#pragma once

#include "engine/file_facts.h"    // FormatByteSize, RegularFileExists for the pages
#include "engine/install_space.h" // the rule: INSTALL_SPACE_MARGIN, INSTALL_SPACE_TEXT

#include "platform/platform.h"
#include "setup/setup.h" // FolderProblem

#include <cstdint>

// How many ready-made folders QuickFolderPath offers (indices 0 .. 2).
#define QUICK_FOLDER_COUNT 3

// ---------------------------------------------------------------------------
// The assessment of InstallFolderField
// ---------------------------------------------------------------------------
// Cleans the folder text and updates the results in SetupState. Without force
// nothing happens when the cleaned text equals lastAssessedFolder, so the
// location page may call it every frame; only the files in the way are
// looked up again when the payload has become ready or the world server or
// uninstaller choice has changed since. The files in the way are looked up
// for a drive path only, once the payload is ready (FindFilesInTheWay: none
// in a folder that holds an install of ours).
//
// For a drive path whose space could be read it also finds what would make
// the install fail there, in this order (FindFolderProblem): the nearest
// existing part of the path is a file; the drive is read-only (its volume
// says so, or the probe met a write-protected medium); the folder cannot be
// made: a name still to be made holds a ':' (invalid name), or the probe
// failed for another reason than access denied (which asks to elevate) or
// an old probe file of its name.
void AssessInstallLocation(bool force);

// The folder problem of a cleaned drive path whose nearest existing folder
// was probed with probeError (0: the probe succeeded); *error gets the
// system's error code behind FOLDER_PROBLEM_NOT_CREATED, else 0.
FolderProblem FindFolderProblem(const char *folder, uint32_t probeError, uint32_t *error);

// The folder is installable: a drive path ("X:\...", not the drive root, no
// control character) whose last assessment found the space enough
// (InstallSpaceEnough). Reads the current text and choices, but the space
// of the last assessment.
bool InstallLocationOk(void);

// The cleaned text holds a control character or names a drive root: never
// installable, whatever the space (the page asks for a valid path).
bool InstallFolderTextRefused(void);

// The last assessment read the free space (false when it is unknown) and
// found it covering RequiredInstallBytes plus INSTALL_SPACE_MARGIN, or found
// an install of ours in the folder: an update is never refused for space
// here, since it needs only its growth and its peak, which the run counts
// before it writes anything.
bool InstallSpaceEnough(void);

// The room a first install takes on the assessed folder's drive, as the
// drive counts it (CountInstallSpace with the drive's allocation unit, the
// world server and uninstaller choices); 0 while no payload is open.
// Counted again only when a choice, the unit or the payload changes.
uint64_t RequiredInstallBytes(void);

// ---------------------------------------------------------------------------
// Ready-made folders
// ---------------------------------------------------------------------------
// Candidate 0 "X:\Games\Velm" (drive of the Windows folder), 1 "<local app
// data>\Programs\Velm", 2 "<Program Files>\Velm". False, with out empty, for
// another index, when the shell folder is unknown or when the text does not
// fit in capacity bytes.
bool QuickFolderPath(int index, char *out, int capacity);

// Puts candidate index into InstallFolderField and assesses with force; does
// nothing when the candidate cannot be determined.
void ApplyQuickFolder(int index);

// The folder of an earlier install, where an update starts: the
// InstallLocation of the per-user uninstall entry, cleaned, when it is a
// drive path (not a root) that holds VelmInstallInfo.txt or
// velm_version.txt. False, with out empty, otherwise.
bool FindEarlierInstall(char *out, int capacity);

// ---------------------------------------------------------------------------
// The file-system queries behind the assessment
// ---------------------------------------------------------------------------
// A new file can be created in the nearest existing folder of path. The probe
// file ".__velm_probe_<process id>.tmp" is deleted when its handle closes;
// nothing is written into it. A file of that name already there gives false.
bool ProbeFolderWritable(const char *path);
// The same, with the reason of a false into *error (may be none): the
// system's error code of the failed create, PLATFORM_ERROR_PATH_NOT_FOUND
// when no folder of the path exists, FILENAME_EXCED_RANGE when the path does
// not fit; 0 on true.
bool ProbeFolderWritableWithError(const char *path, uint32_t *error);

// Free bytes for this user and the size of the volume holding the nearest
// existing folder of path; each out only when given, both untouched on false.
bool QueryFreeSpace(const char *path, uint64_t *freeBytes, uint64_t *totalBytes);

// The cleaned path shortened, one folder at a time, to the deepest folder that
// exists, down to its drive root ("C:\Games\Velm" -> "C:\" when there is no
// C:\Games). UTF-16 into capacity units; false, with out empty, when nothing
// along the path exists or the path does not fit. The walk never leaves the
// path's own root: a network path never ends on the current drive.
bool NearestExistingFolder(const char *path, WideChar *out, int capacity);

// ---------------------------------------------------------------------------
// Elevation
// ---------------------------------------------------------------------------
// The process runs with an elevated token; false when that cannot be read.
bool IsProcessElevated(void);

// Asks the shell to start this executable again, elevated ("runas"), with the
// given argument text (none or empty: no arguments). True when the start was
// accepted; the call does not wait for the new process. Arguments that do not
// fit the command line give false.
bool RelaunchElevated(const char *arguments);

// The relaunch's arguments for folder: --dir "<folder>", quoted so that the
// new process, splitting its command line the way CommandLineToArgvW does,
// reads back exactly folder (backslashes before a quote and at the end are
// doubled, an embedded quote becomes \"). False, with out empty, when it does
// not fit in capacity bytes.
bool FormatRelaunchArguments(const char *folder, char *out, int capacity);
