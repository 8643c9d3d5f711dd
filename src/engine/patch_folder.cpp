// patch_folder.cpp - see patch_folder.h.
#include "engine/patch_folder.h"

#include "engine/installed_release.h"

#include <cstdio>
#include <cstring>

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
    if (installed[0] == 'v' && space != nullptr && build != nullptr && build > space &&
        sscanf(build, "(Build %u%c", &number, &tail) == 2 && tail == ')') {
        snprintf(out, (size_t)capacity, "Velm %.*s (Build %u)", (int)(space - installed - 1), installed + 1,
                 number);
        return;
    }
    snprintf(out, (size_t)capacity, "Velm %s", installed);
}

PatchFolderKind CheckPatchFolder(const char *folder, const Payload *patch, char *installed, int capacity) {
    char found[RELEASE_TEXT_SIZE], base[RELEASE_TEXT_SIZE], release[RELEASE_TEXT_SIZE];
    if (!ReadInstalledRelease(folder, found, sizeof found)) found[0] = 0;
    if (installed != nullptr && capacity > 0) snprintf(installed, (size_t)capacity, "%s", found);
    if (found[0] == 0) return PATCH_FOLDER_NO_INSTALL;
    const PayloadBase *from = &patch->patchBase;
    const PayloadManifest *to = &patch->manifest;
    // As ReadInstalledRelease gives it: "v0.2.17 Pre-Alpha (Build 27)".
    snprintf(base, sizeof base, "v%s %s (Build %u)", from->versionText, from->stageText, from->buildNumber);
    snprintf(release, sizeof release, "v%s %s (Build %u)", to->versionText, to->stageText, to->buildNumber);
    if (strcmp(found, base) == 0) return PATCH_FOLDER_BASE;
    if (strcmp(found, release) == 0) return PATCH_FOLDER_UPDATED;
    return PATCH_FOLDER_OTHER;
}

void FormatPatchRefusal(PatchFolderKind kind, const Payload *patch, const char *folder, const char *installed,
                        char *out, int capacity) {
    if (out == nullptr || capacity <= 0) return;
    out[0] = 0;
    if (kind != PATCH_FOLDER_NO_INSTALL && kind != PATCH_FOLDER_OTHER) return;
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
