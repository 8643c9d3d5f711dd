// pack_patch.h - building a patch: the payload of a release that ships only
// what changed since an earlier payload, its base (the layout is in
// engine/patch_archive.h). The base is opened with the setup program's own
// reader and checked whole as it is unpacked into a temporary folder beside
// the output; every file of the new tree is then compared with the base's
// file of the same name and written as unchanged, whole (as the full
// archive would store it) or as zstd frames against the base's copy,
// whichever of whole and delta is smaller. The patch archive is sealed in
// the payload envelope as a full one is (SealArchiveToFile).
//
// Memory stays bounded whatever the sizes: the base is read in fixed
// blocks (a caller that maps it hears how far the read has gone, baseRead);
// a file up to 64 MiB is held whole with its two encodings; a larger one
// goes a chunk at a time, each chunk of the new file delta'd against a
// window of the base around the same place (deltaMargin bytes on either
// side), so bytes inserted or removed before it, up to deltaMargin in all,
// still match.
#pragma once

#include "pack_payload.h"

#include <cstdint>
#include <string>

struct Payload;

#define PATCH_DELTA_CHUNK (32u * 1024u * 1024u)  // new bytes per zstd frame
#define PATCH_DELTA_MARGIN (32u * 1024u * 1024u) // base bytes before and after a chunk's place
// zstd's level for delta frames: the long matches against the base are most
// of a delta, and above 3 a patch came out no smaller but slower.
#define PATCH_ZSTD_LEVEL 3

// The base is read whole once as its files are unpacked (an envelope of
// version 2 twice: its archive's digest first): baseRead is called after
// about this many of its bytes each time, and once at the end of a pass.
#define PATCH_BASE_READ_STEP (32u * 1024u * 1024u)

// How the deltas are cut (tests use small ones), and who hears how far the
// base has been read.
struct PatchSettings {
    uint32_t deltaChunk;  // 1 .. PATCH_MAX_DELTA_CHUNK
    uint32_t deltaMargin; // deltaChunk + 2 x deltaMargin at most PATCH_MAX_DELTA_WINDOW
    int zstdLevel;
    // nullptr, or called every PATCH_BASE_READ_STEP bytes of the base read:
    // a caller that reads the base through a mapping of its file lets the
    // pages read so far go, so they do not stay resident for the whole pass.
    // Any page may be read again after it (the reads run on another thread
    // too), so it may only drop what can be read back as it was.
    void (*baseRead)(void *user);
    void *baseReadUser;
};

// The defaults: PATCH_DELTA_CHUNK, PATCH_DELTA_MARGIN, PATCH_ZSTD_LEVEL, no
// baseRead.
PatchSettings DefaultPatchSettings();

struct PatchSummary {
    uint32_t entryCount;
    uint32_t unchangedCount, addedCount, replacedCount, deltaCount, droppedCount;
    uint64_t clientBytes, serverBytes;
    int envelopeVersion;
    uint64_t archiveSize;
    uint64_t envelopeSize;
    uint32_t volumeCount;
    uint64_t headSize;
    bool uninstallerAdded;
};

// Lists folder as PackPayloadToFile does (the same settings, uninstaller
// and refusals) and writes the patch from base to it at path: an envelope
// of the version the full payload of folder would have, or a head and
// volumes with settings.volumeSize. base is an opened payload (any envelope
// version, in one piece or volumes) under key; it must hold a full archive.
// Its files are unpacked beside path while the patch is made, and removed
// after; a base that fails its checks is refused before anything is
// written.
bool PackPatchToFile(const std::string &folder, const PackSettings &settings, const PatchSettings &patch,
                     Payload *base, const uint8_t key[32], const std::string &path, PatchSummary *summary,
                     std::string *error);
