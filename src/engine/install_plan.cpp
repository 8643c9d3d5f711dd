// install_plan.cpp - see install_plan.h.
#include "engine/install_plan.h"

#include "engine/entry_reader.h"
#include "engine/folder_text.h"
#include "engine/install_journal.h"
#include "engine/install_space.h"
#include "engine/listed_sizes.h"
#include "engine/patch_folder.h"
#include "engine/payload.h"
#include "engine/primitives.h"
#include "engine/support_log.h"
#include "engine/version_file.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Works out what an install run will do to the folder: which payload entries are written, compared
// or kept, which earlier files and folders go, and how much room that takes. PlanInstall reads the
// earlier lists into records, walks the payload's entries, and then looks at the earlier records
// that no entry claimed, so each step relies on the marks left by the one before. The steps share
// one PlanWork, whose first failure ends the planning and becomes the error returned. The result
// is one PlannedEntry per payload entry, plus the lines for the journal, the drops, the moves and
// the carried files.
enum { PLAN_PATH_SIZE = 1024, PLAN_ERROR_SIZE = 360 };

// The hash has to agree with SameWindowsName: names that compare equal must hash alike, or
// IndexSlot would start probing at another slot and miss the one stored. That is why each
// character is folded before it is mixed in. The multiplication wraps at 32 bits, which unsigned
// arithmetic allows.
uint32_t PlanNameHash(const char *name, size_t length) {
    uint32_t hash = 2166136261u; // FNV-1a
    for (size_t i = 0; i < length; i++) {
        hash ^= (unsigned char)FoldWindowsNameChar(name[i]);
        hash *= 16777619u;
    }
    return hash;
}

// ---------------------------------------------------------------------------
// A set of names (Windows comparison), each with a number; the names are
// copied into blocks of its own.
// ---------------------------------------------------------------------------
typedef struct NameIndex {
    // The three arrays are parallel and used as an open-addressed hash table, where a null name
    // marks a free slot. The capacity is 0 or a power of two from 256 up, which the masking in
    // IndexSlot depends on.
    char **names;
    size_t *lengths;
    int32_t *values;
    uint32_t capacity, count;
    // Stays set once memory has run out. The false that AddName returns cannot tell this from a
    // name already present.
    bool failed;
} NameIndex;

static void FreeNameIndex(NameIndex *index) {
    for (uint32_t i = 0; i < index->capacity; i++) free(index->names[i]);
    free(index->names);
    free(index->lengths);
    free(index->values);
    memset(index, 0, sizeof *index);
}

// Gives the slot that holds the name, or the free slot where it belongs. Probing goes on by one
// and wraps: with 256 slots, a hash ending in 0xFF starts at 255 and continues at 0. The loop ends
// because AddName keeps at least half of the slots free. The capacity must not be 0 here.
static uint32_t IndexSlot(const NameIndex *index, const char *name, size_t length) {
    uint32_t mask = index->capacity - 1, i = PlanNameHash(name, length) & mask;
    while (index->names[i] != nullptr && !SameWindowsName(index->names[i], index->lengths[i], name, length))
        i = (i + 1) & mask;
    return i;
}

// The number of name, or -1 when it is not in the index.
static int32_t FindName(const NameIndex *index, const char *name, size_t length) {
    // An empty index has no slots, so IndexSlot must not be reached.
    if (index->capacity == 0) return -1;
    uint32_t slot = IndexSlot(index, name, length);
    return index->names[slot] != nullptr ? index->values[slot] : -1;
}

// Adds name with value; false when it was there (its value kept) or memory ran out.
static bool AddName(NameIndex *index, const char *name, size_t length, int32_t value) {
    // Grows so that at most half of the slots are used. With 256 slots the 128th name still fits
    // (128 * 2 is not above 256), while the 129th makes the table double to 512 first. The test
    // comes before the lookup, so even a name already present can cause the growth.
    if ((index->count + 1) * 2 > index->capacity) {
        NameIndex grown = {};
        grown.capacity = index->capacity == 0 ? 256 : index->capacity * 2;
        grown.names = (char **)calloc(grown.capacity, sizeof(char *));
        grown.lengths = (size_t *)calloc(grown.capacity, sizeof(size_t));
        grown.values = (int32_t *)calloc(grown.capacity, sizeof(int32_t));
        if (grown.names == nullptr || grown.lengths == nullptr || grown.values == nullptr) {
            FreeNameIndex(&grown);
            index->failed = true;
            return false;
        }
        for (uint32_t i = 0; i < index->capacity; i++) {
            if (index->names[i] == nullptr) continue;
            // The mask changes with the capacity, so each name needs a new slot. The name blocks
            // themselves are handed over, not copied, and for that reason only the old arrays are
            // freed below.
            uint32_t slot = IndexSlot(&grown, index->names[i], index->lengths[i]);
            grown.names[slot] = index->names[i];
            grown.lengths[slot] = index->lengths[i];
            grown.values[slot] = index->values[i];
        }
        grown.count = index->count;
        free(index->names);
        free(index->lengths);
        free(index->values);
        *index = grown;
    }
    uint32_t slot = IndexSlot(index, name, length);
    if (index->names[slot] != nullptr) return false;
    char *copy = (char *)malloc(length + 1);
    if (copy == nullptr) {
        index->failed = true;
        return false;
    }
    memcpy(copy, name, length);
    copy[length] = 0;
    index->names[slot] = copy;
    index->lengths[slot] = length;
    index->values[slot] = value;
    index->count++;
    return true;
}

// ---------------------------------------------------------------------------
// What the earlier install listed: FILE= lines, each with the SHA256= line
// after it when the install recorded one.
// ---------------------------------------------------------------------------
typedef struct EarlierRecord {
    char *name; // terminated copy
    size_t length;
    // False when the list gave no usable SHA256= line for the file. AsInstalled then cannot
    // confirm the file, and PlanEarlierFiles falls back on the older rule for it.
    bool hasDigest;
    uint8_t digest[32];
    bool shipped; // the payload ships a file of the name
    bool handled; // dropped, or replaced by a folder or file of the release
} EarlierRecord;

typedef struct PlanWork {
    InstallPlan *plan;
    InstallFolder *folder;
    const InstallJob *job;
    // May be null. Otherwise it is read at each entry and each dropped file, so a stop ends the
    // walk between two files.
    const std::atomic<bool> *stop;
    EarlierRecord *records;
    uint32_t recordCount, recordCapacity;
    NameIndex recordIndex;  // name -> record
    NameIndex shipped;      // every entry's name -> entry number
    NameIndex newFolders;   // folders the run makes (FOLDER= lines)
    NameIndex dropFolders;  // folders that go when empty
    NameIndex movedFolders; // staged folders that replace a file (MOVE= once)
    NameIndex dropped;      // files that go at the commit (DROP= once)
    ListedSizes sizes;      // a patch: the files in place by their folders' listings
    char **dropFolderList;
    uint32_t dropFolderCount, dropFolderCapacity;
    // Once set it stays set, and error keeps the text of the first failure.
    bool failed;
    char error[PLAN_ERROR_SIZE];
    uint32_t index; // the entry the walk is at
} PlanWork;

// "<root>\<relative>" with "\" between all parts, as Windows names it.
static void ShowPath(char *out, size_t capacity, const char *root, const char *relative, size_t length) {
    int n = snprintf(out, capacity, "%s\\%.*s", root, (int)length, relative);
    // snprintf returns the length it wanted, which may exceed the buffer, so the end is clamped to
    // what was written. Only the part after the root is changed: root C:/Games with data/a.txt
    // shows as C:/Games\data\a.txt.
    size_t end = n < 0 ? 0 : ((size_t)n < capacity ? (size_t)n : capacity - 1);
    for (size_t i = strlen(root); i < end; i++)
        if (out[i] == '/') out[i] = '\\';
}

// Each format takes exactly two strings. Ready-made text is passed through "%s%s" with an empty
// second one, so a percent sign in a file name is not read as a format. Returning false lets
// callers refuse and leave in one statement.
static bool Refuse(PlanWork *work, const char *format, const char *a, const char *b) {
    if (!work->failed) snprintf(work->error, sizeof work->error, format, a, b);
    work->failed = true;
    return false;
}

static bool OutOfMemory(PlanWork *work) {
    if (!work->failed) snprintf(work->error, sizeof work->error, "%s", "Not enough memory.");
    work->failed = true;
    return false;
}

// Takes a listed name as a record unless it is empty, too long, already known or leads out of the
// folder. Names skipped this way are no error: the plan simply has no claim on such a file and
// will not drop it on the strength of the list.
static void AddRecord(PlanWork *work, const char *name, size_t length) {
    if (length == 0 || length >= PLAN_PATH_SIZE) return;
    int32_t known = FindName(&work->recordIndex, name, length);
    if (known >= 0) return;
    if (work->recordCount == work->recordCapacity) {
        uint32_t capacity = work->recordCapacity == 0 ? 256 : work->recordCapacity * 2;
        EarlierRecord *grown = (EarlierRecord *)realloc(work->records, capacity * sizeof(EarlierRecord));
        if (grown == nullptr) {
            OutOfMemory(work);
            return;
        }
        work->records = grown;
        work->recordCapacity = capacity;
    }
    EarlierRecord *record = &work->records[work->recordCount];
    memset(record, 0, sizeof *record);
    record->name = (char *)malloc(length + 1);
    if (record->name == nullptr) {
        OutOfMemory(work);
        return;
    }
    memcpy(record->name, name, length);
    record->name[length] = 0;
    record->length = length;
    // The check needs the terminated copy, so it comes after the allocation. On refusal the count
    // has not been raised, and the next record reuses the slot.
    if (!ListedPathStaysInside(record->name)) {
        free(record->name);
        return;
    }
    AddName(&work->recordIndex, name, length, (int32_t)work->recordCount);
    work->recordCount++;
}

typedef struct RecordReading {
    PlanWork *work;
    int32_t last; // the record of the FILE= line just before, or -1
} RecordReading;

// A digest belongs to the FILE= line directly before it. Any other line between the two breaks the
// pair, because last goes back to -1. A name that AddRecord skipped is not found either, so its
// digest is ignored and not given to the file listed earlier.
static void TakeRecordLine(const InstallInfoLine *line, void *context) {
    RecordReading *reading = (RecordReading *)context;
    PlanWork *work = reading->work;
    if (line->key == INSTALL_INFO_FILE) {
        AddRecord(work, line->value, line->length);
        reading->last = FindName(&work->recordIndex, line->value, line->length);
        return;
    }
    if (line->key == INSTALL_INFO_SHA256 && reading->last >= 0) {
        EarlierRecord *record = &work->records[reading->last];
        // A file listed twice, or in both lists, keeps the first digest that could be parsed.
        if (!record->hasDigest) record->hasDigest = ParseSha256(line->value, line->length, record->digest);
    }
    reading->last = -1;
}

static void ReadEarlierRecords(PlanWork *work) {
    // A pending list still there is of the earlier kind: a journal was
    // settled before the plan, or the run ended there.
    const char *const lists[] = {INSTALL_INFO_FILE_NAME, INSTALL_PENDING_FILE_NAME};
    // The info file is read before the pending list, so where both give a digest for a name, the
    // info file's is the one kept.
    for (const char *list : lists) {
        size_t size = 0;
        char *text = ReadInstalledList(work->folder, list, &size);
        if (text == nullptr) continue;
        RecordReading reading = {work, -1};
        ForEachInstallInfoLine(text, size, TakeRecordLine, &reading);
        free(text);
    }
}

// The pointer leads into the records array, which AddRecord may move when it grows. Records are
// added only while the lists are read, so pointers taken during the later walk stay good.
static EarlierRecord *RecordFor(PlanWork *work, const char *name, size_t length) {
    int32_t at = FindName(&work->recordIndex, name, length);
    return at >= 0 ? &work->records[at] : nullptr;
}

// Whether the file relative is, byte for byte by its digest, what the
// earlier install recorded writing.
static bool AsInstalled(PlanWork *work, const EarlierRecord *record, const char *relative) {
    // Without a recorded digest the answer is no, and callers then treat the file as one they may
    // not replace on this ground. A true result also means that record is not null, which callers
    // rely on when they mark it handled.
    if (record == nullptr || !record->hasDigest) return false;
    FileDigest digest;
    return DigestInstalledFile(work->folder, relative, true, &digest) &&
           memcmp(digest.sha256, record->digest, 32) == 0;
}

// ---------------------------------------------------------------------------
// Lines.
// ---------------------------------------------------------------------------
static void AddLine(InstallInfoText *lines, InstallInfoKey key, const char *value) {
    AppendInstallInfoLine(lines, key, value, strlen(value));
}

static void NoteNewFolder(PlanWork *work, const char *relative, size_t length) {
    // The index keeps this to one FOLDER= line per folder, however many entries lie below it.
    if (!AddName(&work->newFolders, relative, length, 0)) return;
    char path[PLAN_PATH_SIZE];
    snprintf(path, sizeof path, "%.*s", (int)length, relative);
    AddLine(&work->plan->journal, INSTALL_INFO_FOLDER, path);
    work->plan->newFolderCount++;
}

// Every folder on the way to the file path (length bytes) from the part
// that ends at from on: made by the run.
static void NoteNewFoldersOnWay(PlanWork *work, const char *path, size_t from) {
    // Going left to right lists parents before children, the order UndoJournal reverses. For
    // data\shaders.velm-new\sub\water.fx from offset 12 it notes data\shaders.velm-new and then
    // data\shaders.velm-new\sub; data already exists and is not noted.
    for (size_t end = from; path[end] != 0; end++)
        if (end > 0 && IsPathSeparator(path[end])) NoteNewFolder(work, path, end);
}

static void NoteDropFolder(PlanWork *work, const char *relative, size_t length) {
    if (length == 0 || !AddName(&work->dropFolders, relative, length, 0)) return;
    if (work->dropFolderCount == work->dropFolderCapacity) {
        uint32_t capacity = work->dropFolderCapacity == 0 ? 64 : work->dropFolderCapacity * 2;
        char **grown = (char **)realloc(work->dropFolderList, capacity * sizeof(char *));
        if (grown == nullptr) {
            OutOfMemory(work);
            return;
        }
        work->dropFolderList = grown;
        work->dropFolderCapacity = capacity;
    }
    char *copy = (char *)malloc(length + 1);
    if (copy == nullptr) {
        OutOfMemory(work);
        return;
    }
    memcpy(copy, relative, length);
    copy[length] = 0;
    // The index holds its names in hash order, so a separate list is kept that PlanInstall can
    // sort.
    work->dropFolderList[work->dropFolderCount++] = copy;
}

// A file of the earlier install goes at the commit; the folders above it go
// too when that empties them.
static void Drop(PlanWork *work, const char *relative) {
    if (!AddName(&work->dropped, relative, strlen(relative), 0)) return;
    AddLine(&work->plan->drops, INSTALL_INFO_DROP, relative);
    work->plan->dropCount++;
    // Notes each folder above the file, nearest first: a\b\c.txt gives a\b and then a. They are
    // only candidates, since the commit removes a folder only when it is empty.
    for (size_t end = strlen(relative); end-- > 0;)
        if (IsPathSeparator(relative[end])) NoteDropFolder(work, relative, end);
}

static int Depth(const char *path) {
    int depth = 0;
    for (const char *p = path; *p != 0; p++) depth += IsPathSeparator(*p) ? 1 : 0;
    return depth;
}

static int DeeperFirst(const void *a, const void *b) {
    int da = Depth(*(char *const *)a), db = Depth(*(char *const *)b);
    return db - da;
}

// ---------------------------------------------------------------------------
// A folder of the earlier install where the release puts a file.
// ---------------------------------------------------------------------------
typedef struct FolderListing {
    char **names;
    bool *folders;
    bool *links;
    uint32_t count, capacity;
    bool failed;
} FolderListing;

static bool TakeListed(const WideChar *name, uint32_t attributes, void *context) {
    FolderListing *listing = (FolderListing *)context;
    if (listing->count == listing->capacity) {
        uint32_t capacity = listing->capacity == 0 ? 16 : listing->capacity * 2;
        char **names = (char **)realloc(listing->names, capacity * sizeof(char *));
        // Each array that did grow is stored at once, even when another fails, because realloc has
        // already given up the old block. The capacity is raised only after all three succeeded,
        // so it never promises more than the smallest array holds.
        if (names != nullptr) listing->names = names;
        bool *folders = (bool *)realloc(listing->folders, capacity * sizeof(bool));
        if (folders != nullptr) listing->folders = folders;
        bool *links = (bool *)realloc(listing->links, capacity * sizeof(bool));
        if (links != nullptr) listing->links = links;
        if (names == nullptr || folders == nullptr || links == nullptr) {
            listing->failed = true;
            return false;
        }
        listing->capacity = capacity;
    }
    char utf8[PLAN_PATH_SIZE];
    // A name that cannot be converted fails the whole listing. Leaving it out would let
    // DropFolderTree approve a folder holding something it never looked at.
    if (PlatformWideToUtf8(name, -1, utf8, sizeof utf8) <= 0) {
        listing->failed = true;
        return false;
    }
    listing->names[listing->count] = strdup(utf8);
    if (listing->names[listing->count] == nullptr) {
        listing->failed = true;
        return false;
    }
    listing->folders[listing->count] = (attributes & PLATFORM_ATTRIBUTE_DIRECTORY) != 0;
    listing->links[listing->count] = (attributes & PLATFORM_ATTRIBUTE_REPARSE_POINT) != 0;
    listing->count++;
    return true;
}

static void FreeListing(FolderListing *listing) {
    for (uint32_t i = 0; i < listing->count; i++) free(listing->names[i]);
    free(listing->names);
    free(listing->folders);
    free(listing->links);
}

// Every file below relative (a folder) must be a file of ours as we wrote
// it: each then goes, and the folders after it. depth bounds the walk.
static bool DropFolderTree(PlanWork *work, const char *top, const char *relative, int depth) {
    FolderListing listing = {};
    char full[PLAN_PATH_SIZE + 300];
    ShowPath(full, sizeof full, work->folder->root, top, strlen(top));
    // The listing is complete before anything below is visited. A failed or partial one refuses
    // the run, since a file missing from it could not be checked.
    if (depth > 64 || !ListInstalledFolder(work->folder, relative, TakeListed, &listing) || listing.failed) {
        FreeListing(&listing);
        return Refuse(work, "Cannot replace the folder %s with a file of this release: %s cannot be read.",
                      full, relative);
    }
    bool ok = true;
    for (uint32_t i = 0; ok && i < listing.count; i++) {
        char child[PLAN_PATH_SIZE];
        int n = snprintf(child, sizeof child, "%s\\%s", relative, listing.names[i]);
        if (n < 0 || n >= (int)sizeof child) {
            ok = Refuse(work, "Path too long: %s\\%s", work->folder->root, relative);
            break;
        }
        char shown[PLAN_PATH_SIZE + 300];
        ShowPath(shown, sizeof shown, work->folder->root, child, strlen(child));
        // Links are tested before folders because a link to a folder can carry both attributes.
        // Walking into it would lead to files outside this tree.
        if (listing.links[i]) {
            ok =
                Refuse(work, "Cannot replace the folder %s with a file of this release: it holds %s, a link.",
                       full, shown);
        } else if (listing.folders[i]) {
            ok = DropFolderTree(work, top, child, depth + 1);
        } else {
            EarlierRecord *record = RecordFor(work, child, strlen(child));
            char freeError[PLAN_ERROR_SIZE];
            if (!AsInstalled(work, record, child))
                ok = Refuse(work,
                            "Cannot replace the folder %s with a file of this release: it holds %s, which "
                            "the game did not install as it is now.",
                            full, shown);
            else if (!InstalledFileFree(work->folder, child, freeError, sizeof freeError))
                ok = Refuse(work, "%s%s", freeError, "");
            else {
                // PlanEarlierFiles passes over handled records, so the file is not examined or
                // dropped a second time. Drops noted before a later child refuses do no harm,
                // because the whole plan then fails.
                record->handled = true;
                Drop(work, child);
            }
        }
    }
    FreeListing(&listing);
    // Drop has noted the folders above each file already; this also covers a folder that holds no
    // files at all.
    if (ok) NoteDropFolder(work, relative, strlen(relative));
    return ok;
}

// ---------------------------------------------------------------------------
// The walk of the entries.
// ---------------------------------------------------------------------------
static bool KeepName(InstallPlan *plan, PlannedEntry *planned, const char *name, size_t length) {
    if (plan->namesLength + length + 1 > plan->namesCapacity) {
        size_t capacity = plan->namesCapacity == 0 ? 65536 : plan->namesCapacity * 2;
        while (capacity < plan->namesLength + length + 1) capacity *= 2;
        char *grown = (char *)realloc(plan->names, capacity);
        if (grown == nullptr) return false;
        plan->names = grown;
        plan->namesCapacity = capacity;
    }
    // An offset is stored, not a pointer, because the names block may move when it grows. The copy
    // includes the terminator, so PlannedName can return the name as a plain string.
    planned->nameOffset = (uint32_t)plan->namesLength;
    // A length above 0 also marks the entry as one this run has chosen; PlanEarlierFiles tests it
    // for that.
    planned->nameLength = (uint16_t)length;
    memcpy(plan->names + plan->namesLength, name, length + 1);
    plan->namesLength += length + 1;
    return true;
}

// The entry is written inside a folder the run makes: the first prefix bytes
// of name name a folder that is not there (or a file of ours that goes), so
// the whole tree below it is written under that folder's staged name and
// moves into place in one rename at the commit.
static bool StageInNewFolder(PlanWork *work, PlannedEntry *planned, const char *name, size_t prefix) {
    InstallPlan *plan = work->plan;
    // The suffix goes after the first prefix bytes: data\shaders\water.fx with prefix 12 is
    // written as data\shaders.velm-new\water.fx.
    planned->stageAt = (uint16_t)prefix;
    // The first entry below the folder adds its MOVE= line. Later ones find the name in the index
    // and share that one move.
    if (AddName(&work->movedFolders, name, prefix, 0)) {
        char folder[PLAN_PATH_SIZE];
        snprintf(folder, sizeof folder, "%.*s", (int)prefix, name);
        AddLine(&plan->moves, INSTALL_INFO_MOVE, folder);
    }
    char staged[PLAN_PATH_SIZE + 16];
    if (!StagedEntryName(plan, planned, staged, sizeof staged))
        return Refuse(work, "Path too long: %s\\%s", work->folder->root, name);
    NoteNewFoldersOnWay(work, staged, prefix);
    return true;
}

static bool PlanEntry(PlanWork *work, PlannedEntry *planned, const char *name) {
    InstallPlan *plan = work->plan;
    size_t length = strlen(name);
    // The starting assumption is a file staged beside its place, with the suffix at the very end
    // of its name. StageInNewFolder moves that point forward, and the cases below may turn the
    // write into a keep or a compare.
    planned->stageAt = (uint16_t)length;
    planned->action = PLAN_WRITE;
    if (work->folder->rootMadeByRun) { // a new folder: nothing is in the way
        size_t top = 0;
        while (top < length && !IsPathSeparator(name[top])) top++;
        // The topmost folder is staged as a whole: data\shaders\water.fx goes to
        // data.velm-new\shaders\water.fx, and one rename brings in the tree. A name without a
        // folder, such as README.md, is staged by itself.
        return top < length ? StageInNewFolder(work, planned, name, top) : true;
    }
    size_t prefix = 0;
    char error[PLAN_ERROR_SIZE] = "";
    InstalledPathKind kind = ExamineInstalledPath(work->folder, name, &prefix, error, sizeof error);
    char full[PLAN_PATH_SIZE + 300];
    ShowPath(full, sizeof full, work->folder->root, name, length);
    switch (kind) {
    case INSTALLED_NOTHING:
        // A prefix of 0 means that no folder is missing on the way, so the file alone is staged.
        return prefix > 0 ? StageInNewFolder(work, planned, name, prefix) : true;
    case INSTALLED_LINK:
        // On a first install a file or link in the way is only noted here. The walk goes on, and
        // PlanInstall refuses once after it.
        if (plan->firstInstall) NoteFileInTheWay(&plan->inTheWay, name);
        return true; // the link itself is replaced, never followed
    case INSTALLED_FILE: {
        if (plan->firstInstall) {
            NoteFileInTheWay(&plan->inTheWay, name);
            return true;
        }
        // Checked while planning, so a file that cannot be replaced refuses the run before its
        // commit exists.
        if (!InstalledFileFree(work->folder, name, error, sizeof error))
            return Refuse(work, "%s%s", error, "");
        if (work->job->repair) {
            // A repair does not settle for the size and CRC here. The entry is marked for
            // comparison, and its room is counted as if it were written.
            planned->action = PLAN_COMPARE;
            return true;
        }
        // The entry's own size and CRC-32 tell whether the file in place is
        // the release's; the SHA-256 the earlier install recorded goes on
        // with it, or one is taken now for a file it recorded none of.
        const EarlierRecord *record = RecordFor(work, name, length);
        bool recorded = record != nullptr && record->hasDigest;
        FileDigest digest;
        // The SHA-256 is asked for only when none was recorded, because the decision below needs
        // just the size and CRC.
        if (!DigestInstalledFile(work->folder, name, !recorded, &digest))
            return true; // unreadable: rewritten
        if (digest.size == planned->size && digest.crc == planned->crc) {
            planned->action = PLAN_KEEP;
            planned->hasDigest = true;
            memcpy(planned->digest, recorded ? record->digest : digest.sha256, 32);
        }
        return true;
    }
    case INSTALLED_FOLDER:
        if (plan->firstInstall) {
            DescribeOpenFailure(PLATFORM_ERROR_DIRECTORY, full, error, sizeof error);
            return Refuse(work, "%s%s", error, "");
        }
        // The file is still staged beside the folder in the usual way. At the commit the drops
        // empty and remove the folder before the moves put the file there.
        return DropFolderTree(work, name, name, 0);
    case INSTALLED_FILE_ON_WAY: {
        char file[PLAN_PATH_SIZE];
        snprintf(file, sizeof file, "%.*s", (int)prefix, name);
        char fileFull[PLAN_PATH_SIZE + 300];
        ShowPath(fileFull, sizeof fileFull, work->folder->root, file, prefix);
        if (plan->firstInstall) {
            DescribeOpenFailure(PLATFORM_ERROR_DIRECTORY, fileFull, error, sizeof error);
            return Refuse(work, "%s%s", error, "");
        }
        // Only the first entry below the replaced file makes these checks and drops it. For later
        // entries the name is already in movedFolders, and they go straight to staging.
        if (FindName(&work->movedFolders, file, prefix) < 0) {
            EarlierRecord *record = RecordFor(work, file, prefix);
            if (!AsInstalled(work, record, file))
                return Refuse(work,
                              "Cannot replace the file %s with a folder of this release: it is not the file "
                              "the game installed, or it has changed since.%s",
                              fileFull, "");
            if (!InstalledFileFree(work->folder, file, error, sizeof error))
                return Refuse(work, "%s%s", error, "");
            record->handled = true;
            Drop(work, file);
        }
        return StageInNewFolder(work, planned, name, prefix);
    }
    case INSTALLED_LINK_ON_WAY:
    case INSTALLED_UNREACHABLE:
        break;
    }
    return Refuse(work, "%s%s", error[0] != 0 ? error : "Cannot reach ", error[0] != 0 ? "" : full);
}

// ---------------------------------------------------------------------------
// A patch over its base: every file it does not add must be the base's.
// ---------------------------------------------------------------------------
static bool RefuseBaseFile(PlanWork *work, const char *name, bool missing) {
    char full[PLAN_PATH_SIZE + 300], text[PLAN_ERROR_SIZE];
    ShowPath(full, sizeof full, work->folder->root, name, strlen(name));
    FormatPatchFileRefusal(work->job->payload, full, missing, text, sizeof text);
    return Refuse(work, "%s%s", text, "");
}

static bool PlanPatchedEntry(PlanWork *work, PlannedEntry *planned, const ArchiveEntry *entry) {
    const char *name = entry->name;
    size_t length = strlen(name), prefix = 0;
    planned->stageAt = (uint16_t)length;
    const EarlierRecord *record = RecordFor(work, name, length);
    if (entry->patchKind == PATCH_UNCHANGED && record != nullptr && record->hasDigest) {
        // The base's file is the release's and nothing is written over it:
        // it must be there at its size, by its folder's listing (one for
        // every file in the folder), and keeps the digest recorded.
        uint64_t size = 0;
        // The digest recorded is carried over without reading the file, so this path checks
        // presence and size only. It is taken only with a recorded digest; otherwise the longer
        // path below applies.
        bool listed = ListedFileSize(&work->sizes, name, &size);
        if (!listed || size != entry->fileSize) return RefuseBaseFile(work, name, !listed);
        planned->action = PLAN_KEEP;
        planned->hasDigest = true;
        memcpy(planned->digest, record->digest, 32);
        return true;
    }
    char error[PLAN_ERROR_SIZE] = "";
    InstalledPathKind kind = ExamineInstalledPath(work->folder, name, &prefix, error, sizeof error);
    if (kind == INSTALLED_NOTHING) return RefuseBaseFile(work, name, true);
    if (kind == INSTALLED_UNREACHABLE || kind == INSTALLED_LINK_ON_WAY)
        return Refuse(work, "%s%s", error[0] != 0 ? error : "Cannot reach ", error[0] != 0 ? "" : name);
    // A link, a folder, or a file standing where a folder should be cannot be the base's file, so
    // the patch is refused.
    if (kind != INSTALLED_FILE) return RefuseBaseFile(work, name, false);
    FileDigest digest;
    if (entry->patchKind == PATCH_UNCHANGED) {
        // No digest recorded: the info file lists one taken now.
        planned->action = PLAN_KEEP;
        // With the uninstaller the file is read whole, and its size and CRC must match before its
        // digest is listed. Without it no digest is needed, and the size alone is compared.
        if (work->job->registerUninstaller) {
            if (!DigestInstalledFile(work->folder, name, true, &digest) || digest.size != entry->fileSize ||
                digest.crc != entry->crc32)
                return RefuseBaseFile(work, name, false);
            planned->hasDigest = true;
            memcpy(planned->digest, digest.sha256, 32);
            return true;
        }
        PlatformFile file = OpenInstalledFileForReading(work->folder, name);
        uint64_t size = 0;
        bool sized = file != nullptr && PlatformGetFileSize(file, &size);
        if (file != nullptr) PlatformCloseFile(file);
        if (!sized || size != entry->fileSize) return RefuseBaseFile(work, name, false);
        return true;
    }
    // From here on the entry is one the patch changes. The file will be replaced, so it must be
    // free, which an unchanged one need not be.
    if (!InstalledFileFree(work->folder, name, error, sizeof error)) return Refuse(work, "%s%s", error, "");
    if (!DigestInstalledFile(work->folder, name, true, &digest)) return RefuseBaseFile(work, name, false);
    // This comes before the base test so that a file already brought to the new release is kept,
    // not refused for no longer being the base's.
    if (digest.size == entry->fileSize && digest.crc == entry->crc32 &&
        memcmp(digest.sha256, entry->sha256, 32) == 0) {
        planned->action = PLAN_KEEP; // already the release's file
        planned->hasDigest = true;
        memcpy(planned->digest, digest.sha256, 32);
        return true;
    }
    // The new content is made from the base's bytes, so both the size and the SHA-256 of the file
    // in place must be those of the base.
    if (digest.size != entry->baseSize || memcmp(digest.sha256, entry->baseSha256, 32) != 0)
        return RefuseBaseFile(work, name, false);
    planned->action = PLAN_WRITE;
    return true;
}

uint32_t PatchDroppedCheck(uint32_t check, const PatchDropped *dropped) {
    uint8_t size[8];
    // The size is fed lowest byte first, whatever the machine's byte order: 0x1234 gives 34 12 and
    // six zero bytes. Name, size and digest are chained in this order onto the check so far, so
    // the result depends on the order of the drops too. Code that has to arrive at the same value
    // must feed them alike.
    for (int i = 0; i < 8; i++) size[i] = (uint8_t)(dropped->baseSize >> (8 * i));
    check = Crc32Continue(check, (const uint8_t *)dropped->name, dropped->nameLength);
    check = Crc32Continue(check, size, sizeof size);
    return Crc32Continue(check, dropped->baseSha256, 32);
}

// A file the patch drops: the base's file goes at the commit; one the
// player changed refuses the run. One that is not there needs nothing, and
// anything but a plain file there is not ours.
static bool VisitDropped(const PatchDropped *dropped, void *context) {
    PlanWork *work = (PlanWork *)context;
    InstallPlan *plan = work->plan;
    // Counted before any test, so the count and the check cover each drop visited, including files
    // that turn out not to be there.
    plan->patchDroppedCount++;
    plan->patchDroppedCheck = PatchDroppedCheck(plan->patchDroppedCheck, dropped);
    if (work->stop != nullptr && work->stop->load()) return Refuse(work, "%s%s", INSTALL_STOPPED_TEXT, "");
    size_t prefix = 0;
    char error[PLAN_ERROR_SIZE] = "";
    InstalledPathKind kind = ExamineInstalledPath(work->folder, dropped->name, &prefix, error, sizeof error);
    if (kind == INSTALLED_UNREACHABLE || kind == INSTALLED_LINK_ON_WAY)
        return Refuse(work, "%s%s", error, "");
    if (kind != INSTALLED_FILE) return true;
    // The file may already be dropped because a folder or file of the release takes its place. It
    // needs no second check or DROP= line.
    if (FindName(&work->dropped, dropped->name, dropped->nameLength) >= 0) return true;
    FileDigest digest;
    if (!DigestInstalledFile(work->folder, dropped->name, true, &digest) ||
        digest.size != dropped->baseSize || memcmp(digest.sha256, dropped->baseSha256, 32) != 0)
        return RefuseBaseFile(work, dropped->name, false);
    if (!InstalledFileFree(work->folder, dropped->name, error, sizeof error))
        return Refuse(work, "%s%s", error, "");
    EarlierRecord *record = RecordFor(work, dropped->name, dropped->nameLength);
    // The patch can name a file that no earlier list mentions, so there may be no record to mark.
    if (record != nullptr) record->handled = true;
    Drop(work, dropped->name);
    return true;
}

static bool VisitEntry(const ArchiveEntry *entry, void *context) {
    PlanWork *work = (PlanWork *)context;
    InstallPlan *plan = work->plan;
    uint32_t index = work->index++;
    // The entries array was sized from the manifest's count, so a payload with more entries ends
    // the walk here and does not write past the array.
    if (index >= plan->count) return false;
    if (work->stop != nullptr && work->stop->load()) return Refuse(work, "%s%s", INSTALL_STOPPED_TEXT, "");
    PlannedEntry *planned = &plan->entries[index];
    size_t length = strlen(entry->name);
    planned->size = entry->fileSize;
    planned->crc = entry->crc32;
    planned->nameHash = PlanNameHash(entry->name, length);
    // Each name is entered before the choice below. PlanEarlierFiles can then tell a file this run
    // leaves out from one the release no longer ships.
    AddName(&work->shipped, entry->name, length, (int32_t)index);
    // An entry not chosen keeps a name length of 0, and no line is written for it.
    if (!EntryChosenFor(entry, work->job->installServer, work->job->registerUninstaller)) return true;
    char path[RUN_PATH_SIZE];
    // Joined only to see whether the full path fits; the result is not used further.
    if (!JoinPath(path, sizeof path, work->folder->root, entry->name))
        return Refuse(work, "Path too long: %s\\%s", work->folder->root, entry->name);
    if (!KeepName(plan, planned, entry->name, length)) return OutOfMemory(work);
    EarlierRecord *record = RecordFor(work, entry->name, length);
    if (record != nullptr) record->shipped = true;
    // A file the patch adds has no base to check against and is planned like one of a full
    // payload.
    bool fromBase = entry->patched && entry->patchKind != PATCH_ADDED;
    if (!(fromBase ? PlanPatchedEntry(work, planned, entry) : PlanEntry(work, planned, entry->name)))
        return false;
    if (planned->action == PLAN_KEEP) {
        plan->keepCount++;
        return true;
    }
    if (planned->action == PLAN_COMPARE)
        plan->compareCount++;
    else
        plan->writeCount++;
    plan->bytesToRead += planned->size;
    char staged[PLAN_PATH_SIZE + 16];
    if (!StagedEntryName(plan, planned, staged, sizeof staged))
        return Refuse(work, "Path too long: %s\\%s", work->folder->root, entry->name);
    // The staged name goes in before any byte is written, so an undo can find the file after a
    // cut.
    AddLine(&plan->journal, INSTALL_INFO_FILE, staged);
    // An entry inside a staged folder has its suffix earlier in the name and needs no move of its
    // own, as the folder's MOVE= line brings it along.
    if (planned->stageAt == length) AddLine(&plan->moves, INSTALL_INFO_MOVE, entry->name);
    return true;
}

// Whether relative is one of the run's own files, which no list names.
static bool RunOwnFile(const char *relative) {
    // A list that names one of these must not get it dropped or carried, since the run looks after
    // them itself.
    const char *const own[] = {VERSION_FILE_NAME, INSTALL_INFO_FILE_NAME, INSTALL_PENDING_FILE_NAME,
                               INSTALL_INFO_NEW_FILE_NAME};
    for (const char *name : own)
        if (SameWindowsName(relative, strlen(relative), name, strlen(name))) return true;
    return false;
}

// The rule for a list written before installs recorded digests: its asset
// files and the two top-level documents go.
static bool AssetOrDocument(const char *relative) {
    static const char assets[] = "assets";
    if (strlen(relative) > 6 && SameWindowsName(relative, 6, assets, 6) && IsPathSeparator(relative[6]))
        return true;
    return SameWindowsName(relative, strlen(relative), "README.md", 9) ||
           SameWindowsName(relative, strlen(relative), "VERSION.txt", 11);
}

static void Carry(InstallPlan *plan, const EarlierRecord *record) {
    // The SHA256= line has to follow its FILE= line directly, because TakeRecordLine pairs them
    // only that way.
    AppendInstallInfoLine(&plan->carried, INSTALL_INFO_FILE, record->name, record->length);
    if (record->hasDigest) {
        char hex[FILE_DIGEST_HEX_SIZE];
        FormatSha256(record->digest, hex);
        AddLine(&plan->carried, INSTALL_INFO_SHA256, hex);
    }
}

// The earlier install's files that the run does not write.
static bool PlanEarlierFiles(PlanWork *work) {
    InstallPlan *plan = work->plan;
    for (uint32_t i = 0; i < work->recordCount; i++) {
        EarlierRecord *record = &work->records[i];
        if (record->handled || RunOwnFile(record->name)) continue;
        int32_t entry = FindName(&work->shipped, record->name, record->length);
        // A name length above 0 means the run chose the entry. One that is shipped but not chosen
        // goes on and is carried below.
        if (entry >= 0 && plan->entries[entry].nameLength > 0) continue; // the run lists it itself
        size_t prefix = 0;
        char error[PLAN_ERROR_SIZE];
        if (ExamineInstalledPath(work->folder, record->name, &prefix, error, sizeof error) != INSTALLED_FILE)
            continue;     // gone, or something else stands there now: no longer ours
        if (entry >= 0) { // shipped, but not chosen by this run: it stays listed
            Carry(plan, record);
            continue;
        }
        // With a digest the file goes only if it is unchanged since it was installed. Without one
        // there is nothing to compare, and only the assets and the two documents go.
        bool goes =
            record->hasDigest ? AsInstalled(work, record, record->name) : AssetOrDocument(record->name);
        if (goes && !InstalledFileFree(work->folder, record->name, error, sizeof error)) {
            if (record->hasDigest) return Refuse(work, "%s%s", error, "");
            goes = false; // the earlier rule leaves a file in use where it is
        }
        if (goes) {
            Drop(work, record->name);
            continue;
        }
        if (record->hasDigest) {
            plan->keptCount++;
            SupportLogLine("Kept %s: it has changed since it was installed", record->name);
        }
        // A file that stays remains listed with the digest it had. It is not given a new one, so a
        // changed file still counts as changed next time.
        Carry(plan, record);
    }
    return !work->failed;
}

// The folders every update tries whatever the lists say: the asset tree,
// each when it is empty.
static const char *const AssetFolders[] = {
    "assets\\props\\woodland_tree",
    "assets\\props",
    "assets\\trees",
    "assets\\audio",
    "assets\\enemies",
    "assets\\food",
    "assets\\wardrobe",
    "assets\\ui\\fonts",
    "assets\\ui",
    "assets\\prefabs",
    "assets",
};

static void FreeWork(PlanWork *work) {
    for (uint32_t i = 0; i < work->recordCount; i++) free(work->records[i].name);
    free(work->records);
    FreeNameIndex(&work->recordIndex);
    FreeNameIndex(&work->shipped);
    FreeNameIndex(&work->newFolders);
    FreeNameIndex(&work->dropFolders);
    FreeNameIndex(&work->movedFolders);
    FreeNameIndex(&work->dropped);
    FreeListedSizes(&work->sizes);
    for (uint32_t i = 0; i < work->dropFolderCount; i++) free(work->dropFolderList[i]);
    free(work->dropFolderList);
}

// The plan is overwritten at the start, so it must not still own blocks from an earlier call. On
// failure its parts are not released here either, and FreeInstallPlan is needed after both
// outcomes.
bool PlanInstall(InstallPlan *plan, InstallFolder *folder, const InstallJob *job, uint32_t unit,
                 const std::atomic<bool> *stop, char *error, int capacity) {
    memset(plan, 0, sizeof *plan);
    const PayloadManifest *manifest = &job->payload->manifest;
    plan->count = manifest->entryCount;
    // The extra element keeps the request above zero bytes for a payload without entries.
    plan->entries = (PlannedEntry *)calloc(plan->count + 1, sizeof(PlannedEntry));
    PlanWork work = {};
    work.plan = plan;
    work.folder = folder;
    work.job = job;
    work.stop = stop;
    InitListedSizes(&work.sizes, folder);
    if (plan->entries == nullptr) OutOfMemory(&work);
    // A folder the run has just made holds no install, so it is not searched for one. Any other
    // folder without our install also counts as a first install, where files in the way are
    // refused, not replaced.
    plan->firstInstall = folder->rootMadeByRun || !FolderHoldsOurInstall(folder->root);
    if (!work.failed && !folder->rootMadeByRun) ReadEarlierRecords(&work);
    if (!work.failed && job->payload->isPatch) {
        // Applied only to a folder that holds its base (install_worker.cpp).
        if (!ForEachPatchRecord(job->payload, VisitEntry, VisitDropped, &work) && !work.failed)
            Refuse(&work, "%s%s", INSTALL_PAYLOAD_BAD_TEXT, "");
    } else if (!work.failed) {
        ForEachEntryHeader(job->payload, plan->count, VisitEntry, &work);
    }
    // The run's own files: the version file and, with the uninstaller, the
    // info file and the journal, each also beside its place.
    if (!work.failed && !folder->rootMadeByRun) {
        char staged[64];
        snprintf(staged, sizeof staged, "%s%s", VERSION_FILE_NAME, INSTALL_STAGED_SUFFIX);
        const char *const runFiles[] = {VERSION_FILE_NAME, staged, INSTALL_PENDING_FILE_NAME,
                                        INSTALL_INFO_NEW_FILE_NAME, INSTALL_INFO_FILE_NAME};
        // The order of the array matters: without the uninstaller only the first three are
        // checked, the pending list among them.
        int count = job->registerUninstaller ? 5 : 3;
        char fileError[PLAN_ERROR_SIZE];
        for (int i = 0; i < count && !work.failed; i++)
            if (!CheckInstalledFile(folder, runFiles[i], fileError, sizeof fileError, nullptr))
                Refuse(&work, "%s%s", fileError, "");
    }
    if (!work.failed && plan->inTheWay.count > 0) {
        char text[PLAN_ERROR_SIZE];
        DescribeFilesInTheWay(&plan->inTheWay, text, sizeof text);
        Refuse(&work, "%s%s", text, "");
    }
    // Has to follow the walk, since it depends on the complete set of shipped names and on the
    // handled marks the walk left.
    if (!work.failed && !plan->firstInstall) PlanEarlierFiles(&work);
    if (!work.failed && !plan->firstInstall)
        for (const char *assetFolder : AssetFolders) NoteDropFolder(&work, assetFolder, strlen(assetFolder));
    if (!work.failed) {
        // FinishJournal tries the folders in the order of these lines, so the deepest must come
        // first: a parent is empty only after its children have gone.
        if (work.dropFolderCount > 1)
            qsort(work.dropFolderList, work.dropFolderCount, sizeof(char *), DeeperFirst);
        for (uint32_t i = 0; i < work.dropFolderCount; i++)
            AddLine(&plan->drops, INSTALL_INFO_DROP_FOLDER, work.dropFolderList[i]);
    }
    // Adding a line reports nothing at the time; a failed allocation only sets a flag. The flags
    // are looked at once here, before a list with lines missing could be used.
    if (!work.failed &&
        (plan->journal.failed || plan->drops.failed || plan->moves.failed || plan->carried.failed ||
         work.shipped.failed || work.recordIndex.failed || work.dropped.failed))
        OutOfMemory(&work);
    // The room the run takes at its peak: every staged file beside what it
    // replaces, each rounded up to the drive's unit, the new folders, the
    // journal, and the info and version files beside theirs.
    if (unit == 0) unit = INSTALL_SPACE_DEFAULT_UNIT;
    for (uint32_t i = 0; i < plan->count; i++) {
        const PlannedEntry *planned = &plan->entries[i];
        // With a unit of 4096, a file of 10 bytes takes 4096 and one of 5000 takes 8192. A kept
        // entry takes no new room.
        if (planned->action == PLAN_WRITE || planned->action == PLAN_COMPARE)
            plan->spaceBytes += RoundUpToUnit(planned->size, unit);
    }
    uint64_t lists = plan->journal.length + plan->moves.length + plan->drops.length + plan->namesLength * 2 +
                     (uint64_t)plan->count * 80 + INSTALL_SPACE_LIST_EXTRA;
    // With a unit of 4096, 3 new folders and 10000 bytes of lists, this adds 12288 for the
    // folders, 2 * 12288 for the lists and 4096 more, 40960 in all.
    plan->spaceBytes += (uint64_t)plan->newFolderCount * unit + RoundUpToUnit(lists, unit) * 2 + unit;
    // The plan holds its own copies of what it needs. The error text is an array inside work and
    // not a block of its own, so it can still be read below.
    FreeWork(&work);
    if (work.failed) {
        if (error != nullptr && capacity > 0) snprintf(error, (size_t)capacity, "%s", work.error);
        return false;
    }
    return true;
}

// Pointers from PlannedName lead into the names block and are dead after this. The plan is left
// zeroed, with no entries or names.
void FreeInstallPlan(InstallPlan *plan) {
    free(plan->entries);
    free(plan->names);
    FreeInstallInfoText(&plan->journal);
    FreeInstallInfoText(&plan->drops);
    FreeInstallInfoText(&plan->moves);
    FreeInstallInfoText(&plan->carried);
    memset(plan, 0, sizeof *plan);
}

// Gives an empty string for an entry the run did not choose. The pointer is good only until the
// names block grows or the plan is freed.
const char *PlannedName(const InstallPlan *plan, const PlannedEntry *entry) {
    return entry->nameLength > 0 ? plan->names + entry->nameOffset : "";
}

bool StagedEntryName(const InstallPlan *plan, const PlannedEntry *entry, char *out, size_t capacity) {
    const char *name = PlannedName(plan, entry);
    // Splits the name at stageAt and puts the suffix between the halves. For bin\game.dll with
    // stageAt 12, its full length, the second half is empty and the result is
    // bin\game.dll.velm-new. A result that does not fit gives false, and out then holds a cut name
    // that must not be used.
    int n = snprintf(out, capacity, "%.*s%s%s", (int)entry->stageAt, name, INSTALL_STAGED_SUFFIX,
                     name + entry->stageAt);
    return n > 0 && (size_t)n < capacity;
}
