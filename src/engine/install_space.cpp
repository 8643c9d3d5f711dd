// install_space.cpp - see install_space.h.
#include "engine/install_space.h"

#include "engine/entry_reader.h"
#include "engine/files_in_the_way.h"

#include <cstdlib>
#include <cstring>

static uint64_t Add(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

uint64_t InstallBytesNeeded(const PayloadManifest *manifest, bool installServer) {
    uint64_t needed = manifest->clientBytes;
    if (installServer) needed = Add(needed, manifest->serverBytes);
    return needed;
}

bool InstallSpaceCovers(uint64_t freeBytes, uint64_t needed) {
    // Tested before adding, since a wrapped sum would look small.
    if (needed > UINT64_MAX - INSTALL_SPACE_MARGIN) return false;
    return freeBytes >= needed + INSTALL_SPACE_MARGIN;
}

uint64_t RoundUpToUnit(uint64_t size, uint32_t unit) {
    if (unit == 0) unit = INSTALL_SPACE_DEFAULT_UNIT;
    uint64_t units = size / unit + (size % unit != 0 ? 1 : 0);
    return units > UINT64_MAX / unit ? UINT64_MAX : units * unit;
}

uint32_t InstallAllocationUnit(const WideChar *path) {
    uint32_t unit = 0;
    if (!PlatformGetAllocationUnit(path, &unit) || unit == 0) return INSTALL_SPACE_DEFAULT_UNIT;
    return unit;
}

// ---------------------------------------------------------------------------
// The distinct folders of the tree: a set of 64-bit hashes of the folders'
// names (each "/" or "\" taken as one separator, case as stored, so a folder
// spelled in two cases counts twice, never too few). Open addressing, grown
// as it fills; a set that cannot grow counts every folder it meets from then
// on, too many rather than too few.
// ---------------------------------------------------------------------------
typedef struct FolderSet {
    uint64_t *slots; // 0: empty
    uint32_t capacity, used;
    bool full; // could not grow
} FolderSet;

static bool PutSlot(uint64_t *slots, uint32_t capacity, uint64_t hash) {
    uint32_t mask = capacity - 1;
    for (uint32_t i = (uint32_t)(hash ^ (hash >> 32)) & mask;; i = (i + 1) & mask) {
        if (slots[i] == hash) return false;
        if (slots[i] == 0) {
            slots[i] = hash;
            return true;
        }
    }
}

static bool GrowFolderSet(FolderSet *set) {
    uint32_t capacity = set->capacity == 0 ? 1024 : set->capacity * 2;
    if (capacity < set->capacity) return false;
    uint64_t *slots = (uint64_t *)calloc(capacity, sizeof(uint64_t));
    if (slots == nullptr) return false;
    for (uint32_t i = 0; i < set->capacity; i++)
        if (set->slots[i] != 0) PutSlot(slots, capacity, set->slots[i]);
    free(set->slots);
    set->slots = slots;
    set->capacity = capacity;
    return true;
}

// True when the folder of that hash was not met before.
static bool AddFolder(FolderSet *set, uint64_t hash) {
    if (hash == 0) hash = 1;
    if (!set->full && set->used * 2 >= set->capacity && !GrowFolderSet(set)) set->full = true;
    if (set->full) return true;
    if (!PutSlot(set->slots, set->capacity, hash)) return false;
    set->used++;
    return true;
}

typedef struct SpaceCount {
    bool installServer, withUninstaller;
    uint32_t unit;
    InstallSpaceNeed *need;
    FolderSet folders;
} SpaceCount;

static bool CountEntry(const ArchiveEntry *entry, void *context) {
    SpaceCount *count = (SpaceCount *)context;
    if (!EntryChosenFor(entry, count->installServer, count->withUninstaller)) return true;
    InstallSpaceNeed *need = count->need;
    need->files++;
    need->fileBytes = Add(need->fileBytes, entry->fileSize);
    need->diskBytes = Add(need->diskBytes, RoundUpToUnit(entry->fileSize, count->unit));
    // "FILE=" <name> CRLF
    need->listBytes = Add(need->listBytes, 5u + entry->nameLength + 2u);
    // Each folder on the way to the file: the hash of the name up to each
    // separator (FNV-1a).
    uint64_t hash = 14695981039346656037ull;
    for (uint32_t i = 0; i < entry->nameLength; i++) {
        char c = entry->name[i];
        bool separator = c == '/' || c == '\\';
        if (separator && AddFolder(&count->folders, hash)) need->folders++;
        hash = (hash ^ (uint8_t)(separator ? '/' : c)) * 1099511628211ull;
    }
    return true;
}

void CountInstallSpace(const Payload *payload, uint32_t count, bool installServer, bool withUninstaller,
                       uint32_t unit, InstallSpaceNeed *need) {
    memset(need, 0, sizeof *need);
    need->unit = unit == 0 ? INSTALL_SPACE_DEFAULT_UNIT : unit;
    need->folders = 1; // the install folder
    SpaceCount walk = {};
    walk.installServer = installServer;
    walk.withUninstaller = withUninstaller;
    walk.unit = need->unit;
    walk.need = need;
    ForEachEntryHeader(payload, count, CountEntry, &walk);
    free(walk.folders.slots);

    // A folder takes one unit (ext4 gives each its block; a small NTFS
    // folder keeps its index in its record, counted all the same). The
    // version file takes one; with the uninstaller the pending list and the
    // info file are whole on the drive side by side before the list goes.
    uint64_t disk = Add(need->diskBytes, (uint64_t)need->folders * need->unit);
    disk = Add(disk, RoundUpToUnit(1, need->unit));
    if (withUninstaller) {
        uint64_t list = RoundUpToUnit(Add(need->listBytes, INSTALL_SPACE_LIST_EXTRA), need->unit);
        disk = Add(disk, Add(list, list));
    }
    need->diskBytes = disk;
}
