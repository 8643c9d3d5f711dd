// install_cleanup.cpp - see install_cleanup.h.
#include "engine/install_cleanup.h"

#include "engine/install_folder.h"
#include "engine/wide_text.h"
#include "platform/platform.h"

#include <cstdio>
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

enum {
    FOLDER_SIZE = 260,       // the folder and each asset folder path, with terminator
    INFO_PATH_SIZE = 320,    // the install-info file's path
    LISTED_PATH_SIZE = 600,  // a listed file's full path
    LISTED_PATH_UNITS = 512, // its UTF-16 form
};

static bool IsSeparator(char c) { return c == '/' || c == '\\'; }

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
    if (EqualIgnoringCase(relative, "assets", 6) && IsSeparator(relative[6])) return true;
    return EqualIgnoringCase(relative, "README.md", sizeof "README.md") ||
           EqualIgnoringCase(relative, "VERSION.txt", sizeof "VERSION.txt");
}

// A listed path is only acted on when it names something below the folder:
// no root, UNC or drive prefix (nor any other colon), and no component made
// only of dots and blanks - "..", and the forms Windows trims into it.
static bool StaysInsideFolder(const char *relative) {
    if (relative[0] == 0 || IsSeparator(relative[0])) return false;
    if (strchr(relative, ':') != nullptr) return false;
    const char *component = relative;
    for (const char *p = relative;; p++) {
        if (*p != 0 && !IsSeparator(*p)) continue;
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

// "%s\%s" into out; false when it does not fit.
static bool JoinPath(char *out, size_t capacity, const char *folder, const char *name) {
    int n = snprintf(out, capacity, "%s\\%s", folder, name);
    return n >= 0 && (size_t)n < capacity;
}

// Reads the next piece of a line, as fgets does: at most capacity - 1
// bytes, up to and including a line feed. *length counts the bytes read
// (NULs included); *reachesEnd tells whether the line ends with this piece.
// False at the end of the file.
static bool ReadLinePiece(FILE *file, char *line, int capacity, int *length, bool *reachesEnd) {
    int n = 0;
    int c = 0;
    while (n < capacity - 1 && (c = getc(file)) != EOF) {
        line[n++] = (char)c;
        if (c == '\n') break;
    }
    line[n] = 0;
    *length = n;
    if (n == 0) return false;
    if (line[n - 1] == '\n' || c == EOF) {
        *reachesEnd = true;
    } else {
        // The buffer is full: the line ends here only when a line feed or
        // the end of the file follows.
        int next = getc(file);
        *reachesEnd = next == EOF || next == '\n';
        if (!*reachesEnd) ungetc(next, file);
    }
    return true;
}

// Calls take(line, context) for each whole line of the list name in folder
// (line ends cut off). A piece that stops before its line's end, or a line
// with a NUL inside, would give a path cut short: never handed on.
static void ForEachListedLine(const char *folder, const char *name, void (*take)(const char *, void *),
                              void *context) {
    char infoPath[INFO_PATH_SIZE];
    WideChar wideInfoPath[LISTED_PATH_UNITS];
    if (!JoinPath(infoPath, sizeof infoPath, folder, name) ||
        !Utf8ToWide(infoPath, wideInfoPath, LISTED_PATH_UNITS))
        return;
    FILE *file = PlatformOpenFileForReading(wideInfoPath); // a plain file only, never a link
    if (file == nullptr) return;                           // a first installation into this folder
    char line[INSTALL_INFO_LINE_SIZE];
    int length = 0;
    bool reachesEnd = false;
    uint64_t consumed = 0;
    while (consumed < INSTALL_INFO_MAX_BYTES &&
           ReadLinePiece(file, line, sizeof line, &length, &reachesEnd)) {
        consumed += (uint64_t)length;
        if (!reachesEnd || memchr(line, 0, (size_t)length) != nullptr) continue;
        while (length > 0 && (line[length - 1] == '\r' || line[length - 1] == '\n')) line[--length] = 0;
        take(line, context);
    }
    fclose(file);
}

static void DeleteListedFile(const char *line, void *context) {
    if (strncmp(line, "FILE=", 5) != 0) return;
    const char *relative = line + 5;
    if (!QualifiesForDeletion(relative) || !StaysInsideFolder(relative)) return;
    RemoveInstalledFile((InstallFolder *)context,
                        relative); // in use, protected, linked or already gone: it stays
}

void RemovePreviousInstall(const char *folder) {
    InstallFolder install;
    if (folder == nullptr || !InitInstallFolder(&install, folder, false)) return;
    ForEachListedLine(install.root, INSTALL_INFO_FILE_NAME, DeleteListedFile, &install);
    ForEachListedLine(install.root, INSTALL_PENDING_FILE_NAME, DeleteListedFile, &install);
    // Whether or not anything was listed: the asset folders that are empty now.
    for (const char *assetFolder : AssetFolders) RemoveInstalledFolder(&install, assetFolder);
    FreeInstallFolder(&install);
}

typedef struct KeptLines {
    char *text;
    size_t length, capacity;
    bool failed; // memory ran out: nothing is kept
} KeptLines;

static void KeepLine(const char *line, void *context) {
    KeptLines *kept = (KeptLines *)context;
    if (kept->failed || (strncmp(line, "FILE=", 5) != 0 && strncmp(line, "SHORTCUT=", 9) != 0 &&
                         strncmp(line, "STARTMENU_DIR=", 14) != 0))
        return;
    size_t n = strlen(line);
    if (kept->length + n + 2 > kept->capacity) {
        size_t capacity = kept->capacity * 2 + n + 2 + 4096;
        char *grown = (char *)realloc(kept->text, capacity);
        if (grown == nullptr) {
            kept->failed = true;
            return;
        }
        kept->text = grown;
        kept->capacity = capacity;
    }
    memcpy(kept->text + kept->length, line, n);
    memcpy(kept->text + kept->length + n, "\r\n", 2);
    kept->length += n + 2;
}

char *ReadPendingLines(const char *folder, size_t *length) {
    *length = 0;
    InstallFolder install;
    if (folder == nullptr || !InitInstallFolder(&install, folder, false)) return nullptr;
    KeptLines kept = {nullptr, 0, 0, false};
    ForEachListedLine(install.root, INSTALL_PENDING_FILE_NAME, KeepLine, &kept);
    FreeInstallFolder(&install);
    if (kept.failed || kept.length == 0) {
        free(kept.text);
        return nullptr;
    }
    *length = kept.length;
    return kept.text;
}

// The FILE= lines of the lists whose files are still plain files below the
// folder, gathered through one held record.
typedef struct EarlierFiles {
    InstallFolder *folder;
    KeptLines kept;
} EarlierFiles;

static void KeepEarlierFile(const char *line, void *context) {
    EarlierFiles *earlier = (EarlierFiles *)context;
    if (strncmp(line, "FILE=", 5) != 0 || !StaysInsideFolder(line + 5)) return;
    if (InstalledFileExists(earlier->folder, line + 5)) KeepLine(line, &earlier->kept);
}

char *ReadEarlierFiles(const char *folder, size_t *length) {
    *length = 0;
    InstallFolder install;
    if (folder == nullptr || !InitInstallFolder(&install, folder, false)) return nullptr;
    EarlierFiles earlier = {&install, {nullptr, 0, 0, false}};
    ForEachListedLine(install.root, INSTALL_INFO_FILE_NAME, KeepEarlierFile, &earlier);
    ForEachListedLine(install.root, INSTALL_PENDING_FILE_NAME, KeepEarlierFile, &earlier);
    FreeInstallFolder(&install);
    if (earlier.kept.failed || earlier.kept.length == 0) {
        free(earlier.kept.text);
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

// Calls take(name, length, context) for each "FILE=" line of text.
static void ForEachFileLine(const char *text, size_t size, void (*take)(const char *, size_t, void *),
                            void *context) {
    const char *end = text + size;
    for (const char *line = text; line < end;) {
        const char *next = (const char *)memchr(line, '\n', (size_t)(end - line));
        const char *stop = next != nullptr ? next : end;
        const char *cut = stop;
        while (cut > line && (cut[-1] == '\r' || cut[-1] == '\n')) cut--;
        if (cut - line > 5 && memcmp(line, "FILE=", 5) == 0)
            take(line + 5, (size_t)(cut - line - 5), context);
        line = next != nullptr ? next + 1 : end;
    }
}

typedef struct NameSet {
    const char **names;
    size_t *lengths;
    uint32_t mask;
} NameSet;

static void AddName(const char *name, size_t length, void *context) {
    NameSet *set = (NameSet *)context;
    uint32_t i = HashListedName(name, length) & set->mask;
    while (set->names[i] != nullptr) {
        if (set->lengths[i] == length && SameListedName(set->names[i], name, length)) return;
        i = (i + 1) & set->mask;
    }
    set->names[i] = name;
    set->lengths[i] = length;
}

typedef struct Remaining {
    const NameSet *set;
    KeptLines kept;
} Remaining;

static void KeepIfNotListed(const char *name, size_t length, void *context) {
    Remaining *remaining = (Remaining *)context;
    const NameSet *set = remaining->set;
    uint32_t i = HashListedName(name, length) & set->mask;
    for (; set->names[i] != nullptr; i = (i + 1) & set->mask)
        if (set->lengths[i] == length && SameListedName(set->names[i], name, length)) return;
    AddName(name, length, (void *)set); // once, however often the lists name it
    char line[INSTALL_INFO_LINE_SIZE + 8];
    if (length + 6 > sizeof line) return;
    memcpy(line, "FILE=", 5);
    memcpy(line + 5, name, length);
    line[length + 5] = 0;
    KeepLine(line, &remaining->kept);
}

char *EarlierFilesNotListed(const char *earlier, size_t earlierLength, const char *list, size_t listLength,
                            size_t *length) {
    *length = 0;
    if (earlier == nullptr || earlierLength == 0) return nullptr;
    size_t lines = 2;
    for (size_t i = 0; i < listLength; i++) lines += list[i] == '\n';
    for (size_t i = 0; i < earlierLength; i++) lines += earlier[i] == '\n';
    uint32_t capacity = 64;
    while (capacity < lines * 2 && capacity < (1u << 30)) capacity *= 2;
    NameSet set = {(const char **)calloc(capacity, sizeof(char *)),
                   (size_t *)calloc(capacity, sizeof(size_t)), capacity - 1};
    Remaining remaining = {&set, {nullptr, 0, 0, false}};
    if (set.names != nullptr && set.lengths != nullptr) {
        ForEachFileLine(list, listLength, AddName, &set);
        ForEachFileLine(earlier, earlierLength, KeepIfNotListed, &remaining);
    } else {
        remaining.kept.failed = true;
    }
    free((void *)set.names);
    free(set.lengths);
    if (remaining.kept.failed || remaining.kept.length == 0) {
        free(remaining.kept.text);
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
