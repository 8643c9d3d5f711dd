// primitives.h - the cipher, digest and checksum Velm Setup is built on.
//
// ChaCha20 (RFC 8439) decrypts the payload as the payload reader streams it
// in; SHA-256 (FIPS 180-4) and CRC-32 check what the archive walk unpacks and
// what the data packages carry. Everything here works on caller memory only:
// nothing allocates, the contexts are plain records with no pointers in them,
// so they can be copied, zeroed or kept on the stack freely.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// ChaCha20 stream cipher, 32-byte key, 12-byte nonce, 32-bit block counter.
// ---------------------------------------------------------------------------
struct ChaCha20Context {
    uint32_t state[16]; // constants, key, counter (word 12), nonce
    uint8_t block[64];  // the current keystream block
    int32_t position;   // next unused byte of block; 64 = none left
};

// Sets up the state for the given key, nonce and first block counter. No
// keystream is generated until the first ChaCha20Xor.
void ChaCha20Init(ChaCha20Context *ctx, const uint8_t key[32], const uint8_t nonce[12], uint32_t counter);

// XORs length bytes of data with the keystream, in place. Encryption and
// decryption are the same call. A stream split into calls of any sizes gives
// the same bytes as one call. The counter wraps from 0xFFFFFFFF to 0 without
// touching the nonce.
void ChaCha20Xor(ChaCha20Context *ctx, uint8_t *data, uint64_t length);

// ---------------------------------------------------------------------------
// SHA-256.
// ---------------------------------------------------------------------------
struct Sha256Context {
    uint32_t hash[8];   // chaining value
    uint64_t bitCount;  // bits already compressed
    uint8_t buffer[64]; // the block being filled
    uint32_t fill;      // bytes used in buffer (0..63 between calls)
};

void Sha256Init(Sha256Context *ctx);
void Sha256Update(Sha256Context *ctx, const uint8_t *data, uint64_t length);
// Pads, writes the 32-byte digest. The context is left padded, not reset:
// call Sha256Init before hashing anything else with it.
void Sha256Final(Sha256Context *ctx, uint8_t digest[32]);

// ---------------------------------------------------------------------------
// CRC-32 (the zlib / PKZIP one: reflected polynomial 0xEDB88320, initial and
// final XOR 0xFFFFFFFF). Zero bytes give 0.
// ---------------------------------------------------------------------------
uint32_t Crc32(const uint8_t *data, uint64_t length);

// The CRC-32 of the bytes so far (crc, 0 for none) followed by these:
// a file checked in pieces gives the value of Crc32 over it whole.
uint32_t Crc32Continue(uint32_t crc, const uint8_t *data, uint64_t length);

// ---------------------------------------------------------------------------
// Kernels: which ones this machine runs, and switching between them (tests
// and benchmarks only, never while another thread uses the primitives).
// ---------------------------------------------------------------------------
enum PrimitiveKind { PRIMITIVE_CHACHA20, PRIMITIVE_SHA256, PRIMITIVE_CRC32 };

// The kernels of a kind this machine can run, portable (index 0) first and
// the fastest last; the names are "portable", "avx2", "avx512", "sha-ni" and
// "libdeflate".
int PrimitiveKernelCount(PrimitiveKind kind);
const char *PrimitiveKernelName(PrimitiveKind kind, int index); // "" outside 0 .. count - 1
// The kernel in use: the fastest unless VELM_PORTABLE_PRIMITIVES is set and
// not "0", then the portable one.
int PrimitiveKernelInUse(PrimitiveKind kind);
// Uses kernel index from now on; false (and nothing changed) outside
// 0 .. count - 1.
bool UsePrimitiveKernel(PrimitiveKind kind, int index);
