// install_info.cpp - see install_info.h.
#include "engine/install_info.h"
#include "platform/limits.h"

#include "engine/file_output.h"
#include "engine/folder_text.h"
#include "engine/version_file.h"
#include "engine/wide_text.h"
#include "platform/platform.h"

#include <cstdlib>
#include <cstring>

// A VERSION= value: this, then the release text.
#define INSTALL_INFO_VERSION_PREFIX "Velm "

enum {
    LIST_PATH_SIZE = 320,             // a list's full path
    LIST_PATH_UNITS = WORK_PATH_SIZE, // its UTF-16 form
};

static const char *const KeyTexts[INSTALL_INFO_KEY_COUNT] = {
    INSTALL_INFO_KEY_VERSION,  INSTALL_INFO_KEY_DIR,           INSTALL_INFO_KEY_FILE,
    INSTALL_INFO_KEY_SHORTCUT, INSTALL_INFO_KEY_STARTMENU_DIR, INSTALL_INFO_KEY_SHA256,
    INSTALL_INFO_KEY_JOURNAL,  INSTALL_INFO_KEY_FOLDER,        INSTALL_INFO_KEY_COMMIT,
    INSTALL_INFO_KEY_DROP,     INSTALL_INFO_KEY_DROP_FOLDER,   INSTALL_INFO_KEY_MOVE,
};

const char *InstallInfoKeyText(InstallInfoKey key) {
    return (unsigned)key < INSTALL_INFO_KEY_COUNT ? KeyTexts[key] : "";
}

// ---------------------------------------------------------------------------
// Reading.
// ---------------------------------------------------------------------------
// The line (length bytes, its end already cut off, no NUL in it) as the
// readers hand it on: true when it begins with a key.
static bool ReadLine(const char *line, size_t length, InstallInfoLine *out) {
    for (int key = 0; key < INSTALL_INFO_KEY_COUNT; key++) {
        size_t keyLength = strlen(KeyTexts[key]);
        if (length >= keyLength && memcmp(line, KeyTexts[key], keyLength) == 0) {
            out->key = (InstallInfoKey)key;
            out->value = line + keyLength;
            out->length = length - keyLength;
            return true;
        }
    }
    return false;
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

void ReadInstallInfoStream(FILE *file, InstallInfoTake take, void *context) {
    char line[INSTALL_INFO_LINE_SIZE];
    int length = 0;
    bool reachesEnd = false;
    uint64_t consumed = 0;
    while (consumed < INSTALL_INFO_MAX_BYTES &&
           ReadLinePiece(file, line, sizeof line, &length, &reachesEnd)) {
        consumed += (uint64_t)length;
        // A piece that stops before its line's end, or a line with a NUL
        // inside, would give a path cut short: never handed on.
        if (!reachesEnd || memchr(line, 0, (size_t)length) != nullptr) continue;
        while (length > 0 && (line[length - 1] == '\r' || line[length - 1] == '\n')) line[--length] = 0;
        InstallInfoLine read;
        if (ReadLine(line, (size_t)length, &read)) take(&read, context);
    }
}

void ReadInstallInfoLines(const char *folder, const char *name, InstallInfoTake take, void *context) {
    char path[LIST_PATH_SIZE];
    WideChar widePath[LIST_PATH_UNITS];
    int n = snprintf(path, sizeof path, "%s\\%s", folder, name);
    if (n < 0 || (size_t)n >= sizeof path || !Utf8ToWide(path, widePath, LIST_PATH_UNITS)) return;
    FILE *file = PlatformOpenFileForReading(widePath); // a plain file only, never a link
    if (file == nullptr) return;                       // a first installation into this folder
    ReadInstallInfoStream(file, take, context);
    fclose(file);
}

// The lines of text; writable: the same text, each value handed on ended there.
static void SplitLines(const char *text, size_t size, char *writable, InstallInfoTake take, void *context) {
    const char *end = text + size;
    for (const char *line = text; line < end;) {
        const char *next = (const char *)memchr(line, '\n', (size_t)(end - line));
        const char *stop = next != nullptr ? next : end;
        bool holdsNul = memchr(line, 0, (size_t)(stop - line)) != nullptr; // a path cut short
        const char *cut = stop;
        while (cut > line && (cut[-1] == '\r' || cut[-1] == '\n')) cut--;
        InstallInfoLine read;
        if (!holdsNul && ReadLine(line, (size_t)(cut - line), &read)) {
            if (writable != nullptr) writable[cut - text] = 0;
            take(&read, context);
        }
        line = next != nullptr ? next + 1 : end;
    }
}

void ForEachInstallInfoLine(const char *text, size_t size, InstallInfoTake take, void *context) {
    if (text != nullptr) SplitLines(text, size, nullptr, take, context);
}

void CutInstallInfoLines(char *text, size_t size, InstallInfoTake take, void *context) {
    if (text != nullptr) SplitLines(text, size, text, take, context);
}

bool ListedPathStaysInside(const char *relative) {
    if (relative == nullptr || relative[0] == 0 || IsPathSeparator(relative[0])) return false;
    if (strchr(relative, ':') != nullptr) return false;
    const char *part = relative;
    for (const char *p = relative;; p++) {
        if (*p != 0 && !IsPathSeparator(*p)) continue;
        bool onlyDotsAndBlanks = p > part;
        bool hasDot = false;
        for (const char *c = part; c < p; c++) {
            if (*c == '.') hasDot = true;
            if (*c != '.' && *c != ' ') onlyDotsAndBlanks = false;
        }
        if (onlyDotsAndBlanks && hasDot) return false;
        if (*p == 0) return true;
        part = p + 1;
    }
}

// ---------------------------------------------------------------------------
// Writing.
// ---------------------------------------------------------------------------
static bool GrowText(InstallInfoText *lines, size_t needed) {
    if (lines->length + needed + 1 <= lines->capacity) return true;
    size_t capacity = lines->capacity * 2 + needed + 1;
    char *grown = (char *)realloc(lines->text, capacity);
    if (grown == nullptr) return false;
    lines->text = grown;
    lines->capacity = capacity;
    return true;
}

void AppendInstallInfoLine(InstallInfoText *lines, InstallInfoKey key, const char *value, size_t length) {
    const char *keyText = InstallInfoKeyText(key);
    size_t keyLength = strlen(keyText);
    // A line this long cannot come from a run's paths.
    if (length >= INSTALL_INFO_WRITE_LINE_SIZE || keyLength + length + 2 >= INSTALL_INFO_WRITE_LINE_SIZE) {
        lines->failed = true;
        return;
    }
    if (!GrowText(lines, keyLength + length + 2)) { // the list would be missing a line
        lines->failed = true;
        return;
    }
    char *at = lines->text + lines->length;
    memcpy(at, keyText, keyLength);
    memcpy(at + keyLength, value, length);
    memcpy(at + keyLength + length, "\r\n", 3);
    lines->length += keyLength + length + 2;
}

void FreeInstallInfoText(InstallInfoText *lines) {
    free(lines->text);
    *lines = {};
}

void FormatInstallInfoVersion(char *out, size_t capacity, const char *version, const char *stage,
                              uint32_t build) {
    snprintf(out, capacity, INSTALL_INFO_VERSION_PREFIX "v%s %s (Build %u)", version, stage, build);
}

bool InstallInfoVersionRelease(const char *value, size_t length, char *out, size_t capacity) {
    size_t prefix = strlen(INSTALL_INFO_VERSION_PREFIX);
    if (value == nullptr || length < prefix || memcmp(value, INSTALL_INFO_VERSION_PREFIX, prefix) != 0) {
        if (out != nullptr && capacity > 0) out[0] = 0;
        return false;
    }
    return TakeReleaseText(value + prefix, length - prefix, out, capacity);
}

void AppendInstallInfoRaw(InstallInfoText *lines, const char *text, size_t length) {
    if (length == 0) return;
    if (lines->length + length + 1 > lines->capacity) {
        size_t capacity = lines->capacity == 0 ? 4096 : lines->capacity;
        while (capacity < lines->length + length + 1) capacity *= 2;
        char *grown = (char *)realloc(lines->text, capacity);
        if (grown == nullptr) {
            lines->failed = true;
            return;
        }
        lines->text = grown;
        lines->capacity = capacity;
    }
    memcpy(lines->text + lines->length, text, length);
    lines->length += length;
    lines->text[lines->length] = 0;
}

bool WriteStagedInstallInfo(InstallFolder *folder, const InstallInfoText *lines, char *error, int capacity) {
    FileWriter writer;
    return OpenNewInstalledFile(folder, INSTALL_INFO_NEW_FILE_NAME, &writer, error, capacity) &&
           WriteFilePiece(&writer, lines->text, lines->length, error, capacity) &&
           FinishFileWriter(&writer, error, capacity);
}
