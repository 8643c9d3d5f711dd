// install_cleanup.cpp - see install_cleanup.h.
#include "engine/install_cleanup.h"

#include "engine/folder_text.h"
#include "engine/install_folder.h"
#include "platform/platform.h"

#include <cstdlib>
#include <cstring>

// Removed in this order, deepest first, so a parent is tried after its children.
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

static char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

static bool EqualIgnoringCase(const char *a, const char *b, size_t n) {
    for (size_t i = 0; i < n; i++) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
        if (a[i] == 0) return true;
    }
    return true;
}

// The files a new run replaces: the asset tree and the two top-level documents.
static bool QualifiesForDeletion(const char *relative) {
    if (EqualIgnoringCase(relative, "assets", 6) && IsPathSeparator(relative[6])) return true;
    return EqualIgnoringCase(relative, "README.md", sizeof "README.md") ||
           EqualIgnoringCase(relative, "VERSION.txt", sizeof "VERSION.txt");
}

// A listed path is only acted on when it names something below the folder:
// no root, UNC or drive prefix (nor any other colon), and no component made
// only of dots and blanks - "..", and the forms Windows trims into it.
static bool StaysInsideFolder(const char *relative) {
    if (relative[0] == 0 || IsPathSeparator(relative[0])) return false;
    if (strchr(relative, ':') != nullptr) return false;
    const char *component = relative;
    for (const char *p = relative;; p++) {
        if (*p != 0 && !IsPathSeparator(*p)) continue;
        bool onlyDotsAndBlanks = p > component;
        bool hasDot = false;
        for (const char *c = component; c < p; c++) {
            if (*c == '.') hasDot = true;
            if (*c != '.' && *c != ' ') onlyDotsAndBlanks = false;
        }
        if (onlyDotsAndBlanks && hasDot) return false;
        if (*p == 0) return true;
        component = p + 1;
    }
}

static void DeleteListedFile(const InstallInfoLine *line, void *context) {
    if (line->key != INSTALL_INFO_FILE) return;
    const char *relative = line->value;
    if (!QualifiesForDeletion(relative) || !StaysInsideFolder(relative)) return;
    RemoveInstalledFile((InstallFolder *)context,
                        relative); // in use, protected, linked or already gone: it stays
}

void RemovePreviousInstall(const char *folder) {
    InstallFolder install;
    if (folder == nullptr || !InitInstallFolder(&install, folder, false)) return;
    ReadInstallInfoLines(install.root, INSTALL_INFO_FILE_NAME, DeleteListedFile, &install);
    ReadInstallInfoLines(install.root, INSTALL_PENDING_FILE_NAME, DeleteListedFile, &install);
    // Whether or not anything was listed: the asset folders that are empty now.
    for (const char *assetFolder : AssetFolders) RemoveInstalledFolder(&install, assetFolder);
    FreeInstallFolder(&install);
}

// The FILE= lines of the lists whose files are still plain files below the
// folder, gathered through one held record.
typedef struct EarlierFiles {
    InstallFolder *folder;
    InstallInfoText kept; // failed: memory ran out, nothing is kept
} EarlierFiles;

static void KeepEarlierFile(const InstallInfoLine *line, void *context) {
    EarlierFiles *earlier = (EarlierFiles *)context;
    if (line->key != INSTALL_INFO_FILE || !StaysInsideFolder(line->value)) return;
    if (InstalledFileExists(earlier->folder, line->value))
        AppendInstallInfoLine(&earlier->kept, INSTALL_INFO_FILE, line->value, line->length);
}

char *ReadEarlierFiles(const char *folder, size_t *length) {
    *length = 0;
    InstallFolder install;
    if (folder == nullptr || !InitInstallFolder(&install, folder, false)) return nullptr;
    EarlierFiles earlier = {&install, {}};
    ReadInstallInfoLines(install.root, INSTALL_INFO_FILE_NAME, KeepEarlierFile, &earlier);
    ReadInstallInfoLines(install.root, INSTALL_PENDING_FILE_NAME, KeepEarlierFile, &earlier);
    FreeInstallFolder(&install);
    if (earlier.kept.failed || earlier.kept.length == 0) {
        FreeInstallInfoText(&earlier.kept);
        return nullptr;
    }
    *length = earlier.kept.length;
    return earlier.kept.text;
}

// A listed name as the set below compares it: "/" as "\\", ASCII case folded.
static uint32_t HashListedName(const char *name, size_t length) {
    uint32_t hash = 2166136261u; // FNV-1a
    for (size_t i = 0; i < length; i++) {
        char c = name[i] == '/' ? '\\' : LowerAscii(name[i]);
        hash ^= (unsigned char)c;
        hash *= 16777619u;
    }
    return hash;
}

static bool SameListedName(const char *a, const char *b, size_t length) {
    for (size_t i = 0; i < length; i++) {
        char x = a[i] == '/' ? '\\' : LowerAscii(a[i]), y = b[i] == '/' ? '\\' : LowerAscii(b[i]);
        if (x != y) return false;
    }
    return true;
}

typedef struct NameSet {
    const char **names;
    size_t *lengths;
    uint32_t mask;
} NameSet;

static void AddName(NameSet *set, const char *name, size_t length) {
    uint32_t i = HashListedName(name, length) & set->mask;
    while (set->names[i] != nullptr) {
        if (set->lengths[i] == length && SameListedName(set->names[i], name, length)) return;
        i = (i + 1) & set->mask;
    }
    set->names[i] = name;
    set->lengths[i] = length;
}

// A FILE= line that names a file (and not nothing).
static bool NamesAFile(const InstallInfoLine *line) {
    return line->key == INSTALL_INFO_FILE && line->length > 0;
}

static void CountFile(const InstallInfoLine *line, void *context) {
    if (NamesAFile(line)) ++*(size_t *)context;
}

static void AddListedName(const InstallInfoLine *line, void *context) {
    if (NamesAFile(line)) AddName((NameSet *)context, line->value, line->length);
}

typedef struct Remaining {
    NameSet *set;
    InstallInfoText kept; // failed: memory ran out, nothing is kept
} Remaining;

static void KeepIfNotListed(const InstallInfoLine *line, void *context) {
    if (!NamesAFile(line)) return;
    Remaining *remaining = (Remaining *)context;
    const NameSet *set = remaining->set;
    const char *name = line->value;
    size_t length = line->length;
    uint32_t i = HashListedName(name, length) & set->mask;
    for (; set->names[i] != nullptr; i = (i + 1) & set->mask)
        if (set->lengths[i] == length && SameListedName(set->names[i], name, length)) return;
    AddName(remaining->set, name, length); // once, however often the lists name it
    AppendInstallInfoLine(&remaining->kept, INSTALL_INFO_FILE, name, length);
}

char *EarlierFilesNotListed(const char *earlier, size_t earlierLength, const char *list, size_t listLength,
                            size_t *length) {
    *length = 0;
    if (earlier == nullptr || earlierLength == 0) return nullptr;
    // Every name of both goes into the set at most once: twice the slots.
    size_t names = 2;
    ForEachInstallInfoLine(list, listLength, CountFile, &names);
    ForEachInstallInfoLine(earlier, earlierLength, CountFile, &names);
    uint32_t capacity = 64;
    while (capacity < names * 2 && capacity < (1u << 30)) capacity *= 2;
    NameSet set = {(const char **)calloc(capacity, sizeof(char *)),
                   (size_t *)calloc(capacity, sizeof(size_t)), capacity - 1};
    Remaining remaining = {&set, {}};
    if (set.names != nullptr && set.lengths != nullptr) {
        ForEachInstallInfoLine(list, listLength, AddListedName, &set);
        ForEachInstallInfoLine(earlier, earlierLength, KeepIfNotListed, &remaining);
    } else {
        remaining.kept.failed = true;
    }
    free((void *)set.names);
    free(set.lengths);
    if (remaining.kept.failed || remaining.kept.length == 0) {
        FreeInstallInfoText(&remaining.kept);
        return nullptr;
    }
    *length = remaining.kept.length;
    return remaining.kept.text;
}

bool ListedPathStaysInside(const char *relative) {
    return relative != nullptr && StaysInsideFolder(relative);
}

bool RemoveFileBelowFolder(const char *folder, const char *relative) {
    if (!ListedPathStaysInside(relative)) {
        PlatformSetLastError(PLATFORM_ERROR_ACCESS_DENIED);
        return false;
    }
    InstallFolder install;
    if (folder == nullptr || !InitInstallFolder(&install, folder, false)) {
        PlatformSetLastError(PLATFORM_ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    bool removed = RemoveInstalledFile(&install, relative);
    FreeInstallFolder(&install);
    return removed;
}

bool RemoveEmptyFolderBelow(const char *folder, const char *relative) {
    if (!ListedPathStaysInside(relative)) return false;
    InstallFolder install;
    if (folder == nullptr || !InitInstallFolder(&install, folder, false)) return false;
    bool removed = RemoveInstalledFolder(&install, relative);
    FreeInstallFolder(&install);
    return removed;
}
