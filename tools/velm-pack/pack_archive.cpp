// pack_archive.cpp - choosing each file's storage, reading and encoding the
// files on every core and writing the archive in name order.
//
//   [SECTION] Storage: the ways a file can be stored, and the choice
//   [SECTION] Reading: a listed file, whole or a chunk at a time
//   [SECTION] The packing threads: what is held, and what a thread takes
//   [SECTION] The archive: the writer, in name order
#include "bytes_and_text.h"
#include "pack_payload.h"
#include "windows_names.h"

#include "engine/archive.h"
#include "engine/payload.h"
#include "engine/primitives.h"

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// [SECTION] Storage.
// ---------------------------------------------------------------------------

// zlib's data-type rule over the first 4 KiB: text when no byte is one of
// 0..6, 14..25 or 28..31 and at least one is printable or a tab or line end.
static bool LooksLikeText(const uint8_t *data, uint32_t size) {
    uint32_t n = std::min<uint32_t>(size, 4096);
    bool printable = false;
    for (uint32_t i = 0; i < n; i++) {
        uint8_t b = data[i];
        if (b <= 6 || (b >= 14 && b <= 25) || (b >= 28 && b <= 31)) return false;
        if (b == 9 || b == 10 || b == 13 || b >= 32) printable = true;
    }
    return printable;
}

// A thread's DEFLATE state: a compressor per level and a scratch buffer for
// streams of up to 8 MiB of input, reused from stream to stream.
struct PackEncoder {
    libdeflate_compressor *text, *binary;
    PackBuffer scratch;
};

static bool OpenEncoder(PackEncoder *encoder, std::string *error) {
    encoder->text = libdeflate_alloc_compressor(PACK_LEVEL_TEXT);
    encoder->binary = libdeflate_alloc_compressor(PACK_LEVEL_BINARY);
    if (encoder->text != nullptr && encoder->binary != nullptr) return true;
    *error = "out of memory for the DEFLATE encoder";
    return false;
}

static void CloseEncoder(PackEncoder *encoder) {
    if (encoder->text != nullptr) libdeflate_free_compressor(encoder->text);
    if (encoder->binary != nullptr) libdeflate_free_compressor(encoder->binary);
    encoder->text = encoder->binary = nullptr;
}

// One raw DEFLATE stream of data into out, at the level its content calls
// for. A file's single stream above 8 MiB is made in out itself: a scratch
// buffer kept for it would hold up to 64 MiB per thread for good.
static bool Deflate(PackEncoder *encoder, const uint8_t *data, uint32_t size, PackBuffer *out,
                    std::string *error) {
    libdeflate_compressor *compressor = LooksLikeText(data, size) ? encoder->text : encoder->binary;
    size_t bound = libdeflate_deflate_compress_bound(compressor, size);
    bool direct = size > PACK_CHUNK_CONSIDERED;
    PackBuffer *target = direct ? out : &encoder->scratch;
    if (target->size() < bound) target->resize(bound);
    size_t packedSize = libdeflate_deflate_compress(compressor, data, size, target->data(), bound);
    if (packedSize == 0) { // the bound is the worst case: this never happens
        *error = "compressing " + std::to_string(size) + " bytes failed";
        return false;
    }
    if (direct)
        out->resize(packedSize); // the pages past it were never touched
    else
        out->assign(encoder->scratch.data(), encoder->scratch.data() + packedSize);
    return true;
}

// Compresses one chunk of a chunk table: *stream gets its DEFLATE stream,
// or stays empty when that is no smaller than the chunk (a raw chunk).
static bool DeflateChunk(PackEncoder *encoder, const uint8_t *raw, uint32_t rawLength, PackBuffer *stream,
                         std::string *error) {
    if (!Deflate(encoder, raw, rawLength, stream, error)) return false;
    if (stream->size() >= rawLength) PackBuffer().swap(*stream);
    return true;
}

// The ways a file read whole can be stored, worked out piece by piece: the
// whole file as one stream (up to 64 MiB) and, above 8 MiB, each 4 MiB
// chunk on its own. The pieces are independent, so packing threads may
// share one file.
struct EncodePlan {
    const uint8_t *data;
    uint32_t size;
    bool tryWhole;
    uint32_t chunkCount;            // 0: no chunk table tried
    PackBuffer whole;               // the single stream
    std::vector<PackBuffer> chunks; // each chunk's stream, empty: raw
};

// Pieces: -1 is the single stream, 0 and up the chunks.
static void PlanEncoding(const uint8_t *data, uint32_t size, EncodePlan *plan) {
    plan->data = data;
    plan->size = size;
    plan->tryWhole = size > 0 && size <= DEFLATE_MAX_OUTPUT;
    plan->chunkCount = size > PACK_CHUNK_CONSIDERED
                           ? (uint32_t)(((uint64_t)size + PACK_CHUNK_SIZE - 1) / PACK_CHUNK_SIZE)
                           : 0;
    plan->whole.clear();
    plan->chunks.assign(plan->chunkCount, {});
}

static int FirstPiece(const EncodePlan *plan) { return plan->tryWhole ? -1 : 0; }
static int PieceCount(const EncodePlan *plan) { return (int)plan->chunkCount + (plan->tryWhole ? 1 : 0); }

static uint32_t ChunkLength(uint64_t fileSize, uint32_t chunk) {
    return (uint32_t)std::min<uint64_t>(PACK_CHUNK_SIZE, fileSize - (uint64_t)chunk * PACK_CHUNK_SIZE);
}

static bool EncodePiece(PackEncoder *encoder, EncodePlan *plan, int piece, std::string *error) {
    if (piece < 0) return Deflate(encoder, plan->data, plan->size, &plan->whole, error);
    uint64_t start = (uint64_t)piece * PACK_CHUNK_SIZE;
    return DeflateChunk(encoder, plan->data + start, ChunkLength(plan->size, (uint32_t)piece),
                        &plan->chunks[(size_t)piece], error);
}

static uint64_t TableSize(const EncodePlan *plan) {
    uint64_t size = 4;
    for (uint32_t chunk = 0; chunk < plan->chunkCount; chunk++)
        size +=
            8 + (plan->chunks[chunk].empty() ? ChunkLength(plan->size, chunk) : plan->chunks[chunk].size());
    return size;
}

// Keeps the smallest of the stored file, the single stream and the table:
// gives its flags and frees the streams it does not use.
static uint8_t ChooseStorage(EncodePlan *plan) {
    uint8_t flags = 0;
    uint64_t best = plan->size;
    if (plan->tryWhole && plan->whole.size() < best) {
        best = plan->whole.size();
        flags = ENTRY_FLAG_DEFLATE;
    }
    if (plan->chunkCount > 0 && TableSize(plan) < best) flags = ENTRY_FLAG_CHUNKED;
    if (flags != ENTRY_FLAG_DEFLATE) PackBuffer().swap(plan->whole);
    if (flags != ENTRY_FLAG_CHUNKED) std::vector<PackBuffer>().swap(plan->chunks);
    return flags;
}

static uint64_t StoredSize(const EncodePlan *plan, uint8_t flags) {
    return flags == ENTRY_FLAG_CHUNKED   ? TableSize(plan)
           : flags == ENTRY_FLAG_DEFLATE ? plan->whole.size()
                                         : plan->size;
}

// Gives the stored data of a chosen plan to emit, in order, without
// gathering it first.
template <typename Emit> static bool EmitStored(const EncodePlan *plan, uint8_t flags, Emit emit) {
    if (flags == ENTRY_FLAG_DEFLATE) return emit(plan->whole.data(), plan->whole.size());
    if (flags != ENTRY_FLAG_CHUNKED) return emit(plan->data, plan->size);
    uint8_t field[8];
    Put32(field, plan->chunkCount);
    if (!emit(field, 4)) return false;
    for (uint32_t chunk = 0; chunk < plan->chunkCount; chunk++) {
        uint32_t rawLength = ChunkLength(plan->size, chunk);
        const PackBuffer &stream = plan->chunks[chunk];
        Put32(field, rawLength);
        Put32(field + 4, (uint32_t)stream.size());
        if (!emit(field, 8)) return false;
        bool ok = stream.empty() ? emit(plan->data + (uint64_t)chunk * PACK_CHUNK_SIZE, rawLength)
                                 : emit(stream.data(), stream.size());
        if (!ok) return false;
    }
    return true;
}

static void GatherStored(EncodePlan *plan, uint8_t flags, PackedData *packed) {
    packed->flags = flags;
    packed->bytes.clear();
    if (flags == ENTRY_FLAG_DEFLATE) {
        packed->bytes.swap(plan->whole);
        return;
    }
    packed->bytes.reserve(StoredSize(plan, flags));
    EmitStored(plan, flags, [packed](const uint8_t *bytes, size_t size) {
        packed->bytes.insert(packed->bytes.end(), bytes, bytes + size);
        return true;
    });
    plan->chunks.clear();
}

static bool EncodeWith(PackEncoder *encoder, const uint8_t *data, uint32_t size, EncodePlan *plan,
                       uint8_t *flags, std::string *error) {
    PlanEncoding(data, size, plan);
    for (int piece = FirstPiece(plan); piece < (int)plan->chunkCount; piece++)
        if (!EncodePiece(encoder, plan, piece, error)) return false;
    *flags = ChooseStorage(plan);
    return true;
}

bool EncodeFileData(const uint8_t *data, uint32_t size, PackedData *packed, std::string *error) {
    PackEncoder encoder = {};
    EncodePlan plan;
    uint8_t flags = 0;
    bool ok = OpenEncoder(&encoder, error) && EncodeWith(&encoder, data, size, &plan, &flags, error);
    if (ok) GatherStored(&plan, flags, packed);
    CloseEncoder(&encoder);
    return ok;
}

// ---------------------------------------------------------------------------
// [SECTION] Reading.
// ---------------------------------------------------------------------------

// Opens a listed file without following a link, and without waiting on a
// pipe put in its place; fails, naming it, unless it is still the regular
// file the listing found. *st gets its status.
static bool OpenListedFile(const PackFile &file, int *fd, struct stat *st, std::string *error) {
    *fd = open(file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (*fd < 0) {
        if (errno == ELOOP)
            *error = "cannot pack " + Quoted(file.path) +
                     ": it was replaced by a symbolic link after it was listed";
        else
            *error = "cannot open " + file.path + ": " + strerror(errno);
        return false;
    }
    const char *replaced = nullptr;
    if (fstat(*fd, st) != 0)
        replaced = "it cannot be examined";
    else if (!S_ISREG(st->st_mode))
        replaced = "it was replaced by something other than a regular file after it was listed";
    else if ((file.device != 0 || file.inode != 0) &&
             ((uint64_t)st->st_dev != file.device || (uint64_t)st->st_ino != file.inode))
        replaced = "it was replaced by another file after it was listed"; // a folder on its way included
    if (replaced == nullptr) return true;
    close(*fd);
    *fd = -1;
    *error = "cannot pack " + Quoted(file.path) + ": " + replaced;
    return false;
}

static std::string ChangedSize(const PackFile &file) {
    return file.path + " changed size while it was being packed";
}

bool ReadWholeFile(const PackFile &file, PackBuffer *data, std::string *error) {
    int fd;
    struct stat st;
    if (!OpenListedFile(file, &fd, &st, error)) return false;
    data->resize((size_t)file.size);
    uint64_t got = 0;
    ssize_t n = 1;
    while (n > 0 && got < file.size) {
        n = read(fd, data->data() + got, (size_t)std::min<uint64_t>(file.size - got, 1u << 30));
        if (n < 0 && errno == EINTR)
            n = 1;
        else if (n > 0)
            got += (uint64_t)n;
    }
    uint8_t extra;
    if (n >= 0) n = read(fd, &extra, 1); // one byte more: the file grew
    int readError = errno;
    close(fd);
    if (n < 0) {
        *error = "cannot read " + file.path + ": " + strerror(readError);
        return false;
    }
    if (got != file.size || n > 0) {
        *error = ChangedSize(file);
        return false;
    }
    return true;
}

// Reads chunk `chunk` of a listed file into out. Each chunk opens the file
// anew and checks it as ReadWholeFile does, and that it still has its
// listed size: a file swapped or resized while its chunks are read is
// refused.
static bool ReadFileChunk(const PackFile &file, uint32_t chunk, PackBuffer *out, std::string *error) {
    int fd;
    struct stat st;
    if (!OpenListedFile(file, &fd, &st, error)) return false;
    if ((uint64_t)st.st_size != file.size) {
        close(fd);
        *error = ChangedSize(file);
        return false;
    }
    uint64_t start = (uint64_t)chunk * PACK_CHUNK_SIZE;
    uint32_t length = ChunkLength(file.size, chunk);
    out->resize(length);
    uint32_t got = 0;
    ssize_t n = 1;
    while (n > 0 && got < length) {
        n = pread(fd, out->data() + got, length - got, (off_t)(start + got));
        if (n < 0 && errno == EINTR)
            n = 1;
        else if (n > 0)
            got += (uint32_t)n;
    }
    int readError = errno;
    close(fd);
    if (n < 0) {
        *error = "cannot read " + file.path + ": " + strerror(readError);
        return false;
    }
    if (got != length) {
        *error = ChangedSize(file);
        return false;
    }
    return true;
}

// CRC-32 of A then B from the CRC-32s of A and B and B's length: the CRC of
// A is carried past B's length of zero bits (multiplied by x^(8 x length)
// modulo the polynomial), then B's CRC is added. GF(2) polynomials, bit 31
// the lowest power, as the reflected CRC keeps them.
static uint32_t MultiplyModulo(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    for (uint32_t bit = 1u << 31; bit != 0; bit >>= 1) {
        if (a & bit) product ^= b;
        b = b & 1 ? (b >> 1) ^ 0xEDB88320u : b >> 1;
    }
    return product;
}

static uint32_t Crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lengthB) {
    uint32_t power = 1u << 31;  // x^0
    uint32_t square = 1u << 30; // x^1, squared along: x^(2^k)
    for (uint64_t bits = lengthB * 8; bits != 0; bits >>= 1) {
        if (bits & 1) power = MultiplyModulo(power, square);
        square = MultiplyModulo(square, square);
    }
    return MultiplyModulo(power, crcA) ^ crcB;
}

// ---------------------------------------------------------------------------
// [SECTION] The packing threads.
//
// Every core reads and encodes files ahead of the writer (the caller's
// thread), which writes them in name order as they complete. Three kinds:
//   - up to 8 MiB: one thread reads and encodes the file;
//   - above 8 MiB, up to 64 MiB: one thread reads it whole, then its pieces
//     (the single stream, each 4 MiB chunk) are shared by the threads;
//   - above 64 MiB: always a chunk table or stored; each 4 MiB chunk is read
//     and encoded on its own by whichever thread is free, at most
//     PACK_CHUNKS_AHEAD chunks ahead of the writer.
// What they hold is bounded, whatever the game's size: at most PACK_AHEAD
// files ahead, and the bytes held for files and chunks after the one being
// written stay under a budget. The file being written is always let through
// (else it could wait for bytes held by the files after it): it holds at
// most three times 64 MiB (a file read whole: the file, its single stream,
// its chunks' streams), or PACK_CHUNKS_AHEAD chunks and their streams.
// Beside that each thread keeps its encoders and two buffers of up to
// 8 MiB. The budget is what PACK_MEMORY_TARGET leaves of that, between
// 16 and 128 MiB: all of it up to 8 threads, 16 MiB at 16.
// ---------------------------------------------------------------------------
#define PACK_AHEAD 64
#define PACK_MAX_THREADS 16
#define PACK_CHUNKS_AHEAD 16
#define PACK_MEMORY_TARGET (480ull * 1024 * 1024)
#define PACK_WRITTEN_MEMORY (3ull * PACK_STREAMED_SIZE) // the file being written, at most
#define PACK_THREAD_MEMORY (18ull * 1024 * 1024)        // a thread's encoders and buffers, at most
#define PACK_MAX_BYTES_AHEAD (128ull * 1024 * 1024)
#define PACK_MIN_BYTES_AHEAD (16ull * 1024 * 1024)

// The budget of bytes held for the files after the one being written.
static uint64_t BytesAhead(size_t threadCount) {
    uint64_t fixed = PACK_WRITTEN_MEMORY + threadCount * PACK_THREAD_MEMORY;
    uint64_t left = fixed < PACK_MEMORY_TARGET ? PACK_MEMORY_TARGET - fixed : 0;
    return std::clamp<uint64_t>(left, PACK_MIN_BYTES_AHEAD, PACK_MAX_BYTES_AHEAD);
}

// The bytes a file holds from when a thread takes it until it is written.
static uint64_t HeldForFile(uint64_t size) {
    if (size > PACK_STREAMED_SIZE) return 0;           // its chunks are counted one by one
    if (size > PACK_CHUNK_CONSIDERED) return 3 * size; // the file, its single stream, its chunks' streams
    return size;                                       // its stored data or stream
}

static uint64_t HeldForChunk(uint32_t rawLength) { return 2ull * rawLength; } // the chunk and its stream

// One chunk of a file read a chunk at a time.
struct StreamedChunk {
    PackBuffer raw;    // its bytes; freed once its stream stands for them in a table
    PackBuffer stream; // its DEFLATE stream when smaller than the chunk, else empty
    uint32_t rawLength;
    uint32_t crc;
    bool done, ok;
    std::string error;
};

// A file above 64 MiB, read and encoded a chunk at a time. Its entry goes
// out as the file as it is until its chunks have saved more than a table's
// headers cost; then as a table, started over from its first chunk when
// some of the file has gone out as it is (see WriteStreamedEntry).
struct StreamedFile {
    size_t index;
    uint32_t chunkCount;
    uint32_t nextChunk;                    // the next chunk a thread takes
    uint32_t taken;                        // chunks the writer has taken out of the ring
    uint32_t pass;                         // started over this often; results of an earlier pass are dropped
    bool table;                            // going out as a table: a stream can stand for its chunk
    StreamedChunk ring[PACK_CHUNKS_AHEAD]; // chunk % PACK_CHUNKS_AHEAD
};

// A file above 8 MiB read whole, whose pieces the threads share, so one
// large file never holds the others up on a single core.
struct SharedFile {
    size_t index;
    PackBuffer data;
    EncodePlan plan;
    int nextPiece;  // the next piece a thread takes
    int piecesLeft; // pieces not finished yet
    uint32_t crc;
    bool failed;
    std::string error;
};

// One file as the writer takes it: read, encoded and checksummed, or a
// streamed file whose chunks it takes as they come.
struct PackSlot {
    uint8_t flags;
    uint32_t crc;
    PackBuffer data; // the file's bytes, where the storage needs them
    EncodePlan plan; // its streams; plan.data points into data
    StreamedFile *streamed;
    uint64_t held; // bytes it holds
    bool done;
    bool ok;
    std::string error;
};

struct PackQueue {
    const std::vector<PackFile> *files;
    std::vector<PackSlot> slots;                         // indexed by file % PACK_AHEAD
    std::vector<SharedFile *> shared;                    // files read whole with pieces to hand out
    std::vector<std::unique_ptr<StreamedFile>> streamed; // in name order
    size_t next;                                         // the next file a thread takes
    size_t appended;                                     // files written so far: the writer is on this one
    uint64_t held;                                       // bytes held by files and chunks taken
    uint64_t bytesAhead;                                 // the budget for those after the writer's
    std::string failure;                                 // a thread could not start
    bool stop;
    std::mutex lock;
    std::condition_variable changed;
};

// Whether a thread may take something holding this many bytes for file
// `index`: the file being written always may.
static bool MayHold(const PackQueue *queue, size_t index, uint64_t bytes) {
    return index == queue->appended || queue->held + bytes <= queue->bytesAhead;
}

// The next chunk a thread may take, or null.
static StreamedFile *ChunkToTake(PackQueue *queue) {
    for (const std::unique_ptr<StreamedFile> &file : queue->streamed) {
        if (file->nextChunk >= file->chunkCount || file->nextChunk >= file->taken + PACK_CHUNKS_AHEAD)
            continue;
        uint64_t size = (*queue->files)[file->index].size;
        if (MayHold(queue, file->index, HeldForChunk(ChunkLength(size, file->nextChunk)))) return file.get();
    }
    return nullptr;
}

static bool MayTakeNextFile(const PackQueue *queue) {
    size_t i = queue->next;
    return i < queue->files->size() && i < queue->appended + PACK_AHEAD &&
           MayHold(queue, i, HeldForFile((*queue->files)[i].size));
}

// Called with the lock held by the thread that finished a shared file's
// last piece; hands the file's result to its slot.
static void FinishSharedFile(PackQueue *queue, SharedFile *file, std::unique_lock<std::mutex> *hold) {
    hold->unlock();
    PackSlot result = {};
    result.crc = file->crc;
    result.ok = !file->failed;
    if (result.ok) {
        result.flags = ChooseStorage(&file->plan);
        result.data.swap(file->data); // the plan's pointer stays good
        result.plan = std::move(file->plan);
    } else {
        result.error = "cannot pack " + Quoted((*queue->files)[file->index].name) + ": " + file->error;
    }
    result.done = true;
    size_t index = file->index;
    delete file;
    hold->lock();
    PackSlot &slot = queue->slots[index % PACK_AHEAD];
    result.held = slot.held;
    slot = std::move(result);
    queue->changed.notify_all();
}

// A piece of a shared file, taken with the lock held.
static void EncodeSharedPiece(PackQueue *queue, PackEncoder *encoder, std::unique_lock<std::mutex> *hold) {
    SharedFile *file = queue->shared.front();
    int piece = file->nextPiece++;
    if (file->nextPiece >= (int)file->plan.chunkCount) queue->shared.erase(queue->shared.begin());
    bool skip = file->failed;
    hold->unlock();
    std::string error;
    bool ok = skip || EncodePiece(encoder, &file->plan, piece, &error);
    hold->lock();
    if (!ok && !file->failed) {
        file->failed = true;
        file->error = error;
    }
    if (--file->piecesLeft == 0) FinishSharedFile(queue, file, hold);
}

// A chunk of a streamed file, taken with the lock held.
static void EncodeStreamedChunk(PackQueue *queue, StreamedFile *file, PackEncoder *encoder,
                                std::unique_lock<std::mutex> *hold) {
    const PackFile &listed = (*queue->files)[file->index];
    uint32_t chunk = file->nextChunk++;
    uint32_t pass = file->pass;
    uint64_t held = HeldForChunk(ChunkLength(listed.size, chunk));
    queue->held += held;
    hold->unlock();
    StreamedChunk result = {};
    result.rawLength = ChunkLength(listed.size, chunk);
    result.ok = ReadFileChunk(listed, chunk, &result.raw, &result.error);
    if (result.ok) {
        result.crc = Crc32(result.raw.data(), result.rawLength);
        result.ok = DeflateChunk(encoder, result.raw.data(), result.rawLength, &result.stream, &result.error);
        if (!result.ok) result.error = "cannot pack " + Quoted(listed.name) + ": " + result.error;
    }
    result.done = true;
    hold->lock();
    if (file->pass != pass) { // the writer started the file over: not wanted any more
        queue->held -= held;
    } else {
        if (file->table && !result.stream.empty()) PackBuffer().swap(result.raw);
        file->ring[chunk % PACK_CHUNKS_AHEAD] = std::move(result);
    }
    queue->changed.notify_all();
}

// The next file, taken with the lock held: a small one read and encoded
// here, a larger one read here and shared, a streamed one handed on.
static void TakeNextFile(PackQueue *queue, PackEncoder *encoder, PackBuffer *data,
                         std::unique_lock<std::mutex> *hold) {
    size_t i = queue->next++;
    const PackFile &file = (*queue->files)[i];
    PackSlot &slot = queue->slots[i % PACK_AHEAD];
    slot.held = HeldForFile(file.size);
    queue->held += slot.held;
    if (file.size > PACK_STREAMED_SIZE) {
        std::unique_ptr<StreamedFile> streamed(new StreamedFile());
        streamed->index = i;
        streamed->chunkCount = (uint32_t)((file.size + PACK_CHUNK_SIZE - 1) / PACK_CHUNK_SIZE);
        slot.streamed = streamed.get();
        slot.ok = slot.done = true;
        queue->streamed.push_back(std::move(streamed));
        queue->changed.notify_all();
        return;
    }
    bool large = file.size > PACK_CHUNK_CONSIDERED;
    hold->unlock();
    PackSlot result = {};
    SharedFile *shared = nullptr;
    PackBuffer largeData; // the shared file's own
    if (ReadWholeFile(file, large ? &largeData : data, &result.error)) {
        if (large) {
            shared = new SharedFile{};
            shared->index = i;
            shared->data.swap(largeData);
            shared->crc = Crc32(shared->data.data(), file.size);
            PlanEncoding(shared->data.data(), (uint32_t)file.size, &shared->plan);
            shared->nextPiece = FirstPiece(&shared->plan);
            shared->piecesLeft = PieceCount(&shared->plan);
        } else {
            result.crc = Crc32(data->data(), file.size);
            result.ok = EncodeWith(encoder, data->data(), (uint32_t)file.size, &result.plan, &result.flags,
                                   &result.error);
            if (!result.ok) {
                result.error = "cannot pack " + Quoted(file.name) + ": " + result.error;
            } else if (result.flags == ENTRY_FLAG_DEFLATE) {
                result.plan.data = nullptr; // the thread's buffer, read into next
            } else {                        // stored: a copy of its own
                result.data.assign(data->data(), data->data() + file.size);
                result.plan.data = result.data.data();
            }
        }
    }
    hold->lock();
    if (shared != nullptr) {
        queue->shared.push_back(shared);
    } else {
        result.done = true;
        result.held = slot.held;
        slot = std::move(result);
    }
    queue->changed.notify_all();
}

static void PackThread(PackQueue *queue) {
    PackEncoder encoder = {};
    std::string encoderError;
    bool encoderOk = OpenEncoder(&encoder, &encoderError);
    PackBuffer data;
    std::unique_lock<std::mutex> hold(queue->lock);
    if (!encoderOk) { // the writer stops at the next file or chunk it waits for
        if (queue->failure.empty()) queue->failure = encoderError;
        queue->changed.notify_all();
    }
    StreamedFile *chunkFile = nullptr;
    while (true) {
        queue->changed.wait(hold, [&] {
            return queue->stop || !encoderOk || !queue->shared.empty() ||
                   (chunkFile = ChunkToTake(queue)) != nullptr || MayTakeNextFile(queue);
        });
        if (queue->stop || !encoderOk) break;
        if (!queue->shared.empty())
            EncodeSharedPiece(queue, &encoder, &hold);
        else if (chunkFile != nullptr)
            EncodeStreamedChunk(queue, chunkFile, &encoder, &hold);
        else
            TakeNextFile(queue, &encoder, &data, &hold);
        chunkFile = nullptr;
    }
    hold.unlock();
    CloseEncoder(&encoder);
}

// ---------------------------------------------------------------------------
// [SECTION] The archive.
// ---------------------------------------------------------------------------
bool ChooseArchiveVersion(const std::vector<PackFile> &files, const PackSettings &settings, int *version,
                          std::string *error) {
    if (settings.archiveVersion < 0 || settings.archiveVersion > 2) {
        *error = "the archive version " + std::to_string(settings.archiveVersion) +
                 " is not 1 or 2 (or 0: chosen by the file sizes)";
        return false;
    }
    const PackFile *huge = nullptr;
    for (const PackFile &file : files)
        if (file.size > PACK_MAX_FILE_SIZE && huge == nullptr) huge = &file;
    if (settings.archiveVersion == 1 && huge != nullptr) {
        *error = "cannot pack " + Quoted(huge->name) + ": files must be under 4 GiB in archive version 1";
        return false;
    }
    *version = settings.archiveVersion != 0 ? settings.archiveVersion : huge != nullptr ? 2 : 1;
    return true;
}

static size_t EntryHeaderSize(int version) {
    return version == 2 ? PACK_ENTRY_HEADER_SIZE_V2 : ARCHIVE_ENTRY_HEADER_SIZE;
}

uint64_t ArchiveSizeBound(const std::vector<PackFile> &files, int version) {
    uint64_t bound = ARCHIVE_HEADER_SIZE;
    for (const PackFile &file : files) bound += EntryHeaderSize(version) + file.name.size() + file.size;
    return bound;
}

static size_t PutEntryHeader(uint8_t *out, int version, const PackFile &file, uint8_t flags,
                             uint64_t storedSize, uint32_t crc) {
    Put16(out, (uint16_t)file.name.size());
    out[2] = file.component;
    out[3] = flags;
    if (version == 2) {
        Put32(out + 4, crc);
        Put64(out + 8, file.size);
        Put64(out + 16, storedSize);
    } else {
        Put32(out + 4, (uint32_t)file.size);
        Put32(out + 8, (uint32_t)storedSize);
        Put32(out + 12, crc);
    }
    return EntryHeaderSize(version);
}

void PutArchiveHeader(uint8_t header[ARCHIVE_HEADER_SIZE], int version, const PackSettings &settings,
                      uint32_t entryCount, uint64_t clientBytes, uint64_t serverBytes) {
    memset(header, 0, ARCHIVE_HEADER_SIZE);
    uint16_t words[3];
    ParseVersionWords(settings.versionText.c_str(), words);
    memcpy(header, version == 2 ? "VELMPAK2" : "VELMPAK1", 8);
    for (int i = 0; i < 3; i++) Put16(header + 8 + 2 * i, words[i]);
    Put16(header + 14, settings.stageIndex);
    Put32(header + 16, settings.buildNumber);
    Put32(header + 20, entryCount);
    Put64(header + 24, clientBytes);
    Put64(header + 32, serverBytes);
    memcpy(header + 40, settings.versionText.data(), settings.versionText.size());
    memcpy(header + 72, settings.stageText.data(), settings.stageText.size());
}

// What the writer is at, for the sink and the progress callback.
struct ArchiveWriter {
    const ArchiveSink *sink;
    const PackSettings *settings;
    int version;
    uint64_t size; // archive bytes written
    uint32_t filesDone, fileCount;
    uint64_t bytesDone, totalBytes, bytesShown;
    std::string *error;
};

static bool Emit(ArchiveWriter *writer, const uint8_t *bytes, size_t size) {
    if (!writer->sink->write(bytes, size, writer->sink->user, writer->error)) return false;
    writer->size += size;
    return true;
}

static void ShowProgress(ArchiveWriter *writer, uint64_t bytesDone) {
    if (writer->settings->progress == nullptr || bytesDone < writer->bytesShown) return;
    writer->bytesShown = bytesDone;
    writer->settings->progress(writer->filesDone, writer->fileCount, bytesDone, writer->totalBytes,
                               writer->settings->progressUser);
}

// Takes chunk `chunk` of a streamed file out of its ring, waiting for it.
static StreamedChunk TakeChunk(PackQueue *queue, StreamedFile *file, uint32_t chunk) {
    std::unique_lock<std::mutex> hold(queue->lock);
    StreamedChunk &slot = file->ring[chunk % PACK_CHUNKS_AHEAD];
    queue->changed.wait(hold, [&] { return slot.done || !queue->failure.empty(); });
    if (!slot.done) return StreamedChunk{}; // not ok: the failure is the error
    StreamedChunk result = std::move(slot);
    slot = StreamedChunk{};
    file->taken = chunk + 1;
    queue->changed.notify_all();
    return result;
}

static void Release(PackQueue *queue, uint64_t bytes) {
    std::lock_guard<std::mutex> hold(queue->lock);
    queue->held -= bytes;
    queue->changed.notify_all();
}

// Makes the writer's file go out as a table from its first chunk: the
// results in the ring are dropped, those still being made are dropped as
// they come, and the threads take the chunks again from the first.
static void StartOverAsTable(PackQueue *queue, StreamedFile *file) {
    std::lock_guard<std::mutex> hold(queue->lock);
    const PackFile &listed = (*queue->files)[file->index];
    for (uint32_t chunk = file->taken; chunk < file->nextChunk; chunk++) {
        StreamedChunk &slot = file->ring[chunk % PACK_CHUNKS_AHEAD];
        if (!slot.done) continue; // still being made: dropped by its thread
        queue->held -= HeldForChunk(ChunkLength(listed.size, chunk));
        slot = StreamedChunk{};
    }
    file->pass++;
    file->table = true;
    file->nextChunk = file->taken = 0;
    queue->changed.notify_all();
}

// Writes the entry of a file read a chunk at a time; *flags gets its
// storage. A chunk table is smaller than the file exactly when its chunks'
// streams save more than the table's own 4 + 8 x chunks bytes, which only
// the chunks so far can tell. So the chunks go out as the file as it is (no
// gain yet, as with any file that does not compress) until the savings pass
// that, then as a table: at once when the first chunk decides, else from the
// start again (the bytes already out are cut off and the chunks read and
// encoded again). Either way the bytes are those of the smaller of the two.
static bool WriteStreamedEntry(ArchiveWriter *writer, PackQueue *queue, StreamedFile *file,
                               const PackFile &listed, uint8_t *flags) {
    const ArchiveSink &sink = *writer->sink;
    size_t headerSize = EntryHeaderSize(writer->version);
    if (!sink.hold(headerSize, sink.user, writer->error)) return false;
    writer->size += headerSize;
    if (!Emit(writer, (const uint8_t *)listed.name.data(), listed.name.size())) return false;
    uint64_t dataStart = writer->size;
    uint64_t tableHeaders = 4 + 8ull * file->chunkCount, saved = 0;
    bool table = false;
    uint32_t crc = 0;
    uint8_t field[8];
    Put32(field, file->chunkCount);
    for (uint32_t chunk = 0; chunk < file->chunkCount; chunk++) {
        StreamedChunk piece = TakeChunk(queue, file, chunk);
        uint64_t held = HeldForChunk(piece.rawLength);
        if (!piece.ok) {
            *writer->error = piece.error.empty() ? queue->failure : piece.error;
            Release(queue, held);
            return false;
        }
        if (!table && !piece.stream.empty()) {
            saved += piece.rawLength - piece.stream.size();
            table = saved > tableHeaders;
            if (table && chunk > 0) { // some of the file went out as it is
                Release(queue, held);
                StartOverAsTable(queue, file);
                if (!sink.cut(dataStart, sink.user, writer->error)) return false;
                writer->size = dataStart;
                if (!Emit(writer, field, 4)) return false; // the chunk count
                chunk = UINT32_MAX;                        // on from chunk 0
                continue;
            }
            if (table) {
                std::lock_guard<std::mutex> hold(queue->lock);
                file->table = true;
                if (!Emit(writer, field, 4)) return false; // the chunk count
            }
        }
        bool ok;
        uint32_t rawLength = piece.rawLength;
        if (table) {
            uint8_t lengths[8];
            Put32(lengths, rawLength);
            Put32(lengths + 4, (uint32_t)piece.stream.size());
            ok = Emit(writer, lengths, 8) &&
                 (piece.stream.empty() ? Emit(writer, piece.raw.data(), rawLength)
                                       : Emit(writer, piece.stream.data(), piece.stream.size()));
        } else {
            ok = Emit(writer, piece.raw.data(), rawLength);
        }
        crc = chunk == 0 ? piece.crc : Crc32Combine(crc, piece.crc, rawLength);
        piece = StreamedChunk{};
        Release(queue, held);
        if (!ok) return false;
        ShowProgress(writer, writer->bytesDone + (uint64_t)chunk * PACK_CHUNK_SIZE + rawLength);
    }
    *flags = table ? ENTRY_FLAG_CHUNKED : 0;
    uint8_t header[PACK_ENTRY_HEADER_SIZE_V2];
    PutEntryHeader(header, writer->version, listed, *flags, writer->size - dataStart, crc);
    return sink.settle(header, headerSize, sink.user, writer->error);
}

bool WriteArchive(const std::vector<PackFile> &files, const PackSettings &settings, const ArchiveSink &sink,
                  PackSummary *summary, std::string *error) {
    memset(summary, 0, sizeof *summary);
    if (!CheckPackSettings(settings, error)) return false;
    if (files.size() > 0xFFFFFFFFu) {
        *error = "too many files for one archive";
        return false;
    }
    int version = 1;
    if (!ChooseArchiveVersion(files, settings, &version, error)) return false;
    uint64_t totalBytes = 0, clientBytes = 0, serverBytes = 0;
    for (const PackFile &file : files) {
        const char *problem = PackNameProblem(file.name);
        if (problem != nullptr) {
            *error = "cannot pack " + Quoted(file.name) + ": " + problem;
            return false;
        }
        if (file.size > PACK_MAX_FILE_SIZE_V2) {
            *error =
                "cannot pack " + Quoted(file.name) + ": files must be at most 4294967295 chunks of 4 MiB";
            return false;
        }
        totalBytes += file.size;
        (file.component == COMPONENT_WORLD_SERVER ? serverBytes : clientBytes) += file.size;
    }
    // Names that are one on Windows, or that the install writes itself,
    // fail every install of the payload: refused before the first byte.
    if (!CheckWindowsNames(files, error)) return false;

    // The header is whole before the first entry: every file keeps its
    // listed size or the run fails.
    uint8_t header[ARCHIVE_HEADER_SIZE];
    PutArchiveHeader(header, version, settings, (uint32_t)files.size(), clientBytes, serverBytes);
    ArchiveWriter writer = {&sink, &settings, version, 0, 0, (uint32_t)files.size(), 0, totalBytes, 0, error};
    if (!Emit(&writer, header, sizeof header)) return false;

    PackQueue queue;
    queue.files = &files;
    queue.slots.resize(PACK_AHEAD);
    queue.next = 0;
    queue.appended = 0;
    queue.held = 0;
    queue.stop = false;
    unsigned cores = std::thread::hardware_concurrency();
    // Not capped by the file count: one large file is shared by every thread.
    size_t threadCount = std::min<size_t>(cores == 0 ? 1 : cores, PACK_MAX_THREADS);
    queue.bytesAhead = BytesAhead(threadCount);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < threadCount; t++) threads.emplace_back(PackThread, &queue);

    bool ok = true;
    for (size_t i = 0; i < files.size(); i++) {
        const PackFile &file = files[i];
        PackSlot slot;
        {
            std::unique_lock<std::mutex> hold(queue.lock);
            queue.changed.wait(hold,
                               [&] { return queue.slots[i % PACK_AHEAD].done || !queue.failure.empty(); });
            slot = std::move(queue.slots[i % PACK_AHEAD]);
            queue.slots[i % PACK_AHEAD] = PackSlot{};
            if (!slot.done) slot.error = queue.failure;
        }
        if (!slot.ok) {
            *error = slot.error;
            ok = false;
            break;
        }
        uint8_t flags = slot.flags;
        if (slot.streamed != nullptr) {
            ok = WriteStreamedEntry(&writer, &queue, slot.streamed, file, &flags);
        } else {
            uint8_t entry[PACK_ENTRY_HEADER_SIZE_V2];
            size_t entrySize = PutEntryHeader(entry, version, file, slot.flags,
                                              StoredSize(&slot.plan, slot.flags), slot.crc);
            ok = Emit(&writer, entry, entrySize) &&
                 Emit(&writer, (const uint8_t *)file.name.data(), file.name.size()) &&
                 EmitStored(&slot.plan, slot.flags,
                            [&](const uint8_t *bytes, size_t size) { return Emit(&writer, bytes, size); });
        }
        slot = PackSlot{};
        {
            std::lock_guard<std::mutex> hold(queue.lock);
            queue.held -= HeldForFile(file.size);
            if (ok) queue.appended = i + 1;
        }
        queue.changed.notify_all();
        if (!ok) break;

        summary->entryCount++;
        if (flags == ENTRY_FLAG_CHUNKED)
            summary->chunkedCount++;
        else if (flags == ENTRY_FLAG_DEFLATE)
            summary->deflateCount++;
        else
            summary->storedCount++;
        writer.filesDone = (uint32_t)(i + 1);
        writer.bytesDone += file.size;
        ShowProgress(&writer, writer.bytesDone);
    }
    {
        std::lock_guard<std::mutex> hold(queue.lock);
        queue.stop = true;
    }
    queue.changed.notify_all();
    for (std::thread &thread : threads) thread.join();
    for (SharedFile *file : queue.shared) delete file; // left when a failure stopped the run
    if (!ok) return false;
    summary->archiveVersion = version;
    summary->clientBytes = clientBytes;
    summary->serverBytes = serverBytes;
    summary->archiveSize = writer.size;
    return true;
}

// The archive appended to a vector: a held header is a place in it.
struct VectorSink {
    std::vector<uint8_t> *out;
    size_t start;  // where the archive begins in out
    size_t heldAt; // the held header's place
};

static bool VectorWrite(const uint8_t *bytes, size_t size, void *user, std::string *) {
    VectorSink *sink = (VectorSink *)user;
    sink->out->insert(sink->out->end(), bytes, bytes + size);
    return true;
}

static bool VectorHold(size_t size, void *user, std::string *) {
    VectorSink *sink = (VectorSink *)user;
    sink->heldAt = sink->out->size();
    sink->out->resize(sink->out->size() + size, 0);
    return true;
}

static bool VectorCut(uint64_t size, void *user, std::string *) {
    VectorSink *sink = (VectorSink *)user;
    sink->out->resize(sink->start + (size_t)size);
    return true;
}

static bool VectorSettle(const uint8_t *header, size_t size, void *user, std::string *) {
    VectorSink *sink = (VectorSink *)user;
    memcpy(sink->out->data() + sink->heldAt, header, size);
    return true;
}

bool AppendArchive(const std::vector<PackFile> &files, const PackSettings &settings,
                   std::vector<uint8_t> *out, PackSummary *summary, std::string *error) {
    VectorSink vector = {out, out->size(), 0};
    ArchiveSink sink = {VectorWrite, VectorHold, VectorCut, VectorSettle, &vector};
    if (WriteArchive(files, settings, sink, summary, error)) return true;
    out->resize(vector.start);
    return false;
}
