// files_in_the_way.cpp - see files_in_the_way.h.
#include "engine/files_in_the_way.h"

#include "engine/entry_reader.h"
#include "engine/folder_text.h"
#include "engine/installed_release.h"
#include "engine/install_folder.h"
#include "engine/payload.h"
#include "engine/wide_text.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>

enum {
    PATH_BYTES = 320,  // "<folder>\<one of our file names>"
    TEXT_BYTES = 1200, // the message with every named file, before it is fitted
    NAME_BYTES = ARCHIVE_MAX_NAME + 1,
};

// A plain file of that name in folder: not a folder, a link, a pipe or a
// device, none of which an install of ours leaves.
static bool PlainFileIn(const char *folder, const char *name) {
    char path[PATH_BYTES];
    WideChar wide[PATH_BYTES];
    int n = snprintf(path, sizeof path, "%s\\%s", folder, name);
    if (n < 0 || n >= (int)sizeof path || !Utf8ToWide(path, wide, PATH_BYTES)) return false;
    return PlatformGetPathKind(wide) == PLATFORM_PATH_FILE;
}

bool FolderHoldsOurInstall(const char *folder) {
    if (folder == nullptr || folder[0] == 0) return false;
    char root[PATH_BYTES];
    size_t length = strlen(folder);
    while (length > 0 && (folder[length - 1] == '\\' || folder[length - 1] == '/')) length--;
    if (length == 0 || length >= sizeof root) return false;
    memcpy(root, folder, length);
    root[length] = 0;
    for (const char *mark : INSTALL_MARK_NAMES)
        if (PlainFileIn(root, mark)) return true;
    return false;
}

static bool IsRootUninstaller(const char *name) {
    const char *expected = "velmuninstall.exe";
    for (size_t i = 0;; i++) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
        if (c != expected[i]) return false;
        if (c == 0) return true;
    }
}

bool EntryChosenFor(const ArchiveEntry *entry, bool installServer, bool withUninstaller) {
    if (entry->component == COMPONENT_WORLD_SERVER && !installServer) return false;
    return withUninstaller || !IsRootUninstaller(entry->name);
}

void NoteFileInTheWay(FilesInTheWay *found, const char *relative) {
    if (found->count < FILES_IN_THE_WAY_NAMED) {
        char *name = found->names[found->count];
        size_t i = 0;
        for (; relative[i] != 0 && i + 1 < NAME_BYTES; i++) name[i] = relative[i] == '/' ? '\\' : relative[i];
        name[i] = 0;
    }
    if (found->count < UINT32_MAX) found->count++;
}

// The message naming the first shown files into out (TEXT_BYTES); its length.
static int Compose(const FilesInTheWay *found, uint32_t shown, char *out) {
    bool one = found->count == 1;
    const char *tail =
        one ? "Choose an empty folder or move it first." : "Choose an empty folder or move them first.";
    if (shown == 0) {
        if (one)
            return snprintf(out, TEXT_BYTES, "The folder already holds a file that Velm would replace. %s",
                            tail);
        return snprintf(out, TEXT_BYTES, "The folder already holds %u files that Velm would replace. %s",
                        found->count, tail);
    }
    int n = snprintf(out, TEXT_BYTES,
                     "The folder already holds %s that Velm would replace: ", one ? "a file" : "files");
    for (uint32_t i = 0; i < shown; i++)
        n += snprintf(out + n, (size_t)(TEXT_BYTES - n), "%s%s", i > 0 ? ", " : "", found->names[i]);
    if (found->count > shown)
        n += snprintf(out + n, (size_t)(TEXT_BYTES - n), " and %u more", found->count - shown);
    n += snprintf(out + n, (size_t)(TEXT_BYTES - n), ". %s", tail);
    return n;
}

void DescribeFilesInTheWay(const FilesInTheWay *found, char *out, int capacity) {
    if (out == nullptr || capacity <= 0) return;
    out[0] = 0;
    if (found == nullptr || found->count == 0) return;
    uint32_t shown = found->count < FILES_IN_THE_WAY_NAMED ? found->count : FILES_IN_THE_WAY_NAMED;
    char text[TEXT_BYTES];
    for (;; shown--) { // fewer names until it fits: a name is never cut
        int n = Compose(found, shown, text);
        if (n > 0 && n < capacity) {
            memcpy(out, text, (size_t)n + 1);
            return;
        }
        if (shown == 0) return; // not even the count fits: nothing rather than half a text
    }
}

typedef struct FindWalk {
    InstallFolder folder;
    bool installServer, withUninstaller;
    FilesInTheWay *found;
    char missing[NAME_BYTES]; // a folder on the way found not there, as the entry names it
    size_t missingLength;
} FindWalk;

static bool LookUpEntry(const ArchiveEntry *entry, void *context) {
    FindWalk *walk = (FindWalk *)context;
    if (!EntryChosenFor(entry, walk->installServer, walk->withUninstaller)) return true;
    // Below a folder that is not there, nothing is: the entries of one
    // folder follow each other in name order, so a missing folder costs
    // one lookup, not one for each of its files.
    if (walk->missingLength > 0 && strncmp(entry->name, walk->missing, walk->missingLength) == 0 &&
        IsPathSeparator(entry->name[walk->missingLength]))
        return true;
    size_t missing = 0;
    if (InstalledPathTaken(&walk->folder, entry->name, &missing)) {
        NoteFileInTheWay(walk->found, entry->name);
    } else if (missing > 0 && missing < NAME_BYTES) {
        memcpy(walk->missing, entry->name, missing);
        walk->missing[missing] = 0;
        walk->missingLength = missing;
    }
    return true;
}

void FindFilesInTheWay(const Payload *payload, uint32_t entryCount, const char *folder, bool installServer,
                       bool withUninstaller, FilesInTheWay *found) {
    memset(found, 0, sizeof *found);
    if (payload == nullptr || folder == nullptr || folder[0] == 0) return;
    WideChar wide[PATH_BYTES];
    if (!Utf8ToWide(folder, wide, PATH_BYTES)) return;
    uint32_t attributes = PlatformGetFileAttributes(wide);
    if (attributes == PLATFORM_INVALID_ATTRIBUTES || (attributes & PLATFORM_ATTRIBUTE_DIRECTORY) == 0) return;
    if (FolderHoldsOurInstall(folder)) return;
    FindWalk walk = {};
    if (!InitInstallFolder(&walk.folder, folder, false)) return;
    walk.installServer = installServer;
    walk.withUninstaller = withUninstaller;
    walk.found = found;
    ForEachEntryHeader(payload, entryCount, LookUpEntry, &walk);
    FreeInstallFolder(&walk.folder);
}
