// payload.cpp - opening the embedded payload: envelope checks in order, then
// one pass over the archive: each block is copied out of the read-only
// resource, deciphered and digested while it is still in the cache.
#include "engine/payload.h"

#include "engine/byte_order.h"
#include "engine/keys.h"
#include "engine/primitives.h"
#include "platform/platform.h"

#include <cstdlib>
#include <cstring>

// Bytes copied, deciphered and digested at a time: a multiple of the cipher's
// and the digest's 64-byte blocks that sits well inside a core's L2 cache.
#define PAYLOAD_OPEN_BLOCK (64u * 1024u)

PayloadManifest Manifest;
uint8_t *archiveData = nullptr;
uint64_t archiveSize = 0;

// Zeroes memory in a way the compiler may not drop as a dead store: the
// empty assembly statement claims to read the memory after the memset.
static void Wipe(void *p, size_t n) {
    memset(p, 0, n);
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

bool LoadRcdataResource(int number, const uint8_t **data, uint64_t *size) {
    if (data == nullptr || size == nullptr) return false;
    const unsigned char *found = nullptr;
    uint64_t foundSize = 0;
    if (!PlatformFindRcdata(number, &found, &foundSize) || found == nullptr || foundSize == 0) return false;
    *data = found;
    *size = foundSize;
    return true;
}

// Every this many bytes the program image's enciphered pages already read
// are handed back, so the two copies never sit side by side in memory.
#define PAYLOAD_RELEASE_STEP (4u * 1024u * 1024u)

// The digest runs on a second thread, this many bytes behind the decipher at
// most: the two passes then take the time of the slower one, not the sum.
#define PAYLOAD_DIGEST_STEP (1u * 1024u * 1024u)

typedef struct DigestBehind {
    PlatformLock lock;
    PlatformSignal changed;
    const uint8_t *archive;
    uint64_t size;
    uint64_t ready; // bytes deciphered so far
    Sha256Context sha;
} DigestBehind;

static unsigned long DigestWhatIsReady(void *argument) {
    DigestBehind *work = (DigestBehind *)argument;
    uint64_t done = 0;
    while (done < work->size) {
        PlatformEnterLock(work->lock);
        while (work->ready == done) PlatformWaitSignal(work->changed, work->lock);
        uint64_t ready = work->ready;
        PlatformLeaveLock(work->lock);
        Sha256Update(&work->sha, work->archive + done, ready - done);
        done = ready;
    }
    return 0;
}

static void Publish(DigestBehind *work, uint64_t ready) {
    PlatformEnterLock(work->lock);
    work->ready = ready;
    PlatformWakeAll(work->changed);
    PlatformLeaveLock(work->lock);
}

// Opens the envelope; fromImage: it lies in the program image, whose pages
// may be dropped once read (they come back from the file if touched again).
static bool OpenEnvelope(const uint8_t *envelope, uint64_t size, const uint8_t key[32], bool fromImage) {
    if (envelope == nullptr || key == nullptr) return false;
    if (size < ENVELOPE_HEADER_SIZE) return false;
    if (memcmp(envelope, "VELMEPK1", 8) != 0) return false;
    if (Read32(envelope + 8) != 1) return false;
    uint64_t payloadSize = Read64(envelope + 28);
    if (payloadSize < ARCHIVE_HEADER_SIZE) return false;
    if (size - ENVELOPE_HEADER_SIZE != payloadSize) return false;
    if (payloadSize > (uint64_t)SIZE_MAX) return false;
    uint8_t *archive = (uint8_t *)PlatformAllocateLarge(payloadSize);
    if (archive == nullptr) return false;

    // Copy and decipher block by block, each byte read from the resource
    // once; the digest follows on a second thread, or block by block on
    // this one while the block is still in the cache.
    const uint8_t *enciphered = envelope + ENVELOPE_HEADER_SIZE;
    ChaCha20Context cipher;
    ChaCha20Init(&cipher, key, envelope + 16, 1);
    DigestBehind work = {};
    work.archive = archive;
    work.size = payloadSize;
    Sha256Init(&work.sha);
    PlatformThread digester = nullptr;
    if (payloadSize >= 2 * PAYLOAD_DIGEST_STEP) {
        work.lock = PlatformCreateLock();
        work.changed = PlatformCreateSignal();
        if (work.lock != nullptr && work.changed != nullptr)
            digester = PlatformCreateThread(DigestWhatIsReady, &work);
    }
    uint64_t released = 0;
    for (uint64_t done = 0; done < payloadSize;) {
        uint64_t block = payloadSize - done < PAYLOAD_OPEN_BLOCK ? payloadSize - done : PAYLOAD_OPEN_BLOCK;
        memcpy(archive + done, enciphered + done, (size_t)block);
        ChaCha20Xor(&cipher, archive + done, block);
        if (digester == nullptr) Sha256Update(&work.sha, archive + done, block);
        done += block;
        if (digester != nullptr && (done % PAYLOAD_DIGEST_STEP == 0 || done == payloadSize))
            Publish(&work, done);
        if (fromImage && (done % PAYLOAD_RELEASE_STEP == 0 || done == payloadSize))
            PlatformReleaseImagePages(enciphered + released, done - released);
        if (fromImage && done % PAYLOAD_RELEASE_STEP == 0) released = done;
    }
    Wipe(&cipher, sizeof cipher);
    if (digester != nullptr) {
        while (!PlatformWaitThread(digester, 5000)) {
        }
        PlatformCloseThread(digester);
    }
    PlatformDestroySignal(work.changed);
    PlatformDestroyLock(work.lock);
    uint8_t digest[32];
    Sha256Final(&work.sha, digest);
    // Every byte of the digest is compared, whatever the first difference.
    uint8_t difference = 0;
    for (int i = 0; i < 32; i++) difference |= (uint8_t)(digest[i] ^ envelope[36 + i]);
    if (difference != 0 || memcmp(archive, "VELMPAK1", 8) != 0) {
        Wipe(archive, (size_t)payloadSize);
        PlatformFreeLarge(archive, payloadSize);
        return false;
    }

    ReleasePayload();
    memset(&Manifest, 0, sizeof Manifest);
    for (int i = 0; i < 3; i++) Manifest.headerWords[i] = Read16(archive + 8 + 2 * i);
    Manifest.stageIndex = Read16(archive + 14);
    Manifest.buildNumber = Read32(archive + 16);
    Manifest.entryCount = Read32(archive + 20);
    Manifest.clientBytes = Read64(archive + 24);
    Manifest.serverBytes = Read64(archive + 32);
    memcpy(Manifest.versionText, archive + 40, 31);
    Manifest.versionText[31] = 0;
    memcpy(Manifest.stageText, archive + 72, 23);
    Manifest.stageText[23] = 0;
    archiveData = archive;
    archiveSize = payloadSize;
    return true;
}

bool OpenPayloadBytes(const uint8_t *envelope, uint64_t size, const uint8_t key[32]) {
    return OpenEnvelope(envelope, size, key, false);
}

bool OpenEmbeddedPayload(void) {
    const uint8_t *resource = nullptr;
    uint64_t size = 0;
    if (!LoadRcdataResource(PAYLOAD_RESOURCE_NUMBER, &resource, &size) || resource == nullptr) return false;
    uint8_t key[32];
    if (!PayloadKey(key)) return false;
    // The enciphered copy in the program image is read once: its pages leave
    // memory as the deciphered archive fills, rather than sit beside it.
    bool opened = OpenEnvelope(resource, size, key, true);
    Wipe(key, sizeof key);
    return opened;
}

void ReleasePayload(void) {
    // The archive is not wiped: it holds the game as it is installed, in the
    // clear, and the system clears the pages before another process gets
    // them. A pass over it costs a quarter of a second under Wine.
    if (archiveData != nullptr) PlatformFreeLarge(archiveData, archiveSize);
    archiveData = nullptr;
    archiveSize = 0;
    memset(&Manifest, 0, sizeof Manifest);
}
