// patch_folder.h - whether a folder is one a patch can be applied to: it
// must hold the patch's base release (an install of ours that names it);
// one that holds the patch's new release already needs nothing. Anything
// else is refused before anything is written, with a text that names the
// release the patch needs and what the folder holds:
//   "This update needs Velm 0.2.17 (Build 27); the folder holds Velm 0.2.16 (Build 26): <folder>"
#pragma once

#include "engine/payload.h"

typedef enum PatchFolderKind {
    PATCH_FOLDER_BASE = 0,       // the base release: the patch applies
    PATCH_FOLDER_UPDATED = 1,    // the new release already: nothing to do
    PATCH_FOLDER_NO_INSTALL = 2, // no install of ours names a release there
    PATCH_FOLDER_OTHER = 3,      // another release
} PatchFolderKind;

// A release as the patch texts name it, "Velm 0.2.17 (Build 27)".
void FormatPatchRelease(char *out, int capacity, const char *versionText, uint32_t buildNumber);

// What folder holds against the patch payload (its header read); the
// release found there, as the install recorded it, into installed (empty
// when none).
PatchFolderKind CheckPatchFolder(const char *folder, const Payload *patch, char *installed, int capacity);

// The refusal for a folder of kind NO_INSTALL or OTHER (installed: what
// CheckPatchFolder found); empty for the others.
void FormatPatchRefusal(PatchFolderKind kind, const Payload *patch, const char *folder, const char *installed,
                        char *out, int capacity);

// The refusal for a file of the base the player changed, damaged or
// removed (path: its full path; missing: it is not there).
void FormatPatchFileRefusal(const Payload *patch, const char *path, bool missing, char *out, int capacity);

// The wizard's quick look at a folder that holds the base (sizes only,
// never a byte read; the run compares every file it changes or drops by its
// SHA-256 before it writes): the first file of the base the patch needs
// that is missing or of another size than the base's, with installServer
// telling whether the world server's files count. Its refusal text
// (FormatPatchFileRefusal) into out; false (out empty) when none is.
bool FindChangedBaseFile(const char *folder, const Payload *patch, bool installServer, char *out,
                         int capacity);

// "Velm 0.2.17 (Build 27) to Velm 0.2.18 (Build 28)": what a patch updates.
void FormatPatchSpan(const Payload *patch, char *out, int capacity);
