// install_journal.h - the run journal: what an install run has put beside
// its place and what its commit does, so that a run cut off at any moment
// (a crash, kill -9, a power cut after the writes reached the disk) is
// finished or undone by the next run, and the uninstaller finds its files.
//
// An install run writes every new or changed file beside its place, under
// its name and INSTALL_STAGED_SUFFIX ("bin\game.dll.velm-new"), or, where a
// folder of the release replaces a file, inside a new folder of that name
// ("data\shaders.velm-new\water.fx"). Nothing of the earlier install is
// touched until every file is written and the payload has been checked
// whole. The journal is the pending list (INSTALL_PENDING_FILE_NAME), CRLF
// lines:
//   JOURNAL=1              its mark: a list of this kind
//   FOLDER=<relative>      each folder the run makes, parents first
//   FILE=<staged name>     each file the run writes beside its place
//   SHORTCUT=... STARTMENU_DIR=...   (not written here: after the commit)
// all written before the first staged byte. Once everything is written and
// checked, the run appends its commit and acts on it:
//   COMMIT=<the release's VERSION= value>
//   DROP=<relative>        each file of the earlier install that goes
//   DROPDIR=<relative>     each folder that goes when it is empty, deepest first
//   MOVE=<relative>        each staged file or folder moved over its place
//                          (<relative> + the suffix -> <relative>); the
//                          install-info file and the version file last
//   FILE=<relative>        each file of the release, for the uninstaller
// A journal without COMMIT= is undone: the staged files go (only names that
// carry the suffix in one of their parts), then the folders the run made
// when they are empty. A journal with COMMIT= is finished: the version file
// goes first (when its staged copy is still there), the drops, the empty
// folders, then the moves whose staged side is still there. Either way the
// journal goes last, so doing it twice does no harm.
//
// The uninstaller reads the journal's FILE= lines as it reads a pending
// list's: staged and final names alike are files of ours.
#pragma once

#include "engine/file_output.h"
#include "engine/install_folder.h"
#include "engine/install_info.h"

#include <cstddef>
#include <cstdint>

#define INSTALL_JOURNAL_MARK "1"

// Whether one part of relative ends with INSTALL_STAGED_SUFFIX.
bool IsStagedName(const char *relative, size_t length);

// The journal of a running run, open from its first line to its commit.
typedef struct InstallJournal {
    InstallFolder *folder;
    FileWriter file;
    bool open;
} InstallJournal;

// Makes the journal new in the folder with its mark and the lines given
// (FOLDER= and FILE= lines, CRLF ended). False with error set.
bool BeginInstallJournal(InstallJournal *journal, InstallFolder *folder, const InstallInfoText *lines,
                         char *error, int capacity);
// Appends lines (CRLF ended). False with error set: the journal is then
// closed and gone, and what the run staged must be undone by the caller.
bool AppendInstallJournal(InstallJournal *journal, const char *lines, size_t length, char *error,
                          int capacity);
// Closes the journal, kept.
void CloseInstallJournal(InstallJournal *journal);

// What settling a journal did.
typedef struct JournalSettled {
    bool found;       // a journal of this kind was there
    bool committed;   // it held a commit: it was finished (else undone)
    bool done;        // everything it asked for is done and the journal is gone
    uint32_t removed; // staged files removed (undo) or earlier files dropped (finish)
    uint32_t moved;   // staged files and folders moved into place
    char error[360];  // why it is not done
} JournalSettled;

// Finishes or undoes the journal in the folder, as above; earlierRun: the
// journal of a run before this one (said in the support log). A list of the
// earlier kind (no JOURNAL= mark) is left as it is. Returns out->done ||
// !out->found.
bool SettleInstallJournal(InstallFolder *folder, bool earlierRun, JournalSettled *out);

// The text of a list name in the folder, read through the folder's handles
// (never by path, never through a link), whole, at most
// INSTALL_INFO_MAX_BYTES. A new block (free it) and its size; none when it
// is not there or cannot be read.
char *ReadInstalledList(InstallFolder *folder, const char *name, size_t *size);
