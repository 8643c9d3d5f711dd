// bench_primitives - throughput of ChaCha20, SHA-256 and CRC-32 next to
// OpenSSL and zlib on the same buffer.
//
//   bench_primitives [MiB]     buffer size, 256 MiB when not given
//
// Each figure is the best of 5 runs, in MB/s (10^6 bytes per second); ours
// and the reference take turns, so a busy moment of a shared machine falls on
// both alike. Each ratio is printed beside its goal, met or short. The
// outputs are checked against the reference libraries; any disagreement is
// printed and the exit code is 1.
#include "engine/primitives.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const int kRuns = 5;

double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double MbPerSecond(uint64_t bytes, double start) {
    double elapsed = Seconds() - start;
    return elapsed > 0.0 ? (double)bytes / elapsed / 1e6 : 0.0;
}

// Runs ours and reference in turn kRuns times each; the best throughput of
// each in MB/s.
template <typename Ours, typename Reference>
void BestOfTurns(uint64_t bytes, Ours ours, Reference reference, double *oursBest, double *referenceBest) {
    *oursBest = *referenceBest = 0.0;
    for (int run = 0; run < kRuns; run++) {
        double start = Seconds();
        ours();
        double rate = MbPerSecond(bytes, start);
        if (rate > *oursBest) *oursBest = rate;
        start = Seconds();
        reference();
        rate = MbPerSecond(bytes, start);
        if (rate > *referenceBest) *referenceBest = rate;
    }
}

void Report(const char *name, PrimitiveKind kind, double ours, double reference, double goal) {
    double ratio = reference > 0.0 ? ours / reference : 0.0;
    printf("%-9s %-10s ours %8.1f MB/s   reference %8.1f MB/s   ratio %.2f   goal >= %.2f  %s\n", name,
           PrimitiveKernelName(kind, PrimitiveKernelInUse(kind)), ours, reference, ratio, goal,
           ratio >= goal ? "met" : "short");
}

bool ReferenceSha256(const uint8_t *data, uint64_t length, uint8_t digest[32]) {
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    bool ok = md != nullptr && EVP_DigestInit_ex(md, EVP_sha256(), nullptr) == 1;
    while (ok && length > 0) {
        size_t piece = length > (1u << 30) ? (size_t)1 << 30 : (size_t)length;
        ok = EVP_DigestUpdate(md, data, piece) == 1;
        data += piece;
        length -= piece;
    }
    unsigned int size = 0;
    ok = ok && EVP_DigestFinal_ex(md, digest, &size) == 1 && size == 32;
    EVP_MD_CTX_free(md);
    return ok;
}

// OpenSSL's ChaCha20 IV is the 32-bit block counter (little-endian) followed
// by the 12-byte nonce.
bool ReferenceChaCha20(const uint8_t key[32], const uint8_t nonce[12], uint32_t counter, uint8_t *data,
                       uint64_t length) {
    uint8_t iv[16];
    for (int i = 0; i < 4; i++) {
        iv[i] = (uint8_t)(counter >> (8 * i));
    }
    memcpy(iv + 4, nonce, 12);
    EVP_CIPHER_CTX *cipher = EVP_CIPHER_CTX_new();
    bool ok = cipher != nullptr && EVP_EncryptInit_ex(cipher, EVP_chacha20(), nullptr, key, iv) == 1;
    while (ok && length > 0) {
        int piece = length > (1u << 30) ? 1 << 30 : (int)length;
        int written = 0;
        ok = EVP_EncryptUpdate(cipher, data, &written, data, piece) == 1 && written == piece;
        data += piece;
        length -= (uint64_t)piece;
    }
    EVP_CIPHER_CTX_free(cipher);
    return ok;
}

uint32_t ReferenceCrc32(const uint8_t *data, uint64_t length) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (length > 0) {
        uInt piece = length > (1u << 30) ? 1u << 30 : (uInt)length;
        crc = crc32(crc, data, piece);
        data += piece;
        length -= piece;
    }
    return (uint32_t)crc;
}

void PrintHex(const char *label, const uint8_t *bytes, int count) {
    printf("  %s ", label);
    for (int i = 0; i < count; i++) {
        printf("%02x", bytes[i]);
    }
    printf("\n");
}

} // namespace

int main(int argc, char **argv) {
    uint64_t mib = 256;
    if (argc > 1) {
        char *end = nullptr;
        unsigned long long value = strtoull(argv[1], &end, 10);
        if (end == argv[1] || *end != '\0' || value == 0) {
            fprintf(stderr, "usage: %s [MiB]\n", argv[0]);
            return 2;
        }
        mib = value;
    }
    uint64_t size = mib << 20;
    std::vector<uint8_t> buffer(size);
    uint8_t *data = buffer.data();

    // Fixed pseudo-random content (xorshift64).
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    for (uint64_t i = 0; i < size; i += 8) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        memcpy(data + i, &seed, size - i < 8 ? size - i : 8);
    }

    printf("goal 4: primitives over %llu MiB, best of %d runs each, taking turns with the reference\n",
           (unsigned long long)mib, kRuns);
    bool agree = true;

    // CRC-32.
    uint32_t ourCrc = 0, refCrc = 0;
    double crcOurs = 0, crcRef = 0;
    BestOfTurns(
        size, [&] { ourCrc = Crc32(data, size); }, [&] { refCrc = ReferenceCrc32(data, size); }, &crcOurs,
        &crcRef);
    Report("CRC-32", PRIMITIVE_CRC32, crcOurs, crcRef, 1.0);
    if (ourCrc != refCrc) {
        printf("MISMATCH crc32: ours %08x, zlib %08x\n", ourCrc, refCrc);
        agree = false;
    }

    // SHA-256.
    uint8_t ourDigest[32] = {}, refDigest[32] = {};
    bool refOk = true;
    double shaOurs = 0, shaRef = 0;
    BestOfTurns(
        size,
        [&] {
            Sha256Context sha;
            Sha256Init(&sha);
            Sha256Update(&sha, data, size);
            Sha256Final(&sha, ourDigest);
        },
        [&] { refOk = ReferenceSha256(data, size, refDigest) && refOk; }, &shaOurs, &shaRef);
    Report("SHA-256", PRIMITIVE_SHA256, shaOurs, shaRef, 0.9);
    if (!refOk || memcmp(ourDigest, refDigest, 32) != 0) {
        printf("MISMATCH sha256%s\n", refOk ? "" : " (OpenSSL call failed)");
        PrintHex("ours   ", ourDigest, 32);
        PrintHex("openssl", refDigest, 32);
        agree = false;
    }

    // ChaCha20 in place. Ours and OpenSSL take turns with the same key, nonce
    // and counter, so each OpenSSL run restores the original bytes only if
    // both produced the same keystream.
    uint8_t key[32], nonce[12];
    for (int i = 0; i < 32; i++) {
        key[i] = (uint8_t)(0xA5 ^ (i * 7));
    }
    for (int i = 0; i < 12; i++) {
        nonce[i] = (uint8_t)(0x3C + i * 11);
    }
    const uint32_t counter = 1;
    refOk = true;
    double chachaOurs = 0, chachaRef = 0;
    BestOfTurns(
        size,
        [&] {
            ChaCha20Context chacha;
            ChaCha20Init(&chacha, key, nonce, counter);
            ChaCha20Xor(&chacha, data, size);
        },
        [&] { refOk = ReferenceChaCha20(key, nonce, counter, data, size) && refOk; }, &chachaOurs,
        &chachaRef);
    Report("ChaCha20", PRIMITIVE_CHACHA20, chachaOurs, chachaRef, 0.7);
    uint8_t after[32] = {};
    if (!refOk || !ReferenceSha256(data, size, after) || memcmp(after, refDigest, 32) != 0) {
        printf("MISMATCH chacha20: ours and OpenSSL produced different keystreams%s\n",
               refOk ? "" : " (OpenSSL call failed)");
        agree = false;
    }

    if (!agree) {
        printf("OUTPUTS DISAGREE WITH THE REFERENCE LIBRARIES\n");
        return 1;
    }
    printf("all outputs agree with OpenSSL / zlib\n");
    return 0;
}
