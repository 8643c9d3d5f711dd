// pack_envelope.cpp - sealing the archive under the payload key, with a
// nonce drawn from the key and the archive: the envelope in one file, or a
// head at the output path and the enciphered archive in volume files
// beside it; and an envelope already sealed written as a head and volumes,
// its enciphered bytes as they are.
//
// The archive goes to temporary files in the clear as it is made, a piece at
// a time, and is digested on the way (a held entry header, and what follows
// it, once it is settled: read back from the file). The nonce comes from the
// digest, so the archive is then enciphered where it lies in a second pass:
// the volumes are written once, at their place. The archive is never held
// whole. Until that pass ends the temporary files hold the game as the game
// folder does, in the clear; a failure removes them.
//
//   [SECTION] The nonce
//   [SECTION] The store: where the archive lies while it is made
//   [SECTION] The digests and the envelope's header
//   [SECTION] Sealing
//   [SECTION] Volumes: names, the head, old volumes
//   [SECTION] Splitting an envelope into volumes
#include "bytes_and_text.h"
#include "input_file.h"
#include "pack_payload.h"

#include "engine/payload.h"
#include "engine/primitives.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

#define SEAL_BUFFER_SIZE (1u << 20)

static void Wipe(void *p, size_t n) {
    volatile uint8_t *v = (volatile uint8_t *)p;
    while (n-- > 0) *v++ = 0;
}

static std::string ErrnoText() { return strerror(errno != 0 ? errno : EIO); }

// ---------------------------------------------------------------------------
// [SECTION] The nonce.
// ---------------------------------------------------------------------------
void HmacSha256(const uint8_t *key, size_t keyLength, const uint8_t *message, size_t length,
                uint8_t mac[32]) {
    uint8_t block[64] = {};
    Sha256Context sha;
    if (keyLength > sizeof block) {
        Sha256Init(&sha);
        Sha256Update(&sha, key, keyLength);
        Sha256Final(&sha, block);
    } else {
        memcpy(block, key, keyLength);
    }
    uint8_t pad[64], inner[32];
    for (size_t i = 0; i < sizeof pad; i++) pad[i] = (uint8_t)(block[i] ^ 0x36);
    Sha256Init(&sha);
    Sha256Update(&sha, pad, sizeof pad);
    Sha256Update(&sha, message, length);
    Sha256Final(&sha, inner);
    for (size_t i = 0; i < sizeof pad; i++) pad[i] = (uint8_t)(block[i] ^ 0x5C);
    Sha256Init(&sha);
    Sha256Update(&sha, pad, sizeof pad);
    Sha256Update(&sha, inner, sizeof inner);
    Sha256Final(&sha, mac);
    Wipe(block, sizeof block); // the pads and the context hold the key
    Wipe(pad, sizeof pad);
    Wipe(&sha, sizeof sha);
}

void PayloadNonce(const uint8_t key[32], const uint8_t archiveDigest[32], uint8_t nonce[12]) {
    static const char label[] = "velm payload nonce"; // without its terminator
    uint8_t message[sizeof label - 1 + 32];
    memcpy(message, label, sizeof label - 1);
    memcpy(message + sizeof label - 1, archiveDigest, 32);
    uint8_t mac[32];
    HmacSha256(key, 32, message, sizeof message, mac);
    memcpy(nonce, mac, 12);
}

// ---------------------------------------------------------------------------
// [SECTION] The store.
// ---------------------------------------------------------------------------

// One temporary file of the store and the name it takes at the end.
struct StoreFile {
    FILE *file;
    std::string temporary, path;
};

// Where the archive lies while it is made and enciphered: one temporary file
// (the envelope; the archive starts after room for the header) or one per
// volume, each holding volumeSize bytes of the archive, made as the archive
// reaches it.
struct PayloadStore {
    std::vector<StoreFile> files;
    std::string path;    // the envelope or the head
    std::string folder;  // volumes: beside the head,
    std::string base;    // named "<base>-<n>.bin"
    uint64_t volumeSize; // 0: one file
    uint64_t start;      // one file: where the archive starts in it
    uint64_t size;       // archive bytes so far
    PackBuffer pending;  // the last of them, not written yet
};

static std::string VolumePath(const PayloadStore *store, size_t number) {
    return (fs::path(store->folder) / (store->base + "-" + std::to_string(number) + ".bin")).string();
}

static bool OpenStoreFile(PayloadStore *store, size_t index, std::string *error) {
    while (store->files.size() <= index) {
        size_t number = store->files.size() + 1;
        if (store->volumeSize != 0 && number > PACK_MAX_VOLUMES) {
            *error = "the archive passes " + std::to_string(PACK_MAX_VOLUMES) + " volumes of " +
                     std::to_string(store->volumeSize) + " bytes";
            return false;
        }
        StoreFile file;
        file.path = store->volumeSize != 0 ? VolumePath(store, number) : store->path;
        file.file = CreateTemporaryBeside(file.path, &file.temporary, error);
        if (file.file == nullptr) return false;
        store->files.push_back(file);
    }
    return true;
}

// Where archive offset `at` lies: the file, the offset in it, and how many
// bytes from there the file holds.
static void Locate(const PayloadStore *store, uint64_t at, size_t *index, uint64_t *offset, uint64_t *room) {
    if (store->volumeSize == 0) {
        *index = 0;
        *offset = store->start + at;
        *room = UINT64_MAX;
    } else {
        *index = (size_t)(at / store->volumeSize);
        *offset = at % store->volumeSize;
        *room = store->volumeSize - *offset;
    }
}

// pwrite or pread of every byte of a range (both move on after a short
// transfer and retry on a signal).
static bool TransferAt(const StoreFile &file, uint8_t *bytes, uint64_t size, uint64_t offset, bool write,
                       std::string *error) {
    while (size > 0) {
        errno = 0;
        size_t step = (size_t)std::min<uint64_t>(size, 1u << 30);
        ssize_t n = write ? pwrite(fileno(file.file), bytes, step, (off_t)offset)
                          : pread(fileno(file.file), bytes, step, (off_t)offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = (write ? "cannot write " : "cannot read back ") + file.temporary + ": " + ErrnoText();
            return false;
        }
        bytes += n;
        size -= (uint64_t)n;
        offset += (uint64_t)n;
    }
    return true;
}

static bool WriteFileAt(const StoreFile &file, const uint8_t *bytes, uint64_t size, uint64_t offset,
                        std::string *error) {
    return TransferAt(file, (uint8_t *)bytes, size, offset, true, error);
}

static bool ReadFileAt(const StoreFile &file, uint8_t *bytes, uint64_t size, uint64_t offset,
                       std::string *error) {
    return TransferAt(file, bytes, size, offset, false, error);
}

// Writes archive bytes at archive offset `at`, across volumes.
static bool StoreWriteAt(PayloadStore *store, uint64_t at, const uint8_t *bytes, uint64_t size,
                         std::string *error) {
    while (size > 0) {
        size_t index;
        uint64_t offset, room;
        Locate(store, at, &index, &offset, &room);
        uint64_t n = std::min(size, room);
        if (!OpenStoreFile(store, index, error) || !WriteFileAt(store->files[index], bytes, n, offset, error))
            return false;
        bytes += n;
        size -= n;
        at += n;
    }
    return true;
}

static bool StoreReadAt(PayloadStore *store, uint64_t at, uint8_t *bytes, uint64_t size, std::string *error) {
    while (size > 0) {
        size_t index;
        uint64_t offset, room;
        Locate(store, at, &index, &offset, &room);
        uint64_t n = std::min(size, room);
        if (!ReadFileAt(store->files[index], bytes, n, offset, error)) return false;
        bytes += n;
        size -= n;
        at += n;
    }
    return true;
}

static bool StoreFlush(PayloadStore *store, std::string *error) {
    if (store->pending.empty()) return true;
    bool ok = StoreWriteAt(store, store->size - store->pending.size(), store->pending.data(),
                           store->pending.size(), error);
    store->pending.clear();
    return ok;
}

// Appends archive bytes: small pieces gather in a buffer first.
static bool StoreAppend(PayloadStore *store, const uint8_t *bytes, size_t size, std::string *error) {
    if (store->pending.size() + size > SEAL_BUFFER_SIZE && !StoreFlush(store, error)) return false;
    store->size += size;
    if (size >= SEAL_BUFFER_SIZE) return StoreWriteAt(store, store->size - size, bytes, size, error);
    store->pending.insert(store->pending.end(), bytes, bytes + size);
    return true;
}

// Ends the store after a failure: every temporary file is removed.
static void AbandonStore(PayloadStore *store) {
    std::string ignored;
    for (StoreFile &file : store->files)
        FinishTemporary(file.file, file.temporary, file.path, false, &ignored);
    store->files.clear();
}

// ---------------------------------------------------------------------------
// [SECTION] The digests and the envelope's header.
// ---------------------------------------------------------------------------

// The SHA-256 of the whole archive (its nonce comes from it) and, for
// version 2, of each 4 MiB block.
struct ArchiveDigest {
    Sha256Context whole;
    bool blocks;
    Sha256Context block;
    uint64_t blockFill;
    std::vector<uint8_t> table; // 32 bytes per finished block
};

static void FinishBlock(ArchiveDigest *digest) {
    uint8_t hash[32];
    Sha256Final(&digest->block, hash);
    digest->table.insert(digest->table.end(), hash, hash + 32);
    Sha256Init(&digest->block);
    digest->blockFill = 0;
}

static void DigestBytes(ArchiveDigest *digest, const uint8_t *bytes, uint64_t size) {
    Sha256Update(&digest->whole, bytes, size);
    while (digest->blocks && size > 0) {
        uint64_t n = std::min<uint64_t>(size, PACK_BLOCK_SIZE - digest->blockFill);
        Sha256Update(&digest->block, bytes, n);
        digest->blockFill += n;
        bytes += n;
        size -= n;
        if (digest->blockFill == PACK_BLOCK_SIZE) FinishBlock(digest);
    }
}

static uint64_t EnvelopeHeaderSize(int version, uint64_t archiveSize) {
    if (version != 2) return ENVELOPE_HEADER_SIZE;
    return PACK_ENVELOPE_HEADER_SIZE_V2 + 32 * ((archiveSize + PACK_BLOCK_SIZE - 1) / PACK_BLOCK_SIZE);
}

// The envelope's header: version 1 names the archive's digest, version 2
// the digest of the block table that follows it.
static std::vector<uint8_t> EnvelopeHeader(int version, uint32_t buildNumber, const uint8_t nonce[12],
                                           uint64_t archiveSize, const uint8_t archiveDigest[32],
                                           const std::vector<uint8_t> &table) {
    std::vector<uint8_t> header(EnvelopeHeaderSize(version, archiveSize), 0);
    memcpy(header.data(), "VELMEPK1", 8);
    Put32(header.data() + 8, (uint32_t)version);
    Put32(header.data() + 12, buildNumber);
    memcpy(header.data() + 16, nonce, 12);
    Put64(header.data() + 28, archiveSize);
    if (version != 2) {
        memcpy(header.data() + 36, archiveDigest, 32);
        return header;
    }
    Sha256Context sha;
    Sha256Init(&sha);
    Sha256Update(&sha, table.data(), table.size());
    Sha256Final(&sha, header.data() + 36);
    Put32(header.data() + 68, PACK_BLOCK_SIZE);
    Put32(header.data() + 72, (uint32_t)(table.size() / 32));
    memcpy(header.data() + PACK_ENVELOPE_HEADER_SIZE_V2, table.data(), table.size());
    return header;
}

// ---------------------------------------------------------------------------
// [SECTION] Sealing.
// ---------------------------------------------------------------------------

// The archive sink: bytes go to the store and into the digests, those from a
// held header on once it is settled.
struct Sealer {
    PayloadStore *store;
    ArchiveDigest digest;
    bool holding;
    uint64_t heldAt;
};

static bool SealWrite(const uint8_t *bytes, size_t size, void *user, std::string *error) {
    Sealer *sealer = (Sealer *)user;
    if (size == 0) return true; // an empty file's data: no bytes, maybe no pointer
    if (!StoreAppend(sealer->store, bytes, size, error)) return false;
    if (!sealer->holding) DigestBytes(&sealer->digest, bytes, size);
    return true;
}

static bool SealHold(size_t size, void *user, std::string *error) {
    Sealer *sealer = (Sealer *)user;
    static const uint8_t zeros[256] = {}; // an entry's fixed part, of any archive the sealer takes
    sealer->holding = true;
    sealer->heldAt = sealer->store->size;
    return size <= sizeof zeros && StoreAppend(sealer->store, zeros, size, error);
}

static bool SealCut(uint64_t size, void *user, std::string *error) {
    PayloadStore *store = ((Sealer *)user)->store;
    if (!StoreFlush(store, error)) return false;
    store->size = size; // the files are cut to their lengths at the end
    return true;
}

static bool SealSettle(const uint8_t *header, size_t size, void *user, std::string *error) {
    Sealer *sealer = (Sealer *)user;
    PayloadStore *store = sealer->store;
    if (!StoreFlush(store, error) || !StoreWriteAt(store, sealer->heldAt, header, size, error)) return false;
    PackBuffer buffer(SEAL_BUFFER_SIZE);
    for (uint64_t at = sealer->heldAt; at < store->size;) {
        uint64_t n = std::min<uint64_t>(buffer.size(), store->size - at);
        if (!StoreReadAt(store, at, buffer.data(), n, error)) return false;
        DigestBytes(&sealer->digest, buffer.data(), n);
        at += n;
    }
    sealer->holding = false;
    return true;
}

// Enciphers the archive where it lies. One file: it also moves from
// store->start to headerSize (a version 2 header is smaller than the room
// kept for it); it moves towards the start only, so each byte is read
// before anything is written over it.
static bool EncipherStore(PayloadStore *store, uint64_t headerSize, const uint8_t key[32],
                          const uint8_t nonce[12], std::string *error) {
    if (!StoreFlush(store, error)) return false;
    ChaCha20Context cipher;
    ChaCha20Init(&cipher, key, nonce, 1);
    PackBuffer buffer(SEAL_BUFFER_SIZE);
    bool ok = true;
    for (uint64_t done = 0; ok && done < store->size;) {
        uint64_t n = std::min<uint64_t>(buffer.size(), store->size - done);
        if (store->volumeSize != 0) n = std::min(n, store->volumeSize - done % store->volumeSize);
        ok = StoreReadAt(store, done, buffer.data(), n, error);
        if (!ok) break;
        ChaCha20Xor(&cipher, buffer.data(), n);
        ok = store->volumeSize != 0
                 ? StoreWriteAt(store, done, buffer.data(), n, error)
                 : WriteFileAt(store->files[0], buffer.data(), n, headerSize + done, error);
        done += n;
    }
    Wipe(&cipher, sizeof cipher); // the state holds the key
    return ok;
}

// Cuts each file of the store to its length and removes volumes a cut left
// past the end: the files then hold exactly the envelope or the volumes.
static bool TrimStore(PayloadStore *store, uint64_t headerSize, std::string *error) {
    size_t count = 1;
    if (store->volumeSize != 0) count = (size_t)((store->size + store->volumeSize - 1) / store->volumeSize);
    while (store->files.size() > count) {
        std::string ignored;
        StoreFile &last = store->files.back();
        FinishTemporary(last.file, last.temporary, last.path, false, &ignored);
        store->files.pop_back();
    }
    for (size_t i = 0; i < store->files.size(); i++) {
        uint64_t length = store->volumeSize == 0
                              ? headerSize + store->size
                              : std::min<uint64_t>(store->volumeSize, store->size - i * store->volumeSize);
        errno = 0;
        if (ftruncate(fileno(store->files[i].file), (off_t)length) != 0) {
            *error = "cannot write " + store->files[i].temporary + ": " + ErrnoText();
            return false;
        }
    }
    return true;
}

// Flushes every file of the store to the disk: once this holds, only
// renames are left.
static bool SyncStore(PayloadStore *store, std::string *error) {
    for (StoreFile &file : store->files) {
        errno = 0;
        if (fflush(file.file) != 0 || fsync(fileno(file.file)) != 0) {
            *error = "cannot write " + file.temporary + ": " + ErrnoText();
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// [SECTION] Volumes.
// ---------------------------------------------------------------------------
const char *VolumeBaseProblem(const std::string &path, std::string *base) {
    *base = fs::path(path).stem().string();
    if (base->empty() || base->size() > PACK_MAX_BASE_NAME)
        return "must be 1 to 31 characters of A-Z, a-z, 0-9, '.', '_' and '-'";
    for (char c : *base) {
        bool fits = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
        if (!fits) return "must be 1 to 31 characters of A-Z, a-z, 0-9, '.', '_' and '-'";
    }
    return nullptr;
}

// Refuses volumes that cannot be written: a bad base name, a size under
// 1 MiB, or more than 999 of them for an archive of up to `bound` bytes.
static bool CheckVolumes(const std::string &path, uint64_t volumeSize, uint64_t bound, std::string *base,
                         std::string *error) {
    const char *problem = VolumeBaseProblem(path, base);
    if (problem != nullptr) {
        *error = "the volumes' base name " + Quoted(*base) + " (the name of " + Quoted(path) +
                 " without its extension) " + problem;
        return false;
    }
    if (volumeSize < PACK_MIN_VOLUME_SIZE) {
        *error = "a volume must hold at least 1 MiB (1048576 bytes), not " + std::to_string(volumeSize);
        return false;
    }
    uint64_t count = (bound + volumeSize - 1) / volumeSize;
    if (count > PACK_MAX_VOLUMES) {
        uint64_t least = (bound + PACK_MAX_VOLUMES - 1) / PACK_MAX_VOLUMES;
        *error = "volumes of " + std::to_string(volumeSize) + " bytes could number " + std::to_string(count) +
                 " for this game (at most " + std::to_string(PACK_MAX_VOLUMES) +
                 "): its archive can take up to " + std::to_string(bound) +
                 " bytes; give a volume size of at least " + std::to_string(least) + " bytes";
        return false;
    }
    return true;
}

// The head: where the volumes are and how long, then the envelope's header.
static std::vector<uint8_t> MakeVolumeHead(const PayloadStore *store,
                                           const std::vector<uint8_t> &envelopeHeader) {
    // Sized whole first: growing it by an insert makes GCC's -O3 see a copy
    // past the first 64 bytes that is not there.
    std::vector<uint8_t> head(PACK_HEAD_SIZE + envelopeHeader.size(), 0);
    memcpy(head.data(), "VELMVOL1", 8);
    Put32(head.data() + 8, (uint32_t)store->files.size());
    Put64(head.data() + 16, store->volumeSize);
    Put64(head.data() + 24, store->size);
    memcpy(head.data() + 32, store->base.data(), store->base.size());
    if (!envelopeHeader.empty())
        memcpy(head.data() + PACK_HEAD_SIZE, envelopeHeader.data(), envelopeHeader.size());
    return head;
}

// "<base>-<n>.bin" with n written as the volumes are (no leading zero), or 0.
static unsigned long VolumeNumber(const std::string &name, const std::string &base) {
    if (name.size() <= base.size() + 5 || name.compare(0, base.size(), base) != 0 ||
        name[base.size()] != '-' || name.compare(name.size() - 4, 4, ".bin") != 0)
        return 0;
    std::string digits = name.substr(base.size() + 1, name.size() - base.size() - 5);
    if (digits.empty() || digits.size() > 3 || digits[0] == '0') return 0;
    for (char c : digits)
        if (c < '0' || c > '9') return 0;
    return strtoul(digits.c_str(), nullptr, 10);
}

// Removes volumes an earlier run left beside the head, numbered past count:
// none of them may pass for part of the new payload.
static bool RemoveOldVolumes(const PayloadStore *store, size_t count, std::string *error) {
    std::error_code ec;
    std::vector<fs::path> old;
    for (fs::directory_iterator it(store->folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        unsigned long number = VolumeNumber(it->path().filename().string(), store->base);
        if (number > count && !fs::is_directory(it->symlink_status(ec))) old.push_back(it->path());
    }
    if (ec) {
        *error = "the payload is written, but its folder " + store->folder +
                 " cannot be listed for old volumes: " + ec.message();
        return false;
    }
    for (const fs::path &path : old) {
        if (!fs::remove(path, ec) && ec) {
            *error = "the payload is written, but the old volume " + path.string() +
                     " cannot be removed: " + ec.message();
            return false;
        }
    }
    return true;
}

// Renames the volumes and then the head into place, and removes old volumes
// past the new count. Everything is on the disk already and no folder is in
// the way: only a rename failing all the same can leave new volumes beside
// the old head, which its digest refuses.
static bool PlaceVolumes(PayloadStore *store, const std::vector<uint8_t> &head, std::string *error) {
    std::error_code ec;
    std::vector<std::string> targets = {store->path};
    for (const StoreFile &file : store->files) targets.push_back(file.path);
    for (const std::string &target : targets) {
        if (fs::is_directory(fs::symlink_status(target, ec))) {
            *error = "cannot write " + target + ": a folder of that name is in the way";
            return false;
        }
    }
    std::string headTemporary;
    FILE *f = CreateTemporaryBeside(store->path, &headTemporary, error);
    if (f == nullptr) return false;
    errno = 0;
    bool ok =
        fwrite(head.data(), 1, head.size(), f) == head.size() && fflush(f) == 0 && fsync(fileno(f)) == 0;
    if (!ok) {
        *error = "cannot write " + headTemporary + ": " + ErrnoText();
        FinishTemporary(f, headTemporary, store->path, false, error);
        return false;
    }
    for (size_t i = 0; i < store->files.size() && ok; i++) {
        StoreFile &file = store->files[i];
        ok = FinishTemporary(file.file, file.temporary, file.path, true, error);
        file.file = nullptr;
    }
    std::string ignored;
    for (StoreFile &file : store->files) // after a failed rename
        if (file.file != nullptr) FinishTemporary(file.file, file.temporary, file.path, false, &ignored);
    size_t count = store->files.size();
    store->files.clear();
    if (!ok) {
        FinishTemporary(f, headTemporary, store->path, false, &ignored);
        return false;
    }
    return FinishTemporary(f, headTemporary, store->path, true, error) &&
           RemoveOldVolumes(store, count, error);
}

bool SealArchiveToFile(const SealSettings &seal, const uint8_t key[32], const std::string &path,
                       const std::function<bool(const ArchiveSink &sink, std::string *error)> &write,
                       SealSummary *summary, std::string *error) {
    memset(summary, 0, sizeof *summary);
    int version = seal.envelopeVersion;
    PayloadStore store = {};
    store.path = path;
    store.volumeSize = seal.volumeSize;
    if (store.volumeSize != 0) {
        if (!CheckVolumes(path, store.volumeSize, seal.archiveBound, &store.base, error)) return false;
        fs::path parent = fs::path(path).parent_path();
        store.folder = (parent.empty() ? fs::path(".") : parent).string();
    } else {
        store.start =
            EnvelopeHeaderSize(version, seal.archiveBound); // room for the largest header it can need
        if (!OpenStoreFile(&store, 0, error)) return false;
    }

    Sealer sealer = {};
    sealer.store = &store;
    Sha256Init(&sealer.digest.whole);
    sealer.digest.blocks = version == 2;
    Sha256Init(&sealer.digest.block);
    ArchiveSink sink = {SealWrite, SealHold, SealCut, SealSettle, &sealer};
    bool ok = write(sink, error) && StoreFlush(&store, error);
    // The cipher's 32-bit block counter reaches 256 GiB of archive; the
    // setup program refuses a larger one, so it is never written.
    if (ok && store.size > PAYLOAD_MAX_ARCHIVE) {
        *error = "the archive is " + std::to_string(store.size) + " bytes, more than the " +
                 std::to_string(PAYLOAD_MAX_ARCHIVE) + " a payload can hold (the cipher's block counter)";
        ok = false;
    }
    if (ok && store.size > seal.archiveBound) { // the envelope's room was kept for the bound
        *error = "the archive came out larger than its bound";
        ok = false;
    }
    uint8_t digest[32], nonce[12];
    std::vector<uint8_t> header;
    if (ok) {
        Sha256Final(&sealer.digest.whole, digest);
        if (sealer.digest.blockFill > 0) FinishBlock(&sealer.digest);
        PayloadNonce(key, digest, nonce);
        header = EnvelopeHeader(version, seal.buildNumber, nonce, store.size, digest, sealer.digest.table);
        ok = EncipherStore(&store, header.size(), key, nonce, error) &&
             TrimStore(&store, header.size(), error);
    }
    if (ok && store.volumeSize == 0) ok = WriteFileAt(store.files[0], header.data(), header.size(), 0, error);
    ok = ok && SyncStore(&store, error);
    if (!ok) {
        AbandonStore(&store);
        return false;
    }
    summary->archiveSize = store.size;
    summary->envelopeSize = header.size() + store.size;
    if (store.volumeSize == 0) {
        StoreFile &file = store.files[0];
        return FinishTemporary(file.file, file.temporary, file.path, true, error);
    }
    summary->volumeCount = (uint32_t)store.files.size();
    std::vector<uint8_t> head = MakeVolumeHead(&store, header);
    summary->headSize = head.size();
    if (PlaceVolumes(&store, head, error)) return true;
    AbandonStore(&store); // what was not renamed
    return false;
}

bool PackPayloadToFile(const std::string &folder, const PackSettings &settings, const uint8_t key[32],
                       const std::string &path, PackSummary *summary, std::string *error) {
    memset(summary, 0, sizeof *summary);
    if (!CheckPackSettings(settings, error)) return false;
    std::vector<PackFile> files;
    bool uninstallerAdded = false;
    int version = 1;
    if (!ListGameTree(folder, settings, &files, error) ||
        !AddUninstaller(settings, &files, &uninstallerAdded, error) ||
        !ChooseArchiveVersion(files, settings, &version, error))
        return false;
    SealSettings seal = {version, settings.buildNumber, settings.volumeSize,
                         ArchiveSizeBound(files, version)};
    SealSummary sealed;
    auto write = [&](const ArchiveSink &sink, std::string *failure) {
        return WriteArchive(files, settings, sink, summary, failure);
    };
    if (!SealArchiveToFile(seal, key, path, write, &sealed, error)) return false;
    summary->envelopeSize = sealed.envelopeSize;
    summary->volumeCount = sealed.volumeCount;
    summary->headSize = sealed.headSize;
    summary->uninstallerAdded = uninstallerAdded;
    return true;
}

// ---------------------------------------------------------------------------
// [SECTION] Splitting an envelope into volumes.
// ---------------------------------------------------------------------------
#define SPLIT_READ_SIZE (4u * 1024u * 1024u) // version 1 is copied and digested in pieces of this size

// pread of every byte of a range of the envelope.
static bool ReadEnvelopeAt(int fd, const std::string &path, uint8_t *bytes, uint64_t size, uint64_t offset,
                           std::string *error) {
    while (size > 0) {
        errno = 0;
        ssize_t n = pread(fd, bytes, (size_t)std::min<uint64_t>(size, 1u << 30), (off_t)offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error =
                "cannot read " + path + ": " + (n == 0 ? "it was cut short while it was read" : ErrnoText());
            return false;
        }
        bytes += n;
        size -= (uint64_t)n;
        offset += (uint64_t)n;
    }
    return true;
}

// Why a file of this size with these first bytes is not an envelope, or
// empty when it is one.
static std::string NotAnEnvelope(const std::string &path, const uint8_t magic[8], uint64_t size) {
    static const uint8_t elf[4] = {0x7F, 'E', 'L', 'F'};
    if (size >= 8 && memcmp(magic, "VELMEPK1", 8) == 0) return "";
    if (size >= 8 && memcmp(magic, "VELMVOL1", 8) == 0)
        return path + " is a volume head, not a payload envelope: its volumes ship beside it as they are";
    if (size >= 8 && (memcmp(magic, "VELMPAK1", 8) == 0 || memcmp(magic, "VELMPAK2", 8) == 0))
        return path + " is a plain archive, not a payload envelope";
    if ((size >= 2 && memcmp(magic, "MZ", 2) == 0) || (size >= 4 && memcmp(magic, elf, 4) == 0))
        return path + " is a program, not a payload envelope";
    if (size < 8) return path + " is not a payload envelope: it is " + std::to_string(size) + " bytes";
    return path + " is not a payload envelope: it begins with \"" + Printable(magic, 8) +
           "\", not \"VELMEPK1\"";
}

// What the copy needs of an envelope checked under the key.
struct CheckedEnvelope {
    uint32_t formatVersion;
    uint32_t blockSize, blockCount; // version 2
    uint64_t archiveSize;
    uint8_t nonce[12];
    std::vector<uint8_t> header; // as in the file, with version 2's block table
};

// Opens the envelope with the setup program's reader (header, block table,
// sizes) and reads its archive header (version 1: deciphered; version 2:
// the first block checked against its digest), so a wrong key is refused
// before a byte is written. The header's bytes are copied out of the
// mapping, which is then let go.
static bool CheckEnvelopeUnderKey(int fd, const std::string &path, uint64_t size, const uint8_t key[32],
                                  CheckedEnvelope *checked, std::string *error) {
    void *map = mmap(nullptr, (size_t)size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
        *error = "cannot read " + path + ": " + ErrnoText();
        return false;
    }
    const uint8_t *bytes = (const uint8_t *)map;
    Payload payload;
    bool ok = OpenPayloadMemory(&payload, bytes, size, key);
    if (!ok) {
        *error = path + ": the envelope's header does not hold together (its version, sizes or block table)";
    } else if (!ReadPayloadHeader(&payload)) {
        *error = path + " does not open under this key: a wrong key or a damaged payload";
        ok = false;
    } else {
        checked->formatVersion = payload.formatVersion;
        checked->blockSize = payload.blockSize;
        checked->blockCount = payload.blockCount;
        checked->archiveSize = payload.archiveSize;
        memcpy(checked->nonce, payload.nonce, sizeof checked->nonce);
        checked->header.assign(bytes, bytes + (size - payload.archiveSize));
    }
    ClosePayload(&payload);
    munmap(map, (size_t)size);
    return ok;
}

// True when path itself (not a link's target) is that file.
static bool IsFile(const struct stat &file, const fs::path &path) {
    struct stat other;
    return lstat(path.c_str(), &other) == 0 && other.st_dev == file.st_dev && other.st_ino == file.st_ino;
}

// Refuses a split that would replace or remove the envelope itself: the
// head, or a volume of its base name beside it (written, or removed as an
// old one past the new count).
static bool KeepsEnvelope(int fd, const std::string &path, const PayloadStore *store, std::string *error) {
    struct stat envelope;
    if (fstat(fd, &envelope) != 0) {
        *error = "cannot read " + path + ": " + ErrnoText();
        return false;
    }
    if (IsFile(envelope, store->path)) {
        *error = "the head " + store->path + " would replace the envelope " + path + "; give another --out";
        return false;
    }
    std::error_code ec;
    for (fs::directory_iterator it(store->folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        if (VolumeNumber(it->path().filename().string(), store->base) != 0 && IsFile(envelope, it->path())) {
            *error = "the volumes " + store->base + "-<n>.bin would replace or remove the envelope " + path +
                     "; give another --out";
            return false;
        }
    }
    return true;
}

// Copies the enciphered archive into the store's volumes a block at a time
// and checks every byte on the way, deciphered in the buffer after it is
// written: version 1 against the whole digest, version 2 each block
// against its digest in the table.
static bool CopyAndCheck(int fd, const std::string &path, const CheckedEnvelope &checked,
                         const uint8_t key[32], PayloadStore *store, std::string *error) {
    const std::vector<uint8_t> &header = checked.header;
    uint64_t archiveSize = checked.archiveSize, headerSize = header.size();
    uint64_t piece = checked.formatVersion == 2 ? checked.blockSize : SPLIT_READ_SIZE;
    PackBuffer buffer(piece);
    ChaCha20Context cipher;
    ChaCha20Init(&cipher, key, checked.nonce, 1);
    Sha256Context sha;
    Sha256Init(&sha);
    bool ok = true;
    uint64_t block = 0;
    for (uint64_t at = 0; ok && at < archiveSize; at += piece, block++) {
        uint64_t n = std::min(piece, archiveSize - at);
        ok = ReadEnvelopeAt(fd, path, buffer.data(), n, headerSize + at, error) &&
             StoreWriteAt(store, at, buffer.data(), n, error);
        if (!ok) break;
        ChaCha20Xor(&cipher, buffer.data(), n);
        if (checked.formatVersion != 2) {
            Sha256Update(&sha, buffer.data(), n);
            continue;
        }
        uint8_t digest[32];
        Sha256Init(&sha);
        Sha256Update(&sha, buffer.data(), n);
        Sha256Final(&sha, digest);
        if (memcmp(digest, header.data() + ENVELOPE2_FIXED_SIZE + 32 * block, 32) != 0) {
            *error = path + ": block " + std::to_string(block + 1) + " of " +
                     std::to_string(checked.blockCount) + " does not match its digest: a damaged payload";
            ok = false;
        }
    }
    if (ok && checked.formatVersion != 2) {
        uint8_t digest[32];
        Sha256Final(&sha, digest);
        if (memcmp(digest, header.data() + 36, 32) != 0) {
            *error = path + ": the archive does not match its digest: a damaged payload";
            ok = false;
        }
    }
    Wipe(&cipher, sizeof cipher); // the state holds the key
    Wipe(buffer.data(), buffer.size());
    if (ok) store->size = archiveSize;
    return ok;
}

bool SplitPayloadToVolumes(const std::string &envelopePath, const std::string &headPath, uint64_t volumeSize,
                           const uint8_t key[32], VolumeSplitSummary *summary, std::string *error) {
    memset(summary, 0, sizeof *summary);
    PayloadStore store = {};
    store.path = headPath;
    store.volumeSize = volumeSize;
    if (!CheckVolumes(headPath, volumeSize, 0, &store.base, error)) return false;
    fs::path parent = fs::path(headPath).parent_path();
    store.folder = (parent.empty() ? fs::path(".") : parent).string();

    int fd;
    uint64_t size;
    if (!OpenInputFile(envelopePath.c_str(), "", INPUT_FOLLOW_LINK, &fd, &size, nullptr, error)) return false;
    uint8_t magic[8] = {};
    bool ok = ReadEnvelopeAt(fd, envelopePath, magic, std::min<uint64_t>(size, sizeof magic), 0, error);
    if (ok) {
        *error = NotAnEnvelope(envelopePath, magic, size);
        ok = error->empty();
    }
    CheckedEnvelope checked = {};
    ok = ok && CheckEnvelopeUnderKey(fd, envelopePath, size, key, &checked, error);
    uint64_t count = ok ? (checked.archiveSize + volumeSize - 1) / volumeSize : 0;
    if (ok && count > PACK_MAX_VOLUMES) {
        uint64_t least = (checked.archiveSize + PACK_MAX_VOLUMES - 1) / PACK_MAX_VOLUMES;
        *error = "volumes of " + std::to_string(volumeSize) + " bytes would number " + std::to_string(count) +
                 " for this payload (at most " + std::to_string(PACK_MAX_VOLUMES) + "): its archive is " +
                 std::to_string(checked.archiveSize) + " bytes; give a volume size of at least " +
                 std::to_string(least) + " bytes";
        ok = false;
    }
    ok = ok && KeepsEnvelope(fd, envelopePath, &store, error) &&
         CopyAndCheck(fd, envelopePath, checked, key, &store, error) && TrimStore(&store, 0, error) &&
         SyncStore(&store, error);
    close(fd);
    if (!ok) {
        AbandonStore(&store);
        return false;
    }
    summary->formatVersion = (int)checked.formatVersion;
    summary->archiveSize = checked.archiveSize;
    summary->volumeCount = (uint32_t)store.files.size();
    std::vector<uint8_t> head = MakeVolumeHead(&store, checked.header);
    summary->headSize = head.size();
    if (PlaceVolumes(&store, head, error)) return true;
    AbandonStore(&store); // what was not renamed
    return false;
}
