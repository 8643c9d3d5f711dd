// file_facts.cpp - see file_facts.h.
#include "engine/file_facts.h"

#include "engine/wide_text.h"
#include "platform/platform.h"
#include "platform/limits.h"

#include <cstdio>

// Turns a byte count into short text and asks the file system whether a path leads to something
// that exists and is not a folder; the two functions share no state.
void FormatByteSize(uint64_t bytes, char *out, int capacity) {
    if (out == nullptr || capacity <= 0) return;
    double n = (double)bytes;
    // The unit is picked before rounding, so 1048575 bytes stay under the MB limit and print as
    // "1024.0 KB".
    if (bytes >= 1073741824ull)
        snprintf(out, (size_t)capacity, "%.2f GB", n / 1073741824.0);
    else if (bytes >= 1048576ull)
        snprintf(out, (size_t)capacity, "%.2f MB", n / 1048576.0);
    else if (bytes >= 1024ull)
        snprintf(out, (size_t)capacity, "%.1f KB", n / 1024.0);
    else
        snprintf(out, (size_t)capacity, "%llu B", (unsigned long long)bytes);
}

bool RegularFileExists(const char *path) {
    enum { UNITS = WORK_PATH_SIZE };
    if (path == nullptr || path[0] == 0) return false;
    WideChar wide[UNITS];
    // A path that cannot be converted counts as no file.
    if (!Utf8ToWide(path, wide, UNITS)) return false;
    uint32_t attributes = PlatformGetFileAttributes(wide);
    return attributes != PLATFORM_INVALID_ATTRIBUTES && (attributes & PLATFORM_ATTRIBUTE_DIRECTORY) == 0;
}
