// files_in_the_way.h - the player's own files where the first install into
// a folder would write.
//
// An install of ours always leaves velm_version.txt in its folder and, with
// the uninstaller, VelmInstallInfo.txt (a run that did not finish: its
// pending list). A folder holding none of them holds no install of ours, so
// a file there of a name the payload writes (the player's own README.md,
// say) is not ours: the install would replace it, and the uninstaller, which
// removes every file the list names, would later delete it. Such a run is
// refused before anything is written, the files named; the wizard's
// location page says so first. An update over an install of ours replaces
// its files as before.
//
// The check costs one lookup per chosen entry at most (none below a folder
// that is not there) and reads no file's content.
#pragma once

#include "engine/archive.h"

#include <cstddef>
#include <cstdint>

struct Payload;

// The folder (a UTF-8 Windows path) holds an install of ours: a
// velm_version.txt, VelmInstallInfo.txt or VelmInstallInfo.txt.pending that
// is a plain file (a folder, link, pipe or device of the name is not ours).
bool FolderHoldsOurInstall(const char *folder);

// Whether a run writes the entry: the world server's files only with
// installServer, the uninstaller at the archive root only with
// withUninstaller.
bool EntryChosenFor(const ArchiveEntry *entry, bool installServer, bool withUninstaller);

// The files found in the way, the first few by name.
#define FILES_IN_THE_WAY_NAMED 3
typedef struct FilesInTheWay {
    uint32_t count;                                           // how many there are
    char names[FILES_IN_THE_WAY_NAMED][ARCHIVE_MAX_NAME + 1]; // the first ones, "\" between parts
} FilesInTheWay;

// Counts relative (an entry's name) in, and names it when it is among the first.
void NoteFileInTheWay(FilesInTheWay *found, const char *relative);

// The message, cut to capacity bytes by naming fewer files (the rest
// counted), never by cutting a name:
//   The folder already holds files that Velm would replace: README.md,
//   VERSION.txt, strings_en.json. Choose an empty folder or move them first.
// "..., VERSION.txt and 3 more." when more are found than named (or fit);
// "holds a file ... move it first." for one. Empty when none are found.
void DescribeFilesInTheWay(const FilesInTheWay *found, char *out, int capacity);

// The payload's entries the choices write that something already stands in
// place of in folder (a UTF-8 Windows path), by the rules of the run: never
// through a link on the way. found is cleared first. Nothing is looked up
// when the folder holds an install of ours or is not there.
void FindFilesInTheWay(const Payload *payload, uint32_t entryCount, const char *folder, bool installServer,
                       bool withUninstaller, FilesInTheWay *found);
