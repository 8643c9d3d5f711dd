// pack_patch.cpp - a patch from a base payload and a new game tree: the base
// unpacked and checked, each new file compared with the base's and written
// unchanged, whole or as a delta, then the files the base had that the new
// tree drops.
//
//   [SECTION] The base: checked, digested, unpacked
//   [SECTION] Reading the new files
//   [SECTION] Deltas
//   [SECTION] The entries
//   [SECTION] The patch
#include "pack_patch.h"

#include "bytes_and_text.h"
#include "windows_names.h"

#include "engine/archive.h"
#include "engine/entry_reader.h"
#include "engine/patch_archive.h"
#include "engine/payload.h"
#include "engine/primitives.h"

#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

#define PATCH_READ_PIECE (4u * 1024u * 1024u)

PatchSettings DefaultPatchSettings() {
    return {PATCH_DELTA_CHUNK, PATCH_DELTA_MARGIN, PATCH_ZSTD_LEVEL, nullptr, nullptr};
}

static std::string ErrnoText() { return strerror(errno != 0 ? errno : EIO); }

// pread of every byte of a range; false at an early end or an error.
static bool ReadAt(int fd, uint8_t *out, uint64_t size, uint64_t offset) {
    while (size > 0) {
        ssize_t n = pread(fd, out, (size_t)std::min<uint64_t>(size, 1u << 30), (off_t)offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        size -= (uint64_t)n;
        offset += (uint64_t)n;
    }
    return true;
}

static bool WriteAt(int fd, const uint8_t *bytes, uint64_t size, uint64_t offset) {
    while (size > 0) {
        ssize_t n = pwrite(fd, bytes, (size_t)std::min<uint64_t>(size, 1u << 30), (off_t)offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= (uint64_t)n;
        offset += (uint64_t)n;
    }
    return true;
}

// ---------------------------------------------------------------------------
// [SECTION] The base.
// ---------------------------------------------------------------------------

// One file of the base, unpacked as "<folder>/<its number>". Its SHA-256
// is taken from the unpacked file the first time an entry needs it (a
// replaced, delta or dropped one): an unchanged file never costs one.
struct BaseFile {
    std::string path;
    uint64_t size;
    uint32_t crc32; // as its archive entry gives it, checked by the unpack
    bool digested;  // sha256 taken
    uint8_t sha256[32];
};

struct Base {
    std::string folder; // the temporary folder, removed at the end
    PayloadManifest manifest;
    uint8_t archiveDigest[32];
    std::map<std::string, BaseFile> files; // by archive name
};

// How far a pass over the base has gone since the caller last heard.
struct BaseReadCount {
    const PatchSettings *patch;
    uint64_t unheard;
};

// Counts bytes of the base read; the caller hears every
// PATCH_BASE_READ_STEP bytes, and (final) at the pass's end.
static void CountBaseRead(BaseReadCount *count, uint64_t bytes, bool final) {
    count->unheard += bytes;
    if (count->patch->baseRead == nullptr || (!final && count->unheard < PATCH_BASE_READ_STEP)) return;
    count->patch->baseRead(count->patch->baseReadUser);
    count->unheard = 0;
}

// The SHA-256 of the base's deciphered archive, read whole in order through
// the setup program's reader, which checks it on the way (the whole digest,
// or each block).
static bool DigestBase(Payload *payload, const PatchSettings &patch, uint8_t digest[32], std::string *error) {
    PayloadReader in;
    if (!OpenPayloadReader(&in, payload)) {
        *error = "out of memory for the base's reader";
        return false;
    }
    PackBuffer buffer(PATCH_READ_PIECE);
    Sha256Context sha;
    Sha256Init(&sha);
    BaseReadCount count = {&patch, 0};
    bool ok = true;
    for (uint64_t at = 0; ok && at < payload->archiveSize;) {
        uint64_t n = std::min<uint64_t>(buffer.size(), payload->archiveSize - at);
        ok = ReadPayload(&in, buffer.data(), n);
        Sha256Update(&sha, buffer.data(), n);
        CountBaseRead(&count, n, false);
        at += n;
    }
    ok = ok && FinishPayloadRead(&in);
    ClosePayloadReader(&in);
    CountBaseRead(&count, 0, true);
    Sha256Final(&sha, digest);
    if (!ok) *error = "the base payload does not check under this key: a wrong key or a damaged payload";
    return ok;
}

// Unpacks every file of the base into base->folder, each checked against
// its CRC-32 as the install checks it. The read is the base's check too:
// false unless it ended verified.
static bool UnpackBase(Payload *payload, const PatchSettings &patch, Base *base, std::string *error) {
    EntryReader reader;
    StartEntryReader(&reader, payload, payload->manifest.entryCount, nullptr, nullptr);
    DecodedEntry piece;
    int fd = -1;
    BaseFile current = {};
    std::string name;
    BaseReadCount count = {&patch, 0};
    bool ok = true;
    while (ok && NextDecodedEntry(&reader, &piece)) {
        // The decoded bytes stand for what was read: never fewer, since a
        // DEFLATE stream is never larger than what it inflates to.
        CountBaseRead(&count, piece.state == ENTRY_READY ? piece.partSize : 0, false);
        if (piece.state != ENTRY_READY) {
            *error = piece.index < payload->manifest.entryCount
                         ? "the base's entry " + Quoted(piece.entry.name) + " does not decode and check"
                         : "the base payload does not match its digest: a damaged payload";
            ok = false;
        }
        if (ok && piece.firstPart) {
            name = piece.entry.name;
            if (base->files.count(name) != 0) {
                *error = "the base holds " + Quoted(name) + " twice";
                ok = false;
            }
            current.path = base->folder + "/" + std::to_string(piece.index);
            current.size = piece.entry.fileSize;
            current.crc32 = piece.entry.crc32;
            current.digested = false;
            fd = ok ? open(current.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600) : -1;
            if (ok && fd < 0) {
                *error = "cannot write " + current.path + ": " + ErrnoText();
                ok = false;
            }
        }
        if (ok) {
            if (piece.partSize > 0 && !WriteAt(fd, piece.data, piece.partSize, piece.partOffset)) {
                *error = "cannot write " + current.path + ": " + ErrnoText();
                ok = false;
            }
        }
        if (ok && piece.lastPart) {
            close(fd);
            fd = -1;
            base->files[name] = current;
        }
        ReleaseDecodedEntry(&piece);
    }
    if (fd >= 0) close(fd);
    bool verified = EntryReaderVerified(&reader);
    StopEntryReader(&reader);
    CountBaseRead(&count, 0, true);
    if (ok && !verified) {
        *error = "the base payload does not check under this key: a wrong key or a damaged payload";
        ok = false;
    }
    return ok;
}

static bool OpenBase(Payload *payload, const PatchSettings &patch, const std::string &path, Base *base,
                     std::string *error) {
    uint8_t magic[8] = {};
    if (payload->archiveSize >= 8) PeekPayload(payload, 0, magic, 8);
    if (memcmp(magic, "VELMPCH1", 8) == 0) {
        *error = "the base is a patch; give the full payload of the earlier release (or its program)";
        return false;
    }
    if (!ReadPayloadHeader(payload)) {
        *error = "the base does not open under this key as a full payload: a wrong key or a damaged payload";
        return false;
    }
    base->manifest = payload->manifest;
    // Version 1's envelope carries the SHA-256 of the deciphered archive,
    // and the unpack's read compares it at the archive's end: once that read
    // is verified, the envelope's digest is the archive's. Version 2 checks
    // blocks alone, so its archive is digested in a pass of its own.
    if (payload->formatVersion != 1 && !DigestBase(payload, patch, base->archiveDigest, error)) return false;
    base->folder = path + ".base-XXXXXX";
    if (mkdtemp(&base->folder[0]) == nullptr) {
        *error = "cannot make a folder beside " + path + " to unpack the base in: " + ErrnoText();
        base->folder.clear();
        return false;
    }
    if (!UnpackBase(payload, patch, base, error)) return false;
    if (payload->formatVersion == 1) memcpy(base->archiveDigest, payload->digest, 32);
    return true;
}

// The base file's SHA-256, taken from its unpacked copy the first time.
static bool DigestBaseFile(BaseFile *file, std::string *error) {
    if (file->digested) return true;
    int fd = open(file->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot read the unpacked base: " + ErrnoText();
        return false;
    }
    PackBuffer buffer((size_t)std::min<uint64_t>(file->size, PATCH_READ_PIECE));
    Sha256Context sha;
    Sha256Init(&sha);
    bool ok = true;
    for (uint64_t at = 0; ok && at < file->size;) {
        uint64_t n = std::min<uint64_t>(buffer.size(), file->size - at);
        ok = ReadAt(fd, buffer.data(), n, at);
        Sha256Update(&sha, buffer.data(), n);
        at += n;
    }
    close(fd);
    if (!ok) {
        *error = "cannot read the unpacked base: " + ErrnoText();
        return false;
    }
    Sha256Final(&sha, file->sha256);
    file->digested = true;
    return true;
}

static void RemoveBase(Base *base) {
    if (base->folder.empty()) return;
    std::error_code ec;
    fs::remove_all(base->folder, ec);
    base->folder.clear();
}

// ---------------------------------------------------------------------------
// [SECTION] Reading the new files.
// ---------------------------------------------------------------------------

// Opens a listed file as the archive writer does: no link followed, no
// pipe waited on, and still the file that was listed with its size.
static bool OpenNewFile(const PackFile &file, int *fd, std::string *error) {
    *fd = open(file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (*fd < 0) {
        *error = "cannot open " + file.path + ": " + ErrnoText();
        return false;
    }
    struct stat st;
    bool same = fstat(*fd, &st) == 0 && S_ISREG(st.st_mode) && (uint64_t)st.st_size == file.size &&
                ((file.device == 0 && file.inode == 0) ||
                 ((uint64_t)st.st_dev == file.device && (uint64_t)st.st_ino == file.inode));
    if (same) return true;
    close(*fd);
    *fd = -1;
    *error = "cannot pack " + Quoted(file.path) + ": it was replaced or changed size after it was listed";
    return false;
}

static bool ReadNew(int fd, const PackFile &file, uint8_t *out, uint64_t size, uint64_t offset,
                    std::string *error) {
    if (ReadAt(fd, out, size, offset)) return true;
    *error = "cannot read " + file.path + ": it changed while it was being packed";
    return false;
}

// A new file's SHA-256 and CRC-32, taken over its bytes in order as a pass
// that reads them anyway (its delta's or its whole encoding's) goes by:
// bytes anywhere but where the digest has reached are passed over.
struct NewDigest {
    Sha256Context sha;
    uint32_t crc;
    uint64_t taken; // bytes digested, from the first
};

static void StartNewDigest(NewDigest *digest) {
    Sha256Init(&digest->sha);
    digest->crc = 0;
    digest->taken = 0;
}

static void TakeNewBytes(NewDigest *digest, const uint8_t *bytes, uint64_t size, uint64_t offset) {
    if (offset != digest->taken) return;
    Sha256Update(&digest->sha, bytes, size);
    digest->crc = Crc32Continue(digest->crc, bytes, size);
    digest->taken += size;
}

// Whether a new file holds the same bytes as the base's unpacked file of
// its name, compared a block at a time (the buffers are the caller's, kept
// from file to file); given up at the first block that differs.
static bool SameAsBase(int fd, const PackFile &file, const BaseFile &base, PackBuffer *newBlock,
                       PackBuffer *baseBlock, bool *same, std::string *error) {
    *same = base.size == file.size;
    if (!*same || file.size == 0) return true;
    int baseFd = open(base.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (baseFd < 0) {
        *error = "cannot read the unpacked base: " + ErrnoText();
        return false;
    }
    size_t block = (size_t)std::min<uint64_t>(file.size, PATCH_READ_PIECE);
    if (newBlock->size() < block) newBlock->resize(block);
    if (baseBlock->size() < block) baseBlock->resize(block);
    bool ok = true;
    for (uint64_t at = 0; ok && *same && at < file.size;) {
        uint64_t n = std::min<uint64_t>(block, file.size - at);
        ok = ReadNew(fd, file, newBlock->data(), n, at, error);
        if (ok && !ReadAt(baseFd, baseBlock->data(), n, at)) {
            *error = "cannot read the unpacked base: " + ErrnoText();
            ok = false;
        }
        *same = ok && memcmp(newBlock->data(), baseBlock->data(), (size_t)n) == 0;
        at += n;
    }
    close(baseFd);
    return ok;
}

// ---------------------------------------------------------------------------
// [SECTION] Deltas.
// ---------------------------------------------------------------------------

// The base window for new bytes [offset, offset + length): as wide as the
// chunk and a margin on either side (or the whole base when it is
// smaller), centred on the same place where the base allows.
static void BaseWindow(uint64_t baseSize, uint64_t offset, uint32_t length, uint32_t margin, uint64_t *start,
                       uint32_t *width) {
    uint64_t wanted = (uint64_t)length + 2ull * margin;
    *width = (uint32_t)std::min<uint64_t>(baseSize, wanted);
    uint64_t from = offset > margin ? offset - margin : 0;
    *start = std::min<uint64_t>(from, baseSize - *width);
}

static int WindowLogFor(uint64_t total) {
    int log = ZSTD_cParam_getBounds(ZSTD_c_windowLog).lowerBound;
    while (log < PATCH_DELTA_WINDOW_LOG && (1ull << log) < total) log++;
    return log;
}

// A delta chunk's 20 bytes and frame appended to out: newBytes compressed
// with the base window as zstd's reference prefix, the frame carrying its
// content size and checksum.
static bool AppendDeltaChunk(ZSTD_CCtx *cctx, int level, const uint8_t *newBytes, uint32_t length,
                             uint64_t baseOffset, const uint8_t *window, uint32_t width, PackBuffer *out,
                             std::string *error) {
    size_t at = out->size();
    size_t bound = ZSTD_compressBound(length);
    out->resize(at + PATCH_DELTA_CHUNK_FIXED_SIZE + bound);
    size_t result = ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
    const int parameters[][2] = {
        {ZSTD_c_compressionLevel, level},
        {ZSTD_c_enableLongDistanceMatching, 1},
        {ZSTD_c_windowLog, WindowLogFor((uint64_t)width + length)},
        {ZSTD_c_checksumFlag, 1},
        {ZSTD_c_contentSizeFlag, 1},
    };
    for (const auto &p : parameters)
        if (!ZSTD_isError(result)) result = ZSTD_CCtx_setParameter(cctx, (ZSTD_cParameter)p[0], p[1]);
    if (!ZSTD_isError(result) && width > 0) result = ZSTD_CCtx_refPrefix(cctx, window, width);
    if (!ZSTD_isError(result))
        result =
            ZSTD_compress2(cctx, out->data() + at + PATCH_DELTA_CHUNK_FIXED_SIZE, bound, newBytes, length);
    if (ZSTD_isError(result)) {
        *error = std::string("zstd could not make a delta: ") + ZSTD_getErrorName(result);
        out->resize(at);
        return false;
    }
    uint8_t *fixed = out->data() + at;
    Put32(fixed, length);
    Put64(fixed + 4, baseOffset);
    Put32(fixed + 12, width);
    Put32(fixed + 16, (uint32_t)result);
    out->resize(at + PATCH_DELTA_CHUNK_FIXED_SIZE + result);
    return true;
}

// What a delta of one file needs as it goes, chunk by chunk.
struct DeltaMaker {
    ZSTD_CCtx *cctx;
    const PatchSettings *settings;
    int baseFd;
    uint64_t baseSize;
    PackBuffer window;
};

// The delta chunk for new bytes at offset, appended to out.
static bool DeltaChunkOf(DeltaMaker *maker, const uint8_t *newBytes, uint32_t length, uint64_t offset,
                         PackBuffer *out, std::string *error) {
    uint64_t start;
    uint32_t width;
    BaseWindow(maker->baseSize, offset, length, maker->settings->deltaMargin, &start, &width);
    maker->window.resize(width);
    if (width > 0 && !ReadAt(maker->baseFd, maker->window.data(), width, start)) {
        *error = "cannot read the unpacked base: " + ErrnoText();
        return false;
    }
    return AppendDeltaChunk(maker->cctx, maker->settings->zstdLevel, newBytes, length, start,
                            maker->window.data(), width, out, error);
}

// ---------------------------------------------------------------------------
// [SECTION] The entries.
// ---------------------------------------------------------------------------

struct PatchWriter {
    const ArchiveSink *sink;
    const PatchSettings *settings;
    ZSTD_CCtx *cctx;
    PatchSummary *summary;
    std::string *error;
    std::string previous; // the name of the entry before: an unchanged entry's starts with part of it
    PackBuffer newBlock, baseBlock; // a new file and its base compared a block at a time
};

static bool Emit(PatchWriter *writer, const uint8_t *bytes, size_t size) {
    return size == 0 || writer->sink->write(bytes, size, writer->sink->user, writer->error);
}

static void PutEntryFixed(uint8_t fixed[PATCH_ENTRY_FIXED_SIZE], const PackFile &file, uint8_t kind,
                          uint8_t flags, uint32_t crc, uint64_t storedSize, const uint8_t sha256[32],
                          const BaseFile *base) {
    memset(fixed, 0, PATCH_ENTRY_FIXED_SIZE);
    Put16(fixed, (uint16_t)file.name.size());
    fixed[2] = file.component;
    fixed[3] = kind;
    fixed[4] = flags;
    Put32(fixed + 8, crc);
    Put64(fixed + 12, file.size);
    Put64(fixed + 20, storedSize);
    memcpy(fixed + 36, sha256, 32);
    if (base != nullptr && (kind == PATCH_REPLACED || kind == PATCH_DELTA)) {
        Put64(fixed + 28, base->size);
        memcpy(fixed + 68, base->sha256, 32);
    }
}

static uint8_t WholeKind(const BaseFile *base) { return base != nullptr ? PATCH_REPLACED : PATCH_ADDED; }

static void Count(PatchSummary *summary, uint8_t kind) {
    (kind == PATCH_UNCHANGED  ? summary->unchangedCount
     : kind == PATCH_ADDED    ? summary->addedCount
     : kind == PATCH_REPLACED ? summary->replacedCount
                              : summary->deltaCount)++;
}

// A file of up to 64 MiB: held whole with its whole encoding and, over a
// base file, its delta; the smaller goes out.
static bool WriteSmallEntry(PatchWriter *writer, int fd, const PackFile &file, BaseFile *base) {
    PackBuffer data((size_t)file.size);
    if (!ReadNew(fd, file, data.data(), file.size, 0, writer->error)) return false;
    NewDigest digest;
    StartNewDigest(&digest);
    TakeNewBytes(&digest, data.data(), file.size, 0);
    uint8_t sha256[32];
    Sha256Final(&digest.sha, sha256);
    if (base != nullptr && !DigestBaseFile(base, writer->error)) return false;
    PackedData whole;
    if (!EncodeFileData(data.data(), (uint32_t)file.size, &whole, writer->error)) return false;
    PackBuffer delta;
    bool useDelta = false;
    if (base != nullptr) {
        int baseFd = open(base->path.c_str(), O_RDONLY | O_CLOEXEC);
        if (baseFd < 0) {
            *writer->error = "cannot read the unpacked base: " + ErrnoText();
            return false;
        }
        DeltaMaker maker = {writer->cctx, writer->settings, baseFd, base->size, {}};
        uint8_t count[4];
        uint32_t chunks =
            (uint32_t)((file.size + writer->settings->deltaChunk - 1) / writer->settings->deltaChunk);
        Put32(count, chunks);
        delta.assign(count, count + 4);
        bool ok = true;
        for (uint32_t i = 0; ok && i < chunks; i++) {
            uint64_t offset = (uint64_t)i * writer->settings->deltaChunk;
            uint32_t length = (uint32_t)std::min<uint64_t>(writer->settings->deltaChunk, file.size - offset);
            ok = DeltaChunkOf(&maker, data.data() + offset, length, offset, &delta, writer->error);
        }
        close(baseFd);
        if (!ok) return false;
        useDelta = delta.size() < whole.bytes.size();
    }
    uint8_t kind = useDelta ? (uint8_t)PATCH_DELTA : WholeKind(base);
    const PackBuffer &stored = useDelta ? delta : whole.bytes;
    uint8_t fixed[PATCH_ENTRY_FIXED_SIZE];
    PutEntryFixed(fixed, file, kind, useDelta ? 0 : whole.flags, digest.crc, stored.size(), sha256, base);
    Count(writer->summary, kind);
    return Emit(writer, fixed, sizeof fixed) &&
           Emit(writer, (const uint8_t *)file.name.data(), file.name.size()) &&
           Emit(writer, stored.data(), stored.size());
}

// A larger file as a chunk table of 4 MiB chunks, each DEFLATE or raw,
// read a chunk at a time (and digested where digest has reached). With
// emit false only its size is found.
static bool WriteWholeTable(PatchWriter *writer, int fd, const PackFile &file, bool emit, NewDigest *digest,
                            uint64_t *size) {
    uint32_t count = (uint32_t)((file.size + PACK_CHUNK_SIZE - 1) / PACK_CHUNK_SIZE);
    uint8_t field[8];
    Put32(field, count);
    if (emit && !Emit(writer, field, 4)) return false;
    *size = 4;
    PackBuffer raw(PACK_CHUNK_SIZE);
    for (uint32_t i = 0; i < count; i++) {
        uint64_t offset = (uint64_t)i * PACK_CHUNK_SIZE;
        uint32_t length = (uint32_t)std::min<uint64_t>(PACK_CHUNK_SIZE, file.size - offset);
        if (!ReadNew(fd, file, raw.data(), length, offset, writer->error)) return false;
        TakeNewBytes(digest, raw.data(), length, offset);
        PackedData packed;
        if (!EncodeFileData(raw.data(), length, &packed, writer->error)) return false;
        bool deflated = packed.flags == ENTRY_FLAG_DEFLATE;
        Put32(field, length);
        Put32(field + 4, deflated ? (uint32_t)packed.bytes.size() : 0);
        *size += 8 + (deflated ? packed.bytes.size() : length);
        if (emit &&
            !(Emit(writer, field, 8) && (deflated ? Emit(writer, packed.bytes.data(), packed.bytes.size())
                                                  : Emit(writer, raw.data(), length))))
            return false;
    }
    return true;
}

// Whether the whole table of a file above 64 MiB takes at most limit bytes,
// found a chunk at a time and given up as soon as the chunks encoded and
// the least the others could take (a DEFLATE stream gives at most 1032
// bytes a byte) pass limit: a file with a small delta costs one chunk's
// encoding, not the whole file's.
static bool WholeTableAtMost(PatchWriter *writer, int fd, const PackFile &file, uint64_t limit,
                             bool *atMost) {
    uint32_t count = (uint32_t)((file.size + PACK_CHUNK_SIZE - 1) / PACK_CHUNK_SIZE);
    uint64_t least = 4;
    for (uint32_t i = 0; i < count; i++) {
        uint64_t length = std::min<uint64_t>(PACK_CHUNK_SIZE, file.size - (uint64_t)i * PACK_CHUNK_SIZE);
        least += 8 + (length + 1031) / 1032;
    }
    PackBuffer raw(PACK_CHUNK_SIZE);
    for (uint32_t i = 0; i < count; i++) {
        *atMost = least <= limit;
        if (!*atMost) return true;
        uint64_t offset = (uint64_t)i * PACK_CHUNK_SIZE;
        uint32_t length = (uint32_t)std::min<uint64_t>(PACK_CHUNK_SIZE, file.size - offset);
        if (!ReadNew(fd, file, raw.data(), length, offset, writer->error)) return false;
        PackedData packed;
        if (!EncodeFileData(raw.data(), length, &packed, writer->error)) return false;
        uint64_t taken = packed.flags == ENTRY_FLAG_DEFLATE ? packed.bytes.size() : length;
        least += taken - (length + 1031) / 1032; // the chunk's least, now its size
    }
    *atMost = least <= limit;
    return true;
}

// A file above 64 MiB, a chunk at a time: over a base file the delta goes
// out first (given up once it is larger than the whole table could be);
// when the whole table is no larger, what went out is cut back and the
// table goes out instead. The entry's fixed part is held until its size is
// known, and the file's digest is taken by whichever pass reads it whole.
static bool WriteLargeEntry(PatchWriter *writer, int fd, const PackFile &file, BaseFile *base,
                            uint64_t entryStart) {
    const ArchiveSink &sink = *writer->sink;
    if (!sink.hold(PATCH_ENTRY_FIXED_SIZE, sink.user, writer->error) ||
        !Emit(writer, (const uint8_t *)file.name.data(), file.name.size()))
        return false;
    uint64_t dataStart = entryStart + PATCH_ENTRY_FIXED_SIZE + file.name.size();
    bool useDelta = base != nullptr;
    uint64_t stored = 0;
    NewDigest digest;
    StartNewDigest(&digest);
    if (useDelta) {
        int baseFd = open(base->path.c_str(), O_RDONLY | O_CLOEXEC);
        if (baseFd < 0) {
            *writer->error = "cannot read the unpacked base: " + ErrnoText();
            return false;
        }
        // The most the whole table can take: every chunk raw.
        uint64_t tableChunks = (file.size + PACK_CHUNK_SIZE - 1) / PACK_CHUNK_SIZE;
        uint64_t wholeMost = 4 + 8 * tableChunks + file.size;
        // Two chunks at a time, the second on a thread of its own with its
        // own encoder and window (each frame stands alone, so the bytes are
        // those of one thread); the base file's digest on a third meanwhile.
        std::string baseError;
        bool baseDigested = false;
        std::thread baseDigest([&] { baseDigested = DigestBaseFile(base, &baseError); });
        ZSTD_CCtx *second = ZSTD_createCCtx();
        DeltaMaker makers[2] = {{writer->cctx, writer->settings, baseFd, base->size, {}},
                                {second, writer->settings, baseFd, base->size, {}}};
        uint32_t step = writer->settings->deltaChunk;
        uint32_t chunks = (uint32_t)((file.size + step - 1) / step);
        uint8_t count[4];
        Put32(count, chunks);
        bool ok = second != nullptr && Emit(writer, count, 4);
        if (second == nullptr) *writer->error = "out of memory for the zstd encoder";
        stored = 4;
        PackBuffer pieces[2] = {PackBuffer(std::min<uint64_t>(step, file.size)),
                                PackBuffer(chunks > 1 ? step : 1)},
                   outs[2];
        for (uint32_t i = 0; ok && useDelta && i < chunks; i += 2) {
            uint32_t n = chunks - i >= 2 ? 2 : 1;
            uint64_t offsets[2];
            uint32_t lengths[2];
            for (uint32_t k = 0; ok && k < n; k++) {
                offsets[k] = (uint64_t)(i + k) * step;
                lengths[k] = (uint32_t)std::min<uint64_t>(step, file.size - offsets[k]);
                outs[k].clear();
                ok = ReadNew(fd, file, pieces[k].data(), lengths[k], offsets[k], writer->error);
                if (ok) TakeNewBytes(&digest, pieces[k].data(), lengths[k], offsets[k]);
            }
            if (!ok) break;
            std::string secondError;
            bool secondOk = true;
            std::thread other;
            if (n == 2)
                other = std::thread([&] {
                    secondOk = DeltaChunkOf(&makers[1], pieces[1].data(), lengths[1], offsets[1], &outs[1],
                                            &secondError);
                });
            ok = DeltaChunkOf(&makers[0], pieces[0].data(), lengths[0], offsets[0], &outs[0], writer->error);
            if (n == 2) other.join();
            if (ok && !secondOk) {
                *writer->error = secondError;
                ok = false;
            }
            for (uint32_t k = 0; ok && useDelta && k < n; k++) {
                stored += outs[k].size();
                if (stored >= wholeMost)
                    useDelta = false;
                else
                    ok = Emit(writer, outs[k].data(), outs[k].size());
            }
        }
        ZSTD_freeCCtx(second);
        baseDigest.join();
        close(baseFd);
        if (ok && !baseDigested) {
            *writer->error = baseError;
            ok = false;
        }
        if (!ok) return false;
        // Whole when the table is no larger than the delta.
        bool wholeAtMost = !useDelta;
        if (useDelta && !WholeTableAtMost(writer, fd, file, stored, &wholeAtMost)) return false;
        useDelta = !wholeAtMost;
        if (!useDelta && !sink.cut(dataStart, sink.user, writer->error)) return false;
    }
    // A delta given up part-way has digested up to a delta chunk's end; the
    // table goes on from there when that is where one of its chunks starts.
    if (!useDelta && digest.taken % PACK_CHUNK_SIZE != 0) StartNewDigest(&digest);
    if (!useDelta && !WriteWholeTable(writer, fd, file, true, &digest, &stored)) return false;
    if (digest.taken != file.size) {
        *writer->error = "cannot pack " + Quoted(file.path) + ": its bytes were not all read";
        return false;
    }
    uint8_t sha256[32];
    Sha256Final(&digest.sha, sha256);
    if (base != nullptr && !DigestBaseFile(base, writer->error)) return false;
    uint8_t kind = useDelta ? (uint8_t)PATCH_DELTA : WholeKind(base);
    uint8_t fixed[PATCH_ENTRY_FIXED_SIZE];
    PutEntryFixed(fixed, file, kind, useDelta ? 0 : ENTRY_FLAG_CHUNKED, digest.crc, stored, sha256, base);
    Count(writer->summary, kind);
    return sink.settle(fixed, sizeof fixed, sink.user, writer->error);
}

// A file the same size as the base's and holding the same bytes is
// unchanged, and its CRC-32 is the base's; any other is digested as it is
// written.
static bool WriteEntry(PatchWriter *writer, const PackFile &file, BaseFile *base, uint64_t entryStart) {
    int fd;
    if (!OpenNewFile(file, &fd, writer->error)) return false;
    bool same = false;
    bool ok = base == nullptr ||
              SameAsBase(fd, file, *base, &writer->newBlock, &writer->baseBlock, &same, writer->error);
    if (ok && same) {
        // 18 bytes, and the part of the name the entry before's does not give.
        size_t shared = 0, most = std::min<size_t>(writer->previous.size(), file.name.size() - 1);
        while (shared < most && writer->previous[shared] == file.name[shared]) shared++;
        uint8_t fixed[PATCH_UNCHANGED_FIXED_SIZE];
        Put16(fixed, (uint16_t)file.name.size());
        fixed[2] = file.component;
        fixed[3] = PATCH_UNCHANGED;
        Put32(fixed + 4, base->crc32);
        Put64(fixed + 8, file.size);
        Put16(fixed + 16, (uint16_t)shared);
        Count(writer->summary, PATCH_UNCHANGED);
        ok = Emit(writer, fixed, sizeof fixed) &&
             Emit(writer, (const uint8_t *)file.name.data() + shared, file.name.size() - shared);
    } else if (ok && file.size <= PACK_STREAMED_SIZE) {
        ok = WriteSmallEntry(writer, fd, file, base);
    } else if (ok) {
        ok = WriteLargeEntry(writer, fd, file, base, entryStart);
    }
    close(fd);
    writer->previous = file.name;
    return ok;
}

// ---------------------------------------------------------------------------
// [SECTION] The patch.
// ---------------------------------------------------------------------------

// A sink that counts what passes through it on its way to another.
struct CountingSink {
    const ArchiveSink *to;
    uint64_t size;
};

static bool CountWrite(const uint8_t *bytes, size_t size, void *user, std::string *error) {
    CountingSink *c = (CountingSink *)user;
    c->size += size;
    return c->to->write(bytes, size, c->to->user, error);
}
static bool CountHold(size_t size, void *user, std::string *error) {
    CountingSink *c = (CountingSink *)user;
    c->size += size;
    return c->to->hold(size, c->to->user, error);
}
static bool CountCut(uint64_t size, void *user, std::string *error) {
    CountingSink *c = (CountingSink *)user;
    c->size = size;
    return c->to->cut(size, c->to->user, error);
}
static bool CountSettle(const uint8_t *header, size_t size, void *user, std::string *error) {
    CountingSink *c = (CountingSink *)user;
    return c->to->settle(header, size, c->to->user, error);
}

static bool WritePatch(const std::vector<PackFile> &files, const std::vector<std::string> &dropped,
                       Base *base, const PackSettings &settings, const PatchSettings &patch, int version,
                       const ArchiveSink &target, PatchSummary *summary, std::string *error) {
    CountingSink counting = {&target, 0};
    ArchiveSink sink = {CountWrite, CountHold, CountCut, CountSettle, &counting};
    uint8_t header[PATCH_HEADER_SIZE] = {};
    memcpy(header, "VELMPCH1", 8);
    memcpy(header + 8, base->manifest.versionText, 31);
    memcpy(header + 40, base->manifest.stageText, 23);
    Put32(header + 64, base->manifest.buildNumber);
    Put16(header + 68, base->manifest.stageIndex);
    Put32(header + 72, base->manifest.entryCount);
    Put32(header + 76, (uint32_t)dropped.size());
    memcpy(header + 80, base->archiveDigest, 32);
    PutArchiveHeader(header + 112, version, settings, (uint32_t)files.size(), summary->clientBytes,
                     summary->serverBytes);
    if (!sink.write(header, sizeof header, sink.user, error)) return false;

    ZSTD_CCtx *cctx = ZSTD_createCCtx();
    if (cctx == nullptr) {
        *error = "out of memory for the zstd encoder";
        return false;
    }
    PatchWriter writer = {&sink, &patch, cctx, summary, error, std::string(), PackBuffer(), PackBuffer()};
    bool ok = true;
    for (size_t i = 0; ok && i < files.size(); i++) {
        auto found = base->files.find(files[i].name);
        ok = WriteEntry(&writer, files[i], found != base->files.end() ? &found->second : nullptr,
                        counting.size);
        if (ok && settings.progress != nullptr)
            settings.progress((uint32_t)(i + 1), (uint32_t)files.size(), 0, 0, settings.progressUser);
    }
    ZSTD_freeCCtx(cctx);
    for (size_t i = 0; ok && i < dropped.size(); i++) {
        BaseFile &gone = base->files.at(dropped[i]);
        if (!DigestBaseFile(&gone, error)) return false;
        uint8_t fixed[PATCH_DROPPED_FIXED_SIZE] = {};
        Put16(fixed, (uint16_t)dropped[i].size());
        Put64(fixed + 8, gone.size);
        memcpy(fixed + 16, gone.sha256, 32);
        ok = Emit(&writer, fixed, sizeof fixed) &&
             Emit(&writer, (const uint8_t *)dropped[i].data(), dropped[i].size());
    }
    summary->droppedCount = (uint32_t)dropped.size();
    return ok;
}

// The most bytes the patch can take: every file whole and stored as it is,
// or as a table of raw chunks (the choice is never larger).
static uint64_t PatchSizeBound(const std::vector<PackFile> &files, const std::vector<std::string> &dropped) {
    uint64_t bound = PATCH_HEADER_SIZE;
    for (const PackFile &file : files)
        bound += PATCH_ENTRY_FIXED_SIZE + file.name.size() + file.size + 4 +
                 8 * ((file.size + PACK_CHUNK_SIZE - 1) / PACK_CHUNK_SIZE);
    for (const std::string &name : dropped) bound += PATCH_DROPPED_FIXED_SIZE + name.size();
    return bound;
}

static bool CheckPatchSettings(const PatchSettings &patch, std::string *error) {
    if (patch.deltaChunk == 0 || patch.deltaChunk > PATCH_MAX_DELTA_CHUNK ||
        (uint64_t)patch.deltaChunk + 2ull * patch.deltaMargin > PATCH_MAX_DELTA_WINDOW) {
        *error = "the delta chunk must be 1 byte to 64 MiB, and it and two margins at most 128 MiB";
        return false;
    }
    if (patch.zstdLevel < 1 || patch.zstdLevel > ZSTD_maxCLevel()) {
        *error = "the zstd level must be 1 to " + std::to_string(ZSTD_maxCLevel());
        return false;
    }
    return true;
}

bool PackPatchToFile(const std::string &folder, const PackSettings &settings, const PatchSettings &patch,
                     Payload *basePayload, const uint8_t key[32], const std::string &path,
                     PatchSummary *summary, std::string *error) {
    memset(summary, 0, sizeof *summary);
    if (!CheckPackSettings(settings, error) || !CheckPatchSettings(patch, error)) return false;
    std::vector<PackFile> files;
    int version = 1;
    if (!ListGameTree(folder, settings, &files, error) ||
        !AddUninstaller(settings, &files, &summary->uninstallerAdded, error) ||
        !ChooseArchiveVersion(files, settings, &version, error))
        return false;
    // What the full archive refuses, a patch refuses too.
    for (const PackFile &file : files) {
        const char *problem = PackNameProblem(file.name);
        if (problem != nullptr) {
            *error = "cannot pack " + Quoted(file.name) + ": " + problem;
            return false;
        }
        (file.component == COMPONENT_WORLD_SERVER ? summary->serverBytes : summary->clientBytes) += file.size;
    }
    if (files.size() > 0xFFFFFFFFu) {
        *error = "too many files for one archive";
        return false;
    }
    if (!CheckWindowsNames(files, error)) return false;
    summary->entryCount = (uint32_t)files.size();

    Base base;
    bool ok = OpenBase(basePayload, patch, path, &base, error);
    std::vector<std::string> dropped;
    if (ok) {
        std::map<std::string, bool> kept;
        for (const PackFile &file : files) kept[file.name] = true;
        for (const auto &entry : base.files)
            if (kept.count(entry.first) == 0) dropped.push_back(entry.first);
    }
    if (ok) {
        SealSettings seal = {version, settings.buildNumber, settings.volumeSize,
                             PatchSizeBound(files, dropped)};
        SealSummary sealed;
        auto write = [&](const ArchiveSink &sink, std::string *failure) {
            return WritePatch(files, dropped, &base, settings, patch, version, sink, summary, failure);
        };
        ok = SealArchiveToFile(seal, key, path, write, &sealed, error);
        summary->envelopeVersion = version;
        summary->archiveSize = sealed.archiveSize;
        summary->envelopeSize = sealed.envelopeSize;
        summary->volumeCount = sealed.volumeCount;
        summary->headSize = sealed.headSize;
    }
    RemoveBase(&base);
    return ok;
}
