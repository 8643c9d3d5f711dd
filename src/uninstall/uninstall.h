// uninstall.h - VelmUninstall: undoing what an install recorded in its
// VelmInstallInfo.txt, and nothing else.
//
// The install run leaves in the folder the info file (VERSION=, DIR=, one
// FILE= line per file it wrote, SHORTCUT= per link, STARTMENU_DIR=). The
// uninstaller (src/uninstall/uninstall_main.cpp) reads it from its own
// folder and RunUninstall removes, in this order:
//   1. every FILE= entry that stays inside the folder (ListedPathStaysInside,
//      install_info.h), through the held folder's RemoveInstalledFile (never
//      through a link, junction or reparse point); a line that would leave
//      the folder is skipped and named;
//   2. velm_version.txt;
//   3. every SHORTCUT= link the install makes ("Velm.lnk" on the desktop;
//      "Velm.lnk", "Velm World Server.lnk" and "Uninstall Velm.lnk" in the
//      Start Menu's Velm folder; on Linux the ".desktop" entries) that
//      starts a program in this folder, then the STARTMENU_DIR= folder when
//      it is a "Velm" folder of the Start Menu and empty;
//   4. only when everything above is gone: the per-user uninstall key (when
//      its InstallLocation names this folder, see SameFolder), the pending
//      list, the info
//      file and the uninstaller itself (where the running program may go,
//      see below);
//   5. the folders it emptied, deepest first, and the install folder when
//      nothing is left in it.
// Files the player added stay, and so does every folder above them. A file
// that cannot be removed (in use, or access denied) is named and left,
// together with the info file, the uninstaller and the uninstall key, so
// running it again finishes the job.
//
// The program holds the folder's install lock while it removes (see
// LockFolderForUninstall), so an install and an uninstall of one folder
// never run at once.
//
// The folder is opened once (OpenUninstallFolder), and the lock, the lists
// and every removal go through that handle: a folder traded for a link to
// another while the run goes on gets no removal outside it. Before each
// batch of removals the run also checks that the folder's path still leads
// to the folder it holds; when it does not, it stops (folderMoved), as Wine
// carries some removals out by path.
#pragma once

#include "engine/install_folder.h"
#include "engine/installed_release.h"
#include "engine/version_file.h"
#include "platform/limits.h"
#include "platform/platform.h"

#include <cstdint>

#define UNINSTALL_PROGRAM_NAME "VelmUninstall.exe"
#define UNINSTALL_VERSION_FILE VERSION_FILE_NAME
#define UNINSTALL_MAX_INFO_SIZE (16u * 1024u * 1024u) // a larger info file is refused
#define UNINSTALL_PATH_SIZE SHOWN_PATH_SIZE           // a full path, with terminator
#define UNINSTALL_NAMED_LEFT 12                       // things that stayed, named in the report
// The run stopped because the folder's path no longer leads to the folder it holds.
#define UNINSTALL_FOLDER_MOVED_TEXT                                                                          \
    "The install folder changed while it was being removed; nothing more was removed: %s"

// The install-info file, read whole; its lines are cut in place.
typedef struct InstallRecord {
    char *text;               // the file's bytes (owned)
    const char *version;      // after "VERSION=" ("Velm v0.2.17 Pre-Alpha (Build 27)"), or ""
    const char **files;       // after each "FILE=" (owned array)
    int fileCount;            //
    const char **shortcuts;   // after each "SHORTCUT=" (owned array)
    int shortcutCount;        //
    const char *startMenuDir; // after "STARTMENU_DIR=", or ""
} InstallRecord;

// What a run removed and what stayed.
typedef struct UninstallResult {
    int removedFiles; // FILE= entries gone (removed or already absent)
    int leftCount;    // things of ours that stayed
    char left[UNINSTALL_NAMED_LEFT][UNINSTALL_PATH_SIZE + 32]; // the first few: "<path> (in use)",
                                                               // "(access denied)", "(Windows error <n>)"
    int skippedCount;                                          // FILE= lines refused: they leave the folder
    char skipped[UNINSTALL_NAMED_LEFT][UNINSTALL_PATH_SIZE];   // the first few, as listed
    bool keyRemoved;                                           // the uninstall key is gone
    bool ownProgramLeft;                                       // the program itself waits for the hand-over
    bool folderRemoved;                                        // the install folder is gone
    bool folderMoved; // the folder's path stopped leading to the folder held: the run stopped there
} UninstallResult;

// Opens folder (UTF-8, no trailing separator) for the run: install holds it
// from now on, as it stands now (the folder itself followed when it is a
// link). False with the last error set (FILE_NOT_FOUND or PATH_NOT_FOUND
// when it is not there); install is then empty. FreeInstallFolder ends it.
bool OpenUninstallFolder(const char *folder, InstallFolder *install);

// Reads folder\VelmInstallInfo.txt.pending, the list a run that did not
// finish left, and folder\VelmInstallInfo.txt: the lines of both, the info
// file's VERSION= and STARTMENU_DIR= winning (each a regular file of at most
// UNINSTALL_MAX_INFO_SIZE bytes; CRLF or LF lines; lines holding a NUL are
// ignored). False, with error (capacity bytes) set and record empty, when
// neither is there or one cannot be read.
// Both are read through the held folder.
bool LoadInstallRecord(InstallFolder *install, InstallRecord *record, char *error, int capacity);
void FreeInstallRecord(InstallRecord *record);

// ReadInstalledRelease, the release the install in a folder holds, is the
// engine's (engine/installed_release.h).

// Two Windows paths name the same place: ASCII case, "/" and "\" and
// trailing separators aside.
bool SameWindowsPath(const char *a, const char *b);

// Two folder paths name the same folder: the same volume and file id when
// both can be opened (links, "\\?\C:\..." and other spellings alike), else
// the same text by SameWindowsPath once a "\\?\" or "\\.\" before a drive
// is dropped.
bool SameFolder(const char *a, const char *b);

// Takes the folder's install lock, the one an install holds while it runs
// (PlatformLockFolder), waiting up to waitMs for another holder. False, with
// the last error set, when it cannot be had: the sharing violation when the
// folder is still busy, FILE_NOT_FOUND or PATH_NOT_FOUND when it is gone.
// The lock is the held folder's.
bool LockFolderForUninstall(InstallFolder *install, int waitMs, PlatformFolderLock *lock);

// Removes what the record lists from the held folder, in the order above.
// ownProgram: the running uninstaller's file name when it lies in the
// folder (it is removed last, and only when removeOwnProgram says the
// running program's file may go; else ownProgramLeft is set for the
// hand-over), or none. The record's subfolder handles are let go of at the
// end; its root stays held until FreeInstallFolder.
void RunUninstall(InstallFolder *install, const InstallRecord *record, const char *ownProgram,
                  bool removeOwnProgram, UninstallResult *result);

// The hand-over's second half, run by a copy of the program once the
// original has ended: removes folder\VelmUninstall.exe and then the folder
// when empty, each try under the folder's lock. Refused (false) while the
// folder still holds an info file or a pending list (an install ran
// meanwhile).
bool FinishOwnRemoval(const char *folder);
