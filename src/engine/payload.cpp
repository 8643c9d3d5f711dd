// payload.cpp - finding the payload, checking its envelope, verifying it,
// and reading its archive in blocks (version 1 digested as it is read).
#include "engine/payload.h"

#include "engine/patch_archive.h"

#include "engine/byte_order.h"
#include "engine/keys.h"
#include "engine/primitives.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The one payload the program-wide functions work on. StartEmbeddedPayload and OpenPayloadBytes
// fill it, both after emptying it through ReleasePayload; a partCount of 0 means nothing is open.
Payload EmbeddedPayload;
// Copied from EmbeddedPayload only once VerifyPayload has succeeded, and zeroed by ReleasePayload.
PayloadManifest Manifest;
// Says which volume could not be opened and why. It is cleared at the start of each attempt and
// stays empty for failures of other kinds, so an empty text does not mean success.
char PayloadProblem[400];

// Zeroes memory in a way the compiler may not drop as a dead store: the
// empty assembly statement claims to read the memory after the memset.
static void Wipe(void *p, size_t n) {
    memset(p, 0, n);
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

// An empty resource counts as not found, and data and size are written only on success.
bool LoadRcdataResource(int number, const uint8_t **data, uint64_t *size) {
    if (data == nullptr || size == nullptr) return false;
    const unsigned char *found = nullptr;
    uint64_t foundSize = 0;
    if (!PlatformFindRcdata(number, &found, &foundSize) || found == nullptr || foundSize == 0) return false;
    *data = found;
    *size = foundSize;
    return true;
}

// Every byte of two digests is compared, whatever the first difference.
static bool SameDigest(const uint8_t *a, const uint8_t *b) {
    uint8_t difference = 0;
    for (int i = 0; i < 32; i++) difference |= (uint8_t)(a[i] ^ b[i]);
    return difference == 0;
}

// Reads length bytes of the parts from place on (the parts' bytes counted
// in order, as one run).
static bool ReadParts(const Payload *payload, uint64_t place, uint8_t *out, uint64_t length) {
    uint64_t start = 0;
    // Each part covers start up to end of the run. With parts of 10 and 100 bytes, reading 20 from
    // place 5 takes 5 bytes of the first, then place is 10 and the remaining 15 come from the
    // start of the second. A part of length 0 is passed over.
    for (uint32_t i = 0; i < payload->partCount && length > 0; i++) {
        const PayloadPart *part = &payload->parts[i];
        uint64_t end = start + part->length;
        if (place < end) {
            uint64_t from = place - start;
            uint64_t n = part->length - from < length ? part->length - from : length;
            if (part->file == nullptr) {
                memcpy(out, part->memory + from, (size_t)n);
            } else {
                for (uint64_t done = 0; done < n;) {
                    // Steps of at most 1 GiB keep the count within 32 bits, however long the part
                    // is.
                    uint32_t step = n - done > (1u << 30) ? (1u << 30) : (uint32_t)(n - done);
                    if (!PlatformReadFileAt(part->file, part->offset + from + done, out + done, step))
                        return false;
                    done += step;
                }
            }
            out += n;
            place += n;
            length -= n;
        }
        start = end;
    }
    // Bytes still wanted after the last part mean the range ran past the end. By then out may be
    // partly written, so callers must not use it after false.
    return length == 0;
}

// The envelope's header (68 bytes, and for version 2 its block table) is
// read from the start of the first part; the archive then begins after it.
static bool CheckEnvelope(Payload *payload, uint64_t size, const uint8_t key[32]) {
    uint8_t header[ENVELOPE2_FIXED_SIZE];
    if (size < ENVELOPE_HEADER_SIZE || !ReadParts(payload, 0, header, ENVELOPE_HEADER_SIZE)) return false;
    if (memcmp(header, "VELMEPK1", 8) != 0) return false;
    uint32_t version = Read32(header + 8);
    if (version != 1 && version != 2) return false;
    uint64_t archiveSize = Read64(header + 28);
    if (archiveSize < ARCHIVE_HEADER_SIZE || archiveSize > PAYLOAD_MAX_ARCHIVE) return false;
    uint64_t headerSize = ENVELOPE_HEADER_SIZE;
    // Version 1 names no block size, so this default only sets how much LoadBlock reads at a time.
    // Version 2 replaces it below.
    payload->blockSize = PAYLOAD_READ_BLOCK;
    if (version == 2) {
        if (size < ENVELOPE2_FIXED_SIZE || !ReadParts(payload, 0, header, ENVELOPE2_FIXED_SIZE)) return false;
        // The block size must be a power of two, which the mask test checks: 4096 & 4095 is 0,
        // while 6000 & 5999 is not.
        uint32_t blockSize = Read32(header + 68), blockCount = Read32(header + 72);
        if (blockSize < PAYLOAD_MIN_BLOCK || blockSize > PAYLOAD_MAX_BLOCK ||
            (blockSize & (blockSize - 1)) != 0)
            return false;
        // The count must be the archive size divided by the block size, rounded up. 10,000,000
        // bytes in blocks of 1,048,576 need 10 entries, the last for a short block. LoadBlock
        // indexes the table by block number and relies on this.
        if (blockCount != (archiveSize + blockSize - 1) / blockSize) return false;
        headerSize = ENVELOPE2_FIXED_SIZE + 32ull * blockCount;
        if (size < headerSize) return false;
        // Owned by the payload from here on, so ClosePayload frees it even when a later check
        // fails.
        payload->blockDigests = (uint8_t *)malloc(32ull * blockCount);
        if (payload->blockDigests == nullptr) return false;
        if (!ReadParts(payload, ENVELOPE2_FIXED_SIZE, payload->blockDigests, 32ull * blockCount))
            return false;
        uint8_t tableDigest[32];
        Sha256Context sha;
        Sha256Init(&sha);
        Sha256Update(&sha, payload->blockDigests, 32ull * blockCount);
        Sha256Final(&sha, tableDigest);
        // In version 2 the header's digest covers the block table, and the table covers the
        // blocks. Checking the table once here lets LoadBlock check each block by itself later. In
        // version 1 the same 32 bytes are the digest of the whole deciphered archive, which
        // VerifyPayload compares.
        if (!SameDigest(tableDigest, header + 36)) return false;
        payload->blockSize = blockSize;
        payload->blockCount = blockCount;
    }
    // The subtraction cannot wrap, because size was compared with the header size on both version
    // paths. Missing bytes and extra bytes at the end are both refused.
    if (size - headerSize != archiveSize) return false;
    payload->formatVersion = version;
    payload->enciphered = true;
    // The payload keeps its own copy of the key, since blocks are deciphered long after the caller
    // has wiped its array. ClosePayload wipes this copy.
    memcpy(payload->key, key, 32);
    memcpy(payload->nonce, header + 16, 12);
    memcpy(payload->digest, header + 36, 32);
    payload->archiveSize = archiveSize;
    // The parts now hold the archive alone: the header is passed over.
    PayloadPart *first = &payload->parts[0];
    if (first->file == nullptr)
        first->memory += headerSize;
    else
        first->offset += headerSize;
    first->length -= headerSize;
    return true;
}

// Makes a payload of a single part, lying either in a file or in memory. It takes the file over at
// once: if the allocation fails the file is closed here, otherwise ClosePayload closes it.
// Everything not set here is zero, including formatVersion and enciphered, which OpenPlainArchive
// depends on.
static bool OnePart(Payload *payload, PlatformFile file, const uint8_t *memory, uint64_t offset,
                    uint64_t size) {
    memset(payload, 0, sizeof *payload);
    payload->parts = (PayloadPart *)calloc(1, sizeof(PayloadPart));
    if (payload->parts == nullptr) {
        if (file != nullptr) PlatformCloseFile(file);
        return false;
    }
    payload->partCount = 1;
    payload->parts[0].file = file;
    payload->parts[0].memory = memory;
    payload->parts[0].offset = offset;
    payload->parts[0].length = size;
    payload->ownsFiles = file != nullptr;
    return true;
}

// The envelope is not copied. The part points into the caller's memory, which must stay valid and
// unchanged until ClosePayload.
bool OpenPayloadMemory(Payload *payload, const uint8_t *envelope, uint64_t size, const uint8_t key[32]) {
    if (payload == nullptr) return false;
    if (envelope == nullptr || key == nullptr || !OnePart(payload, nullptr, envelope, 0, size)) {
        memset(payload, 0, sizeof *payload);
        return false;
    }
    if (CheckEnvelope(payload, size, key)) return true;
    ClosePayload(payload);
    return false;
}

// Takes ownership of the file whatever the outcome: on success the payload holds it, on failure it
// has already been closed. The caller must not close it in either case.
bool OpenPayloadFile(Payload *payload, PlatformFile file, uint64_t offset, uint64_t size,
                     const uint8_t key[32]) {
    if (payload == nullptr || file == nullptr || key == nullptr) {
        if (file != nullptr) PlatformCloseFile(file);
        if (payload != nullptr) memset(payload, 0, sizeof *payload);
        return false;
    }
    if (!OnePart(payload, file, nullptr, offset, size)) return false;
    if (CheckEnvelope(payload, size, key)) return true;
    ClosePayload(payload);
    return false;
}

bool ParseArchiveHeader(const uint8_t *archive, PayloadManifest *m, uint32_t *archiveVersion) {
    uint32_t version = memcmp(archive, "VELMPAK1", 8) == 0 ? 1 : memcmp(archive, "VELMPAK2", 8) == 0 ? 2 : 0;
    if (version == 0) return false;
    memset(m, 0, sizeof *m);
    for (int i = 0; i < 3; i++) m->headerWords[i] = Read16(archive + 8 + 2 * i);
    m->stageIndex = Read16(archive + 14);
    m->buildNumber = Read32(archive + 16);
    m->entryCount = Read32(archive + 20);
    m->clientBytes = Read64(archive + 24);
    m->serverBytes = Read64(archive + 32);
    memcpy(m->versionText, archive + 40, 31);
    memcpy(m->stageText, archive + 72, 23);
    *archiveVersion = version;
    return true;
}

// The bytes of the archive's header that are read: a patch's header where
// the archive holds one.
static uint32_t HeaderBytes(const Payload *payload) {
    return payload->archiveSize >= PATCH_HEADER_SIZE ? PATCH_HEADER_SIZE : ARCHIVE_HEADER_SIZE;
}

// Reads the archive header out of the first bytes of the archive (a
// patch's header when it is one; size: the bytes there are).
static bool ReadManifest(Payload *payload, const uint8_t *archive, uint64_t size) {
    payload->isPatch = false;
    memset(&payload->patchBase, 0, sizeof payload->patchBase);
    if (size >= PATCH_HEADER_SIZE && memcmp(archive, "VELMPCH1", 8) == 0) {
        PatchHeader patch;
        if (!ParsePatchHeader(archive, &patch)) return false;
        PayloadBase *base = &payload->patchBase;
        memcpy(base->versionText, patch.baseVersionText, sizeof base->versionText);
        memcpy(base->stageText, patch.baseStageText, sizeof base->stageText);
        base->buildNumber = patch.baseBuildNumber;
        base->stageIndex = patch.baseStageIndex;
        base->entryCount = patch.baseEntryCount;
        base->droppedCount = patch.droppedCount;
        memcpy(base->archiveDigest, patch.baseArchiveDigest, 32);
        payload->manifest = patch.manifest;
        payload->archiveVersion = patch.archiveVersion;
        payload->isPatch = true;
        payload->headerSize = PATCH_HEADER_SIZE;
        return true;
    }
    payload->headerSize = ARCHIVE_HEADER_SIZE;
    return ParseArchiveHeader(archive, &payload->manifest, &payload->archiveVersion);
}

bool OpenPlainArchive(Payload *payload, const uint8_t *archive, uint64_t size) {
    if (payload == nullptr) return false;
    if (archive == nullptr || size < ARCHIVE_HEADER_SIZE || !OnePart(payload, nullptr, archive, 0, size)) {
        memset(payload, 0, sizeof *payload);
        return false;
    }
    payload->archiveSize = size;
    payload->blockSize = PAYLOAD_READ_BLOCK;
    if (!ReadManifest(payload, archive, size)) {
        ClosePayload(payload);
        return false;
    }
    payload->verified = true;
    payload->headerRead = true;
    return true;
}

// Loads the block that holds place into the reader: read, deciphered and,
// for version 2, checked.
static bool LoadBlock(PayloadReader *reader, uint64_t place) {
    const Payload *payload = reader->payload;
    uint64_t start = place - place % payload->blockSize;
    uint64_t left = payload->archiveSize - start;
    uint32_t fill = left < payload->blockSize ? (uint32_t)left : payload->blockSize;
    reader->blockFill = 0;
    if (!ReadParts(payload, start, reader->block, fill)) {
        reader->failed = true;
        return false;
    }
    if (payload->enciphered) {
        ChaCha20Context cipher;
        ChaCha20Init(&cipher, payload->key, payload->nonce, (uint32_t)(1 + start / 64));
        ChaCha20Xor(&cipher, reader->block, fill);
        Wipe(&cipher, sizeof cipher);
    }
    if (payload->formatVersion == 2) {
        uint8_t digest[32];
        Sha256Context sha;
        Sha256Init(&sha);
        Sha256Update(&sha, reader->block, fill);
        Sha256Final(&sha, digest);
        if (!SameDigest(digest, payload->blockDigests + 32 * (start / payload->blockSize))) {
            reader->failed = true;
            return false;
        }
    }
    // The whole digest takes each block once, in order: a block loaded again
    // is not taken twice, and one past a gap leaves the digest short of the
    // end, so it never matches.
    if (reader->digesting && start == reader->digested) {
        Sha256Update(&reader->sha, reader->block, fill);
        reader->digested += fill;
    }
    reader->blockStart = start;
    reader->blockFill = fill;
    return true;
}

bool OpenPayloadReader(PayloadReader *reader, const Payload *payload) {
    memset(reader, 0, sizeof *reader);
    if (payload == nullptr || payload->blockSize == 0) return false;
    reader->payload = payload;
    reader->digesting = payload->formatVersion == 1;
    Sha256Init(&reader->sha);
    // No block is larger than the archive.
    uint64_t capacity = payload->blockSize < payload->archiveSize ? payload->blockSize : payload->archiveSize;
    reader->block = (uint8_t *)malloc(capacity > 0 ? (size_t)capacity : 1);
    return reader->block != nullptr;
}

// Moves past length bytes through the blocks that hold them, copying them
// to out when given.
static bool ReadThrough(PayloadReader *reader, uint8_t *out, uint64_t length) {
    while (length > 0) {
        uint64_t place = reader->position;
        if (reader->blockFill == 0 || place < reader->blockStart ||
            place >= reader->blockStart + reader->blockFill) {
            if (!LoadBlock(reader, place)) return false;
        }
        uint64_t from = place - reader->blockStart;
        uint64_t n = reader->blockFill - from < length ? reader->blockFill - from : length;
        if (out != nullptr) {
            memcpy(out, reader->block + from, (size_t)n);
            out += n;
        }
        length -= n;
        reader->position += n;
    }
    return true;
}

// Whether length bytes are there from the reader's position on.
static bool BytesLeft(const PayloadReader *reader, uint64_t length) {
    const Payload *payload = reader->payload;
    return !reader->failed && payload != nullptr && reader->position <= payload->archiveSize &&
           length <= payload->archiveSize - reader->position;
}

bool ReadPayload(PayloadReader *reader, void *out, uint64_t length) {
    return BytesLeft(reader, length) && ReadThrough(reader, (uint8_t *)out, length);
}

bool SkipPayload(PayloadReader *reader, uint64_t length) {
    if (!BytesLeft(reader, length)) return false;
    if (reader->digesting) return ReadThrough(reader, nullptr, length);
    reader->position += length;
    return true;
}

bool FinishPayloadRead(PayloadReader *reader) {
    const Payload *payload = reader->payload;
    if (payload == nullptr || reader->position > payload->archiveSize ||
        !SkipPayload(reader, payload->archiveSize - reader->position))
        return false;
    if (payload->formatVersion != 1) return !reader->failed;
    if (!reader->digesting || reader->digested != payload->archiveSize) return false;
    uint8_t digest[32];
    Sha256Final(&reader->sha, digest);
    reader->digesting = false; // the context is spent
    return SameDigest(digest, payload->digest);
}

void ClosePayloadReader(PayloadReader *reader) {
    if (reader->block != nullptr) {
        // Deciphered game bytes only; cleared by the system before reuse.
        free(reader->block);
    }
    // Without a payload pointer, later reads and skips return false, and a second close finds
    // nothing to free.
    memset(reader, 0, sizeof *reader);
}

bool PeekPayload(const Payload *payload, uint64_t place, uint8_t *out, uint32_t length) {
    if (payload == nullptr || place > payload->archiveSize || length > payload->archiveSize - place)
        return false;
    if (!payload->enciphered) return ReadParts(payload, place, out, length);
    // The part inside the cipher block it starts in, so the keystream lines
    // up; then the rest from a block's start, read and deciphered in place.
    ChaCha20Context cipher;
    uint32_t skip = (uint32_t)(place % 64);
    if (skip != 0 && length > 0) {
        uint8_t block[64];
        uint64_t start = place - skip;
        uint32_t n = payload->archiveSize - start < 64 ? (uint32_t)(payload->archiveSize - start) : 64;
        if (!ReadParts(payload, start, block, n)) return false;
        ChaCha20Init(&cipher, payload->key, payload->nonce, (uint32_t)(1 + start / 64));
        ChaCha20Xor(&cipher, block, n);
        uint32_t got = n - skip < length ? n - skip : length;
        memcpy(out, block + skip, got);
        Wipe(block, sizeof block);
        out += got;
        place += got;
        length -= got;
    }
    if (length > 0) {
        if (!ReadParts(payload, place, out, length)) return false;
        ChaCha20Init(&cipher, payload->key, payload->nonce, (uint32_t)(1 + place / 64));
        ChaCha20Xor(&cipher, out, length);
    }
    Wipe(&cipher, sizeof cipher);
    return true;
}

// The whole-archive digest of version 1 runs on a second thread, a block
// behind the reading and deciphering: the pass then takes the time of the
// slower of the two, not their sum. One block is handed over at a time.
typedef struct DigestHandOver {
    // The lock guards block, fill and finished. The digest state below is used without it: only
    // the digesting thread updates it while that thread runs, and DigestWholeArchive finishes it
    // after the thread has ended.
    PlatformLock lock;
    PlatformSignal changed;
    const uint8_t *block; // handed over and not digested yet; none: free
    uint32_t fill;
    bool finished; // no more blocks come
    Sha256Context sha;
} DigestHandOver;

static unsigned long DigestHandedBlocks(void *argument) {
    DigestHandOver *over = (DigestHandOver *)argument;
    for (;;) {
        PlatformEnterLock(over->lock);
        while (over->block == nullptr && !over->finished) PlatformWaitSignal(over->changed, over->lock);
        const uint8_t *block = over->block;
        uint32_t fill = over->fill;
        PlatformLeaveLock(over->lock);
        // The wait ends with no block only when finished is set, so this is the end of the
        // archive.
        if (block == nullptr) return 0;
        // Digesting outside the lock is what lets the other thread read ahead. block stays set
        // meanwhile, which tells HandOver that the buffer is still in use.
        Sha256Update(&over->sha, block, fill);
        PlatformEnterLock(over->lock);
        over->block = nullptr;
        PlatformWakeAll(over->changed);
        PlatformLeaveLock(over->lock);
    }
}

// Waits until the block handed over before is digested, then hands over
// this one (none: the end).
static void HandOver(DigestHandOver *over, const uint8_t *block, uint32_t fill) {
    PlatformEnterLock(over->lock);
    while (over->block != nullptr) PlatformWaitSignal(over->changed, over->lock);
    over->block = block;
    over->fill = fill;
    if (block == nullptr) over->finished = true;
    PlatformWakeAll(over->changed);
    PlatformLeaveLock(over->lock);
}

// Reads, deciphers and digests the whole archive of version 1 into
// digest. Two blocks alternate when a second thread digests.
static bool DigestWholeArchive(const Payload *payload, uint8_t digest[32], std::atomic<uint64_t> *done,
                               const std::atomic<bool> *cancel) {
    PayloadReader readers[2];
    bool ok = OpenPayloadReader(&readers[0], payload);
    bool twoThreads =
        ok && payload->archiveSize >= 4ull * payload->blockSize && OpenPayloadReader(&readers[1], payload);
    // The blocks alternate between the readers and are digested here.
    readers[0].digesting = readers[1].digesting = false;
    DigestHandOver over = {};
    Sha256Init(&over.sha);
    PlatformThread digester = nullptr;
    if (twoThreads) {
        over.lock = PlatformCreateLock();
        over.changed = PlatformCreateSignal();
        if (over.lock != nullptr && over.changed != nullptr)
            digester = PlatformCreateThread(DigestHandedBlocks, &over);
    }
    uint32_t turn = 0;
    for (uint64_t place = 0; ok && place < payload->archiveSize;) {
        PayloadReader *reader = &readers[digester != nullptr ? turn : 0];
        ok = (cancel == nullptr || !cancel->load(std::memory_order_relaxed)) && LoadBlock(reader, place);
        if (!ok) break;
        if (digester != nullptr)
            HandOver(&over, reader->block, reader->blockFill);
        else
            Sha256Update(&over.sha, reader->block, reader->blockFill);
        place += reader->blockFill;
        turn ^= 1;
        if (done != nullptr) done->store(place, std::memory_order_relaxed);
    }
    if (digester != nullptr) {
        HandOver(&over, nullptr, 0);
        while (!PlatformWaitThread(digester, 5000)) {
        }
        PlatformCloseThread(digester);
    }
    PlatformDestroySignal(over.changed);
    PlatformDestroyLock(over.lock);
    Sha256Final(&over.sha, digest);
    ClosePayloadReader(&readers[0]);
    if (twoThreads) ClosePayloadReader(&readers[1]);
    return ok;
}

// The archive's first 96 bytes (208 where it may be a patch): version 1
// deciphers them alone (its digest is not taken here); version 2 loads and
// checks the first block.
static bool ReadArchiveHeader(const Payload *payload, uint8_t header[PATCH_HEADER_SIZE]) {
    uint32_t size = HeaderBytes(payload);
    if (payload->formatVersion == 1) return PeekPayload(payload, 0, header, size);
    PayloadReader reader;
    if (!OpenPayloadReader(&reader, payload)) return false;
    bool ok = ReadPayload(&reader, header, size);
    ClosePayloadReader(&reader);
    return ok;
}

// Envelope version 1 carries archive version 1, version 2 version 2.
static bool TakeManifest(Payload *payload, const uint8_t header[PATCH_HEADER_SIZE]) {
    return ReadManifest(payload, header, HeaderBytes(payload)) &&
           payload->archiveVersion == payload->formatVersion;
}

bool VerifyPayload(Payload *payload, std::atomic<uint64_t> *done, const std::atomic<bool> *cancel) {
    if (payload == nullptr || payload->partCount == 0) return false;
    uint8_t header[PATCH_HEADER_SIZE];
    bool ok = ReadArchiveHeader(payload, header);
    if (ok && payload->formatVersion == 1) {
        uint8_t digest[32];
        ok = DigestWholeArchive(payload, digest, done, cancel) && SameDigest(digest, payload->digest);
    } else if (ok && done != nullptr) {
        done->store(payload->archiveSize, std::memory_order_relaxed);
    }
    ok = ok && TakeManifest(payload, header);
    payload->verified = ok;
    payload->headerRead = ok;
    return ok;
}

bool ReadPayloadHeader(Payload *payload) {
    if (payload == nullptr || payload->partCount == 0) return false;
    uint8_t header[PATCH_HEADER_SIZE];
    bool ok = ReadArchiveHeader(payload, header) && TakeManifest(payload, header);
    payload->headerRead = ok;
    if (!ok) payload->verified = false;
    return ok;
}

// Wiping the whole struct removes the key and zeroes the pointers, so closing twice does no harm.
// The struct must have been zeroed or opened before, since its pointers are freed as they stand.
void ClosePayload(Payload *payload) {
    if (payload == nullptr) return;
    if (payload->parts != nullptr) {
        for (uint32_t i = 0; i < payload->partCount; i++)
            if (payload->ownsFiles && payload->parts[i].file != nullptr)
                PlatformCloseFile(payload->parts[i].file);
        free(payload->parts);
    }
    free(payload->blockDigests);
    free(payload->ownedCopy);
    Wipe(payload, sizeof *payload);
}

// Checks the 32-byte name field and copies it to out. Only letters, digits, dot, underscore and
// hyphen pass, so the name cannot hold a separator or a colon and lead out of the volume folder.
// At least one zero must end it, and every byte after that must be zero too.
static bool VolumeBaseIsSafe(const uint8_t *base, char *out) {
    int length = 0;
    while (length < 32 && base[length] != 0) length++;
    if (length == 0 || length > 31) return false;
    for (int i = length; i < 32; i++)
        if (base[i] != 0) return false;
    for (int i = 0; i < length; i++) {
        char c = (char)base[i];
        bool fine = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
        if (!fine) return false;
        out[i] = c;
    }
    out[length] = 0;
    return !(length == 1 && out[0] == '.') && !(length == 2 && out[0] == '.' && out[1] == '.');
}

// out->envelopeHeader points into head instead of copying it, so head must live until
// OpenPayloadWithVolumes has made its copy. out is zeroed first and its numbers are set only when
// all checks pass.
bool ReadVolumeHead(const uint8_t *head, uint64_t headSize, VolumeHead *out) {
    memset(out, 0, sizeof *out);
    if (head == nullptr || headSize < PAYLOAD_VOLUME_HEAD_SIZE) return false;
    if (memcmp(head, "VELMVOL1", 8) != 0 || Read32(head + 12) != 0) return false;
    uint32_t count = Read32(head + 8);
    uint64_t volumeSize = Read64(head + 16), archiveBytes = Read64(head + 24);
    // Rounding up as (bytes - 1) / size + 1 cannot overflow, but needs archiveBytes above 0, which
    // is tested earlier in the same condition. 250 bytes in volumes of 100 give 249 / 100 + 1 = 3.
    if (count == 0 || count > PAYLOAD_MAX_VOLUMES || volumeSize < PAYLOAD_MIN_VOLUME || archiveBytes == 0 ||
        archiveBytes > PAYLOAD_MAX_ARCHIVE || (archiveBytes - 1) / volumeSize + 1 != count ||
        !VolumeBaseIsSafe(head + 32, out->base))
        return false;
    out->count = count;
    out->volumeSize = volumeSize;
    out->archiveBytes = archiveBytes;
    out->envelopeHeader = head + PAYLOAD_VOLUME_HEAD_SIZE;
    out->envelopeHeaderSize = headSize - PAYLOAD_VOLUME_HEAD_SIZE;
    return true;
}

// Volumes count from 1, and any other number gives 0. All but the last are full: for 250 bytes in
// volumes of 100 the lengths are 100, 100 and 50.
uint64_t VolumeLength(const VolumeHead *head, uint32_t n) {
    if (n == 0 || n > head->count) return 0;
    return n < head->count ? head->volumeSize : head->archiveBytes - head->volumeSize * (head->count - 1);
}

// Takes over the volumes' files in every outcome: they go into the payload, or are closed here if
// memory runs out. Part 0 is a copy of the envelope header and the volumes follow in order, so
// CheckEnvelope sees one run of bytes.
bool OpenPayloadWithVolumes(Payload *payload, const VolumeHead *head, const PayloadPart *volumes,
                            const uint8_t key[32]) {
    memset(payload, 0, sizeof *payload);
    payload->ownsFiles = true;
    // The extra byte keeps the request above zero, because malloc(0) may return null and would
    // look like a failure.
    payload->ownedCopy = (uint8_t *)malloc((size_t)head->envelopeHeaderSize + 1);
    payload->parts = (PayloadPart *)calloc(head->count + 1, sizeof(PayloadPart));
    bool ok = payload->ownedCopy != nullptr && payload->parts != nullptr;
    if (ok) {
        memcpy(payload->ownedCopy, head->envelopeHeader, (size_t)head->envelopeHeaderSize);
        payload->parts[0].memory = payload->ownedCopy;
        payload->parts[0].length = head->envelopeHeaderSize;
        for (uint32_t n = 1; n <= head->count; n++) payload->parts[n] = volumes[n - 1];
        payload->partCount = head->count + 1;
    } else {
        for (uint32_t n = 0; n < head->count; n++)
            if (volumes[n].file != nullptr) PlatformCloseFile(volumes[n].file);
    }
    for (uint32_t n = 1; ok && n <= head->count; n++) ok = volumes[n - 1].length == VolumeLength(head, n);
    ok = ok && CheckEnvelope(payload, head->envelopeHeaderSize + head->archiveBytes, key);
    if (!ok) ClosePayload(payload);
    return ok;
}

// A volume that did not open because something other than a plain file
// stands in its place: a link (one Wine followed too), a folder, a pipe, a
// device. Nothing there, or a plain file that cannot be read, is not that.
static bool NoVolumeInPlace(const WideChar *path, uint32_t openError) {
    if (openError == PLATFORM_ERROR_REPARSE_POINT) return true;
    PlatformPathKind kind = PlatformGetPathKind(path);
    return kind == PLATFORM_PATH_FOLDER || kind == PLATFORM_PATH_LINK || kind == PLATFORM_PATH_OTHER;
}

bool OpenPayloadVolumes(Payload *payload, const uint8_t *head, uint64_t headSize, const WideChar *folder,
                        const uint8_t key[32]) {
    if (payload == nullptr) return false;
    memset(payload, 0, sizeof *payload);
    PayloadProblem[0] = 0;
    VolumeHead read;
    if (folder == nullptr || key == nullptr || !ReadVolumeHead(head, headSize, &read)) return false;
    PayloadPart *volumes = (PayloadPart *)calloc(read.count, sizeof(PayloadPart));
    if (volumes == nullptr) return false;
    bool ok = true;
    for (uint32_t n = 1; ok && n <= read.count; n++) {
        char name[48];
        // The longest name just fits: a backslash, 31 characters of base, a hyphen, 10 digits,
        // ".bin" and the closing zero make 48.
        snprintf(name, sizeof name, "\\%s-%u.bin", read.base, n);
        WideChar path[1024];
        int folderLength = PlatformWideLength(folder);
        int nameLength = (int)strlen(name);
        // The test is strict so that the closing zero, which the loop below copies along with the
        // name, still has its place.
        bool fits = folderLength + nameLength < (int)(sizeof path / sizeof path[0]);
        if (fits) {
            memcpy(path, folder, sizeof(WideChar) * (size_t)folderLength);
            for (int i = 0; i <= nameLength; i++) path[folderLength + i] = (WideChar)(unsigned char)name[i];
        }
        uint64_t have = 0;
        PlatformFile file = fits ? PlatformOpenFileReadOnly(path) : nullptr;
        ok = file != nullptr && PlatformGetFileSize(file, &have) && have == VolumeLength(&read, n);
        if (!ok) {
            const char *problem = "Payload volume has the wrong size";
            if (file == nullptr)
                problem = fits && NoVolumeInPlace(path, PlatformLastError())
                              ? "Payload volume is not a regular file"
                              : "Payload volume missing";
            char shown[700] = "";
            if (fits) PlatformWideToUtf8(path, -1, shown, (int)sizeof shown);
            // A path too long to build is reported by the file name alone, without its leading
            // backslash.
            snprintf(PayloadProblem, sizeof PayloadProblem, "%s: %s", problem, fits ? shown : name + 1);
            if (file != nullptr) PlatformCloseFile(file);
            // Volumes before this one are open and not yet in any payload, so they are closed
            // here. Once OpenPayloadWithVolumes is called, closing them is its task.
            for (uint32_t k = 0; k + 1 < n; k++) PlatformCloseFile(volumes[k].file);
            break;
        }
        volumes[n - 1].file = file;
        volumes[n - 1].length = have;
    }
    ok = ok && OpenPayloadWithVolumes(payload, &read, volumes, key);
    // Only the array goes; the parts were copied into the payload by value.
    free(volumes);
    return ok;
}

// What a failed check of the embedded payload names (the program, or its
// volumes), set once it is found; PayloadProblem takes it when the check
// fails. Empty for a payload that is not the program's own.
static char DamagedProblem[sizeof PayloadProblem];

// The folder the program runs from, without a trailing separator.
static bool ProgramFolder(WideChar *out, uint32_t capacity) {
    uint32_t length = PlatformGetModulePath(out, capacity);
    if (length == 0) return false;
    while (length > 0 && out[length - 1] != '\\' && out[length - 1] != '/') length--;
    if (length == 0) return false;
    out[length - 1] = 0;
    return true;
}

// "Payload missing or damaged in the program: <the program's path>".
static void NameTheProgram(char *out, size_t capacity) {
    WideChar wide[1024];
    char path[700] = "";
    if (PlatformGetModulePath(wide, sizeof wide / sizeof wide[0]) == 0 ||
        PlatformWideToUtf8(wide, -1, path, (int)sizeof path) == 0)
        snprintf(path, sizeof path, "%s", "the setup program");
    snprintf(out, capacity, "Payload missing or damaged in the program: %s", path);
}

// "Payload volumes damaged: <folder>\<base>-1.bin to <base>-<n>.bin", the
// volumes a head names in folder.
static void NameTheVolumes(const uint8_t *head, uint64_t headSize, const WideChar *folder, char *out,
                           size_t capacity) {
    VolumeHead read;
    char shown[700] = "";
    if (!ReadVolumeHead(head, headSize, &read) ||
        PlatformWideToUtf8(folder, -1, shown, (int)sizeof shown) == 0)
        return;
    if (read.count == 1)
        snprintf(out, capacity, "Payload volume damaged: %s\\%s-1.bin", shown, read.base);
    else
        snprintf(out, capacity, "Payload volumes damaged: %s\\%s-1.bin to %s-%u.bin", shown, read.base,
                 read.base, read.count);
}

// Finds the payload in the program (or its head there, and the volumes
// beside it) and checks its envelope.
static bool FindEmbeddedPayload(void) {
    uint64_t offset = 0, size = 0;
    if (!PlatformFindRcdataInFile(PAYLOAD_RESOURCE_NUMBER, &offset, &size) || size == 0) return false;
    uint8_t key[32];
    if (!PayloadKey(key)) return false;
    PlatformFile file = PlatformOpenProgramFile();
    uint8_t magic[8] = {0};
    bool opened = false;
    if (file != nullptr && size >= 8 && PlatformReadFileAt(file, offset, magic, 8) &&
        memcmp(magic, "VELMVOL1", 8) == 0) {
        // A head: the archive lies in volumes beside the program. A head is
        // small (its largest part is a 32-byte digest per block).
        WideChar folder[1024];
        uint8_t *head = size <= (64u << 20) ? (uint8_t *)malloc((size_t)size) : nullptr;
        opened = head != nullptr && PlatformReadFileAt(file, offset, head, (uint32_t)size) &&
                 ProgramFolder(folder, sizeof folder / sizeof folder[0]) &&
                 OpenPayloadVolumes(&EmbeddedPayload, head, size, folder, key);
        if (opened) NameTheVolumes(head, size, folder, DamagedProblem, sizeof DamagedProblem);
        free(head);
        PlatformCloseFile(file);
    } else {
        opened = file != nullptr && OpenPayloadFile(&EmbeddedPayload, file, offset, size, key);
    }
    Wipe(key, sizeof key);
    return opened;
}

bool StartEmbeddedPayload(void) {
    ReleasePayload();
    PayloadProblem[0] = 0;
    NameTheProgram(DamagedProblem, sizeof DamagedProblem);
    bool opened = FindEmbeddedPayload();
    // A volume named already says more than the program's name.
    if (!opened && PayloadProblem[0] == 0)
        snprintf(PayloadProblem, sizeof PayloadProblem, "%s", DamagedProblem);
    return opened;
}

bool VerifyEmbeddedPayload(std::atomic<uint64_t> *done, const std::atomic<bool> *cancel) {
    if (EmbeddedPayload.partCount == 0 || !VerifyPayload(&EmbeddedPayload, done, cancel)) {
        if (cancel == nullptr || !cancel->load())
            snprintf(PayloadProblem, sizeof PayloadProblem, "%s", DamagedProblem);
        return false;
    }
    Manifest = EmbeddedPayload.manifest;
    return true;
}

bool ReadEmbeddedPayloadHeader(void) {
    if (EmbeddedPayload.partCount == 0 || !ReadPayloadHeader(&EmbeddedPayload)) {
        snprintf(PayloadProblem, sizeof PayloadProblem, "%s", DamagedProblem);
        return false;
    }
    Manifest = EmbeddedPayload.manifest;
    return true;
}

bool OpenEmbeddedPayload(void) { return StartEmbeddedPayload() && ReadEmbeddedPayloadHeader(); }

// Replaces whatever was open, then opens and verifies in one step. envelope is not copied and must
// stay valid until ReleasePayload.
bool OpenPayloadBytes(const uint8_t *envelope, uint64_t size, const uint8_t key[32]) {
    ReleasePayload();
    if (!OpenPayloadMemory(&EmbeddedPayload, envelope, size, key)) return false;
    if (VerifyEmbeddedPayload(nullptr, nullptr)) return true;
    ReleasePayload();
    return false;
}

void ReleasePayload(void) {
    DamagedProblem[0] = 0;
    ClosePayload(&EmbeddedPayload);
    memset(&Manifest, 0, sizeof Manifest);
}
