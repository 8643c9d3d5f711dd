// pack_archive.cpp - choosing each file's storage, reading and encoding the
// files on every core and writing the archive in name order.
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
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

template <typename Buffer> static void Append32(Buffer *out, uint32_t v) {
    uint8_t b[4];
    Put32(b, v);
    out->insert(out->end(), b, b + 4);
}

// ---------------------------------------------------------------------------
// Storage.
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

// A thread's DEFLATE state: a compressor per level and a scratch buffer of
// the largest bound seen, reused from stream to stream.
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

// One raw DEFLATE stream of data into out, at the level its content calls for.
static bool Deflate(PackEncoder *encoder, const uint8_t *data, uint32_t size, PackBuffer *out,
                    std::string *error) {
    libdeflate_compressor *compressor = LooksLikeText(data, size) ? encoder->text : encoder->binary;
    size_t bound = libdeflate_deflate_compress_bound(compressor, size);
    if (encoder->scratch.size() < bound) encoder->scratch.resize(bound);
    size_t packedSize = libdeflate_deflate_compress(compressor, data, size, encoder->scratch.data(), bound);
    if (packedSize == 0) { // the bound is the worst case: this never happens
        *error = "compressing " + std::to_string(size) + " bytes failed";
        return false;
    }
    out->assign(encoder->scratch.data(), encoder->scratch.data() + packedSize);
    return true;
}

// The ways a file can be stored, worked out piece by piece: the whole file
// as one stream (up to 64 MiB) and, above 8 MiB, each 4 MiB chunk on its own.
// The pieces are independent, so packing threads may share one file.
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

static bool EncodePiece(PackEncoder *encoder, EncodePlan *plan, int piece, std::string *error) {
    if (piece < 0) return Deflate(encoder, plan->data, plan->size, &plan->whole, error);
    uint64_t start = (uint64_t)piece * PACK_CHUNK_SIZE;
    uint32_t rawLength = (uint32_t)std::min<uint64_t>(PACK_CHUNK_SIZE, plan->size - start);
    PackBuffer *packed = &plan->chunks[(size_t)piece];
    if (!Deflate(encoder, plan->data + start, rawLength, packed, error)) return false;
    if (packed->size() >= rawLength) packed->clear(); // a raw chunk
    return true;
}

// Keeps the smallest of the stored file, the single stream and the table.
static void ChooseStorage(EncodePlan *plan, PackedData *packed) {
    packed->flags = 0;
    packed->bytes.clear();
    uint64_t best = plan->size;
    if (plan->tryWhole && plan->whole.size() < best) {
        best = plan->whole.size();
        packed->flags = ENTRY_FLAG_DEFLATE;
    }
    uint64_t tableSize = 4;
    for (uint32_t chunk = 0; chunk < plan->chunkCount; chunk++) {
        uint64_t start = (uint64_t)chunk * PACK_CHUNK_SIZE;
        uint64_t rawLength = std::min<uint64_t>(PACK_CHUNK_SIZE, plan->size - start);
        tableSize += 8 + (plan->chunks[chunk].empty() ? rawLength : plan->chunks[chunk].size());
    }
    if (plan->chunkCount > 0 && tableSize < best) {
        packed->flags = ENTRY_FLAG_CHUNKED;
        PackBuffer &table = packed->bytes;
        table.reserve(tableSize);
        Append32(&table, plan->chunkCount);
        for (uint32_t chunk = 0; chunk < plan->chunkCount; chunk++) {
            uint64_t start = (uint64_t)chunk * PACK_CHUNK_SIZE;
            uint32_t rawLength = (uint32_t)std::min<uint64_t>(PACK_CHUNK_SIZE, plan->size - start);
            const PackBuffer &stream = plan->chunks[chunk];
            Append32(&table, rawLength);
            Append32(&table, (uint32_t)stream.size());
            if (stream.empty())
                table.insert(table.end(), plan->data + start, plan->data + start + rawLength);
            else
                table.insert(table.end(), stream.begin(), stream.end());
        }
    } else if (packed->flags == ENTRY_FLAG_DEFLATE) {
        packed->bytes.swap(plan->whole);
    } else {
        packed->bytes.assign(plan->data, plan->data + plan->size);
    }
    plan->whole.clear();
    plan->chunks.clear();
}

static bool EncodeWith(PackEncoder *encoder, const uint8_t *data, uint32_t size, PackedData *packed,
                       std::string *error) {
    EncodePlan plan;
    PlanEncoding(data, size, &plan);
    for (int piece = FirstPiece(&plan); piece < (int)plan.chunkCount; piece++)
        if (!EncodePiece(encoder, &plan, piece, error)) return false;
    ChooseStorage(&plan, packed);
    return true;
}

bool EncodeFileData(const uint8_t *data, uint32_t size, PackedData *packed, std::string *error) {
    PackEncoder encoder = {};
    bool ok = OpenEncoder(&encoder, error) && EncodeWith(&encoder, data, size, packed, error);
    CloseEncoder(&encoder);
    return ok;
}

// ---------------------------------------------------------------------------
// The archive.
// ---------------------------------------------------------------------------
bool ReadWholeFile(const PackFile &file, PackBuffer *data, std::string *error) {
    // Not through a link, and without waiting on a pipe put in its place.
    int fd = open(file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP)
            *error = "cannot pack " + Quoted(file.path) +
                     ": it was replaced by a symbolic link after it was listed";
        else
            *error = "cannot open " + file.path + ": " + strerror(errno);
        return false;
    }
    struct stat st;
    const char *replaced = nullptr;
    if (fstat(fd, &st) != 0)
        replaced = "it cannot be examined";
    else if (!S_ISREG(st.st_mode))
        replaced = "it was replaced by something other than a regular file after it was listed";
    else if ((file.device != 0 || file.inode != 0) &&
             ((uint64_t)st.st_dev != file.device || (uint64_t)st.st_ino != file.inode))
        replaced = "it was replaced by another file after it was listed"; // a folder on its way included
    if (replaced != nullptr) {
        close(fd);
        *error = "cannot pack " + Quoted(file.path) + ": " + replaced;
        return false;
    }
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
        *error = file.path + " changed size while it was being packed";
        return false;
    }
    return true;
}

// One file read, encoded and checksummed by the packing threads.
struct PackSlot {
    PackedData packed;
    uint32_t crc;
    bool done;
    bool ok;
    std::string error;
};

// A file above 8 MiB, encoded piece by piece by whichever threads are free,
// so one large file never holds the others up on a single core.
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

// The files are encoded on every core: each thread takes the pieces of a
// shared large file first, else the next file in name order, and leaves the
// result in its slot; the caller's thread appends the slots in name order as
// they complete. At most PACK_AHEAD files are encoded ahead of the one being
// appended, which bounds the memory held.
#define PACK_AHEAD 64
#define PACK_MAX_THREADS 16

struct PackQueue {
    const std::vector<PackFile> *files;
    std::vector<PackSlot> slots;      // indexed by file % PACK_AHEAD
    std::vector<SharedFile *> shared; // large files with pieces left to hand out
    size_t next;                      // the next file a thread takes
    size_t appended;                  // files appended so far
    int reading;                      // threads reading a file that may become shared
    bool stop;
    std::mutex lock;
    std::condition_variable changed;
};

// Called with the lock held by the thread that finished a shared file's
// last piece; hands the file's result to its slot.
static void FinishSharedFile(PackQueue *queue, SharedFile *file, std::unique_lock<std::mutex> *hold) {
    hold->unlock();
    PackSlot result = {};
    result.crc = file->crc;
    result.ok = !file->failed;
    if (result.ok)
        ChooseStorage(&file->plan, &result.packed);
    else
        result.error = "cannot pack " + Quoted((*queue->files)[file->index].name) + ": " + file->error;
    result.done = true;
    size_t index = file->index;
    delete file;
    hold->lock();
    queue->slots[index % PACK_AHEAD] = std::move(result);
    queue->changed.notify_all();
}

static void PackThread(PackQueue *queue) {
    PackEncoder encoder = {};
    std::string encoderError;
    bool encoderOk = OpenEncoder(&encoder, &encoderError);
    PackBuffer data;
    std::unique_lock<std::mutex> hold(queue->lock);
    while (true) {
        queue->changed.wait(hold, [queue] {
            return queue->stop || !queue->shared.empty() ||
                   (queue->next < queue->files->size() && queue->next < queue->appended + PACK_AHEAD) ||
                   (queue->next >= queue->files->size() && queue->reading == 0);
        });
        if (queue->stop) break;
        if (!queue->shared.empty()) {
            SharedFile *file = queue->shared.front();
            int piece = file->nextPiece++;
            if (file->nextPiece >= (int)file->plan.chunkCount) queue->shared.erase(queue->shared.begin());
            bool skip = file->failed;
            hold.unlock();
            std::string error;
            bool ok = skip || EncodePiece(&encoder, &file->plan, piece, &error);
            hold.lock();
            if (!ok && !file->failed) {
                file->failed = true;
                file->error = error;
            }
            if (--file->piecesLeft == 0) FinishSharedFile(queue, file, &hold);
            continue;
        }
        if (queue->next >= queue->files->size()) break; // and nobody is reading
        size_t i = queue->next++;
        queue->reading++;
        const PackFile &file = (*queue->files)[i];
        bool large = file.size > PACK_CHUNK_CONSIDERED;
        PackBuffer largeData; // the shared file's own
        hold.unlock();
        PackSlot result = {};
        SharedFile *shared = nullptr;
        if (!encoderOk) {
            result.error = encoderError;
        } else if (ReadWholeFile(file, large ? &largeData : &data, &result.error)) {
            if (large) {
                shared = new SharedFile{};
                shared->index = i;
                shared->data.swap(largeData);
                result.crc = Crc32(shared->data.data(), file.size);
                shared->crc = result.crc;
                PlanEncoding(shared->data.data(), (uint32_t)file.size, &shared->plan);
                shared->nextPiece = FirstPiece(&shared->plan);
                shared->piecesLeft = PieceCount(&shared->plan);
            } else {
                result.crc = Crc32(data.data(), file.size);
                result.ok =
                    EncodeWith(&encoder, data.data(), (uint32_t)file.size, &result.packed, &result.error);
                if (!result.ok) result.error = "cannot pack " + Quoted(file.name) + ": " + result.error;
            }
        }
        hold.lock();
        queue->reading--;
        if (shared != nullptr) {
            queue->shared.push_back(shared);
        } else {
            result.done = true;
            queue->slots[i % PACK_AHEAD] = std::move(result);
        }
        queue->changed.notify_all();
    }
    hold.unlock();
    CloseEncoder(&encoder);
}

bool WriteArchive(const std::vector<PackFile> &files, const PackSettings &settings, const ArchiveSink &sink,
                  PackSummary *summary, std::string *error) {
    memset(summary, 0, sizeof *summary);
    if (!CheckPackSettings(settings, error)) return false;
    if (files.size() > 0xFFFFFFFFu) {
        *error = "too many files for one archive";
        return false;
    }
    uint64_t totalBytes = 0, clientBytes = 0, serverBytes = 0;
    for (const PackFile &file : files) {
        const char *problem = PackNameProblem(file.name);
        if (problem != nullptr) {
            *error = "cannot pack " + Quoted(file.name) + ": " + problem;
            return false;
        }
        if (file.size > PACK_MAX_FILE_SIZE) {
            *error = "cannot pack " + Quoted(file.name) + ": files must be under 4 GiB";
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
    uint8_t header[ARCHIVE_HEADER_SIZE] = {};
    uint16_t words[3];
    ParseVersionWords(settings.versionText.c_str(), words);
    memcpy(header, "VELMPAK1", 8);
    for (int i = 0; i < 3; i++) Put16(header + 8 + 2 * i, words[i]);
    Put16(header + 14, settings.stageIndex);
    Put32(header + 16, settings.buildNumber);
    Put32(header + 20, (uint32_t)files.size());
    Put64(header + 24, clientBytes);
    Put64(header + 32, serverBytes);
    memcpy(header + 40, settings.versionText.data(), settings.versionText.size());
    memcpy(header + 72, settings.stageText.data(), settings.stageText.size());
    if (!sink.write(header, sizeof header, sink.user, error)) return false;
    uint64_t archiveSize = sizeof header;

    PackQueue queue;
    queue.files = &files;
    queue.slots.resize(PACK_AHEAD);
    queue.next = 0;
    queue.appended = 0;
    queue.reading = 0;
    queue.stop = false;
    unsigned cores = std::thread::hardware_concurrency();
    // Not capped by the file count: one large file is shared by every thread.
    size_t threadCount = std::min<size_t>(cores == 0 ? 1 : cores, PACK_MAX_THREADS);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < threadCount; t++) threads.emplace_back(PackThread, &queue);

    bool ok = true;
    uint64_t bytesDone = 0;
    for (size_t i = 0; i < files.size(); i++) {
        const PackFile &file = files[i];
        PackSlot slot;
        {
            std::unique_lock<std::mutex> hold(queue.lock);
            queue.changed.wait(hold, [&] { return queue.slots[i % PACK_AHEAD].done; });
            slot = std::move(queue.slots[i % PACK_AHEAD]);
            queue.slots[i % PACK_AHEAD] = PackSlot{};
        }
        if (!slot.ok) {
            *error = slot.error;
            ok = false;
            break;
        }
        const PackedData &packed = slot.packed;
        uint8_t entry[ARCHIVE_ENTRY_HEADER_SIZE];
        Put16(entry, (uint16_t)file.name.size());
        entry[2] = file.component;
        entry[3] = packed.flags;
        Put32(entry + 4, (uint32_t)file.size);
        Put32(entry + 8, (uint32_t)packed.bytes.size());
        Put32(entry + 12, slot.crc);
        if (!sink.write(entry, sizeof entry, sink.user, error) ||
            !sink.write((const uint8_t *)file.name.data(), file.name.size(), sink.user, error) ||
            !sink.write(packed.bytes.data(), packed.bytes.size(), sink.user, error)) {
            ok = false;
            break;
        }
        archiveSize += sizeof entry + file.name.size() + packed.bytes.size();
        {
            std::lock_guard<std::mutex> hold(queue.lock);
            queue.appended = i + 1;
        }
        queue.changed.notify_all();

        summary->entryCount++;
        if (packed.flags == ENTRY_FLAG_CHUNKED)
            summary->chunkedCount++;
        else if (packed.flags == ENTRY_FLAG_DEFLATE)
            summary->deflateCount++;
        else
            summary->storedCount++;
        bytesDone += file.size;
        if (settings.progress != nullptr)
            settings.progress((uint32_t)(i + 1), (uint32_t)files.size(), bytesDone, totalBytes,
                              settings.progressUser);
    }
    {
        std::lock_guard<std::mutex> hold(queue.lock);
        queue.stop = true;
    }
    queue.changed.notify_all();
    for (std::thread &thread : threads) thread.join();
    for (SharedFile *file : queue.shared) delete file; // left when a failure stopped the run
    if (!ok) return false;
    summary->clientBytes = clientBytes;
    summary->serverBytes = serverBytes;
    summary->archiveSize = archiveSize;
    return true;
}

static bool AppendToVector(const uint8_t *bytes, size_t size, void *user, std::string *) {
    std::vector<uint8_t> *out = (std::vector<uint8_t> *)user;
    out->insert(out->end(), bytes, bytes + size);
    return true;
}

bool AppendArchive(const std::vector<PackFile> &files, const PackSettings &settings,
                   std::vector<uint8_t> *out, PackSummary *summary, std::string *error) {
    size_t start = out->size();
    ArchiveSink sink = {AppendToVector, out};
    if (WriteArchive(files, settings, sink, summary, error)) return true;
    out->resize(start);
    return false;
}
