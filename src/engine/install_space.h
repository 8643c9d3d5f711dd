// install_space.h - the room an install run needs on its drive. The
// wizard's location page shows this rule, and the install worker applies it
// before it removes anything, for the wizard and the silent install alike.
//
// A drive gives room in whole allocation units (a cluster on NTFS, a block
// on ext4, a page on tmpfs), so a first install is counted as the drive
// counts it: each chosen file's size rounded up to whole units, one unit
// for each folder of the tree, and the run's own files (the version file
// and, with the uninstaller, the pending list and the info file, which are
// on the drive at once while the run ends). The headers are read where they
// lie in the payload (ForEachEntryHeader): no entry's data is read.
//
// An update over an install of ours is not refused by this count: it needs
// only its growth and what it holds at its peak, which the worker counts
// from what stands in the folder.
#pragma once

#include "engine/payload.h"
#include "platform/platform.h"

#include <cstdint>

// Bytes of room wanted on top of what the run takes.
#define INSTALL_SPACE_MARGIN 1048576ull

// The unit counted with when the drive does not tell its own.
#define INSTALL_SPACE_DEFAULT_UNIT 4096u

// What the info file and the pending list hold besides one FILE= line for
// each file: the VERSION= and DIR= lines and the shortcut lines.
#define INSTALL_SPACE_LIST_EXTRA 8192u

// The text for a drive with too little room.
#define INSTALL_SPACE_TEXT "Not enough free disk space on the selected drive."

// The bytes of the files a run writes: clientBytes, plus serverBytes with the
// world server. Saturates instead of wrapping.
uint64_t InstallBytesNeeded(const PayloadManifest *manifest, bool installServer);

// freeBytes covers needed plus INSTALL_SPACE_MARGIN.
bool InstallSpaceCovers(uint64_t freeBytes, uint64_t needed);

// The room a file of size bytes takes on a drive of the given allocation
// unit: its size rounded up to whole units. An empty file takes none: NTFS
// keeps it in its record of the file table, ext4 and tmpfs in its inode,
// with no data block. (A small file NTFS keeps in its record counts a whole
// unit all the same.) A unit of 0 counts as INSTALL_SPACE_DEFAULT_UNIT.
// Saturates instead of wrapping.
uint64_t RoundUpToUnit(uint64_t size, uint32_t unit);

// The allocation unit of the drive holding path (an existing folder, or one
// still to be made below one), INSTALL_SPACE_DEFAULT_UNIT when the drive
// does not tell it.
uint32_t InstallAllocationUnit(const WideChar *path);

// A first install counted on a drive of one allocation unit.
typedef struct InstallSpaceNeed {
    uint32_t unit;      // the allocation unit counted with
    uint32_t files;     // chosen entries
    uint32_t folders;   // distinct folders of the tree, the install folder itself included
    uint64_t fileBytes; // the chosen files' own bytes
    uint64_t listBytes; // the info file's lines (the pending list holds the same)
    uint64_t diskBytes; // all of it as the drive counts it: what the free space must cover
} InstallSpaceNeed;

// Counts the first install of the count entries after the archive header of
// a verified payload, with the entries EntryChosenFor takes for
// installServer and withUninstaller, on a drive of unit (0: the default):
// every chosen file rounded up, one unit per folder, the version file and,
// with the uninstaller, the pending list and the info file side by side.
// Saturates instead of wrapping. Costs one walk of the headers.
void CountInstallSpace(const Payload *payload, uint32_t count, bool installServer, bool withUninstaller,
                       uint32_t unit, InstallSpaceNeed *need);
