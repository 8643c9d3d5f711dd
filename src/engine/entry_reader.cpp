// entry_reader.cpp - see entry_reader.h.
#include "engine/entry_reader.h"

#include "engine/payload.h"
#include "engine/primitives.h"
#include "platform/platform.h"

#include <raylib.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

struct EntryReaderState {
    std::mutex lock;
    std::condition_variable changed; // a slot filled or emptied, or a stop
    DecodedEntry slots[ENTRY_READER_SLOTS];
    uint32_t head, filled; // the oldest slot and how many are filled
    uint64_t bytesAhead;   // decoded bytes waiting in the slots
    bool finished;         // the thread has put out its last entry
    bool stop;             // the writer asks the thread to end
    PlatformThread thread;
    EntryReader *reader;
};

// Decodes the next chosen entry on the calling thread; false past the end.
static bool DecodeNext(EntryReader *reader, DecodedEntry *out) {
    while (reader->next < reader->count) {
        memset(out, 0, sizeof *out);
        out->index = reader->next++;
        if (!ReadArchiveEntry(reader->archive, reader->archiveSize, reader->offset, &out->entry)) {
            out->state = ENTRY_CORRUPT;
            return true;
        }
        reader->offset = out->entry.nextOffset;
        if (reader->chosen != nullptr && !reader->chosen(&out->entry, reader->context)) continue;
        if (!DecodeEntryData(&out->entry, &out->data, &out->owned)) {
            out->state = ENTRY_UNDECODABLE;
            out->data = nullptr;
            return true;
        }
        if (Crc32(out->data, out->entry.fileSize) != out->entry.crc32) {
            ReleaseDecodedEntry(out);
            out->state = ENTRY_CRC_MISMATCH;
            return true;
        }
        out->state = ENTRY_READY;
        return true;
    }
    return false;
}

static unsigned long ReadAhead(void *argument) {
    EntryReaderState *state = (EntryReaderState *)argument;
    for (;;) {
        {
            // Wait for room: a free slot and the byte budget (one entry always fits).
            std::unique_lock<std::mutex> hold(state->lock);
            state->changed.wait(hold, [state] {
                return state->stop || (state->filled < ENTRY_READER_SLOTS &&
                                       (state->filled == 0 || state->bytesAhead < ENTRY_READER_BYTES));
            });
            if (state->stop) break;
        }
        DecodedEntry decoded;
        bool more = DecodeNext(state->reader, &decoded);
        std::lock_guard<std::mutex> hold(state->lock);
        if (more) {
            state->slots[(state->head + state->filled) % ENTRY_READER_SLOTS] = decoded;
            state->filled++;
            if (decoded.state == ENTRY_READY) state->bytesAhead += decoded.entry.fileSize;
        }
        if (!more || decoded.state != ENTRY_READY) state->finished = true;
        state->changed.notify_all();
        if (state->finished) break;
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
    state->thread = PlatformCreateThread(ReadAhead, state);
    if (state->thread == nullptr) {
        delete state;
        return;
    }
    reader->state = state;
}

bool NextDecodedEntry(EntryReader *reader, DecodedEntry *out) {
    EntryReaderState *state = reader->state;
    if (state == nullptr) {
        if (reader->ended || !DecodeNext(reader, out)) return false;
        reader->ended = out->state != ENTRY_READY;
        return true;
    }
    std::unique_lock<std::mutex> hold(state->lock);
    state->changed.wait(hold, [state] { return state->filled > 0 || state->finished; });
    if (state->filled == 0) return false;
    *out = state->slots[state->head];
    state->head = (state->head + 1) % ENTRY_READER_SLOTS;
    state->filled--;
    if (out->state == ENTRY_READY) state->bytesAhead -= out->entry.fileSize;
    state->changed.notify_all();
    return true;
}

void ReleaseDecodedEntry(DecodedEntry *entry) {
    if (entry->owned && entry->data != nullptr) MemFree(entry->data);
    entry->data = nullptr;
    entry->owned = false;
}

void StopEntryReader(EntryReader *reader) {
    EntryReaderState *state = reader->state;
    if (state == nullptr) return;
    {
        std::lock_guard<std::mutex> hold(state->lock);
        state->stop = true;
        state->changed.notify_all();
    }
    // The thread ends after the entry it is decoding, if any.
    while (!PlatformWaitThread(state->thread, 5000)) {
    }
    PlatformCloseThread(state->thread);
    for (uint32_t i = 0; i < state->filled; i++)
        ReleaseDecodedEntry(&state->slots[(state->head + i) % ENTRY_READER_SLOTS]);
    delete state;
    reader->state = nullptr;
}
