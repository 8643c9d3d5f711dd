// patch_folder.cpp - see patch_folder.h.
#include "engine/patch_folder.h"

#include "engine/entry_reader.h"
#include "engine/install_folder.h"
#include "engine/installed_release.h"
#include "engine/listed_sizes.h"

#include <cstdio>
#include <cstring>

// Tells whether a folder holds the release a patch starts from, and words the refusal when it does
// not. CheckPatchFolder compares the release text recorded in the folder with texts built from the
// patch's header, so that header must have been read first; its kind and text then feed
// FormatPatchRefusal. FindChangedBaseFile goes further and walks the patch's records with a
// BaseLook as shared context, where the callbacks compare listed sizes and NoteChanged writes the
// refusal.
void FormatPatchRelease(char *out, int capacity, const char *versionText, uint32_t buildNumber) {
    if (out == nullptr || capacity <= 0) return;
    snprintf(out, (size_t)capacity, "Velm %s (Build %u)", versionText, buildNumber);
}

// An install's release text, "v0.2.17 Pre-Alpha (Build 27)", as the patch
// texts name releases; the text as it is when it is not of that form.
static void ShowInstalledRelease(const char *installed, char *out, int capacity) {
    const char *space = strchr(installed, ' ');
    const char *build = strstr(installed, "(Build ");
    unsigned number = 0;
    char tail = 0;
    // The %c must take the character right after the digits, so "(Build 27" without its bracket
    // gives 1 and falls through to the plain form.
    if (installed[0] == 'v' && space != nullptr && build != nullptr && build > space &&
        sscanf(build, "(Build %u%c", &number, &tail) == 2 && tail == ')') {
        // The length leaves out the leading v: in "v0.2.17 Pre-Alpha (Build 27)" the space is at
        // 7, so 6 characters, "0.2.17", are copied and the stage is dropped.
        snprintf(out, (size_t)capacity, "Velm %.*s (Build %u)", (int)(space - installed - 1), installed + 1,
                 number);
        return;
    }
    snprintf(out, (size_t)capacity, "Velm %s", installed);
}

PatchFolderKind CheckPatchFolder(const char *folder, const Payload *patch, char *installed, int capacity) {
    char found[RELEASE_TEXT_SIZE], base[RELEASE_TEXT_SIZE], release[RELEASE_TEXT_SIZE];
    if (!ReadInstalledRelease(folder, found, sizeof found)) found[0] = 0;
    // Copied before the first return, so the caller gets an empty text when no install is found.
    if (installed != nullptr && capacity > 0) snprintf(installed, (size_t)capacity, "%s", found);
    if (found[0] == 0) return PATCH_FOLDER_NO_INSTALL;
    const PayloadBase *from = &patch->patchBase;
    const PayloadManifest *to = &patch->manifest;
    // As ReadInstalledRelease gives it: "v0.2.17 Pre-Alpha (Build 27)".
    snprintf(base, sizeof base, "v%s %s (Build %u)", from->versionText, from->stageText, from->buildNumber);
    snprintf(release, sizeof release, "v%s %s (Build %u)", to->versionText, to->stageText, to->buildNumber);
    // The whole text has to match, stage and build included: the same version with another build
    // number is PATCH_FOLDER_OTHER.
    if (strcmp(found, base) == 0) return PATCH_FOLDER_BASE;
    if (strcmp(found, release) == 0) return PATCH_FOLDER_UPDATED;
    return PATCH_FOLDER_OTHER;
}

void FormatPatchRefusal(PatchFolderKind kind, const Payload *patch, const char *folder, const char *installed,
                        char *out, int capacity) {
    if (out == nullptr || capacity <= 0) return;
    out[0] = 0;
    if (kind != PATCH_FOLDER_NO_INSTALL && kind != PATCH_FOLDER_OTHER) return;
    // A version text has at most 31 characters, so needs takes at most 55 bytes with its words, a
    // ten-digit build and the terminator. The 8 extra bytes of holds leave room for "Velm " before
    // an installed text.
    char needs[96], holds[RELEASE_TEXT_SIZE + 8];
    FormatPatchRelease(needs, sizeof needs, patch->patchBase.versionText, patch->patchBase.buildNumber);
    if (kind == PATCH_FOLDER_NO_INSTALL)
        snprintf(holds, sizeof holds, "%s", "no installation of Velm");
    else
        ShowInstalledRelease(installed, holds, sizeof holds);
    snprintf(out, (size_t)capacity, "This update needs %s; the folder holds %s: %s", needs, holds, folder);
}

void FormatPatchFileRefusal(const Payload *patch, const char *path, bool missing, char *out, int capacity) {
    if (out == nullptr || capacity <= 0) return;
    char needs[96];
    FormatPatchRelease(needs, sizeof needs, patch->patchBase.versionText, patch->patchBase.buildNumber);
    snprintf(out, (size_t)capacity, "This update needs the files of %s as they were installed; %s: %s", needs,
             missing ? "this one is missing" : "this one has changed", path);
}

void FormatPatchSpan(const Payload *patch, char *out, int capacity) {
    if (out == nullptr || capacity <= 0) return;
    char from[96], to[96];
    FormatPatchRelease(from, sizeof from, patch->patchBase.versionText, patch->patchBase.buildNumber);
    FormatPatchRelease(to, sizeof to, patch->manifest.versionText, patch->manifest.buildNumber);
    snprintf(out, (size_t)capacity, "%s to %s", from, to);
}

// The context both record callbacks share. The patch and out belong to the caller; found is set by
// NoteChanged alone and becomes the result.
typedef struct BaseLook {
    InstallFolder folder;
    ListedSizes sizes;
    const Payload *patch;
    bool installServer;
    char *out;
    int capacity;
    bool found;
} BaseLook;

// Whether the file relative is in its folder's listing at size bytes;
// missing set when the listing has no such file.
static bool OfSize(BaseLook *look, const char *relative, uint64_t size, bool *missing) {
    // Missing is kept apart from the size, so an absent file is not taken for an empty one when
    // the size wanted is 0.
    uint64_t found = 0;
    *missing = !ListedFileSize(&look->sizes, relative, &found);
    return !*missing && found == size;
}

static void NoteChanged(BaseLook *look, const char *relative, bool missing) {
    char path[FOLDER_PATH_SIZE + ARCHIVE_MAX_NAME + 2];
    snprintf(path, sizeof path, "%s\\%s", look->folder.root, relative);
    for (char *p = path; *p != 0; p++)
        if (*p == '/') *p = '\\';
    FormatPatchFileRefusal(look->patch, path, missing, look->out, look->capacity);
    look->found = true;
}

static bool LookAtEntry(const ArchiveEntry *entry, void *context) {
    BaseLook *look = (BaseLook *)context;
    // An added file has no counterpart in the base, so there is nothing to compare.
    if (entry->patchKind == PATCH_ADDED) return true;
    if (entry->component == COMPONENT_WORLD_SERVER && !look->installServer) return true;
    // An unchanged entry stores no baseSize, as its fileSize is the base's too. For the others
    // fileSize is the new file's: one that grows from 100 to 120 bytes must be found at 100.
    uint64_t size = entry->patchKind == PATCH_UNCHANGED ? entry->fileSize : entry->baseSize;
    bool missing = false;
    if (OfSize(look, entry->name, size, &missing)) return true;
    NoteChanged(look, entry->name, missing);
    return false;
}

static bool LookAtDropped(const PatchDropped *dropped, void *context) {
    BaseLook *look = (BaseLook *)context;
    bool missing = false;
    // A dropped file that is already gone is no obstacle, as the new release does not have it;
    // only one present at another size is refused. OfSize sets missing before the right side reads
    // it.
    if (OfSize(look, dropped->name, dropped->baseSize, &missing) || missing) return true;
    NoteChanged(look, dropped->name, false);
    return false;
}

bool FindChangedBaseFile(const char *folder, const Payload *patch, bool installServer, char *out,
                         int capacity) {
    if (out == nullptr || capacity <= 0) return false;
    out[0] = 0;
    if (patch == nullptr || !patch->isPatch) return false;
    BaseLook look = {};
    look.patch = patch;
    look.installServer = installServer;
    look.out = out;
    look.capacity = capacity;
    if (!InitInstallFolder(&look.folder, folder, false)) return false;
    InitListedSizes(&look.sizes, &look.folder);
    ForEachPatchRecord(patch, LookAtEntry, LookAtDropped, &look);
    // The sizes were set up with a pointer to look.folder, so they are freed before it.
    FreeListedSizes(&look.sizes);
    FreeInstallFolder(&look.folder);
    return look.found;
}
