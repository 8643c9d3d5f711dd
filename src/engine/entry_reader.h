// entry_reader.h - the install run's read-ahead: archive entries decoded and
// checked on a second thread while the worker writes the ones before them.
//
// Entries come out in archive order, each decoded and checked against its
// CRC-32, a few ahead of the writer (at most ENTRY_READER_SLOTS entries and
// ENTRY_READER_BYTES of decoded data, and always at least one). The first
// entry that fails ends the read-ahead: it comes out with its failure and
// nothing after it is decoded, so no entry after a failed one is written.
// Without a second thread the same entries come out decoded in turn.
#pragma once

#include "engine/archive.h"

#include <cstdint>

#define ENTRY_READER_SLOTS 8
#define ENTRY_READER_BYTES (64u * 1024u * 1024u)

typedef enum {
    ENTRY_READY = 0,   // data holds the file's fileSize bytes
    ENTRY_CORRUPT,     // the entry's header or place in the archive is bad
    ENTRY_UNDECODABLE, // its data does not decompress to fileSize bytes
    ENTRY_CRC_MISMATCH // the decoded bytes fail the entry's CRC-32
} EntryState;

typedef struct DecodedEntry {
    uint32_t index;     // its number in the archive
    EntryState state;   // anything but ENTRY_READY ends the read-ahead
    ArchiveEntry entry; // valid unless ENTRY_CORRUPT
    uint8_t *data;      // the file's bytes (ENTRY_READY only)
    bool owned;         // data must be given back with ReleaseDecodedEntry
} DecodedEntry;

// Whether an entry belongs in the run; context is the caller's.
typedef bool (*EntryFilter)(const ArchiveEntry *entry, const void *context);

typedef struct EntryReaderState EntryReaderState; // the queue and its thread

typedef struct EntryReader {
    EntryReaderState *state; // none: decoding in turn on the caller's thread
    const uint8_t *archive;
    uint64_t archiveSize, offset;
    uint32_t count, next; // entries in all, the next one to decode in turn
    EntryFilter chosen;
    const void *context;
    bool ended; // in turn: a failure came out
} EntryReader;

// Starts reading the count entries after the archive header; entries the
// filter refuses are passed over. Always usable: without a second thread
// it decodes in turn.
void StartEntryReader(EntryReader *reader, const uint8_t *archive, uint64_t archiveSize, uint32_t count,
                      EntryFilter chosen, const void *context);

// The next chosen entry, in archive order; false when there are no more
// (after the last entry, or after one that failed).
bool NextDecodedEntry(EntryReader *reader, DecodedEntry *out);

// Gives back what NextDecodedEntry handed out.
void ReleaseDecodedEntry(DecodedEntry *entry);

// Stops the read-ahead, waits for its thread and frees whatever it decoded
// that was not taken. Safe at any point, also twice.
void StopEntryReader(EntryReader *reader);
