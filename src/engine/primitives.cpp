// primitives.cpp - ChaCha20 (RFC 8439), SHA-256 (FIPS 180-4) and CRC-32:
// the streaming calls, the portable kernels and the choice of kernel.
//
// The portable kernels are plain C++: no intrinsics, no allocation. Words are
// loaded and stored with explicit byte order so the code is alignment-safe
// and gives the same bytes on any host. The SIMD kernels live in
// primitives_x86.cpp.
#include "engine/primitives.h"

#include "engine/primitive_kernels.h"

#include <libdeflate.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

inline uint32_t Rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t Rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t LoadLe32(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

inline void StoreLe32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

inline uint32_t LoadBe32(const uint8_t *p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

inline void StoreBe32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

inline uint64_t LoadU64(const uint8_t *p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

inline void StoreU64(uint8_t *p, uint64_t v) { memcpy(p, &v, 8); }

// ===========================================================================
// ChaCha20
// ===========================================================================

#define CHACHA_QR(a, b, c, d)                                                                                \
    a += b;                                                                                                  \
    d = Rotl32(d ^ a, 16);                                                                                   \
    c += d;                                                                                                  \
    b = Rotl32(b ^ c, 12);                                                                                   \
    a += b;                                                                                                  \
    d = Rotl32(d ^ a, 8);                                                                                    \
    c += d;                                                                                                  \
    b = Rotl32(b ^ c, 7)

// Runs the block function on the state into out and moves the counter (word
// 12 only: it wraps to 0 and never carries into the nonce).
void ChaCha20Block(uint32_t state[16], uint8_t out[64]) {
    const uint32_t *s = state;
    uint32_t x0 = s[0], x1 = s[1], x2 = s[2], x3 = s[3];
    uint32_t x4 = s[4], x5 = s[5], x6 = s[6], x7 = s[7];
    uint32_t x8 = s[8], x9 = s[9], x10 = s[10], x11 = s[11];
    uint32_t x12 = s[12], x13 = s[13], x14 = s[14], x15 = s[15];

    for (int i = 0; i < 10; i++) {
        CHACHA_QR(x0, x4, x8, x12);
        CHACHA_QR(x1, x5, x9, x13);
        CHACHA_QR(x2, x6, x10, x14);
        CHACHA_QR(x3, x7, x11, x15);
        CHACHA_QR(x0, x5, x10, x15);
        CHACHA_QR(x1, x6, x11, x12);
        CHACHA_QR(x2, x7, x8, x13);
        CHACHA_QR(x3, x4, x9, x14);
    }

    StoreLe32(out + 0, x0 + s[0]);
    StoreLe32(out + 4, x1 + s[1]);
    StoreLe32(out + 8, x2 + s[2]);
    StoreLe32(out + 12, x3 + s[3]);
    StoreLe32(out + 16, x4 + s[4]);
    StoreLe32(out + 20, x5 + s[5]);
    StoreLe32(out + 24, x6 + s[6]);
    StoreLe32(out + 28, x7 + s[7]);
    StoreLe32(out + 32, x8 + s[8]);
    StoreLe32(out + 36, x9 + s[9]);
    StoreLe32(out + 40, x10 + s[10]);
    StoreLe32(out + 44, x11 + s[11]);
    StoreLe32(out + 48, x12 + s[12]);
    StoreLe32(out + 52, x13 + s[13]);
    StoreLe32(out + 56, x14 + s[14]);
    StoreLe32(out + 60, x15 + s[15]);

    state[12] += 1;
}

#undef CHACHA_QR

// The quarter round on four blocks at once: x[word][block].
#define CHACHA_QR4(a, b, c, d)                                                                               \
    for (int l = 0; l < 4; l++) {                                                                            \
        x[a][l] += x[b][l];                                                                                  \
        x[d][l] = Rotl32(x[d][l] ^ x[a][l], 16);                                                             \
        x[c][l] += x[d][l];                                                                                  \
        x[b][l] = Rotl32(x[b][l] ^ x[c][l], 12);                                                             \
        x[a][l] += x[b][l];                                                                                  \
        x[d][l] = Rotl32(x[d][l] ^ x[a][l], 8);                                                              \
        x[c][l] += x[d][l];                                                                                  \
        x[b][l] = Rotl32(x[b][l] ^ x[c][l], 7);                                                              \
    }

// Four consecutive blocks side by side, each word held for all four at once
// so the compiler can keep them in vector registers. XORs 256 bytes of data
// and moves the counter by 4 (each block's counter wraps on its own, as in
// ChaCha20Block).
void ChaCha20XorFourBlocks(uint32_t state[16], uint8_t *data) {
    const uint32_t *s = state;
    uint32_t in[16][4];
    for (int i = 0; i < 16; i++) {
        for (int l = 0; l < 4; l++) {
            in[i][l] = s[i];
        }
    }
    for (int l = 0; l < 4; l++) {
        in[12][l] = s[12] + (uint32_t)l;
    }
    uint32_t x[16][4];
    memcpy(x, in, sizeof(x));

    for (int i = 0; i < 10; i++) {
        CHACHA_QR4(0, 4, 8, 12);
        CHACHA_QR4(1, 5, 9, 13);
        CHACHA_QR4(2, 6, 10, 14);
        CHACHA_QR4(3, 7, 11, 15);
        CHACHA_QR4(0, 5, 10, 15);
        CHACHA_QR4(1, 6, 11, 12);
        CHACHA_QR4(2, 7, 8, 13);
        CHACHA_QR4(3, 4, 9, 14);
    }

    uint8_t keystream[256];
    for (int i = 0; i < 16; i++) {
        for (int l = 0; l < 4; l++) {
            StoreLe32(keystream + 64 * l + 4 * i, x[i][l] + in[i][l]);
        }
    }
    for (int i = 0; i < 256; i += 8) {
        StoreU64(data + i, LoadU64(data + i) ^ LoadU64(keystream + i));
    }
    state[12] += 4;
}

#undef CHACHA_QR4

// ===========================================================================
// SHA-256
// ===========================================================================

} // namespace

const uint32_t kSha256Round[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

namespace {

// One round with the working variables named by position; the eight-round
// groups below rotate the names instead of moving the values.
#define SHA_ROUND(a, b, c, d, e, f, g, h, k, w)                                                              \
    do {                                                                                                     \
        uint32_t t1 = h + (Rotr32(e, 6) ^ Rotr32(e, 11) ^ Rotr32(e, 25)) + (g ^ (e & (f ^ g))) + k + w;      \
        uint32_t t2 = (Rotr32(a, 2) ^ Rotr32(a, 13) ^ Rotr32(a, 22)) + ((a & b) | (c & (a | b)));            \
        d += t1;                                                                                             \
        h = t1 + t2;                                                                                         \
    } while (0)

// The message schedule kept as a 16-word ring: w[i & 15] becomes W[i].
inline uint32_t Sha256Schedule(uint32_t w[16], int i) {
    uint32_t w2 = w[(i - 2) & 15];
    uint32_t w15 = w[(i - 15) & 15];
    uint32_t s0 = Rotr32(w15, 7) ^ Rotr32(w15, 18) ^ (w15 >> 3);
    uint32_t s1 = Rotr32(w2, 17) ^ Rotr32(w2, 19) ^ (w2 >> 10);
    w[i & 15] += s0 + w[(i - 7) & 15] + s1;
    return w[i & 15];
}

void Sha256Compress(uint32_t hash[8], const uint8_t *block) {
    uint32_t w[16];
    for (int i = 0; i < 16; i++) {
        w[i] = LoadBe32(block + 4 * i);
    }

    uint32_t a = hash[0], b = hash[1], c = hash[2], d = hash[3];
    uint32_t e = hash[4], f = hash[5], g = hash[6], h = hash[7];

    for (int i = 0; i < 16; i += 8) {
        SHA_ROUND(a, b, c, d, e, f, g, h, kSha256Round[i + 0], w[i + 0]);
        SHA_ROUND(h, a, b, c, d, e, f, g, kSha256Round[i + 1], w[i + 1]);
        SHA_ROUND(g, h, a, b, c, d, e, f, kSha256Round[i + 2], w[i + 2]);
        SHA_ROUND(f, g, h, a, b, c, d, e, kSha256Round[i + 3], w[i + 3]);
        SHA_ROUND(e, f, g, h, a, b, c, d, kSha256Round[i + 4], w[i + 4]);
        SHA_ROUND(d, e, f, g, h, a, b, c, kSha256Round[i + 5], w[i + 5]);
        SHA_ROUND(c, d, e, f, g, h, a, b, kSha256Round[i + 6], w[i + 6]);
        SHA_ROUND(b, c, d, e, f, g, h, a, kSha256Round[i + 7], w[i + 7]);
    }
    for (int i = 16; i < 64; i += 8) {
        SHA_ROUND(a, b, c, d, e, f, g, h, kSha256Round[i + 0], Sha256Schedule(w, i + 0));
        SHA_ROUND(h, a, b, c, d, e, f, g, kSha256Round[i + 1], Sha256Schedule(w, i + 1));
        SHA_ROUND(g, h, a, b, c, d, e, f, kSha256Round[i + 2], Sha256Schedule(w, i + 2));
        SHA_ROUND(f, g, h, a, b, c, d, e, kSha256Round[i + 3], Sha256Schedule(w, i + 3));
        SHA_ROUND(e, f, g, h, a, b, c, d, kSha256Round[i + 4], Sha256Schedule(w, i + 4));
        SHA_ROUND(d, e, f, g, h, a, b, c, kSha256Round[i + 5], Sha256Schedule(w, i + 5));
        SHA_ROUND(c, d, e, f, g, h, a, b, kSha256Round[i + 6], Sha256Schedule(w, i + 6));
        SHA_ROUND(b, c, d, e, f, g, h, a, kSha256Round[i + 7], Sha256Schedule(w, i + 7));
    }

    hash[0] += a;
    hash[1] += b;
    hash[2] += c;
    hash[3] += d;
    hash[4] += e;
    hash[5] += f;
    hash[6] += g;
    hash[7] += h;
}

#undef SHA_ROUND

// ===========================================================================
// CRC-32
// ===========================================================================

// The CRC table has 16 entries, one per 4-bit value: entry i is i run through
// four shift-and-conditionally-XOR-0xEDB88320 steps (the reflected CRC-32
// polynomial), so each lookup consumes one nibble.
const uint32_t kCrc32Nibble[16] = {
    0x00000000, 0x1DB71064, 0x3B6E20C8, 0x26D930AC, 0x76DC4190, 0x6B6B51F4, 0x4DB26158, 0x5005713C,
    0xEDB88320, 0xF00F9344, 0xD6D6A3E8, 0xCB61B38C, 0x9B64C2B0, 0x86D3D2D4, 0xA00AE278, 0xBDBDF21C,
};

inline uint32_t Crc32Byte(uint32_t v, uint8_t b) {
    v = (v >> 4) ^ kCrc32Nibble[(v ^ b) & 0xF];
    v = (v >> 4) ^ kCrc32Nibble[(v ^ (b >> 4)) & 0xF];
    return v;
}

// One nibble step on its own: the data has already been XORed into v.
inline uint32_t Crc32Nibble(uint32_t v) { return (v >> 4) ^ kCrc32Nibble[v & 0xF]; }

// Products modulo the CRC polynomial, in the same reflected bit order as the
// register (bit 31 is x^0). MulModP(r, XPow8n(n)) is the register r after n
// zero bytes, which is how lanes computed separately are joined.
uint32_t MulModP(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    for (uint32_t m = 0x80000000; m != 0; m >>= 1) {
        if (a & m) {
            product ^= b;
        }
        b = (b & 1) ? (b >> 1) ^ 0xEDB88320 : b >> 1;
    }
    return product;
}

uint32_t XPow8n(uint64_t n) {
    uint32_t result = 0x80000000; // x^0
    uint32_t square = 0x00800000; // x^8, one byte
    while (n != 0) {
        if (n & 1) {
            result = MulModP(result, square);
        }
        square = MulModP(square, square);
        n >>= 1;
    }
    return result;
}

// Below this many bytes one lane is faster than splitting and joining.
const uint64_t kCrc32LaneThreshold = 1024;

// ===========================================================================
// The choice of kernel
// ===========================================================================

uint32_t Crc32Libdeflate(uint32_t crc, const uint8_t *data, uint64_t length) {
    // libdeflate takes the finished CRC so far (0 to start) and does the
    // inversions itself, so its result is the finished CRC-32. Its length is
    // a size_t: long inputs go in pieces.
    while (length > 0) {
        size_t piece = length > ((uint64_t)1 << 30) ? (size_t)1 << 30 : (size_t)length;
        crc = libdeflate_crc32(crc, data, piece);
        data += piece;
        length -= piece;
    }
    return crc;
}

struct KernelTable {
    int count;
    const char *names[4];
    void *functions[4]; // ChaCha20BlocksFn, Sha256BlocksFn or Crc32Fn by kind
    std::atomic<int> inUse;
};

KernelTable kernelTables[3];

void AddKernel(KernelTable *table, const char *name, void *function) {
    table->names[table->count] = name;
    table->functions[table->count] = function;
    table->count++;
}

bool ListKernels() {
    KernelTable *chacha = &kernelTables[PRIMITIVE_CHACHA20];
    KernelTable *sha = &kernelTables[PRIMITIVE_SHA256];
    KernelTable *crc = &kernelTables[PRIMITIVE_CRC32];
    AddKernel(chacha, "portable", (void *)ChaCha20BlocksPortable);
    AddKernel(sha, "portable", (void *)Sha256BlocksPortable);
    AddKernel(crc, "portable", (void *)Crc32Portable);
#if VELM_X86_KERNELS
    if (CpuRunsAvx2()) AddKernel(chacha, "avx2", (void *)ChaCha20BlocksAvx2);
    if (CpuRunsAvx512()) AddKernel(chacha, "avx512", (void *)ChaCha20BlocksAvx512);
    if (CpuRunsShaNi()) AddKernel(sha, "sha-ni", (void *)Sha256BlocksShaNi);
#endif
    AddKernel(crc, "libdeflate", (void *)Crc32Libdeflate);
    const char *portable = getenv("VELM_PORTABLE_PRIMITIVES");
    bool forcePortable = portable != nullptr && portable[0] != 0 && strcmp(portable, "0") != 0;
    for (KernelTable &table : kernelTables) table.inUse.store(forcePortable ? 0 : table.count - 1);
    return true;
}

// The table of a kind, listed once on first use (thread-safe).
KernelTable *Kernels(PrimitiveKind kind) {
    static const bool listed = ListKernels();
    (void)listed;
    return &kernelTables[kind];
}

void *KernelInUse(PrimitiveKind kind) {
    KernelTable *table = Kernels(kind);
    return table->functions[table->inUse.load(std::memory_order_relaxed)];
}

} // namespace

// ===========================================================================
// The portable kernels
// ===========================================================================

void ChaCha20BlocksPortable(uint32_t state[16], uint8_t *data, uint64_t blocks) {
    for (; blocks >= 4; blocks -= 4, data += 256) ChaCha20XorFourBlocks(state, data);
    uint8_t keystream[64];
    for (; blocks > 0; blocks--, data += 64) {
        ChaCha20Block(state, keystream);
        for (int i = 0; i < 64; i += 8) StoreU64(data + i, LoadU64(data + i) ^ LoadU64(keystream + i));
    }
}

void Sha256BlocksPortable(uint32_t hash[8], const uint8_t *data, uint64_t blocks) {
    for (; blocks > 0; blocks--, data += 64) Sha256Compress(hash, data);
}

int PrimitiveKernelCount(PrimitiveKind kind) {
    if ((unsigned)kind > PRIMITIVE_CRC32) return 0;
    return Kernels(kind)->count;
}

const char *PrimitiveKernelName(PrimitiveKind kind, int index) {
    if (index < 0 || index >= PrimitiveKernelCount(kind)) return "";
    return Kernels(kind)->names[index];
}

int PrimitiveKernelInUse(PrimitiveKind kind) {
    if ((unsigned)kind > PRIMITIVE_CRC32) return 0;
    return Kernels(kind)->inUse.load();
}

bool UsePrimitiveKernel(PrimitiveKind kind, int index) {
    if (index < 0 || index >= PrimitiveKernelCount(kind)) return false;
    Kernels(kind)->inUse.store(index);
    return true;
}

void ChaCha20Init(ChaCha20Context *ctx, const uint8_t key[32], const uint8_t nonce[12], uint32_t counter) {
    ctx->state[0] = 0x61707865; // "expand 32-byte k"
    ctx->state[1] = 0x3320646e;
    ctx->state[2] = 0x79622d32;
    ctx->state[3] = 0x6b206574;
    for (int i = 0; i < 8; i++) {
        ctx->state[4 + i] = LoadLe32(key + 4 * i);
    }
    ctx->state[12] = counter;
    ctx->state[13] = LoadLe32(nonce + 0);
    ctx->state[14] = LoadLe32(nonce + 4);
    ctx->state[15] = LoadLe32(nonce + 8);
    memset(ctx->block, 0, sizeof(ctx->block));
    ctx->position = 64;
}

void ChaCha20Xor(ChaCha20Context *ctx, uint8_t *data, uint64_t length) {
    // Finish the block left over from the previous call.
    while (length > 0 && ctx->position < 64) {
        *data++ ^= ctx->block[ctx->position++];
        length--;
    }
    // Whole blocks: position is 64 here whenever length is not 0.
    uint64_t blocks = length / 64;
    if (blocks > 0) {
        ((ChaCha20BlocksFn)KernelInUse(PRIMITIVE_CHACHA20))(ctx->state, data, blocks);
        data += 64 * blocks;
        length -= 64 * blocks;
    }
    // The tail opens a new block and keeps the rest of it for the next call.
    if (length > 0) {
        ChaCha20Block(ctx->state, ctx->block);
        ctx->position = 0;
        while (length > 0) {
            *data++ ^= ctx->block[ctx->position++];
            length--;
        }
    }
}

void Sha256Init(Sha256Context *ctx) {
    ctx->hash[0] = 0x6a09e667;
    ctx->hash[1] = 0xbb67ae85;
    ctx->hash[2] = 0x3c6ef372;
    ctx->hash[3] = 0xa54ff53a;
    ctx->hash[4] = 0x510e527f;
    ctx->hash[5] = 0x9b05688c;
    ctx->hash[6] = 0x1f83d9ab;
    ctx->hash[7] = 0x5be0cd19;
    ctx->bitCount = 0;
    memset(ctx->buffer, 0, sizeof(ctx->buffer));
    ctx->fill = 0;
}

void Sha256Update(Sha256Context *ctx, const uint8_t *data, uint64_t length) {
    if (ctx->fill > 0) {
        uint64_t take = 64 - ctx->fill;
        if (take > length) {
            take = length;
        }
        memcpy(ctx->buffer + ctx->fill, data, (size_t)take);
        ctx->fill += (uint32_t)take;
        data += take;
        length -= take;
        if (ctx->fill < 64) {
            return;
        }
        Sha256Compress(ctx->hash, ctx->buffer);
        ctx->bitCount += 512;
        ctx->fill = 0;
    }
    // Whole blocks straight from the input.
    uint64_t blocks = length / 64;
    if (blocks > 0) {
        ((Sha256BlocksFn)KernelInUse(PRIMITIVE_SHA256))(ctx->hash, data, blocks);
        ctx->bitCount += 512 * blocks;
        data += 64 * blocks;
        length -= 64 * blocks;
    }
    if (length > 0) {
        memcpy(ctx->buffer, data, (size_t)length);
        ctx->fill = (uint32_t)length;
    }
}

void Sha256Final(Sha256Context *ctx, uint8_t digest[32]) {
    uint32_t fill = ctx->fill;
    ctx->bitCount += (uint64_t)fill * 8;
    ctx->buffer[fill++] = 0x80;
    if (fill > 56) {
        memset(ctx->buffer + fill, 0, 64 - fill);
        Sha256Compress(ctx->hash, ctx->buffer);
        fill = 0;
    }
    memset(ctx->buffer + fill, 0, 56 - fill);
    StoreBe32(ctx->buffer + 56, (uint32_t)(ctx->bitCount >> 32));
    StoreBe32(ctx->buffer + 60, (uint32_t)ctx->bitCount);
    Sha256Compress(ctx->hash, ctx->buffer);
    for (int i = 0; i < 8; i++) {
        StoreBe32(digest + 4 * i, ctx->hash[i]);
    }
}

uint32_t Crc32(const uint8_t *data, uint64_t length) { return Crc32Continue(0, data, length); }

uint32_t Crc32Continue(uint32_t crc, const uint8_t *data, uint64_t length) {
    if (length == 0) return crc;
    return ((Crc32Fn)KernelInUse(PRIMITIVE_CRC32))(crc, data, length);
}

uint32_t Crc32Portable(uint32_t crc, const uint8_t *data, uint64_t length) {
    uint32_t v = ~crc;
    // Each table step waits on the one before it, so a long input is cut into
    // eight equal lanes whose steps interleave; lanes 1-7 start from a zero
    // register and are joined afterwards. The register is linear in the data,
    // so XORing a little-endian word in and taking eight nibble steps equals
    // four byte steps. The bytes that do not fill the lanes evenly go through
    // the plain loop at the end.
    if (length >= kCrc32LaneThreshold) {
        uint64_t lane = (length / 32) * 4;
        const uint8_t *p = data;
        uint32_t v0 = v, v1 = 0, v2 = 0, v3 = 0, v4 = 0, v5 = 0, v6 = 0, v7 = 0;
        for (uint64_t i = 0; i < lane; i += 4) {
            v0 ^= LoadLe32(p + i);
            v1 ^= LoadLe32(p + lane + i);
            v2 ^= LoadLe32(p + 2 * lane + i);
            v3 ^= LoadLe32(p + 3 * lane + i);
            v4 ^= LoadLe32(p + 4 * lane + i);
            v5 ^= LoadLe32(p + 5 * lane + i);
            v6 ^= LoadLe32(p + 6 * lane + i);
            v7 ^= LoadLe32(p + 7 * lane + i);
            for (int step = 0; step < 8; step++) {
                v0 = Crc32Nibble(v0);
                v1 = Crc32Nibble(v1);
                v2 = Crc32Nibble(v2);
                v3 = Crc32Nibble(v3);
                v4 = Crc32Nibble(v4);
                v5 = Crc32Nibble(v5);
                v6 = Crc32Nibble(v6);
                v7 = Crc32Nibble(v7);
            }
        }
        uint32_t shift = XPow8n(lane);
        v = MulModP(v0, shift) ^ v1;
        v = MulModP(v, shift) ^ v2;
        v = MulModP(v, shift) ^ v3;
        v = MulModP(v, shift) ^ v4;
        v = MulModP(v, shift) ^ v5;
        v = MulModP(v, shift) ^ v6;
        v = MulModP(v, shift) ^ v7;
        data += 8 * lane;
        length -= 8 * lane;
    }
    for (uint64_t i = 0; i < length; i++) {
        v = Crc32Byte(v, data[i]);
    }
    return ~v;
}
