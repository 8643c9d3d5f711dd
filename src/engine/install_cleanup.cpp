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
