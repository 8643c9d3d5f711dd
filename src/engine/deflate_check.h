// deflate_check.h - a strict, allocation-free walk over a raw DEFLATE stream.
//
// raylib's DecompressData (its bundled sinfl decoder) is fast but trusts its
// input: it reports no errors, writes stored blocks, literals and matches
// without checking the room left in its 64 MiB buffer, and lets dynamic-header
// repeats run past its code-length array. Every stream the installer inflates
// - from the embedded archive and from the data packages - is therefore walked
// here first, and only a stream this check accepts ever reaches raylib.
//
// The walk decodes every block of the stream exactly as an inflater would
// (RFC 1951, no zlib or gzip wrapper, no preset dictionary) but produces no
// output: it only counts the bytes that would come out. It rejects whatever
// zlib's inflate rejects, and additionally a few well-formed constructions
// that raylib's decoder gets wrong (the DEFLATE_DECODER_* statuses below).
// For a stream it accepts with maxOutput <= 64 MiB, DecompressData stays
// inside its buffers and gives the same bytes as zlib, *outputSize of them.
// (DecompressData takes an int size, so streams must also be under 2 GiB.)
#pragma once

#include <cstdint>

enum DeflateCheckStatus {
    DEFLATE_OK = 0,
    DEFLATE_TRUNCATED,            // the input ends before the final block does
    DEFLATE_BAD_BLOCK_TYPE,       // block type 3 (reserved)
    DEFLATE_BAD_STORED_LENGTH,    // stored block LEN is not the complement of NLEN
    DEFLATE_TOO_MANY_CODES,       // HLIT above 286 or HDIST above 30 symbols
    DEFLATE_BAD_CODE_LENGTH_CODE, // the code-length code is over-subscribed or incomplete
    DEFLATE_BAD_REPEAT,           // code 16 with no previous length, or a repeat past HLIT + HDIST
    DEFLATE_NO_END_OF_BLOCK,      // the literal/length code has no code for symbol 256
    DEFLATE_BAD_LITERAL_CODE,     // the literal/length code is over-subscribed or incomplete
    DEFLATE_BAD_DISTANCE_CODE,    // the distance code is over-subscribed or incomplete
    DEFLATE_BAD_LITERAL_SYMBOL,   // literal/length symbol 286 or 287
    DEFLATE_BAD_DISTANCE_SYMBOL,  // distance symbol 30 or 31, or no distance code to decode
    DEFLATE_DISTANCE_TOO_FAR,     // a match reaches back before the first byte produced
    DEFLATE_OUTPUT_TOO_LARGE,     // the stream produces more than maxOutput bytes
    // Valid DEFLATE that zlib inflates but raylib's decoder would not:
    DEFLATE_DECODER_EMPTY_STORED,         // a stored block of length 0 that is not the final block
    DEFLATE_DECODER_SINGLE_LITERAL_CODE,  // a literal/length code with one code of one bit
    DEFLATE_DECODER_SINGLE_DISTANCE_CODE, // a match through a one-code distance code for a symbol other than
                                          // 0
    DEFLATE_DECODER_BIT_BUDGET, // a literal and a match together longer than the decoder's bit buffer
};

// Walks stream[0, size) and returns DEFLATE_OK when it holds a complete,
// well-formed raw DEFLATE stream that ends with a final block, produces at
// most maxOutput bytes and contains nothing raylib's decoder mishandles.
// Bytes after the final block are allowed. *outputSize, when not null, gets
// the number of bytes the stream produces (0 when it is rejected). Never reads
// outside [stream, stream + size), allocates nothing, uses about 6 KiB of
// stack, and its time is linear in the bytes it reads.
DeflateCheckStatus DeflateStreamExamine(const uint8_t *stream, uint64_t size, uint64_t maxOutput,
                                        uint64_t *outputSize);

// DeflateStreamExamine(...) == DEFLATE_OK.
bool DeflateStreamCheck(const uint8_t *stream, uint64_t size, uint64_t maxOutput, uint64_t *outputSize);

// A short English phrase for logs ("distance too far back"), never null.
const char *DeflateCheckStatusText(DeflateCheckStatus status);
