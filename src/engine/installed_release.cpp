// installed_release.cpp - see installed_release.h.
#include "engine/installed_release.h"

#include "engine/install_info.h"
#include "engine/version_file.h"

#include <cstddef>

// The release, from the last VERSION= line read.
typedef struct ReleaseSearch {
    char *out;
    size_t capacity;
    bool found;
} ReleaseSearch;

static void TakeReleaseLine(const InstallInfoLine *line, void *context) {
    ReleaseSearch *search = (ReleaseSearch *)context;
    if (line->key == INSTALL_INFO_VERSION)
        search->found = InstallInfoVersionRelease(line->value, line->length, search->out, search->capacity);
}

bool ReadInstalledRelease(const char *folder, char *out, int capacity) {
    if (out == nullptr || capacity <= 0) return false;
    out[0] = 0;
    if (folder == nullptr) return false;
    ReleaseSearch search = {out, (size_t)capacity, false};
    ReadInstallInfoLines(folder, INSTALL_PENDING_FILE_NAME, TakeReleaseLine, &search);
    ReadInstallInfoLines(folder, INSTALL_INFO_FILE_NAME, TakeReleaseLine, &search);
    if (search.found) return true;
    return ReadVersionFileRelease(folder, out, (size_t)capacity);
}
