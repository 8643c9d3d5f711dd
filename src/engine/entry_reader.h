// entry_reader.h - the install run's read-ahead: archive entries read from
// the payload, decoded and checked on a second thread while the worker
// writes the ones before them.
//
// Entries come out in archive order, each decoded and checked against its
// CRC-32, a few ahead of the writer: at most ENTRY_READER_SLOTS pieces, and
// no more than ENTRY_READER_BYTES of decoded data alive, counting the piece
// the writer holds, unless a single piece is larger. A chunked entry comes
// out chunk by chunk and a stored one in runs, so a file of any size costs
// one piece of memory; its CRC-32 is known with its last piece, which then
// carries the failure. The
// first piece that fails ends the read-ahead: it comes out with its failure
// and nothing after it is decoded, so no entry after a failed one is
// written. Without a second thread the same pieces come out in turn.
//
// The read is also the payload's check. Version 1: every byte of the
// archive is deciphered and digested in order, the data of entries the
// filter refuses too, and after the last entry the read runs on to the
// archive's end; a whole digest that does not match comes out as a last
// piece of no entry (index = count, state ENTRY_UNREADABLE), so a writer's
// loop fails on it as on any other. Version 2: each block is checked as it
// is read. EntryReaderVerified then says whether the run read a sound
// archive: a writer commits nothing before it is true.
#pragma once

#include "engine/archive.h"
#include "engine/patch_archive.h"
#include "engine/payload.h"

#include <cstdint>

#define ENTRY_READER_SLOTS 8
#define ENTRY_READER_BYTES (32u * 1024u * 1024u)
// Given-back buffers of 1 MiB and more are kept for the next pieces (at most
// this many, and ENTRY_READER_BYTES in all): fresh pages cost a fault each,
// which under Wine on a virtual machine is most of what a chunk costs.
#define ENTRY_READER_SPARES 4
#define ENTRY_READER_SPARE_MIN (1u << 20)

// A stored file comes out in pieces of at most this many bytes; a DEFLATE
// stream (a whole entry's or a chunk's) is read whole, and may be at most
// ENTRY_READER_STREAM_MAX bytes: the packer never writes one larger than
// what it inflates to (at most 64 MiB).
#define ENTRY_READER_PIECE (4u * 1024u * 1024u)
#define ENTRY_READER_STREAM_MAX (DEFLATE_MAX_OUTPUT + (1u << 20))

typedef enum {
    ENTRY_READY = 0,      // data holds the piece's partSize bytes
    ENTRY_CORRUPT,        // the entry's header or place in the archive is bad
    ENTRY_UNDECODABLE,    // its data does not decompress to fileSize bytes
    ENTRY_CRC_MISMATCH,   // the decoded bytes fail the entry's CRC-32 (on its last piece)
    ENTRY_UNREADABLE,     // the payload could not be read there, or its block failed its digest
    ENTRY_BASE_UNREADABLE // a patch's delta: the base's file in place could not be read
} EntryState;

typedef struct DecodedEntry {
    uint32_t index;             // its number in the archive (count: the archive's end)
    EntryState state;           // anything but ENTRY_READY ends the read-ahead
    ArchiveEntry entry;         // valid unless ENTRY_CORRUPT
    uint8_t *data;              // the piece's bytes (ENTRY_READY only)
    bool owned;                 // data must be given back with ReleaseDecodedEntry
    uint32_t capacity;          // of data when owned
    struct EntryReader *reader; // whose spare buffers data may go back to
    uint64_t partOffset;        // where the piece goes in the file
    uint32_t partSize;          // bytes in the piece
    bool firstPart;             // the entry's first piece (a whole entry is first and last)
    bool lastPart;              // its last piece
} DecodedEntry;

// Whether an entry belongs in the run; context is the caller's. Called for
// every entry in archive order, with its number and its header as read by
// the run's own read (the one that is checked), also for the entries it
// refuses: a caller that planned the run from ForEachEntryHeader can
// compare each header with its plan here.
typedef bool (*EntryFilter)(const ArchiveEntry *entry, uint32_t index, const void *context);

typedef struct EntryReaderState EntryReaderState; // the queue and its thread
typedef struct DeltaDecoder DeltaDecoder;

// What a patch's read needs of the folder it is applied to (context is the
// caller's): read gives length bytes at offset of the base's file of the
// entry's name (a delta's window); dropped is handed each dropped record
// as the checked read reads it, after the last entry, with its number, so
// that a caller that planned from ForEachPatchRecord can compare it with
// its plan.
typedef struct EntryBase {
    bool (*read)(void *context, const ArchiveEntry *entry, uint64_t offset, uint8_t *out, uint32_t length);
    void (*dropped)(void *context, const PatchDropped *dropped, uint32_t index);
    void *context;
} EntryBase;

typedef struct EntryReader {
    EntryReaderState *state; // none: decoding in turn on the caller's thread
    PayloadReader in;        // the archive, in order
    uint32_t archiveVersion;
    uint32_t count, next; // entries in all, the next one to decode
    EntryFilter chosen;
    const void *context;
    bool ended; // in turn: a failure came out
    // The entry coming out piece by piece, when inPieces.
    bool inPieces;
    ArchiveEntry current;
    uint32_t currentIndex;
    uint32_t chunkCount, chunkNext; // a chunked entry's table
    uint64_t filled;                // file bytes of the pieces so far
    uint64_t storedLeft;            // of the entry's stored data, not read yet
    uint32_t pieceRaw, piecePacked; // the piece prepared next (packed 0: raw bytes)
    uint32_t crc;                   // of the pieces so far
    uint8_t *stream;                // a DEFLATE stream read whole
    uint32_t streamCapacity;
    // Buffers given back, for the next pieces (under the state's lock).
    uint8_t *spare[ENTRY_READER_SPARES];
    uint32_t spareSize[ENTRY_READER_SPARES];
    uint32_t spareCount;
    // A patch: entries are read as a patch's, a delta's chunks decoded
    // against windows of the base's files (read through base), in turn on
    // the caller's thread, which reads the base's files.
    bool patch;
    char previousName[ARCHIVE_MAX_NAME + 1]; // of the patch entry before
    EntryBase base;
    DeltaDecoder *deltas;
    uint8_t *window; // the base window of the chunk being decoded
    uint32_t windowCapacity;
    bool delta; // the entry coming out in pieces is a delta
    uint64_t pieceBaseOffset;
    uint32_t pieceBaseLength;
    bool stopped; // after StopEntryReader: what comes back is freed
    // The archive's end: endRead once the read got there after every entry,
    // whole when it was sound there (set by the decoding side); verified
    // once NextDecodedEntry then returned false (the caller's side).
    bool endRead, whole;
    bool verified;
} EntryReader;

// Starts reading the count entries after the archive header of a payload
// whose header was read; entries the filter refuses are passed over
// undecoded (version 1 still reads and digests their bytes). Always usable:
// without a second thread it decodes in turn.
void StartEntryReader(EntryReader *reader, const Payload *payload, uint32_t count, EntryFilter chosen,
                      const void *context);

// The same for a patch payload (isPatch): its entries are read as a
// patch's, an unchanged entry is never chosen (it has no data), a whole one
// decodes as an archive entry does, and a delta comes out chunk by chunk,
// each decoded against its base window read through base. Decoded in turn.
void StartPatchEntryReader(EntryReader *reader, const Payload *payload, uint32_t count, EntryFilter chosen,
                           const void *context, const EntryBase *base);

// The next piece of the chosen entries, in archive order; false when there
// are no more (after the last entry, or after one that failed). The piece
// handed out before counts against the memory bound until this call: give
// it back first.
bool NextDecodedEntry(EntryReader *reader, DecodedEntry *out);

// Gives back what NextDecodedEntry handed out (its buffer may be kept for
// the pieces after it).
void ReleaseDecodedEntry(DecodedEntry *entry);

// Stops the read-ahead, waits for its thread and frees whatever it decoded
// that was not taken. Safe at any point, also twice.
void StopEntryReader(EntryReader *reader);

// True once NextDecodedEntry has returned false after every entry came out
// and the read reached the archive's end sound: version 1, the whole digest
// matched; version 2, every block read matched. False after a failure, a
// stop part-way, or before the end. Still answers after StopEntryReader.
bool EntryReaderVerified(const EntryReader *reader);

// Hands each entry's header (its name, sizes and component; no data) to
// visit, in archive order, reading only the headers where they lie in the
// payload and passing over the data in between: a walk of a large game
// costs two small reads an entry. Stops after count entries, when visit
// returns false, or at the first header that does not read or parse (the
// extraction reports a bad entry). Nothing is checked against a digest.
// A patch's entries come as ArchiveEntry with the patch fields set
// (PatchEntryAsRunEntry).
void ForEachEntryHeader(const Payload *payload, uint32_t count,
                        bool (*visit)(const ArchiveEntry *entry, void *context), void *context);

// A patch's entries as ForEachEntryHeader hands them out, then its
// dropped records to visitDropped. False when a header did not read or
// parse (or a visit returned false) before the last dropped record.
bool ForEachPatchRecord(const Payload *payload, bool (*visitEntry)(const ArchiveEntry *entry, void *context),
                        bool (*visitDropped)(const PatchDropped *dropped, void *context), void *context);
