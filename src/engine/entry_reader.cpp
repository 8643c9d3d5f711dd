// entry_reader.cpp - see entry_reader.h.
#include "engine/entry_reader.h"

#include "engine/byte_order.h"
#include "engine/delta_frame.h"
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

// Inflates the stream read into reader->stream into a buffer of size bytes
// that may be a spare one (the piece owns it from here); false, with
// nothing held, when it does not fill the buffer exactly.
static bool InflatePiece(EntryReader *reader, DecodedEntry *out, uint32_t streamSize, uint32_t size) {
    // A size the stream could not give is refused before it is allocated.
    bool fits = size == 0 || DeflateCanGive(streamSize, size);
    out->data = fits ? TakeBuffer(reader, size, &out->capacity) : nullptr;
    out->owned = true;
    out->reader = reader;
    if (out->data != nullptr && InflateStreamInto(reader->stream, streamSize, out->data, size)) return true;
    ReleaseDecodedEntry(out);
    return false;
}

// Reads a DEFLATE stream of size bytes whole into reader->stream.
static bool ReadStream(EntryReader *reader, uint32_t size) {
    if (size > reader->streamCapacity) {
        free(reader->stream);
        reader->stream = (uint8_t *)malloc(size);
        reader->streamCapacity = reader->stream != nullptr ? size : 0;
        if (reader->stream == nullptr) return false;
    }
    return ReadPayload(&reader->in, reader->stream, size);
}

// Decoded bytes a piece will hold.
static uint64_t PieceCost(const DecodedEntry *piece) {
    return piece->state == ENTRY_READY ? piece->partSize : 0;
}

// Ends the entry coming out in pieces: past what is left of its stored data.
static bool EndPieces(EntryReader *reader) {
    reader->inPieces = false;
    return SkipPayload(&reader->in, reader->storedLeft);
}

// Reads a chunk table's next length bytes (its count, a chunk's header),
// counted off the entry's stored data. False with the piece's state set
// when they lie past the stored data or cannot be read.
static bool ReadTableBytes(EntryReader *reader, DecodedEntry *out, uint8_t *bytes, uint32_t length) {
    if (reader->storedLeft < length) {
        out->state = ENTRY_UNDECODABLE;
        return false;
    }
    if (!ReadPayload(&reader->in, bytes, length)) {
        out->state = ENTRY_UNREADABLE;
        return false;
    }
    reader->storedLeft -= length;
    return true;
}

// The next piece of the entry coming out in pieces, not decoded yet: for a
// chunk table its chunk's header is read and judged here.
static void PreparePiece(EntryReader *reader, DecodedEntry *out) {
    memset(out, 0, sizeof *out);
    out->index = reader->currentIndex;
    out->entry = reader->current;
    out->partOffset = reader->filled;
    out->firstPart = reader->filled == 0;
    const ArchiveEntry *entry = &reader->current;
    if (reader->delta) {
        uint8_t fixed[PATCH_DELTA_CHUNK_FIXED_SIZE];
        DeltaChunk chunk;
        if (!ReadTableBytes(reader, out, fixed, sizeof fixed)) return;
        reader->chunkNext++;
        bool last = reader->chunkNext == reader->chunkCount;
        // Every chunk's window inside the base's file, its frame inside the
        // stored data, the new lengths adding up to the file's size with
        // the last one.
        if (!ParseDeltaChunkHeader(fixed, entry->baseSize, &chunk) ||
            chunk.frameLength > reader->storedLeft || chunk.frameLength > ENTRY_READER_STREAM_MAX ||
            chunk.newLength > entry->fileSize - reader->filled ||
            (last && reader->filled + chunk.newLength != entry->fileSize)) {
            out->state = ENTRY_UNDECODABLE;
            return;
        }
        reader->pieceRaw = chunk.newLength;
        reader->piecePacked = chunk.frameLength;
        reader->pieceBaseOffset = chunk.baseOffset;
        reader->pieceBaseLength = chunk.baseLength;
        out->partSize = chunk.newLength;
        out->lastPart = last;
        return;
    }
    if (entry->flags & ENTRY_FLAG_CHUNKED) {
        uint8_t header[8];
        if (!ReadTableBytes(reader, out, header, 8)) return;
        uint32_t rawLength = Read32(header), packedLength = Read32(header + 4);
        uint64_t length = packedLength != 0 ? packedLength : rawLength;
        reader->chunkNext++;
        bool last = reader->chunkNext == reader->chunkCount;
        // No raw length 0, no packed chunk claiming more than it can give,
        // every chunk inside the stored data, the raw lengths adding up to
        // the file's size with the last one.
        if (rawLength == 0 || (packedLength != 0 && !DeflateCanGive(packedLength, rawLength)) ||
            length > reader->storedLeft || rawLength > entry->fileSize - reader->filled ||
            (last && reader->filled + rawLength != entry->fileSize) ||
            (packedLength > ENTRY_READER_STREAM_MAX)) {
            out->state = ENTRY_UNDECODABLE;
            return;
        }
        reader->pieceRaw = rawLength;
        reader->piecePacked = packedLength;
        out->partSize = rawLength;
        out->lastPart = last;
        return;
    }
    // Stored: the next run of the file's bytes.
    uint64_t left = entry->fileSize - reader->filled;
    reader->pieceRaw = left < ENTRY_READER_PIECE ? (uint32_t)left : ENTRY_READER_PIECE;
    reader->piecePacked = 0;
    out->partSize = reader->pieceRaw;
    out->lastPart = reader->filled + reader->pieceRaw == entry->fileSize;
}

// Starts an entry that comes out in pieces: a chunk table (its count read
// here) or a stored file.
static void StartPieces(EntryReader *reader, DecodedEntry *out) {
    const ArchiveEntry *entry = &out->entry;
    reader->current = *entry;
    reader->currentIndex = out->index;
    reader->filled = 0;
    reader->storedLeft = entry->storedSize;
    reader->crc = 0;
    reader->chunkCount = reader->chunkNext = 0;
    reader->delta = entry->patched && entry->patchKind == PATCH_DELTA;
    if (reader->delta) {
        uint8_t count[4];
        if (!ReadTableBytes(reader, out, count, 4)) return;
        reader->chunkCount = Read32(count);
        if (reader->chunkCount == 0) { // the empty file: one empty piece
            if (entry->fileSize != 0 || reader->storedLeft != 0) {
                out->state = ENTRY_UNDECODABLE;
                return;
            }
            reader->inPieces = true;
            reader->pieceRaw = reader->piecePacked = reader->pieceBaseLength = 0;
            out->partSize = 0;
            out->lastPart = true;
            return;
        }
        reader->inPieces = true;
        PreparePiece(reader, out);
        return;
    }
    if (entry->flags & ENTRY_FLAG_CHUNKED) {
        uint8_t count[4];
        if (entry->fileSize == 0) {
            out->state = ENTRY_UNDECODABLE;
            return;
        }
        if (!ReadTableBytes(reader, out, count, 4)) return;
        reader->chunkCount = Read32(count);
        if (reader->chunkCount == 0) {
            out->state = ENTRY_UNDECODABLE;
            return;
        }
    } else if (entry->fileSize > entry->storedSize) {
        out->state = ENTRY_UNDECODABLE; // stored bytes end before the file does
        return;
    }
    reader->inPieces = true;
    PreparePiece(reader, out);
}

// After the last entry: the read runs on to the archive's end, where the
// archive read is judged. False when it is sound (whole set), or already
// judged; else the piece of no entry that says it is not.
static bool PrepareEnd(EntryReader *reader, DecodedEntry *out) {
    if (reader->endRead) return false;
    reader->endRead = true;
    // A patch's dropped records, read and checked as the entries are.
    for (uint32_t i = 0; reader->patch && i < reader->in.payload->patchBase.droppedCount; i++) {
        uint8_t fixed[PATCH_DROPPED_FIXED_SIZE], name[ARCHIVE_MAX_NAME];
        PatchDropped dropped;
        bool read = ReadPayload(&reader->in, fixed, sizeof fixed);
        bool parsed = read && ParsePatchDroppedHeader(fixed, &dropped);
        read = read && (!parsed || ReadPayload(&reader->in, name, dropped.nameLength));
        if (!read || !parsed || !TakePatchDroppedName(&dropped, name)) {
            memset(out, 0, sizeof *out);
            out->index = reader->count;
            out->state = read || !reader->in.failed ? ENTRY_CORRUPT : ENTRY_UNREADABLE;
            return true;
        }
        if (reader->base.dropped != nullptr) reader->base.dropped(reader->base.context, &dropped, i);
    }
    reader->whole = FinishPayloadRead(&reader->in);
    if (reader->whole) return false;
    memset(out, 0, sizeof *out);
    out->index = reader->count;
    out->state = ENTRY_UNREADABLE;
    return true;
}

// Reads an archive entry's header and name into out. False when they could
// not all be read; parsed and named tell whether they were sound.
static bool ReadArchiveEntryHeader(EntryReader *reader, uint8_t *header, uint8_t *name, DecodedEntry *out,
                                   bool *parsed, bool *named) {
    uint32_t headerSize = EntryHeaderSize(reader->archiveVersion);
    if (!ReadPayload(&reader->in, header, headerSize)) return false;
    *parsed = ParseEntryHeader(header, reader->archiveVersion, &out->entry);
    if (!*parsed) return true;
    if (!ReadPayload(&reader->in, name, out->entry.nameLength)) return false;
    *named = TakeEntryName(&out->entry, name);
    return true;
}

// The same for a patch's entry: its fixed part's size from its first four
// bytes, its name partly the entry before's.
static bool ReadPatchHeader(EntryReader *reader, uint8_t *header, uint8_t *name, DecodedEntry *out,
                            bool *parsed, bool *named) {
    if (!ReadPayload(&reader->in, header, 4)) return false;
    uint32_t fixed = PatchEntryFixedSize(header);
    if (!ReadPayload(&reader->in, header + 4, fixed - 4)) return false;
    PatchEntry patched;
    *parsed = ParsePatchEntryHeader(header, &patched);
    if (!*parsed) return true;
    if (!ReadPayload(&reader->in, name, PatchEntryNameBytes(&patched))) return false;
    *named = TakePatchEntryName(&patched, reader->previousName, name);
    if (!*named) return true;
    memcpy(reader->previousName, patched.name, sizeof reader->previousName);
    PatchEntryAsRunEntry(&patched, &out->entry);
    return true;
}

// Finds the next chosen piece without decoding it; what can be judged from
// the headers alone (a corrupt entry, an unsound chunk) is judged here.
// False past the end.
static bool PrepareNext(EntryReader *reader, DecodedEntry *out) {
    if (reader->inPieces) {
        PreparePiece(reader, out);
        return true;
    }
    while (reader->next < reader->count) {
        memset(out, 0, sizeof *out);
        out->index = reader->next++;
        out->firstPart = true;
        uint8_t header[PATCH_ENTRY_FIXED_SIZE];
        uint8_t name[ARCHIVE_MAX_NAME];
        bool parsed = false, named = false;
        bool read = reader->patch ? ReadPatchHeader(reader, header, name, out, &parsed, &named)
                                  : ReadArchiveEntryHeader(reader, header, name, out, &parsed, &named);
        uint64_t left = reader->in.payload->archiveSize - reader->in.position;
        if (!read && !reader->in.failed) {
            out->state = ENTRY_CORRUPT; // the archive ends inside the header
            return true;
        }
        if (!read) {
            out->state = ENTRY_UNREADABLE;
            return true;
        }
        if (!parsed || !named || out->entry.storedSize > left) {
            out->state = ENTRY_CORRUPT;
            return true;
        }
        out->entry.nextOffset = reader->in.position + out->entry.storedSize;
        if (reader->chosen != nullptr && !reader->chosen(&out->entry, out->index, reader->context)) {
            // Inside (checked above); version 1 reads it for the digest.
            if (!SkipPayload(&reader->in, out->entry.storedSize)) {
                out->state = ENTRY_UNREADABLE;
                return true;
            }
            continue;
        }
        out->partSize = out->entry.fileSize <= UINT32_MAX ? (uint32_t)out->entry.fileSize : 0;
        out->lastPart = true;
        if (out->entry.patched && out->entry.patchKind == PATCH_UNCHANGED) {
            out->state = ENTRY_CORRUPT; // it has no data to write
        } else if (out->entry.patched && out->entry.patchKind == PATCH_DELTA) {
            StartPieces(reader, out);
        } else if (out->entry.flags & (ENTRY_FLAG_CHUNKED)) {
            StartPieces(reader, out);
        } else if (out->entry.flags & ENTRY_FLAG_DEFLATE) {
            // One stream, read whole: at most what it can inflate to.
            const ArchiveEntry *entry = &out->entry;
            if (entry->storedSize > ENTRY_READER_STREAM_MAX || entry->fileSize > DEFLATE_MAX_OUTPUT ||
                (entry->fileSize != 0 && !DeflateCanGive(entry->storedSize, entry->fileSize)))
                out->state = ENTRY_UNDECODABLE;
        } else {
            StartPieces(reader, out);
        }
        return true;
    }
    return PrepareEnd(reader, out);
}

// A delta's chunk: its frame read, its base window read from the base's
// file, the frame decoded against it. False with the piece's state set.
static bool DecodeDeltaPiece(EntryReader *reader, DecodedEntry *out) {
    uint32_t frameLength = reader->piecePacked, windowLength = reader->pieceBaseLength;
    reader->storedLeft -= frameLength;
    if (frameLength > 0 && !ReadStream(reader, frameLength)) {
        out->state = ENTRY_UNREADABLE;
        return false;
    }
    if (windowLength > reader->windowCapacity) {
        free(reader->window);
        reader->window = (uint8_t *)malloc(windowLength);
        reader->windowCapacity = reader->window != nullptr ? windowLength : 0;
    }
    if (reader->deltas == nullptr) reader->deltas = CreateDeltaDecoder();
    out->data = TakeBuffer(reader, reader->pieceRaw, &out->capacity);
    if (out->data == nullptr || reader->deltas == nullptr ||
        (windowLength > 0 && reader->window == nullptr)) {
        ReleaseDecodedEntry(out);
        out->state = ENTRY_UNDECODABLE;
        return false;
    }
    if (windowLength > 0 && (reader->base.read == nullptr ||
                             !reader->base.read(reader->base.context, &out->entry, reader->pieceBaseOffset,
                                                reader->window, windowLength))) {
        ReleaseDecodedEntry(out);
        out->state = ENTRY_BASE_UNREADABLE;
        return false;
    }
    if (reader->pieceRaw == 0) return true; // the empty file
    if (!DecodeDeltaFrame(reader->deltas, reader->window, windowLength, reader->stream, frameLength,
                          out->data, reader->pieceRaw)) {
        ReleaseDecodedEntry(out);
        out->state = ENTRY_UNDECODABLE;
        return false;
    }
    return true;
}

// Decodes and checks a prepared piece.
static void DecodePrepared(EntryReader *reader, DecodedEntry *out) {
    if (out->state != ENTRY_READY) {
        reader->inPieces = false;
        return;
    }
    out->owned = true;
    out->reader = reader;
    if (reader->inPieces) {
        bool ok = true;
        if (reader->delta) {
            ok = DecodeDeltaPiece(reader, out);
        } else if (reader->piecePacked != 0) {
            if (!ReadStream(reader, reader->piecePacked)) {
                out->state = ENTRY_UNREADABLE;
                ok = false;
            } else if (!InflatePiece(reader, out, reader->piecePacked, reader->pieceRaw)) {
                out->state = ENTRY_UNDECODABLE;
                ok = false;
            }
            reader->storedLeft -= reader->piecePacked;
        } else {
            out->data = TakeBuffer(reader, reader->pieceRaw, &out->capacity);
            if (out->data == nullptr || !ReadPayload(&reader->in, out->data, reader->pieceRaw)) {
                ReleaseDecodedEntry(out);
                out->state = ENTRY_UNREADABLE;
                ok = false;
            }
            reader->storedLeft -= reader->pieceRaw;
        }
        if (!ok) {
            reader->inPieces = false;
            return;
        }
        reader->crc = Crc32Continue(reader->crc, out->data, out->partSize);
        reader->filled += out->partSize;
        if (out->lastPart) {
            if (!EndPieces(reader)) {
                ReleaseDecodedEntry(out);
                out->state = ENTRY_UNREADABLE;
            } else if (reader->crc != out->entry.crc32) {
                ReleaseDecodedEntry(out);
                out->state = ENTRY_CRC_MISMATCH;
            }
        }
        return;
    }
    // One DEFLATE stream.
    const ArchiveEntry *entry = &out->entry;
    if (!ReadStream(reader, (uint32_t)entry->storedSize)) {
        out->state = ENTRY_UNREADABLE;
        return;
    }
    if (!InflatePiece(reader, out, (uint32_t)entry->storedSize, (uint32_t)entry->fileSize)) {
        out->state = ENTRY_UNDECODABLE;
        return;
    }
    if (Crc32(out->data, entry->fileSize) != entry->crc32) {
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
            uint64_t cost = PieceCost(&piece);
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

static void StartReader(EntryReader *reader, const Payload *payload, uint32_t count, EntryFilter chosen,
                        const void *context, const EntryBase *base) {
    memset(reader, 0, sizeof *reader);
    reader->count = count;
    reader->chosen = chosen;
    reader->context = context;
    // Without a reader (no memory for its block) every entry comes out
    // unreadable: the first one ends the run.
    uint32_t headerSize = payload != nullptr && payload->isPatch ? PATCH_HEADER_SIZE : ARCHIVE_HEADER_SIZE;
    if (payload == nullptr || !OpenPayloadReader(&reader->in, payload) ||
        !SkipPayload(&reader->in, headerSize))
        reader->in.failed = true;
    reader->archiveVersion = payload != nullptr ? payload->archiveVersion : 1;
    reader->patch = payload != nullptr && payload->isPatch;
    if (base != nullptr) reader->base = *base;
}

void StartPatchEntryReader(EntryReader *reader, const Payload *payload, uint32_t count, EntryFilter chosen,
                           const void *context, const EntryBase *base) {
    StartReader(reader, payload, count, chosen, context, base);
    if (payload == nullptr || !payload->isPatch) reader->in.failed = true;
}

void StartEntryReader(EntryReader *reader, const Payload *payload, uint32_t count, EntryFilter chosen,
                      const void *context) {
    StartReader(reader, payload, count, chosen, context, nullptr);
    if (reader->patch) reader->in.failed = true; // a patch needs its base: StartPatchEntryReader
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
        if (reader->ended || !PrepareNext(reader, out)) {
            reader->verified = !reader->ended && reader->whole;
            return false;
        }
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
    } else {
        // The thread has finished: what it set before that is seen here.
        reader->verified = reader->whole;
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
    free(reader->stream);
    reader->stream = nullptr;
    reader->streamCapacity = 0;
    free(reader->window);
    reader->window = nullptr;
    reader->windowCapacity = 0;
    FreeDeltaDecoder(reader->deltas);
    reader->deltas = nullptr;
    ClosePayloadReader(&reader->in);
}

bool EntryReaderVerified(const EntryReader *reader) { return reader->verified; }

// The deciphered bytes the header walk last read: consecutive headers of
// small entries lie close together, so one read serves many of them (a read
// costs a system call, which under Wine is most of a walk's time).
#define HEADER_WINDOW (64u * 1024u)
#define HEADER_WINDOW_SMALL 1024u // after a large entry: its header and name only

typedef struct HeaderWindow {
    const Payload *payload;
    uint8_t *bytes; // HEADER_WINDOW, or none: each read goes to the payload
    uint64_t start;
    uint32_t length;
} HeaderWindow;

// length bytes at place, from the window or read into it (want bytes or
// fewer at the archive's end).
static bool PeekHeaderBytes(HeaderWindow *window, uint64_t place, uint8_t *out, uint32_t length,
                            uint32_t want) {
    if (window->bytes == nullptr) return PeekPayload(window->payload, place, out, length);
    if (place < window->start || place + length > window->start + window->length) {
        uint64_t left = window->payload->archiveSize - place;
        uint32_t n = want < length ? length : want;
        if (n > left) n = (uint32_t)left;
        if (n < length || !PeekPayload(window->payload, place, window->bytes, n)) return false;
        window->start = place;
        window->length = n;
    }
    memcpy(out, window->bytes + (place - window->start), length);
    return true;
}

// Walks count entries from the archive's first entry on, then (a patch,
// with visitDropped) its dropped records. False when a header did not read
// or parse, or a visit returned false.
static bool WalkHeaders(const Payload *payload, uint32_t count,
                        bool (*visit)(const ArchiveEntry *entry, void *context),
                        bool (*visitDropped)(const PatchDropped *dropped, void *context), void *context) {
    if (payload == nullptr) return false;
    bool patch = payload->isPatch;
    uint64_t offset = patch ? PATCH_HEADER_SIZE : ARCHIVE_HEADER_SIZE;
    uint32_t headerSize = patch ? PATCH_ENTRY_FIXED_SIZE : EntryHeaderSize(payload->archiveVersion);
    HeaderWindow window = {payload, (uint8_t *)malloc(HEADER_WINDOW), 0, 0};
    uint32_t want = HEADER_WINDOW;
    bool ok = true;
    char previous[ARCHIVE_MAX_NAME + 1] = ""; // a patch's names start with the entry before's
    for (uint32_t i = 0; ok && i < count; i++) {
        ArchiveEntry entry;
        PatchEntry patched;
        uint8_t header[PATCH_ENTRY_FIXED_SIZE + ARCHIVE_MAX_NAME];
        uint64_t left = offset <= payload->archiveSize ? payload->archiveSize - offset : 0;
        uint32_t stored = 0; // name bytes after the fixed part
        if (patch) {
            ok = left >= 4 && PeekHeaderBytes(&window, offset, header, 4, want);
            headerSize = ok ? PatchEntryFixedSize(header) : PATCH_ENTRY_FIXED_SIZE;
        }
        ok = ok && left >= headerSize && PeekHeaderBytes(&window, offset, header, headerSize, want);
        if (ok && patch) {
            ok = ParsePatchEntryHeader(header, &patched);
            stored = ok ? PatchEntryNameBytes(&patched) : 0;
        } else if (ok) {
            ok = ParseEntryHeader(header, payload->archiveVersion, &entry);
            stored = ok ? entry.nameLength : 0;
        }
        ok = ok && stored <= left - headerSize &&
             PeekHeaderBytes(&window, offset + headerSize, header + headerSize, stored, want);
        if (ok && patch) {
            ok = TakePatchEntryName(&patched, previous, header + headerSize);
            if (ok) {
                memcpy(previous, patched.name, sizeof previous);
                PatchEntryAsRunEntry(&patched, &entry);
            }
        } else if (ok) {
            ok = TakeEntryName(&entry, header + headerSize);
        }
        ok = ok && entry.storedSize <= left - headerSize - stored;
        if (!ok) break;
        offset += headerSize + stored + entry.storedSize;
        want = entry.storedSize < HEADER_WINDOW / 2 ? HEADER_WINDOW : HEADER_WINDOW_SMALL;
        ok = visit(&entry, context);
    }
    for (uint32_t i = 0; ok && visitDropped != nullptr && i < payload->patchBase.droppedCount; i++) {
        uint8_t record[PATCH_DROPPED_FIXED_SIZE + ARCHIVE_MAX_NAME];
        PatchDropped dropped;
        uint64_t left = offset <= payload->archiveSize ? payload->archiveSize - offset : 0;
        ok = left >= PATCH_DROPPED_FIXED_SIZE &&
             PeekHeaderBytes(&window, offset, record, PATCH_DROPPED_FIXED_SIZE, HEADER_WINDOW) &&
             ParsePatchDroppedHeader(record, &dropped) &&
             dropped.nameLength <= left - PATCH_DROPPED_FIXED_SIZE &&
             PeekHeaderBytes(&window, offset + PATCH_DROPPED_FIXED_SIZE, record + PATCH_DROPPED_FIXED_SIZE,
                             dropped.nameLength, HEADER_WINDOW) &&
             TakePatchDroppedName(&dropped, record + PATCH_DROPPED_FIXED_SIZE);
        if (!ok) break;
        offset += PATCH_DROPPED_FIXED_SIZE + dropped.nameLength;
        dropped.nextOffset = offset;
        ok = visitDropped(&dropped, context);
    }
    free(window.bytes);
    return ok;
}

void ForEachEntryHeader(const Payload *payload, uint32_t count,
                        bool (*visit)(const ArchiveEntry *entry, void *context), void *context) {
    WalkHeaders(payload, count, visit, nullptr, context);
}

bool ForEachPatchRecord(const Payload *payload, bool (*visitEntry)(const ArchiveEntry *entry, void *context),
                        bool (*visitDropped)(const PatchDropped *dropped, void *context), void *context) {
    if (payload == nullptr || !payload->isPatch) return false;
    return WalkHeaders(payload, payload->manifest.entryCount, visitEntry, visitDropped, context);
}
