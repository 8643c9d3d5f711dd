// patch_archive.h - a patch: the archive of a release that ships only what
// changed since an earlier one, its base. It travels in the payload
// envelope as a full archive does (version 1's whole digest or version 2's
// block table; engine/payload.h) and names, for every file of the new
// release, whether the base's copy is the file (unchanged), whether the
// file comes whole (stored, DEFLATE or a chunk table, as archive entries
// are), or whether it comes as zstd frames against the base's copy of the
// same name (a delta). Applied to the base, it gives exactly the full new
// release, whose archive header it carries.
//
//   Patch header (little-endian)
//     0  8  "VELMPCH1"
//     8 32  base versionText (NUL-padded)
//    40 24  base stageText (NUL-padded)
//    64  4  base buildNumber
//    68  2  base stageIndex
//    70  2  0
//    72  4  base entryCount
//    76  4  droppedCount: files of the base the new release no longer has
//    80 32  SHA-256 of the base's deciphered archive
//   112 96  the new release's archive header, as its full archive's
//           ("VELMPAK1" or "VELMPAK2", words, stage, build, entryCount,
//           clientBytes, serverBytes, versionText, stageText)
//   208     entryCount entries of the new release, in name order, then
//           droppedCount dropped records, in name order
//
//   Entry of a file that comes with the patch (100 bytes, then the name,
//   then storedSize bytes of data)
//     0  2  nameLength (1..259)
//     2  1  component (1 = world server)
//     3  1  kind: 0 unchanged, 1 added, 2 replaced, 3 delta
//     4  1  flags: added and replaced as an archive entry's (0 stored,
//           1 DEFLATE, 2 chunk table); 0 otherwise
//     5  3  0
//     8  4  crc32 of the new file
//    12  8  fileSize of the new file
//    20  8  storedSize (unchanged: 0)
//    28  8  baseSize: replaced and delta, the base's file of this name; else 0
//    36 32  SHA-256 of the new file
//    68 32  SHA-256 of the base's file of this name: replaced and delta; else 0
//   100     name (UTF-8, a safe relative path), then the data
//
//   Entry of an unchanged file (18 bytes, then the name's last
//   nameLength - shared bytes; its kind is at byte 3 as above)
//     0  2  nameLength (1..259)
//     2  1  component
//     3  1  kind: 0
//     4  4  crc32 of the file
//     8  8  fileSize
//    16  2  shared: the name starts with the first shared bytes of the name
//           of the entry before it (0 for the first; below nameLength)
//   A release's files are mostly unchanged ones whose names share long
//   leading parts, so a patch of a few changed files among thousands costs
//   about 20 bytes a file it leaves.
//
//   Kinds: unchanged has no data (the base's file of this name, of fileSize
//   bytes and this SHA-256, is the file); added comes whole where the base
//   had no file of this name; replaced comes whole over the base's file;
//   delta is a delta table over the base's file.
//
//   Delta table (the data of a delta entry)
//     0  4  chunkCount (1.., or 0 for an empty file)
//     then per chunk, 20 bytes and the frame:
//       0  4  newLength: the file bytes the chunk gives (1..64 MiB)
//       4  8  baseOffset: the base window's place in the base's file
//      12  4  baseLength: the base window (0..128 MiB), inside baseSize
//      16  4  frameLength (at least 1)
//      20     one zstd frame with its content size (newLength) and content
//             checksum, made with the base window as its reference prefix
//   The chunks give the file in order; their newLengths add up to fileSize.
//   A decoder holds a base window, the chunk it gives and zstd's window
//   (PATCH_DELTA_WINDOW_LOG at most) and nothing of the file beyond.
//
//   Dropped record (48 bytes, then the name)
//     0  2  nameLength (1..259)
//     2  6  0
//     8  8  baseSize
//    16 32  SHA-256 of the base's bytes
//    48     name
#pragma once

#include "engine/archive.h"
#include "engine/payload.h"

#include <cstdint>

#define PATCH_HEADER_SIZE 208
#define PATCH_ENTRY_FIXED_SIZE 100
#define PATCH_UNCHANGED_FIXED_SIZE 18
#define PATCH_DROPPED_FIXED_SIZE 48
#define PATCH_DELTA_CHUNK_FIXED_SIZE 20
#define PATCH_MAX_DELTA_CHUNK (64u * 1024u * 1024u)   // new bytes one frame gives
#define PATCH_MAX_DELTA_WINDOW (128u * 1024u * 1024u) // base bytes one frame refers to
// zstd's window for a frame: it reaches from the chunk's end back over the
// base window, so it covers both (1 << 28 = 256 MiB at most).
#define PATCH_DELTA_WINDOW_LOG 28

typedef enum {
    PATCH_UNCHANGED = 0,
    PATCH_ADDED = 1,
    PATCH_REPLACED = 2,
    PATCH_DELTA = 3,
} PatchKind;

typedef struct PatchHeader {
    char baseVersionText[32]; // terminated
    char baseStageText[24];   // terminated
    uint32_t baseBuildNumber;
    uint16_t baseStageIndex;
    uint32_t baseEntryCount;
    uint32_t droppedCount;
    uint8_t baseArchiveDigest[32];
    uint32_t archiveVersion;  // of the new release's full archive: 1 or 2
    PayloadManifest manifest; // the new release's archive header
} PatchHeader;

typedef struct PatchEntry {
    uint16_t nameLength;
    uint16_t shared; // an unchanged entry: name bytes taken from the entry before's name
    uint8_t component;
    uint8_t kind; // PatchKind
    uint8_t flags;
    uint32_t crc32;
    uint64_t fileSize, storedSize, baseSize;
    uint8_t sha256[32];
    uint8_t baseSha256[32];
    char name[ARCHIVE_MAX_NAME + 1]; // terminated
    const uint8_t *data;             // in memory (ReadPatchEntry); none when streamed
    uint64_t nextOffset;
} PatchEntry;

typedef struct PatchDropped {
    uint16_t nameLength;
    uint64_t baseSize;
    uint8_t baseSha256[32];
    char name[ARCHIVE_MAX_NAME + 1]; // terminated
    uint64_t nextOffset;
} PatchDropped;

// Reads the patch header's 208 bytes. False for another magic, text
// fields without a terminator, reserved bytes not 0, or a new release's
// header that is not a full archive's.
bool ParsePatchHeader(const uint8_t header[PATCH_HEADER_SIZE], PatchHeader *out);

// The size of an entry's fixed part, from its first 4 bytes: 18 for an
// unchanged file, else 100.
uint32_t PatchEntryFixedSize(const uint8_t first[4]);
// Reads an entry's fixed part (PatchEntryFixedSize bytes), cleared first.
// False for a name length of 0 or above 259, an unknown kind, flags the
// kind does not allow, reserved bytes not 0, a whole file with no data but
// for an empty one, base fields on a kind that has no base, and an
// unchanged entry whose shared part is not shorter than its name.
bool ParsePatchEntryHeader(const uint8_t *fixed, PatchEntry *entry);
// The name bytes the entry stores after its fixed part.
uint32_t PatchEntryNameBytes(const PatchEntry *entry);
// Takes the entry's name: the first shared bytes of previous (the name of
// the entry before it, "" for the first), then the stored bytes. False when
// previous is shorter than shared, or the name is not safe
// (ArchiveNameIsSafe).
bool TakePatchEntryName(PatchEntry *entry, const char *previous, const uint8_t *stored);

// The same for a dropped record's fixed 48 bytes and its name.
bool ParsePatchDroppedHeader(const uint8_t fixed[PATCH_DROPPED_FIXED_SIZE], PatchDropped *dropped);
bool TakePatchDroppedName(PatchDropped *dropped, const uint8_t *name);

// Reads and bounds-tests the entry at offset of a patch archive in memory
// (previous: the name of the entry before it, "" for the first): the fixed
// part, a safe name and all of its data inside size. False for anything
// else.
bool ReadPatchEntry(const uint8_t *archive, uint64_t size, uint64_t offset, const char *previous,
                    PatchEntry *entry);
bool ReadPatchDropped(const uint8_t *archive, uint64_t size, uint64_t offset, PatchDropped *dropped);

// A whole (added or replaced) entry as an archive entry, so its data is
// decoded as an archive's (DecodeEntryData, StartChunkWalk). False for
// another kind.
bool PatchEntryAsArchiveEntry(const PatchEntry *entry, ArchiveEntry *out);
// Any entry's header as the install run reads entries: name, component,
// sizes and CRC-32 of the new file, the flags of a whole one, and the
// patch fields (patched set).
void PatchEntryAsRunEntry(const PatchEntry *entry, ArchiveEntry *out);

// A walk over a delta table, one chunk at a time.
typedef struct DeltaWalk {
    const uint8_t *table;
    uint64_t tableSize;
    uint32_t count, next;
    uint64_t position; // of the next chunk's 20 bytes in the table
    uint64_t filled;   // new bytes the chunks before it give
} DeltaWalk;

typedef struct DeltaChunk {
    uint64_t offset; // where its bytes go in the new file
    uint32_t newLength;
    uint64_t baseOffset;
    uint32_t baseLength;
    uint32_t frameLength;
    const uint8_t *frame; // inside the entry's data
} DeltaChunk;

// Reads one chunk's fixed 20 bytes. False for a newLength of 0 or above
// 64 MiB, a window above 128 MiB or past baseSize, or an empty frame.
bool ParseDeltaChunkHeader(const uint8_t fixed[PATCH_DELTA_CHUNK_FIXED_SIZE], uint64_t baseSize,
                           DeltaChunk *chunk);

// Starts a walk over a delta entry's table. False unless the whole table
// is sound before anything is decoded: every chunk's header as
// ParseDeltaChunkHeader wants it, every frame inside the data and nothing
// after the last, and the newLengths adding up to the file's size.
bool StartDeltaWalk(const PatchEntry *entry, DeltaWalk *walk);
// The next chunk of a started walk; false after the last.
bool NextDeltaChunk(DeltaWalk *walk, DeltaChunk *chunk);
