// pack_envelope.cpp - sealing the archive into the envelope under the
// payload key, with a nonce drawn from the key and the archive.
#include "bytes_and_text.h"
#include "pack_payload.h"

#include "engine/payload.h"
#include "engine/primitives.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <unistd.h>

static void Wipe(void *p, size_t n) {
    volatile uint8_t *v = (volatile uint8_t *)p;
    while (n-- > 0) *v++ = 0;
}

// The envelope as it is written: the archive goes to the file in the clear
// as it is made, a piece at a time, and is digested on the way; the nonce
// comes from that digest, so the archive is then enciphered in place in a
// second pass over the file. The archive is never held whole. Until that
// pass ends the temporary file holds the game as the game folder does, in
// the clear; a failure removes it.
#define SEAL_BUFFER_SIZE (1u << 20)

struct Sealer {
    Sha256Context sha;
    FILE *file;
    const std::string *fileName;
    uint64_t written;
};

static bool SealPiece(const uint8_t *bytes, size_t size, void *user, std::string *error) {
    Sealer *sealer = (Sealer *)user;
    if (size == 0) return true; // an empty file's data: no bytes, maybe no pointer
    Sha256Update(&sealer->sha, bytes, size);
    errno = 0;
    if (fwrite(bytes, 1, size, sealer->file) != size) {
        *error = "cannot write " + *sealer->fileName + ": " + strerror(errno != 0 ? errno : EIO);
        return false;
    }
    sealer->written += size;
    return true;
}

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

// Enciphers the archive in the file (after the envelope header) in place.
static bool EncipherInPlace(FILE *f, const std::string &fileName, uint64_t size, const uint8_t key[32],
                            const uint8_t nonce[12], std::string *error) {
    errno = 0;
    if (fflush(f) != 0) {
        *error = "cannot write " + fileName + ": " + strerror(errno != 0 ? errno : EIO);
        return false;
    }
    int fd = fileno(f);
    ChaCha20Context cipher;
    ChaCha20Init(&cipher, key, nonce, 1);
    std::vector<uint8_t> buffer(SEAL_BUFFER_SIZE);
    bool ok = true;
    for (uint64_t done = 0; ok && done < size;) {
        size_t n = (size_t)std::min<uint64_t>(buffer.size(), size - done);
        off_t at = (off_t)(ENVELOPE_HEADER_SIZE + done);
        errno = 0;
        ok = pread(fd, buffer.data(), n, at) == (ssize_t)n;
        if (!ok) {
            *error = "cannot read back " + fileName + ": " + strerror(errno != 0 ? errno : EIO);
            break;
        }
        ChaCha20Xor(&cipher, buffer.data(), n);
        ok = pwrite(fd, buffer.data(), n, at) == (ssize_t)n;
        if (!ok) *error = "cannot write " + fileName + ": " + strerror(errno != 0 ? errno : EIO);
        done += n;
    }
    Wipe(&cipher, sizeof cipher); // the state holds the key
    return ok;
}

// Lists the tree, writes the archive through the sealer and enciphers it;
// header gets the envelope header.
static bool Seal(const std::string &folder, const PackSettings &settings, const uint8_t key[32],
                 Sealer *sealer, uint8_t header[ENVELOPE_HEADER_SIZE], PackSummary *summary,
                 std::string *error) {
    memset(summary, 0, sizeof *summary);
    if (!CheckPackSettings(settings, error)) return false;
    std::vector<PackFile> files;
    bool uninstallerAdded = false;
    if (!ListGameTree(folder, settings, &files, error) ||
        !AddUninstaller(settings, &files, &uninstallerAdded, error))
        return false;
    Sha256Init(&sealer->sha);
    ArchiveSink sink = {SealPiece, sealer};
    if (!WriteArchive(files, settings, sink, summary, error)) return false;
    uint8_t digest[32], nonce[12];
    Sha256Final(&sealer->sha, digest);
    PayloadNonce(key, digest, nonce);
    if (!EncipherInPlace(sealer->file, *sealer->fileName, sealer->written, key, nonce, error)) return false;
    memset(header, 0, ENVELOPE_HEADER_SIZE);
    memcpy(header, "VELMEPK1", 8);
    Put32(header + 8, 1);
    Put32(header + 12, settings.buildNumber);
    memcpy(header + 16, nonce, sizeof nonce);
    Put64(header + 28, sealer->written);
    memcpy(header + 36, digest, sizeof digest);
    summary->envelopeSize = ENVELOPE_HEADER_SIZE + sealer->written;
    summary->uninstallerAdded = uninstallerAdded;
    return true;
}

bool PackPayloadToFile(const std::string &folder, const PackSettings &settings, const uint8_t key[32],
                       const std::string &path, PackSummary *summary, std::string *error) {
    std::string temporary;
    FILE *f = CreateTemporaryBeside(path, &temporary, error);
    if (f == nullptr) return false;
    uint8_t header[ENVELOPE_HEADER_SIZE] = {};
    Sealer sealer = {};
    sealer.file = f;
    sealer.fileName = &temporary;
    errno = 0;
    bool ok = fwrite(header, 1, sizeof header, f) == sizeof header;
    if (!ok) *error = "cannot write " + temporary + ": " + strerror(errno != 0 ? errno : EIO);
    ok = ok && Seal(folder, settings, key, &sealer, header, summary, error);
    if (ok) {
        errno = 0;
        ok = pwrite(fileno(f), header, sizeof header, 0) == (ssize_t)sizeof header;
        if (!ok) *error = "cannot write " + temporary + ": " + strerror(errno != 0 ? errno : EIO);
    }
    return FinishTemporary(f, temporary, path, ok, error);
}
