// entry_reader.cpp - see entry_reader.h.
#include "engine/entry_reader.h"

#include "engine/payload.h"
#include "engine/primitives.h"
#include "platform/platform.h"

#include <cstdlib>
#include <cstring>
#include <new>

// The platform's lock and condition variable rather than the standard
// library's: under Wine those of the runtime wait through the server, a
// round trip for every hand-over.
struct EntryReaderState {
    PlatformLock lock;
    PlatformSignal changed; // a slot filled or emptied, or a stop
    DecodedEntry slots[ENTRY_READER_SLOTS];
    uint32_t head, filled; // the oldest slot and how many are filled
    uint64_t bytesAlive;   // decoded bytes in the slots and with the writer
    uint64_t handedOut;    // of those, the piece the writer holds
    bool finished;         // the thread has put out its last piece
    bool stop;             // the writer asks the thread to end
    PlatformThread thread;
    EntryReader *reader;
};

static void EnterPool(EntryReader *reader) {
    if (reader->state != nullptr) PlatformEnterLock(reader->state->lock);
}

static void LeavePool(EntryReader *reader) {
    if (reader->state != nullptr) PlatformLeaveLock(reader->state->lock);
}

// A buffer of at least size bytes: the smallest spare that holds it, else a
// new one of exactly that size.
static uint8_t *TakeBuffer(EntryReader *reader, uint32_t size, uint32_t *capacity) {
    uint8_t *buffer = nullptr;
    EnterPool(reader);
    int best = -1;
    for (uint32_t i = 0; i < reader->spareCount; i++)
        if (reader->spareSize[i] >= size && (best < 0 || reader->spareSize[i] < reader->spareSize[best]))
            best = (int)i;
    if (best >= 0) {
        buffer = reader->spare[best];
        *capacity = reader->spareSize[best];
        reader->spareCount--;
        reader->spare[best] = reader->spare[reader->spareCount];
        reader->spareSize[best] = reader->spareSize[reader->spareCount];
    }
    LeavePool(reader);
    if (buffer != nullptr) return buffer;
    *capacity = size > 0 ? size : 1;
    return (uint8_t *)malloc(*capacity);
}

// Keeps a given-back buffer when it is large and there is room, else frees it.
static void GiveBack(EntryReader *reader, uint8_t *buffer, uint32_t capacity) {
    bool kept = false;
    if (reader != nullptr && capacity >= ENTRY_READER_SPARE_MIN) {
        EnterPool(reader);
        uint64_t held = capacity;
        for (uint32_t i = 0; i < reader->spareCount; i++) held += reader->spareSize[i];
        if (!reader->stopped && reader->spareCount < ENTRY_READER_SPARES && held <= ENTRY_READER_BYTES) {
            reader->spare[reader->spareCount] = buffer;
            reader->spareSize[reader->spareCount] = capacity;
            reader->spareCount++;
            kept = true;
        }
        LeavePool(reader);
    }
    if (!kept) free(buffer);
}

// Inflates stream into a buffer of size bytes that may be a spare one (the
// piece owns it from here); false, with nothing held, when it does not fill
// the buffer exactly.
static bool InflatePiece(EntryReader *reader, DecodedEntry *out, const uint8_t *stream, uint32_t streamSize,
                         uint32_t size) {
    // A size the stream could not give is refused before it is allocated.
    bool fits = size == 0 || DeflateCanGive(streamSize, size);
    out->data = fits ? TakeBuffer(reader, size, &out->capacity) : nullptr;
    out->owned = true;
    out->reader = reader;
    if (out->data != nullptr && InflateStreamInto(stream, streamSize, out->data, size)) return true;
    ReleaseDecodedEntry(out);
    return false;
}

// Decoded bytes a piece will hold (stored bytes are read in place).
static uint64_t PieceCost(const DecodedEntry *piece, const EntryReader *reader) {
    if (piece->state != ENTRY_READY) return 0;
    if (piece->entry.flags & ENTRY_FLAG_CHUNKED)
        return reader->chunk.packedLength != 0 ? reader->chunk.rawLength : 0;
    return (piece->entry.flags & ENTRY_FLAG_DEFLATE) ? piece->entry.fileSize : 0;
}

// The next piece of a chunked entry, not decoded yet.
static void PrepareChunk(EntryReader *reader, DecodedEntry *out) {
    memset(out, 0, sizeof *out);
    out->index = reader->chunkedIndex;
    out->entry = reader->chunked;
    NextChunk(&reader->chunks, &reader->chunk); // one is left while inChunks
    out->partOffset = reader->chunk.offset;
    out->partSize = reader->chunk.rawLength;
    out->firstPart = reader->chunk.offset == 0;
    out->lastPart = reader->chunks.next == reader->chunks.count;
}

// Finds the next chosen piece without decoding it; what can be judged from
// the headers alone (a corrupt entry, an unsound chunk table) is judged here.
// False past the end.
static bool PrepareNext(EntryReader *reader, DecodedEntry *out) {
    if (reader->inChunks) {
        PrepareChunk(reader, out);
        return true;
    }
    while (reader->next < reader->count) {
        memset(out, 0, sizeof *out);
        out->index = reader->next++;
        if (!ReadArchiveEntry(reader->archive, reader->archiveSize, reader->offset, &out->entry)) {
            out->state = ENTRY_CORRUPT;
            out->firstPart = true;
            return true;
        }
        reader->offset = out->entry.nextOffset;
        if (reader->chosen != nullptr && !reader->chosen(&out->entry, reader->context)) continue;
        out->partSize = out->entry.fileSize;
        out->firstPart = out->lastPart = true;
        if (out->entry.flags & ENTRY_FLAG_CHUNKED) {
            if (!StartChunkWalk(&out->entry, &reader->chunks)) {
                out->state = ENTRY_UNDECODABLE;
                return true;
            }
            reader->inChunks = true;
            reader->chunked = out->entry;
            reader->chunkedIndex = out->index;
            reader->crc = 0;
            PrepareChunk(reader, out);
        }
        return true;
    }
    return false;
}

// Decodes and checks a prepared piece.
static void DecodePrepared(EntryReader *reader, DecodedEntry *out) {
    if (out->state != ENTRY_READY) {
        reader->inChunks = false;
        return;
    }
    if (out->entry.flags & ENTRY_FLAG_CHUNKED) {
        const ArchiveChunk *chunk = &reader->chunk;
        if (chunk->packedLength != 0) {
            if (!InflatePiece(reader, out, chunk->bytes, chunk->packedLength, chunk->rawLength)) {
                out->state = ENTRY_UNDECODABLE;
                reader->inChunks = false;
                return;
            }
        } else {
            out->data = (uint8_t *)chunk->bytes;
        }
        reader->crc = Crc32Continue(reader->crc, out->data, chunk->rawLength);
        if (out->lastPart) {
            reader->inChunks = false;
            if (reader->crc != out->entry.crc32) {
                ReleaseDecodedEntry(out);
                out->state = ENTRY_CRC_MISMATCH;
            }
        }
        return;
    }
    const ArchiveEntry *entry = &out->entry;
    if (entry->flags & ENTRY_FLAG_DEFLATE) {
        if (!InflatePiece(reader, out, entry->data, entry->storedSize, entry->fileSize)) {
            out->state = ENTRY_UNDECODABLE;
            return;
        }
    } else if (!DecodeEntryData(entry, &out->data, &out->owned)) { // stored: read in place
        out->state = ENTRY_UNDECODABLE;
        out->data = nullptr;
        return;
    }
    if (Crc32(out->data, out->entry.fileSize) != out->entry.crc32) {
        ReleaseDecodedEntry(out);
        out->state = ENTRY_CRC_MISMATCH;
    }
}

static unsigned long ReadAhead(void *argument) {
    EntryReaderState *state = (EntryReaderState *)argument;
    EntryReader *reader = state->reader;
    for (;;) {
        DecodedEntry piece;
        bool more = PrepareNext(reader, &piece);
        if (more) {
            // Wait for room: a free slot and the memory bound (a piece
            // always fits when nothing else is alive).
            uint64_t cost = PieceCost(&piece, reader);
            PlatformEnterLock(state->lock);
            while (!state->stop &&
                   !(state->filled < ENTRY_READER_SLOTS &&
                     (state->bytesAlive == 0 || state->bytesAlive + cost <= ENTRY_READER_BYTES)))
                PlatformWaitSignal(state->changed, state->lock);
            bool stop = state->stop;
            PlatformLeaveLock(state->lock);
            if (stop) break;
            DecodePrepared(reader, &piece);
        }
        PlatformEnterLock(state->lock);
        if (more) {
            state->slots[(state->head + state->filled) % ENTRY_READER_SLOTS] = piece;
            state->filled++;
            if (piece.owned) state->bytesAlive += piece.partSize;
        }
        if (!more || piece.state != ENTRY_READY) state->finished = true;
        bool finished = state->finished;
        PlatformWakeAll(state->changed);
        PlatformLeaveLock(state->lock);
        if (finished) break;
    }
    return 0;
}

void StartEntryReader(EntryReader *reader, const uint8_t *archive, uint64_t archiveSize, uint32_t count,
                      EntryFilter chosen, const void *context) {
    memset(reader, 0, sizeof *reader);
    reader->archive = archive;
    reader->archiveSize = archiveSize;
    reader->offset = ARCHIVE_HEADER_SIZE;
    reader->count = count;
    reader->chosen = chosen;
    reader->context = context;
    EntryReaderState *state = new (std::nothrow) EntryReaderState();
    if (state == nullptr) return; // decoded in turn
    state->reader = reader;
    state->lock = PlatformCreateLock();
    state->changed = PlatformCreateSignal();
    // In place before the thread starts: the spare buffers are reached
    // through it.
    reader->state = state;
    if (state->lock != nullptr && state->changed != nullptr)
        state->thread = PlatformCreateThread(ReadAhead, state);
    if (state->thread == nullptr) {
        reader->state = nullptr;
        PlatformDestroySignal(state->changed);
        PlatformDestroyLock(state->lock);
        delete state;
    }
}

bool NextDecodedEntry(EntryReader *reader, DecodedEntry *out) {
    EntryReaderState *state = reader->state;
    if (state == nullptr) {
        if (reader->ended || !PrepareNext(reader, out)) return false;
        DecodePrepared(reader, out);
        reader->ended = out->state != ENTRY_READY;
        return true;
    }
    PlatformEnterLock(state->lock);
    // The piece handed out before has been given back.
    state->bytesAlive -= state->handedOut;
    state->handedOut = 0;
    PlatformWakeAll(state->changed);
    while (state->filled == 0 && !state->finished) PlatformWaitSignal(state->changed, state->lock);
    bool got = state->filled > 0;
    if (got) {
        *out = state->slots[state->head];
        state->head = (state->head + 1) % ENTRY_READER_SLOTS;
        state->filled--;
        if (out->owned) state->handedOut = out->partSize;
        PlatformWakeAll(state->changed);
    }
    PlatformLeaveLock(state->lock);
    return got;
}

void ReleaseDecodedEntry(DecodedEntry *entry) {
    if (entry->owned && entry->data != nullptr) GiveBack(entry->reader, entry->data, entry->capacity);
    entry->data = nullptr;
    entry->owned = false;
}

void StopEntryReader(EntryReader *reader) {
    EntryReaderState *state = reader->state;
    if (state != nullptr) {
        PlatformEnterLock(state->lock);
        state->stop = true;
        PlatformWakeAll(state->changed);
        PlatformLeaveLock(state->lock);
        // The thread ends after the entry it is decoding, if any.
        while (!PlatformWaitThread(state->thread, 5000)) {
        }
        PlatformCloseThread(state->thread);
    }
    reader->stopped = true; // from here on, buffers given back are freed
    if (state != nullptr) {
        for (uint32_t i = 0; i < state->filled; i++)
            ReleaseDecodedEntry(&state->slots[(state->head + i) % ENTRY_READER_SLOTS]);
        PlatformDestroySignal(state->changed);
        PlatformDestroyLock(state->lock);
        delete state;
        reader->state = nullptr;
    }
    for (uint32_t i = 0; i < reader->spareCount; i++) free(reader->spare[i]);
    reader->spareCount = 0;
}
