// primitives_x86.cpp - the x86-64 SIMD kernels of ChaCha20 and SHA-256 and
// the CPU feature checks that pick them.
//
// Each kernel is compiled for its instruction set with a target attribute,
// so the rest of the program stays plain x86-64 and runs on any such CPU;
// primitives.cpp calls a kernel only when its CpuRuns check said yes.
//
//   ChaCha20, AVX2:    8 blocks at once, one block word per 256-bit register
//                      across the 8 blocks, transposed back to 8 x 64 bytes.
//   ChaCha20, AVX-512: 16 blocks at once the same way (rotations are one
//                      instruction), then AVX2 and portable for the rest.
//   SHA-256, SHA-NI:   the SHA extensions' two-round and message-schedule
//                      instructions, one block at a time.
#include "engine/primitive_kernels.h"

#if VELM_X86_KERNELS

#include <cpuid.h>
#include <immintrin.h>

// GCC 12 takes the deliberately undefined vectors inside its AVX-512
// intrinsics (_mm512_undefined_epi32) for uninitialised reads.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// ===========================================================================
// CPU features
// ===========================================================================
namespace {

struct CpuFeatures {
    bool avx2;
    bool avx512;
    bool shaNi;
};

__attribute__((target("xsave"))) uint64_t ReadXcr0() { return _xgetbv(0); }

CpuFeatures ReadCpuFeatures() {
    CpuFeatures features = {false, false, false};
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return features;
    bool ssse3 = (c & (1u << 9)) != 0, sse41 = (c & (1u << 19)) != 0;
    bool osxsave = (c & (1u << 27)) != 0, avx = (c & (1u << 28)) != 0;
    unsigned b7 = 0;
    if (!__get_cpuid_count(7, 0, &a, &b7, &c, &d)) return features;
    features.shaNi = (b7 & (1u << 29)) != 0 && ssse3 && sse41;
    if (!osxsave || !avx) return features;
    // The operating system must save the registers: XMM and YMM state for
    // AVX2, and the mask and upper ZMM state as well for AVX-512.
    uint64_t xcr0 = ReadXcr0();
    bool ymmSaved = (xcr0 & 0x6) == 0x6, zmmSaved = (xcr0 & 0xE6) == 0xE6;
    features.avx2 = ymmSaved && (b7 & (1u << 5)) != 0;
    features.avx512 = features.avx2 && zmmSaved && (b7 & (1u << 16)) != 0;
    return features;
}

const CpuFeatures &Features() {
    static const CpuFeatures features = ReadCpuFeatures();
    return features;
}

} // namespace

bool CpuRunsAvx2(void) { return Features().avx2; }
bool CpuRunsAvx512(void) { return Features().avx512; }
bool CpuRunsShaNi(void) { return Features().shaNi; }

// ===========================================================================
// ChaCha20, AVX2
// ===========================================================================
namespace {

#define AVX2_FUNCTION __attribute__((target("avx2")))

AVX2_FUNCTION inline __m256i Rotl256(__m256i x, int n) {
    return _mm256_or_si256(_mm256_slli_epi32(x, n), _mm256_srli_epi32(x, 32 - n));
}

// a += b; d ^= a; d <<<= 16; c += d; b ^= c; b <<<= 12; a += b; d ^= a;
// d <<<= 8; c += d; b ^= c; b <<<= 7 - on 8 blocks at once. The byte-sized
// rotations are byte shuffles.
#define QR256(a, b, c, d)                                                                                    \
    a = _mm256_add_epi32(a, b);                                                                              \
    d = _mm256_shuffle_epi8(_mm256_xor_si256(d, a), rot16);                                                  \
    c = _mm256_add_epi32(c, d);                                                                              \
    b = Rotl256(_mm256_xor_si256(b, c), 12);                                                                 \
    a = _mm256_add_epi32(a, b);                                                                              \
    d = _mm256_shuffle_epi8(_mm256_xor_si256(d, a), rot8);                                                   \
    c = _mm256_add_epi32(c, d);                                                                              \
    b = Rotl256(_mm256_xor_si256(b, c), 7)

// x[0..7] hold words w..w+7 of blocks 0..7 (block k in element k): XORs each
// block's 32 bytes at data + 64 k + 4 w.
AVX2_FUNCTION inline void XorTransposed8(const __m256i x[8], uint8_t *data) {
    __m256i t0 = _mm256_unpacklo_epi32(x[0], x[1]), t1 = _mm256_unpackhi_epi32(x[0], x[1]);
    __m256i t2 = _mm256_unpacklo_epi32(x[2], x[3]), t3 = _mm256_unpackhi_epi32(x[2], x[3]);
    __m256i t4 = _mm256_unpacklo_epi32(x[4], x[5]), t5 = _mm256_unpackhi_epi32(x[4], x[5]);
    __m256i t6 = _mm256_unpacklo_epi32(x[6], x[7]), t7 = _mm256_unpackhi_epi32(x[6], x[7]);
    // u[j] holds words w..w+3 of block j (low half) and j + 4 (high half);
    // u[4 + j] words w+4..w+7 of the same blocks.
    __m256i u[8] = {
        _mm256_unpacklo_epi64(t0, t2), _mm256_unpackhi_epi64(t0, t2), _mm256_unpacklo_epi64(t1, t3),
        _mm256_unpackhi_epi64(t1, t3), _mm256_unpacklo_epi64(t4, t6), _mm256_unpackhi_epi64(t4, t6),
        _mm256_unpacklo_epi64(t5, t7), _mm256_unpackhi_epi64(t5, t7),
    };
    for (int j = 0; j < 4; j++) {
        __m256i low = _mm256_permute2x128_si256(u[j], u[4 + j], 0x20);  // block j
        __m256i high = _mm256_permute2x128_si256(u[j], u[4 + j], 0x31); // block j + 4
        __m256i *p = (__m256i *)(data + 64 * j);
        __m256i *q = (__m256i *)(data + 64 * (j + 4));
        _mm256_storeu_si256(p, _mm256_xor_si256(_mm256_loadu_si256(p), low));
        _mm256_storeu_si256(q, _mm256_xor_si256(_mm256_loadu_si256(q), high));
    }
}

} // namespace

AVX2_FUNCTION void ChaCha20BlocksAvx2(uint32_t state[16], uint8_t *data, uint64_t blocks) {
    const __m256i rot16 = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1,
                                           6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    const __m256i rot8 = _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14, 3, 0, 1, 2, 7,
                                          4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14);
    for (; blocks >= 8; blocks -= 8, data += 512) {
        __m256i in[16], x[16];
        for (int i = 0; i < 16; i++) in[i] = _mm256_set1_epi32((int)state[i]);
        in[12] = _mm256_add_epi32(in[12], _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)); // wraps per block
        for (int i = 0; i < 16; i++) x[i] = in[i];
        for (int round = 0; round < 10; round++) {
            QR256(x[0], x[4], x[8], x[12]);
            QR256(x[1], x[5], x[9], x[13]);
            QR256(x[2], x[6], x[10], x[14]);
            QR256(x[3], x[7], x[11], x[15]);
            QR256(x[0], x[5], x[10], x[15]);
            QR256(x[1], x[6], x[11], x[12]);
            QR256(x[2], x[7], x[8], x[13]);
            QR256(x[3], x[4], x[9], x[14]);
        }
        for (int i = 0; i < 16; i++) x[i] = _mm256_add_epi32(x[i], in[i]);
        XorTransposed8(x, data);
        XorTransposed8(x + 8, data + 32);
        state[12] += 8;
    }
    if (blocks > 0) ChaCha20BlocksPortable(state, data, blocks);
}

#undef QR256

// ===========================================================================
// ChaCha20, AVX-512
// ===========================================================================
namespace {

#define AVX512_FUNCTION __attribute__((target("avx512f")))

#define QR512(a, b, c, d)                                                                                    \
    a = _mm512_add_epi32(a, b);                                                                              \
    d = _mm512_rol_epi32(_mm512_xor_si512(d, a), 16);                                                        \
    c = _mm512_add_epi32(c, d);                                                                              \
    b = _mm512_rol_epi32(_mm512_xor_si512(b, c), 12);                                                        \
    a = _mm512_add_epi32(a, b);                                                                              \
    d = _mm512_rol_epi32(_mm512_xor_si512(d, a), 8);                                                         \
    c = _mm512_add_epi32(c, d);                                                                              \
    b = _mm512_rol_epi32(_mm512_xor_si512(b, c), 7)

AVX512_FUNCTION inline void Xor512(uint8_t *p, __m512i keystream) {
    _mm512_storeu_si512(p, _mm512_xor_si512(_mm512_loadu_si512(p), keystream));
}

} // namespace

AVX512_FUNCTION void ChaCha20BlocksAvx512(uint32_t state[16], uint8_t *data, uint64_t blocks) {
    for (; blocks >= 16; blocks -= 16, data += 1024) {
        __m512i in[16], x[16];
        for (int i = 0; i < 16; i++) in[i] = _mm512_set1_epi32((int)state[i]);
        in[12] =
            _mm512_add_epi32(in[12], _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
        for (int i = 0; i < 16; i++) x[i] = in[i];
        for (int round = 0; round < 10; round++) {
            QR512(x[0], x[4], x[8], x[12]);
            QR512(x[1], x[5], x[9], x[13]);
            QR512(x[2], x[6], x[10], x[14]);
            QR512(x[3], x[7], x[11], x[15]);
            QR512(x[0], x[5], x[10], x[15]);
            QR512(x[1], x[6], x[11], x[12]);
            QR512(x[2], x[7], x[8], x[13]);
            QR512(x[3], x[4], x[9], x[14]);
        }
        for (int i = 0; i < 16; i++) x[i] = _mm512_add_epi32(x[i], in[i]);
        // x[w] holds word w of blocks 0..15. Within each group of four words,
        // 32- and 64-bit interleaves leave u[4 g + j] holding words 4g..4g+3
        // of block 4 L + j in its 128-bit lane L.
        __m512i u[16];
        for (int g = 0; g < 4; g++) {
            __m512i t0 = _mm512_unpacklo_epi32(x[4 * g], x[4 * g + 1]);
            __m512i t1 = _mm512_unpackhi_epi32(x[4 * g], x[4 * g + 1]);
            __m512i t2 = _mm512_unpacklo_epi32(x[4 * g + 2], x[4 * g + 3]);
            __m512i t3 = _mm512_unpackhi_epi32(x[4 * g + 2], x[4 * g + 3]);
            u[4 * g + 0] = _mm512_unpacklo_epi64(t0, t2);
            u[4 * g + 1] = _mm512_unpackhi_epi64(t0, t2);
            u[4 * g + 2] = _mm512_unpacklo_epi64(t1, t3);
            u[4 * g + 3] = _mm512_unpackhi_epi64(t1, t3);
        }
        // Block 4 L + j is lane L of u[j], u[4 + j], u[8 + j], u[12 + j]: a
        // 4 x 4 transpose of 128-bit lanes.
        for (int j = 0; j < 4; j++) {
            __m512i p0 = _mm512_shuffle_i32x4(u[j], u[4 + j], 0x44);      // A0 A1 B0 B1
            __m512i p1 = _mm512_shuffle_i32x4(u[j], u[4 + j], 0xEE);      // A2 A3 B2 B3
            __m512i p2 = _mm512_shuffle_i32x4(u[8 + j], u[12 + j], 0x44); // C0 C1 D0 D1
            __m512i p3 = _mm512_shuffle_i32x4(u[8 + j], u[12 + j], 0xEE); // C2 C3 D2 D3
            Xor512(data + 64 * (0 + j), _mm512_shuffle_i32x4(p0, p2, 0x88));
            Xor512(data + 64 * (4 + j), _mm512_shuffle_i32x4(p0, p2, 0xDD));
            Xor512(data + 64 * (8 + j), _mm512_shuffle_i32x4(p1, p3, 0x88));
            Xor512(data + 64 * (12 + j), _mm512_shuffle_i32x4(p1, p3, 0xDD));
        }
        state[12] += 16;
    }
    if (blocks > 0) ChaCha20BlocksAvx2(state, data, blocks);
}

#undef QR512

// ===========================================================================
// SHA-256, SHA extensions
// ===========================================================================
// The chaining value is held as ABEF and CDGH (the order sha256rnds2 takes);
// each message group M[g % 4] holds W[4g .. 4g+3].
#define SHA_FUNCTION __attribute__((target("sha,sse4.1,ssse3")))

SHA_FUNCTION void Sha256BlocksShaNi(uint32_t hash[8], const uint8_t *data, uint64_t blocks) {
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i dcba = _mm_loadu_si128((const __m128i *)&hash[0]);
    __m128i hgfe = _mm_loadu_si128((const __m128i *)&hash[4]);
    __m128i badc = _mm_shuffle_epi32(dcba, 0xB1);
    __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(badc, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, badc, 0xF0);

    for (; blocks > 0; blocks--, data += 64) {
        __m128i abefSaved = abef, cdghSaved = cdgh;
        __m128i m[4];
        // Unrolled, every condition below is settled at compile time and m
        // stays in registers.
#pragma GCC unroll 16
        for (int g = 0; g < 16; g++) {
            __m128i &cur = m[g & 3];
            if (g < 4) cur = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(data + 16 * g)), byteSwap);
            __m128i k = _mm_add_epi32(cur, _mm_loadu_si128((const __m128i *)&kSha256Round[4 * g]));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
            // W[4g+4 ..] from the groups before: M[g+1] = msg2(msg1(M[g-3], M[g-2])
            // + W[4g-3 .. 4g], M[g]), with msg1's part made three groups ahead.
            if (g >= 3 && g <= 14) {
                __m128i &next = m[(g + 1) & 3];
                next = _mm_add_epi32(next, _mm_alignr_epi8(cur, m[(g - 1) & 3], 4));
                next = _mm_sha256msg2_epu32(next, cur);
            }
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(k, 0x0E));
            if (g >= 1 && g <= 12) m[(g - 1) & 3] = _mm_sha256msg1_epu32(m[(g - 1) & 3], cur);
        }
        abef = _mm_add_epi32(abef, abefSaved);
        cdgh = _mm_add_epi32(cdgh, cdghSaved);
    }

    __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128((__m128i *)&hash[0], _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128((__m128i *)&hash[4], _mm_alignr_epi8(dchg, feba, 8));
}

#endif // VELM_X86_KERNELS
