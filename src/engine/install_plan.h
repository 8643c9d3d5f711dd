// install_plan.h - what an install run will do in its folder, decided before
// it writes anything.
//
// The run walks the payload's entry headers once and looks at what stands
// in each chosen file's place (never through a link):
//   - nothing: the file is written (PLAN_WRITE);
//   - a plain file of the entry's size, CRC-32 and, when the earlier install
//     recorded one, SHA-256: it is already the release's file and stays as
//     it is (PLAN_KEEP: not opened for writing, same inode, same time);
//   - any other file: it is replaced (PLAN_WRITE); a repair compares it
//     byte for byte instead (PLAN_COMPARE) and rewrites it only when it
//     differs;
//   - a folder where the file goes, or a file where a folder on its way
//     goes: replaced when it holds only files of ours as we wrote them,
//     else the run is refused, the path named.
// A patch (the folder holds its base release) is planned against the
// base's digests instead: a file it leaves unchanged must be in place at
// its size, and a file it replaces, patches or drops must be, byte for byte
// by its SHA-256, the base's; else the run is refused, the file named.
// Then every file the earlier install listed that the payload no longer
// ships: one whose bytes are still the ones recorded goes at the commit
// (DROP), one the player changed stays and is named. A list written before
// installs recorded digests decides by the earlier rule: its asset files and
// the two documents go, its other files stay.
//
// Every file written is written beside its place (install_journal.h). The
// plan gives the journal's first lines, the commit's lines, and the earlier
// files the new info file lists again.
#pragma once

#include "engine/archive.h"
#include "engine/file_digest.h"
#include "engine/files_in_the_way.h"
#include "engine/install.h"
#include "engine/install_folder.h"
#include "engine/install_info.h"
#include "engine/patch_archive.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

struct Payload;

typedef enum PlanAction {
    PLAN_LEAVE = 0, // not chosen: passed over
    PLAN_WRITE,     // written beside its place, moved in at the commit
    PLAN_KEEP,      // already in place as the release has it
    PLAN_COMPARE    // a repair: compared byte for byte, written only where it differs
} PlanAction;

typedef struct PlannedEntry {
    uint64_t size;
    uint32_t crc;
    uint32_t nameHash;   // of the name as the plan read it: the checked header must match
    uint32_t nameOffset; // into InstallPlan.names
    uint16_t nameLength;
    uint16_t stageAt; // the staged name: the first stageAt bytes, the suffix, the rest
    uint8_t action;   // PlanAction
    bool mended;      // a repair wrote it (set by the writer)
    bool hasDigest;   // digest holds the bytes in place (KEEP) or written (set by the writer)
    uint8_t digest[32];
} PlannedEntry;

typedef struct InstallPlan {
    uint32_t count;
    PlannedEntry *entries; // count, in archive order
    char *names;           // the chosen entries' names, each terminated
    size_t namesLength, namesCapacity;
    InstallInfoText journal; // FOLDER= and FILE= lines: the journal's first lines
    InstallInfoText drops;   // DROP= and DROPDIR= lines of the commit
    InstallInfoText moves;   // MOVE= lines of the release's files (the run's own files follow)
    InstallInfoText carried; // FILE= (and SHA256=) lines of earlier files kept listed
    uint64_t bytesToRead;    // file bytes the run writes or compares
    uint64_t spaceBytes;     // what the staged files, new folders and lists take at most, in whole units
    uint32_t writeCount, keepCount, compareCount, dropCount, keptCount, newFolderCount;
    bool firstInstall;      // no install of ours in the folder
    FilesInTheWay inTheWay; // the player's files in a first install's way
    // A patch: its dropped records as the plan read them (their count and
    // a CRC-32 over each one's name, size and SHA-256, PatchDroppedCheck),
    // for the run's checked read to match.
    uint32_t patchDroppedCount, patchDroppedCheck;
} InstallPlan;

// Plans the run into folder (open, not yet written) for the job. unit: the
// drive's allocation unit. False with error set when the run must not go
// ahead (a refusal, a file in use, a link; also when stop is set): nothing
// has been written then.
bool PlanInstall(InstallPlan *plan, InstallFolder *folder, const InstallJob *job, uint32_t unit,
                 const std::atomic<bool> *stop, char *error, int capacity);
void FreeInstallPlan(InstallPlan *plan);

// The entry's name in the plan.
const char *PlannedName(const InstallPlan *plan, const PlannedEntry *entry);
// The name an entry is written under: false when it would not fit capacity.
bool StagedEntryName(const InstallPlan *plan, const PlannedEntry *entry, char *out, size_t capacity);
// Adds a patch's dropped record to a CRC-32 of dropped records.
uint32_t PatchDroppedCheck(uint32_t check, const PatchDropped *dropped);
// The hash the plan keeps of a name (ASCII case folded, "/" as "\").
uint32_t PlanNameHash(const char *name, size_t length);
