// version_file.cpp - see version_file.h.
#include "engine/version_file.h"

#include "engine/folder_text.h"
#include "engine/wide_text.h"
#include "platform/limits.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>

// Formats the text that names an installed release and reads that release back from a folder.
// ReadVersionFileRelease loads a bounded block, walks it line by line and hands what follows the
// first version= key to TakeReleaseText, whose verdict is final: a refused text does not send the
// search on to later lines.
#define VERSION_KEY "version="

int FormatVersionFile(char *out, size_t capacity, const char *version, const char *stage, uint32_t build) {
    int n = snprintf(out, capacity, "build=%u\r\n" VERSION_KEY "v%s %s (Build %u)\r\n", build, version, stage,
                     build);
    // The terminator needs room too: version 0.2.17, stage Pre-Alpha, build 27 make 48 bytes, so
    // capacity must be at least 49.
    return n >= 0 && (size_t)n < capacity ? n : -1;
}

bool TakeReleaseText(const char *text, size_t length, char *out, size_t capacity) {
    if (out == nullptr || capacity == 0) return false;
    out[0] = 0;
    if (text == nullptr || length < 2 || length >= capacity || text[0] != 'v') return false;
    for (size_t i = 0; i < length; i++) {
        // Unsigned, since UTF-8 bytes from 0x80 up would be negative in a signed char and be
        // refused as control characters.
        unsigned char c = (unsigned char)text[i];
        if (c < 0x20 || c == 0x7F) return false; // NUL, line ends and the other control characters
    }
    memcpy(out, text, length);
    out[length] = 0;
    return true;
}

bool ReadVersionFileRelease(const char *folder, char *out, size_t capacity) {
    if (out == nullptr || capacity == 0) return false;
    out[0] = 0;
    char path[SHOWN_PATH_SIZE];
    WideChar widePath[WORK_PATH_SIZE];
    if (folder == nullptr || !JoinPath(path, sizeof path, folder, VERSION_FILE_NAME) ||
        !Utf8ToWide(path, widePath, WORK_PATH_SIZE))
        return false;
    FILE *file = PlatformOpenFileForReading(widePath); // a plain file only, never a link
    if (file == nullptr) return false;
    char text[VERSION_FILE_MAX_READ + 1];
    size_t size = fread(text, 1, VERSION_FILE_MAX_READ, file);
    fclose(file);
    text[size] = 0;
    // Each line, its end cut off; a line the read cut short is not one.
    for (size_t at = 0; at < size;) {
        const char *end = (const char *)memchr(text + at, '\n', size - at);
        if (end == nullptr && size == VERSION_FILE_MAX_READ) break;
        size_t stop = end != nullptr ? (size_t)(end - text) : size;
        // For "build=27\r\n" at 0, stop is 9, cut drops to 8 and the next line starts at 10.
        size_t cut = stop;
        while (cut > at && text[cut - 1] == '\r') cut--;
        size_t keyLength = strlen(VERSION_KEY);
        if (cut - at >= keyLength && memcmp(text + at, VERSION_KEY, keyLength) == 0)
            return TakeReleaseText(text + at + keyLength, cut - at - keyLength, out, capacity);
        // Without a line end stop equals size, so this step goes past it and ends the loop.
        at = stop + 1;
    }
    return false;
}
