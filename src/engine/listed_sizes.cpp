// listed_sizes.cpp - see listed_sizes.h.
#include "engine/listed_sizes.h"

#include "engine/folder_text.h"
#include "platform/platform.h"
#include "platform/limits.h"

#include <cstdlib>
#include <cstring>

enum { LISTED_PATH_SIZE = 1024 };

static uint32_t HashOf(const char *text) {
    uint32_t hash = 2166136261u; // FNV-1a over the folded name
    for (const char *p = text; *p != 0; p++) {
        hash ^= (unsigned char)FoldWindowsNameChar(*p);
        hash *= 16777619u;
    }
    return hash;
}

static bool Same(const char *a, const char *b) { return SameWindowsName(a, strlen(a), b, strlen(b)); }

// The slot of text in a set of capacity slots (a power of two): where it
// is, or the empty one where it goes.
static uint32_t SlotOf(char *const *set, uint32_t capacity, const char *text) {
    uint32_t mask = capacity - 1, i = HashOf(text) & mask;
    while (set[i] != nullptr && !Same(set[i], text)) i = (i + 1) & mask;
    return i;
}

// Grows a set (and its values, when given) to hold one more; false when
// memory ran out.
static bool Room(char ***set, uint64_t **values, uint32_t *capacity, uint32_t count) {
    if ((count + 1) * 2 <= *capacity) return true;
    uint32_t grown = *capacity == 0 ? 256 : *capacity * 2;
    char **next = (char **)calloc(grown, sizeof(char *));
    uint64_t *nextValues = values != nullptr ? (uint64_t *)calloc(grown, sizeof(uint64_t)) : nullptr;
    if (next == nullptr || (values != nullptr && nextValues == nullptr)) {
        free(next);
        free(nextValues);
        return false;
    }
    for (uint32_t i = 0; i < *capacity; i++) {
        if ((*set)[i] == nullptr) continue;
        uint32_t slot = SlotOf(next, grown, (*set)[i]);
        next[slot] = (*set)[i];
        if (values != nullptr) nextValues[slot] = (*values)[i];
    }
    free(*set);
    *set = next;
    if (values != nullptr) {
        free(*values);
        *values = nextValues;
    }
    *capacity = grown;
    return true;
}

static char *Copy(const char *text) {
    size_t length = strlen(text);
    char *copy = (char *)malloc(length + 1);
    if (copy != nullptr) memcpy(copy, text, length + 1);
    return copy;
}

void InitListedSizes(ListedSizes *sizes, InstallFolder *folder) {
    memset(sizes, 0, sizeof *sizes);
    sizes->folder = folder;
}

void FreeListedSizes(ListedSizes *sizes) {
    for (uint32_t i = 0; i < sizes->folderCapacity; i++) free(sizes->folders[i]);
    for (uint32_t i = 0; i < sizes->fileCapacity; i++) free(sizes->files[i]);
    free(sizes->folders);
    free(sizes->files);
    free(sizes->sizes);
    memset(sizes, 0, sizeof *sizes);
}

typedef struct Listing {
    ListedSizes *sizes;
    const char *folder; // relative, "" for the root
} Listing;

static bool TakeSize(const WideChar *name, uint32_t attributes, uint64_t size, void *context) {
    Listing *listing = (Listing *)context;
    ListedSizes *sizes = listing->sizes;
    if ((attributes & (PLATFORM_ATTRIBUTE_DIRECTORY | PLATFORM_ATTRIBUTE_REPARSE_POINT)) != 0) return true;
    char utf8[LISTED_PATH_SIZE / 2], path[LISTED_PATH_SIZE];
    if (PlatformWideToUtf8(name, -1, utf8, sizeof utf8) <= 0) return true;
    size_t folderLength = strlen(listing->folder), nameLength = strlen(utf8);
    if (folderLength + 1 + nameLength >= sizeof path) return true;
    memcpy(path, listing->folder, folderLength);
    size_t at = folderLength;
    if (folderLength > 0) path[at++] = '\\';
    memcpy(path + at, utf8, nameLength + 1);
    if (!Room(&sizes->files, &sizes->sizes, &sizes->fileCapacity, sizes->fileCount)) {
        sizes->failed = true;
        return false;
    }
    uint32_t slot = SlotOf(sizes->files, sizes->fileCapacity, path);
    if (sizes->files[slot] != nullptr) return true;
    sizes->files[slot] = Copy(path);
    if (sizes->files[slot] == nullptr) {
        sizes->failed = true;
        return false;
    }
    sizes->sizes[slot] = size;
    sizes->fileCount++;
    return true;
}

bool ListedFileSize(ListedSizes *sizes, const char *relative, uint64_t *size) {
    char path[LISTED_PATH_SIZE];
    size_t length = strlen(relative);
    if (length == 0 || length >= sizeof path || sizes->failed) return false;
    for (size_t i = 0; i <= length; i++) path[i] = relative[i] == '/' ? '\\' : relative[i];
    char folder[LISTED_PATH_SIZE];
    size_t cut = length;
    while (cut > 0 && path[cut - 1] != '\\') cut--;
    size_t folderLength = cut > 0 ? cut - 1 : 0;
    memcpy(folder, path, folderLength);
    folder[folderLength] = 0;
    // The folder is listed the first time one of its files is looked at.
    if (!Room(&sizes->folders, nullptr, &sizes->folderCapacity, sizes->folderCount)) {
        sizes->failed = true;
        return false;
    }
    uint32_t slot = SlotOf(sizes->folders, sizes->folderCapacity, folder);
    if (sizes->folders[slot] == nullptr) {
        sizes->folders[slot] = Copy(folder);
        if (sizes->folders[slot] == nullptr) {
            sizes->failed = true;
            return false;
        }
        sizes->folderCount++;
        Listing listing = {sizes, sizes->folders[slot]};
        ListInstalledFolderSizes(sizes->folder, folder, TakeSize, &listing); // a folder not there: nothing
    }
    if (sizes->fileCapacity == 0) return false;
    uint32_t at = SlotOf(sizes->files, sizes->fileCapacity, path);
    if (sizes->files[at] == nullptr) return false;
    *size = sizes->sizes[at];
    return true;
}
