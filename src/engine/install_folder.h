// install_folder.h - the install folder as one run sees it.
//
// Everything an install run or the uninstaller writes or removes lies below
// one folder, the root. Nothing is ever done through a link, junction or
// other reparse point below the root: a linked folder on the way to a file
// refuses the file, and a link standing where a file goes is removed (never
// followed) before the file is made fresh. The root itself is the player's
// choice and is taken as it is.
//
// Every folder below the root is opened through its parent's handle, one
// part at a time, never through a link, and held open; every file is
// created, replaced or removed through the handle of the folder that holds
// it. A folder renamed or swapped for a link after it was opened changes
// nothing: the run goes on in the folder it checked. A file that is already
// there is never opened for writing: the new content is written beside it
// and takes its place, so the other names of a hard link keep their content.
//
// The record keeps the folders it has opened (up to 64 handles at once; the
// rest are opened again when needed), so a run of thousands of files costs
// one open or one creation per folder, not one per path level per file.
// Paths below the root are relative, "\" or "/" between parts; the root is a
// cleaned UTF-8 Windows path.
#pragma once

#include "engine/file_output.h"
#include "platform/limits.h"

#include <cstdint>

#define INSTALL_FOLDER_ROOT_SIZE FOLDER_PATH_SIZE // the root, with terminator
#define INSTALL_FOLDER_HELD_HANDLES 64            // folders held open at once below the root

typedef struct InstallFolder {
    char root[INSTALL_FOLDER_ROOT_SIZE];
    bool rootMadeByRun;        // the root was created by this run: nothing in it predates the run
    PlatformFolder rootHandle; // opened on first use
    // The folders known to be plain, as an open-addressing set of their
    // relative paths ("\" between parts); made[i] tells the run created it,
    // handles[i] holds it open (none once let go of: opened again when needed).
    char **known;
    bool *made;
    PlatformFolder *handles;
    uint32_t capacity, count, held;
} InstallFolder;

// Starts a record over root (at most 259 bytes; false when longer or empty).
bool InitInstallFolder(InstallFolder *folder, const char *root, bool rootMadeByRun);
void FreeInstallFolder(InstallFolder *folder);

// The root's handle, opened now when it is not yet: the folder as it stands
// at that moment (links on the way and the folder itself followed). Every
// later call of the record works in that very folder, whatever comes to
// stand at its path. nullptr with the last error set.
PlatformFolder InstallFolderRoot(InstallFolder *folder);

// Closes every folder handle held below the root (the root stays held); the
// folders stay known and are opened again when next needed.
void LetGoOfFolders(InstallFolder *folder);

// Before anything is removed: whether relative could be written now. Checks
// the folders on the way (a missing one ends the check: nothing below it can
// be in the way) and, when something is in the file's place, that it could
// be replaced. Something of the wrong kind in the way - a file where a
// folder on the way goes, a plain folder where the file goes - fails with
// "Cannot write file (Windows error 267): <its full path>". False with error
// set ("Path too long: ...", the link text, "File is in use (close
// Velm/Server first): ...", "Access denied (...)", the other
// DescribeOpenFailure texts). *taken (may be nullptr) receives whether
// anything stands in the file's place, also when false is returned.
bool CheckInstalledFile(InstallFolder *folder, const char *relative, char *error, int capacity, bool *taken);

// Checking only: whether anything stands at relative - a file, a folder, a
// link, anything else - reached as CheckInstalledFile reaches it (never
// through a link on the way; a missing folder on the way, or a file where a
// folder goes, means nothing is there). One lookup of the name at most.
// *missing (may be nullptr) receives the length of the leading part of
// relative that names a folder found not there, when that ended the walk
// (nothing below it is there either); 0 otherwise.
bool InstalledPathTaken(InstallFolder *folder, const char *relative, size_t *missing);

// Writes relative with size bytes of data, making the folders on the way.
// The texts of WriteWholeFile, plus the link text; the path shown is the
// full path. A file left cut short by a failed write is removed.
bool WriteInstalledFile(InstallFolder *folder, const char *relative, const void *data, uint64_t size,
                        char *error, int capacity);

// Opens relative for writing piece by piece, as WriteInstalledFile does
// (the folders on the way made, the same texts); the caller writes with
// WriteFilePiece and ends with CloseFileWriter.
bool OpenInstalledFile(InstallFolder *folder, const char *relative, FileWriter *writer, char *error,
                       int capacity);

// As OpenInstalledFile, but whatever stands at relative is removed first
// (a link itself) and the file made new in its place, so what is written
// shows there at once - for a list that must survive a run cut off. Never
// opens an existing file for writing either.
bool OpenNewInstalledFile(InstallFolder *folder, const char *relative, FileWriter *writer, char *error,
                          int capacity);

// Removes relative (a file, or a link in a file's place; a read-only file
// loses the attribute first). True when nothing
// is there afterwards; false when refused (a link on the way: access denied)
// or it stays (PlatformLastError tells why, the sharing violation for a file
// in use). relative must already be known to stay inside the root.
bool RemoveInstalledFile(InstallFolder *folder, const char *relative);

// Whether relative is a plain file below the root, reached without a link.
bool InstalledFileExists(InstallFolder *folder, const char *relative);

// Removes relative when it is an empty plain folder with no link on the way.
// True when it was removed.
bool RemoveInstalledFolder(InstallFolder *folder, const char *relative);

// Renames from over to, two files in the same folder below the root (a link
// at to is itself replaced). False with the open texts naming to.
bool MoveInstalledFile(InstallFolder *folder, const char *from, const char *to, char *error, int capacity);

// What stands at relative, reached as CheckInstalledFile reaches it (never
// through a link on the way), for a run that plans before it writes.
typedef enum InstalledPathKind {
    INSTALLED_NOTHING,     // nothing there; *prefix: the length of relative's leading part that
                           // names the first folder not there (0 when only the file is missing)
    INSTALLED_FILE,        // a plain file
    INSTALLED_FOLDER,      // a plain folder where the file goes
    INSTALLED_LINK,        // a link, junction or anything else not plain in the file's place
    INSTALLED_FILE_ON_WAY, // a file (or other non-folder) where a folder on the way goes;
                           // *prefix: the length of relative's leading part that names it
    INSTALLED_LINK_ON_WAY, // a linked folder on the way: error holds the link text
    INSTALLED_UNREACHABLE  // the path does not fit, or a folder could not be opened: error says why
} InstalledPathKind;

InstalledPathKind ExamineInstalledPath(InstallFolder *folder, const char *relative, size_t *prefix,
                                       char *error, int capacity);

// Whether the plain file relative could be replaced or removed now (not in
// use, not protected): PlatformProbeFileWritableIn on its folder. False with
// the open texts (in use, access denied) in error.
bool InstalledFileFree(InstallFolder *folder, const char *relative, char *error, int capacity);

// Opens the plain file relative for reading, never through a link (on the
// way or in its place). None with the last error set.
PlatformFile OpenInstalledFileForReading(InstallFolder *folder, const char *relative);

// Hands each entry of the plain folder relative ("" for the root) to take,
// as PlatformListFolderIn does. False when the folder cannot be reached
// without a link or read.
bool ListInstalledFolder(InstallFolder *folder, const char *relative, PlatformFolderEntryTake take,
                         void *context);
// The same with each entry's size, in one pass over the folder's listing
// (PlatformListFolderSizesIn: for a quick look at sizes, links not told
// apart everywhere).
bool ListInstalledFolderSizes(InstallFolder *folder, const char *relative, PlatformFolderSizeTake take,
                              void *context);

// Renames relative + suffix (a file or a plain folder) over relative, both
// in one folder below the root; a folder moves only where nothing is. False
// with the open texts naming relative.
bool MoveStagedInstalledPath(InstallFolder *folder, const char *relative, const char *suffix, char *error,
                             int capacity);

// From now on the record treats every folder as one it found, not made:
// what stands in them is looked at again (a run's commit and its undo read
// what the run itself put there).
void ForgetWhatWasMade(InstallFolder *folder);
