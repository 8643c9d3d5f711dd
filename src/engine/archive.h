// archive.h - the entries of the deciphered archive and how each file's
// content is stored. The install worker walks them in order; velm-pack and
// the data packages share the flags and the chunk table.
//
//   Entry at offset o (little-endian)
//    o+0  2  nameLength (1..259)
//    o+2  1  component (1 = world server, anything else: always installed)
//    o+3  1  flags: 2 chunked, else 1 one raw DEFLATE stream, else stored
//    o+4  4  fileSize (after decoding)
//    o+8  4  storedSize
//   o+12  4  crc32 of the decoded file
//   o+16     name (UTF-8, no terminator), then storedSize bytes of data
//
//   Version 2 ("VELMPAK2") entries carry 64-bit sizes in a 24-byte header:
//    o+0 2 nameLength, o+2 1 component, o+3 1 flags, o+4 4 crc32,
//    o+8 8 fileSize, o+16 8 storedSize, o+24 name, then the data.
//
//   Chunk table: count (4), then per chunk rawLength (4, not 0),
//   packedLength (4, 0 = raw), and packedLength or rawLength bytes.
//   Every DEFLATE stream inflates to at most 64 MiB.
#pragma once

#include <cstdint>

#define ENTRY_FLAG_DEFLATE 1
#define ENTRY_FLAG_CHUNKED 2
#define COMPONENT_WORLD_SERVER 1
#define ARCHIVE_ENTRY_HEADER_SIZE 16
#define ARCHIVE2_ENTRY_HEADER_SIZE 24
#define ARCHIVE_MAX_NAME 259
#define DEFLATE_MAX_OUTPUT (64u * 1024u * 1024u) // the codec's limit per stream

// One entry as read from the archive; data points into the archive.
typedef struct ArchiveEntry {
    uint16_t nameLength;
    uint8_t component;
    uint8_t flags;
    uint64_t fileSize;
    uint64_t storedSize;
    uint32_t crc32;
    char name[ARCHIVE_MAX_NAME + 1]; // terminated copy of the stored name
    const uint8_t *data;             // in memory (ReadArchiveEntry); none when streamed
    uint64_t nextOffset;
    // An entry of a patch (engine/patch_archive.h): how the file comes
    // (unchanged, whole or a delta), the new file's SHA-256, and the size
    // and SHA-256 of the base's file of its name (replaced and delta).
    bool patched;
    uint8_t patchKind;
    uint64_t baseSize;
    uint8_t sha256[32];
    uint8_t baseSha256[32];
} ArchiveEntry;

// The fixed part of an entry's header for archive version 1 or 2.
uint32_t EntryHeaderSize(uint32_t archiveVersion);
// Reads the fixed part of an entry's header (EntryHeaderSize bytes) into
// entry, cleared first. False for a name length of 0 or above 259.
bool ParseEntryHeader(const uint8_t *header, uint32_t archiveVersion, ArchiveEntry *entry);
// Takes the entry's nameLength bytes of name; false when it is not safe.
bool TakeEntryName(ArchiveEntry *entry, const uint8_t *name);

// Reads and bounds-tests the entry at offset of an archive in memory (its
// version from the magic at its start). False for a corrupt entry:
// no archive, header or data past archiveSize, nameLength 0 or above 259, or
// a name that would not stay a plain relative path inside the install folder
// (see ArchiveNameIsSafe).
bool ReadArchiveEntry(const uint8_t *archive, uint64_t size, uint64_t offset, ArchiveEntry *entry);

// A name is safe when it is a relative path of plain components: not empty,
// no drive, root or UNC prefix, no "." or ".." or empty component, no colon,
// no control character. Separators may be "/" or "\".
bool ArchiveNameIsSafe(const char *name, uint32_t length);

// A walk over a chunked entry's table, one chunk at a time.
typedef struct ChunkWalk {
    const uint8_t *stored;
    uint32_t count, next; // chunks in all, the next one to come out
    uint64_t position;    // of the next chunk's header in the stored data
    uint64_t filled;      // file bytes the chunks before it give
} ChunkWalk;

typedef struct ArchiveChunk {
    uint64_t offset;       // where its bytes go in the file
    uint32_t rawLength;    // bytes it adds to the file
    uint32_t packedLength; // of its raw DEFLATE stream; 0: bytes are the raw chunk
    const uint8_t *bytes;  // its stream or its raw bytes, inside the entry's data
} ArchiveChunk;

// Starts a walk over a chunked entry. False unless the whole table is
// sound before anything is decoded: every chunk inside the stored data, no
// raw length 0, no packed chunk claiming more than it can give, the raw
// lengths adding up to a fileSize above 0.
bool StartChunkWalk(const ArchiveEntry *entry, ChunkWalk *walk);

// The next chunk of a started walk; false after the last.
bool NextChunk(ChunkWalk *walk, ArchiveChunk *chunk);

// Decodes an entry's data into its fileSize bytes. On success *out holds the
// file; *owned tells whether the caller must free() it (DEFLATE and chunked)
// or whether it points into the archive (stored). Plain malloc, not raylib's
// MemAlloc: that one clears the block first, which costs a pass over every
// decoded byte where the C runtime zeroes what it hands out (Windows). False on any decoding
// failure, with nothing to free.
bool DecodeEntryData(const ArchiveEntry *entry, uint8_t **out, bool *owned);

// Whether a raw DEFLATE stream of streamSize bytes could give outSize bytes:
// at most 64 MiB, and at most 1032 bytes per byte of input (a 258-byte match
// in two bits). Readers check this before they allocate outSize bytes, so a
// size claimed by a few bytes of input never costs a large allocation.
bool DeflateCanGive(uint64_t streamSize, uint64_t outSize);

// The one DEFLATE call of the archive and the packages (libdeflate): inflates
// the raw stream straight into out, which holds exactly outSize bytes (at most
// 64 MiB). True only when the stream is whole and well-formed and fills out
// exactly, neither short nor over; bytes after its final block are ignored.
// No stream at all (streamSize 0) is the empty file. On failure out holds
// nothing meaningful.
bool InflateStreamInto(const uint8_t *stream, uint32_t streamSize, uint8_t *out, uint32_t outSize);
