// primitive_kernels.h - the block kernels behind primitives.h, shared by the
// portable code (primitives.cpp) and the x86-64 SIMD kernels
// (primitives_x86.cpp). Only the primitives include this.
#pragma once

#include <cstdint>

// XORs blocks whole 64-byte blocks of data with the keystream from
// state[12] on and moves state[12] by blocks (each block's counter wraps on
// its own, never into the nonce).
typedef void (*ChaCha20BlocksFn)(uint32_t state[16], uint8_t *data, uint64_t blocks);
// Compresses blocks whole 64-byte blocks into the chaining value.
typedef void (*Sha256BlocksFn)(uint32_t hash[8], const uint8_t *data, uint64_t blocks);
// The finished CRC-32 of length bytes.
typedef uint32_t (*Crc32Fn)(uint32_t crc, const uint8_t *data, uint64_t length);

void ChaCha20BlocksPortable(uint32_t state[16], uint8_t *data, uint64_t blocks);
void Sha256BlocksPortable(uint32_t hash[8], const uint8_t *data, uint64_t blocks);
uint32_t Crc32Portable(uint32_t crc, const uint8_t *data, uint64_t length);

// The SHA-256 round constants (FIPS 180-4 §4.2.2).
extern const uint32_t kSha256Round[64];

#if defined(__x86_64__) || defined(_M_X64)
#define VELM_X86_KERNELS 1
// What the CPU and the operating system allow (CPUID, and XGETBV for the
// vector registers' state).
bool CpuRunsAvx2(void);
bool CpuRunsAvx512(void);
bool CpuRunsShaNi(void);

// Each needs what its CpuRuns function reports.
void ChaCha20BlocksAvx2(uint32_t state[16], uint8_t *data, uint64_t blocks);
void ChaCha20BlocksAvx512(uint32_t state[16], uint8_t *data, uint64_t blocks);
void Sha256BlocksShaNi(uint32_t hash[8], const uint8_t *data, uint64_t blocks);
#endif
