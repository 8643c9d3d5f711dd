// deflate_check.cpp - the strict DEFLATE walk in front of raylib's decoder.
//
// Decoding is table driven: each Huffman code gets a root table indexed by
// the next LITERAL_ROOT_BITS (or DISTANCE_ROOT_BITS) input bits, and the rare
// longer codes are finished from the canonical code limits (DecodeLong). The
// bit reader keeps 56..63 bits in a 64-bit buffer; past the end of the input
// it feeds zero bytes and counts them, so a stream that consumes any of them
// is reported as truncated and nothing outside the input is ever read.
//
// Besides everything zlib's inflate rejects, four well-formed constructions
// are refused because raylib's decoder (sinfl) gets them wrong:
//
//  - A stored block of length 0 that is not the final block. sinfl treats
//    LEN 0 as the end of the stream and returns there, dropping the rest.
//    (zlib's sync and full flushes emit exactly such blocks.)
//  - A literal/length code made of a single one-bit code: the one incomplete
//    code zlib accepts (RFC 1951 §3.2.7 describes it for distance codes).
//    sinfl fills the table of any incomplete code with "literal 0, one bit",
//    so the lone end-of-block code comes out as literal zero bytes.
//  - A match decoded through a distance code that has a single one-bit code
//    for a symbol other than 0. Same table fill: sinfl reads every distance
//    as symbol 0. A single code for symbol 0, and an empty distance code in a
//    block without matches, decode the same in both and are accepted.
//  - A literal followed by a match that together take more bits than sinfl
//    holds at that point. sinfl refills its 64-bit buffer once per step of its
//    block loop, to 56 + ((-position) & 7) bits, and a step may be one literal
//    plus a whole match: up to 15 + 15 + 5 + 15 + 13 = 63 bits. When the step
//    needs more than it holds, its bit count goes negative and every later
//    refill shifts by a negative count: the rest of the stream decodes as
//    garbage, and neither its match copies nor its second literal of a step
//    check the room left in the output buffer. BlockData mirrors sinfl's
//    steps to find these. (Encoders keep literal codes short enough in
//    practice: no zlib or CompressData stream of a wide sample came close.)
#include "engine/deflate_check.h"

namespace {

#define MAX_CODE_BITS 15
#define LITERAL_ROOT_BITS 10
#define DISTANCE_ROOT_BITS 8
#define CODE_LENGTH_ROOT_BITS 7
#define MAX_LITERAL_CODES 286 // HLIT limit, RFC 1951 §3.2.7
#define MAX_DISTANCE_CODES 30 // HDIST limit
#define CODE_LENGTH_CODES 19
#define END_OF_BLOCK 256
#define SINFL_REFILL_BITS 56 // sinfl's buffer after a refill, before the alignment bits

// A root table entry is symbol << 4 | code length. An entry with length 0 is
// either 0 (the bits start a code longer than the root) or one of these:
#define SYMBOL_INVALID 300       // no code starts with these bits
#define SYMBOL_DECODER_LIMIT 301 // a valid code raylib's decoder would misread
#define ENTRY_LONG 0

// RFC 1951 §3.2.5.
const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// RFC 1951 §3.2.7: the order the code-length code lengths are stored in.
const uint8_t kCodeLengthOrder[CODE_LENGTH_CODES] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                     11, 4,  12, 3, 13, 2, 14, 1, 15};

struct HuffmanTable {
    uint16_t root[1 << LITERAL_ROOT_BITS]; // indexed by the next rootBits input bits
    uint32_t rootBits;
    uint32_t limit[MAX_CODE_BITS + 1]; // per length: one past its last code (codes read first bit first)
    int32_t delta[MAX_CODE_BITS + 1];  // per length: index in symbols[] of a code, minus the code
    uint16_t symbols[288];             // the coded symbols by length, then symbol
};

enum CodeShape {
    CODE_COMPLETE,
    CODE_EMPTY,         // no symbol has a code
    CODE_SINGLE,        // one code of one bit, the other bit pattern unused
    CODE_INCOMPLETE,    // any other code leaving bit patterns unused
    CODE_OVERSUBSCRIBED // more codes than bit patterns
};

constexpr uint32_t ReverseBits(uint32_t code, uint32_t length) {
    uint32_t reversed = 0;
    for (uint32_t i = 0; i < length; i++) {
        reversed = reversed << 1 | (code & 1);
        code >>= 1;
    }
    return reversed;
}

// Builds the canonical code of RFC 1951 §3.2.2 for lengths[0, count) into t
// and tells its shape. For CODE_INCOMPLETE and CODE_OVERSUBSCRIBED the table
// is unusable; for CODE_EMPTY and CODE_SINGLE the unused bit patterns decode
// to SYMBOL_INVALID.
constexpr CodeShape BuildTable(HuffmanTable *t, const uint8_t *lengths, uint32_t count, uint32_t rootBits) {
    uint32_t counts[MAX_CODE_BITS + 1] = {};
    for (uint32_t symbol = 0; symbol < count; symbol++) counts[lengths[symbol]]++;
    counts[0] = 0;

    int32_t left = 1; // bit patterns still free at the current length
    uint32_t maxLength = 0;
    for (uint32_t length = 1; length <= MAX_CODE_BITS; length++) {
        left = left * 2 - (int32_t)counts[length];
        if (left < 0) return CODE_OVERSUBSCRIBED;
        if (counts[length] != 0) maxLength = length;
    }
    CodeShape shape = CODE_COMPLETE;
    if (maxLength == 0) {
        shape = CODE_EMPTY;
    } else if (left > 0) {
        if (maxLength != 1) return CODE_INCOMPLETE;
        shape = CODE_SINGLE;
    }

    uint32_t nextCode[MAX_CODE_BITS + 1] = {};
    uint32_t offsets[MAX_CODE_BITS + 1] = {};
    uint32_t code = 0;
    uint32_t offset = 0;
    for (uint32_t length = 1; length <= MAX_CODE_BITS; length++) {
        code = (code + counts[length - 1]) << 1;
        nextCode[length] = code;
        offsets[length] = offset;
        t->limit[length] = code + counts[length];
        t->delta[length] = (int32_t)offset - (int32_t)code;
        offset += counts[length];
    }
    for (uint32_t symbol = 0; symbol < count; symbol++) {
        if (lengths[symbol] != 0) t->symbols[offsets[lengths[symbol]]++] = (uint16_t)symbol;
    }

    uint32_t rootSize = 1u << rootBits;
    uint16_t fill = shape == CODE_COMPLETE ? ENTRY_LONG : SYMBOL_INVALID << 4;
    for (uint32_t i = 0; i < rootSize; i++) t->root[i] = fill;
    for (uint32_t symbol = 0; symbol < count; symbol++) {
        uint32_t length = lengths[symbol];
        if (length == 0 || length > rootBits) continue;
        uint16_t entry = (uint16_t)(symbol << 4 | length);
        for (uint32_t i = ReverseBits(nextCode[length]++, length); i < rootSize; i += 1u << length) {
            t->root[i] = entry;
        }
    }
    t->rootBits = rootBits;
    return shape;
}

struct FixedCodes {
    HuffmanTable literal;
    HuffmanTable distance;
};

// RFC 1951 §3.2.6. Literal/length symbols 286, 287 and distances 30, 31 have
// codes but must not occur: they decode as themselves and BlockData refuses
// them.
constexpr FixedCodes MakeFixedCodes() {
    FixedCodes codes = {};
    uint8_t lengths[288] = {};
    for (uint32_t i = 0; i < 288; i++) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    BuildTable(&codes.literal, lengths, 288, LITERAL_ROOT_BITS);
    for (uint32_t i = 0; i < 32; i++) lengths[i] = 5;
    BuildTable(&codes.distance, lengths, 32, DISTANCE_ROOT_BITS);
    return codes;
}

constexpr FixedCodes kFixedCodes = MakeFixedCodes();

struct BitReader {
    const uint8_t *in;
    uint64_t size;
    uint64_t next;    // the next input byte to load
    uint64_t buffer;  // unread bits, first bit lowest; bits above count are 0 or already loaded ones
    uint32_t count;   // bits in buffer, zero padding included
    uint32_t padding; // zero bytes loaded past the end of the input
};

inline uint64_t Load64(const uint8_t *p) {
    return (uint64_t)p[0] | (uint64_t)p[1] << 8 | (uint64_t)p[2] << 16 | (uint64_t)p[3] << 24 |
           (uint64_t)p[4] << 32 | (uint64_t)p[5] << 40 | (uint64_t)p[6] << 48 | (uint64_t)p[7] << 56;
}

// True when the bits consumed so far include padding, i.e. the stream ran
// past the end of the input.
inline bool ReadPastEnd(const BitReader *br) { return (uint64_t)br->padding * 8 > br->count; }

bool RefillTail(BitReader *br) {
    if (ReadPastEnd(br)) return false;
    while (br->count < 56) {
        uint64_t byte = 0;
        if (br->next < br->size) {
            byte = br->in[br->next++];
        } else {
            br->padding++;
        }
        br->buffer |= byte << br->count;
        br->count += 8;
    }
    return true;
}

// Tops the buffer up to at least 56 bits. False when the stream has already
// run past the end of the input.
inline bool Refill(BitReader *br) {
    if (br->size - br->next >= 8) {
        br->buffer |= Load64(br->in + br->next) << br->count;
        br->next += (63 - br->count) >> 3;
        br->count |= 56;
        return true;
    }
    return RefillTail(br);
}

inline void Consume(BitReader *br, uint32_t bits) {
    br->buffer >>= bits;
    br->count -= bits;
}

// Takes `bits` (at most 16, at most count) bits as a number, first bit lowest.
inline uint32_t GetBits(BitReader *br, uint32_t bits) {
    uint32_t value = (uint32_t)br->buffer & ((1u << bits) - 1);
    Consume(br, bits);
    return value;
}

// The buffer holds at least MAX_CODE_BITS bits.
uint32_t DecodeLong(BitReader *br, const HuffmanTable *t) {
    uint32_t v = (uint32_t)br->buffer & 0x7FFF; // reversed below: the code's first bit on top
    v = (v & 0x5555) << 1 | (v >> 1 & 0x5555);
    v = (v & 0x3333) << 2 | (v >> 2 & 0x3333);
    v = (v & 0x0F0F) << 4 | (v >> 4 & 0x0F0F);
    v = (v & 0x00FF) << 8 | (v >> 8 & 0x00FF);
    v >>= 1;
    for (uint32_t length = t->rootBits + 1; length <= MAX_CODE_BITS; length++) {
        uint32_t code = v >> (MAX_CODE_BITS - length);
        if (code < t->limit[length]) {
            Consume(br, length);
            return t->symbols[(int32_t)code + t->delta[length]];
        }
    }
    return SYMBOL_INVALID; // only complete codes have long entries, so not reached
}

// Decodes one symbol, or returns SYMBOL_INVALID / SYMBOL_DECODER_LIMIT with
// nothing consumed. The buffer holds at least MAX_CODE_BITS bits (rootBits
// for a code with no longer codes).
inline uint32_t DecodeSymbol(BitReader *br, const HuffmanTable *t) {
    uint32_t entry = t->root[br->buffer & ((1u << t->rootBits) - 1)];
    uint32_t length = entry & 15;
    if (length != 0) {
        Consume(br, length);
        return entry >> 4;
    }
    if (entry != ENTRY_LONG) return entry >> 4;
    return DecodeLong(br, t);
}

// A fault found at br's position; a stream that has already run into the
// padding is reported as truncated instead.
inline DeflateCheckStatus Fail(const BitReader *br, DeflateCheckStatus status) {
    return ReadPastEnd(br) ? DEFLATE_TRUNCATED : status;
}

// RFC 1951 §3.2.4, after the block header.
DeflateCheckStatus StoredBlock(BitReader *br, bool final, uint64_t maxOutput, uint64_t *out) {
    Consume(br, br->count & 7); // count is -position mod 8: this reaches the byte boundary
    if (br->count < 32 && !Refill(br)) return DEFLATE_TRUNCATED;
    uint32_t length = GetBits(br, 16);
    uint32_t inverse = GetBits(br, 16);
    if (ReadPastEnd(br)) return DEFLATE_TRUNCATED;
    if (length != (~inverse & 0xFFFF)) return DEFLATE_BAD_STORED_LENGTH;
    uint64_t position = br->next + br->padding - br->count / 8; // at most size: no padding consumed
    if (br->size - position < length) return DEFLATE_TRUNCATED;
    if (length == 0 && !final) return DEFLATE_DECODER_EMPTY_STORED;
    *out += length;
    if (*out > maxOutput) return DEFLATE_OUTPUT_TOO_LARGE;
    br->next = position + length;
    br->buffer = 0;
    br->count = 0;
    br->padding = 0;
    return DEFLATE_OK;
}

// RFC 1951 §3.2.7, after the block header. The distance table also holds the
// code-length code until the distance code replaces it.
DeflateCheckStatus DynamicHeader(BitReader *br, HuffmanTable *literal, HuffmanTable *distance) {
    if (br->count < 14 && !Refill(br)) return DEFLATE_TRUNCATED;
    uint32_t literalCount = GetBits(br, 5) + 257;
    uint32_t distanceCount = GetBits(br, 5) + 1;
    uint32_t lengthCount = GetBits(br, 4) + 4;
    if (literalCount > MAX_LITERAL_CODES || distanceCount > MAX_DISTANCE_CODES) {
        return Fail(br, DEFLATE_TOO_MANY_CODES);
    }

    uint8_t codeLengthLengths[CODE_LENGTH_CODES] = {};
    for (uint32_t i = 0; i < lengthCount; i++) {
        if (br->count < 3 && !Refill(br)) return DEFLATE_TRUNCATED;
        codeLengthLengths[kCodeLengthOrder[i]] = (uint8_t)GetBits(br, 3);
    }
    // Incomplete is refused too: zlib accepts only an empty code-length code
    // here, and then fails on the missing end-of-block code.
    HuffmanTable *codeLengthCode = distance;
    if (BuildTable(codeLengthCode, codeLengthLengths, CODE_LENGTH_CODES, CODE_LENGTH_ROOT_BITS) !=
        CODE_COMPLETE) {
        return Fail(br, DEFLATE_BAD_CODE_LENGTH_CODE);
    }

    uint8_t lengths[MAX_LITERAL_CODES + MAX_DISTANCE_CODES];
    uint32_t total = literalCount + distanceCount;
    uint32_t n = 0;
    while (n < total) {
        if (br->count < 14 && !Refill(br)) return DEFLATE_TRUNCATED; // a 7-bit code and 7 extra bits
        uint32_t symbol = DecodeSymbol(br, codeLengthCode);          // complete, all codes in the root
        if (symbol < 16) {
            lengths[n++] = (uint8_t)symbol;
            continue;
        }
        uint8_t value = 0;
        uint32_t repeat = 0;
        if (symbol == 16) {
            if (n == 0) return Fail(br, DEFLATE_BAD_REPEAT);
            value = lengths[n - 1];
            repeat = 3 + GetBits(br, 2);
        } else if (symbol == 17) {
            repeat = 3 + GetBits(br, 3);
        } else {
            repeat = 11 + GetBits(br, 7);
        }
        if (repeat > total - n) return Fail(br, DEFLATE_BAD_REPEAT);
        while (repeat-- > 0) lengths[n++] = value;
    }
    if (lengths[END_OF_BLOCK] == 0) return Fail(br, DEFLATE_NO_END_OF_BLOCK);

    CodeShape shape = BuildTable(literal, lengths, literalCount, LITERAL_ROOT_BITS);
    if (shape == CODE_SINGLE) return Fail(br, DEFLATE_DECODER_SINGLE_LITERAL_CODE);
    if (shape != CODE_COMPLETE) return Fail(br, DEFLATE_BAD_LITERAL_CODE);
    shape = BuildTable(distance, lengths + literalCount, distanceCount, DISTANCE_ROOT_BITS);
    if (shape == CODE_INCOMPLETE || shape == CODE_OVERSUBSCRIBED) return Fail(br, DEFLATE_BAD_DISTANCE_CODE);
    if (shape == CODE_SINGLE && distance->symbols[0] != 0) {
        for (uint32_t i = 0; i < (1u << DISTANCE_ROOT_BITS); i++) {
            if ((distance->root[i] & 15) != 0) distance->root[i] = SYMBOL_DECODER_LIMIT << 4;
        }
    }
    return DEFLATE_OK;
}

// The symbols of a Huffman block up to its end-of-block code, in the steps of
// sinfl's block loop: one refill, then a literal and a second symbol, or a
// single symbol that is not a literal.
DeflateCheckStatus BlockData(BitReader *reader, const HuffmanTable *literal, const HuffmanTable *distance,
                             uint64_t maxOutput, uint64_t *produced) {
    BitReader br = *reader;
    uint64_t out = *produced;
    DeflateCheckStatus status = DEFLATE_OK;
    for (;;) {
        if (!Refill(&br)) {
            status = DEFLATE_TRUNCATED;
            break;
        }
        uint32_t start = br.count;
        bool afterLiteral = false;
        uint32_t symbol = DecodeSymbol(&br, literal);
        if (symbol < 256) {
            out++;
            symbol = DecodeSymbol(&br, literal);
            if (symbol < 256) {
                out++;
                continue;
            }
            afterLiteral = true;
        }
        if (symbol == END_OF_BLOCK) break;
        if (symbol > 285) {
            status = Fail(&br, DEFLATE_BAD_LITERAL_SYMBOL);
            break;
        }

        uint32_t length = kLengthBase[symbol - 257] + GetBits(&br, kLengthExtra[symbol - 257]);
        uint32_t used = start - br.count;
        if (br.count < MAX_CODE_BITS + 13 && !Refill(&br)) {
            status = DEFLATE_TRUNCATED;
            break;
        }
        uint32_t middle = br.count;
        symbol = DecodeSymbol(&br, distance);
        if (symbol >= MAX_DISTANCE_CODES) {
            status = Fail(&br, symbol == SYMBOL_DECODER_LIMIT ? DEFLATE_DECODER_SINGLE_DISTANCE_CODE
                                                              : DEFLATE_BAD_DISTANCE_SYMBOL);
            break;
        }
        uint32_t back = kDistanceBase[symbol] + GetBits(&br, kDistanceExtra[symbol]);
        used += middle - br.count;
        // sinfl held 56 bits plus the alignment bits of the step's start:
        // (count + used) & 7 is -start position mod 8.
        if (afterLiteral && used > SINFL_REFILL_BITS && used > SINFL_REFILL_BITS + ((br.count + used) & 7)) {
            status = Fail(&br, DEFLATE_DECODER_BIT_BUDGET);
            break;
        }
        if (back > out) {
            status = Fail(&br, DEFLATE_DISTANCE_TOO_FAR);
            break;
        }
        out += length;
        if (out > maxOutput) {
            status = Fail(&br, DEFLATE_OUTPUT_TOO_LARGE);
            break;
        }
    }
    if (status == DEFLATE_OK && out > maxOutput) status = Fail(&br, DEFLATE_OUTPUT_TOO_LARGE);
    *reader = br;
    *produced = out;
    return status;
}

} // namespace

DeflateCheckStatus DeflateStreamExamine(const uint8_t *stream, uint64_t size, uint64_t maxOutput,
                                        uint64_t *outputSize) {
    if (outputSize != nullptr) *outputSize = 0;
    if (stream == nullptr) size = 0;
    BitReader br = {stream, size, 0, 0, 0, 0};
    HuffmanTable literal;
    HuffmanTable distance;
    uint64_t out = 0;
    bool final = false;
    do {
        if (br.count < 3 && !Refill(&br)) return DEFLATE_TRUNCATED;
        final = (br.buffer & 1) != 0;
        uint32_t type = (uint32_t)(br.buffer >> 1) & 3;
        Consume(&br, 3);
        DeflateCheckStatus status = DEFLATE_OK;
        if (type == 0) {
            status = StoredBlock(&br, final, maxOutput, &out);
        } else if (type == 1) {
            status = BlockData(&br, &kFixedCodes.literal, &kFixedCodes.distance, maxOutput, &out);
        } else if (type == 2) {
            status = DynamicHeader(&br, &literal, &distance);
            if (status == DEFLATE_OK) status = BlockData(&br, &literal, &distance, maxOutput, &out);
        } else {
            status = Fail(&br, DEFLATE_BAD_BLOCK_TYPE);
        }
        if (status != DEFLATE_OK) return status;
    } while (!final);
    if (ReadPastEnd(&br)) return DEFLATE_TRUNCATED;
    if (outputSize != nullptr) *outputSize = out;
    return DEFLATE_OK;
}

bool DeflateStreamCheck(const uint8_t *stream, uint64_t size, uint64_t maxOutput, uint64_t *outputSize) {
    return DeflateStreamExamine(stream, size, maxOutput, outputSize) == DEFLATE_OK;
}

const char *DeflateCheckStatusText(DeflateCheckStatus status) {
    switch (status) {
    case DEFLATE_OK:
        return "well-formed";
    case DEFLATE_TRUNCATED:
        return "stream ends before its final block";
    case DEFLATE_BAD_BLOCK_TYPE:
        return "reserved block type";
    case DEFLATE_BAD_STORED_LENGTH:
        return "stored block length and its complement differ";
    case DEFLATE_TOO_MANY_CODES:
        return "too many literal/length or distance codes";
    case DEFLATE_BAD_CODE_LENGTH_CODE:
        return "invalid code-length code";
    case DEFLATE_BAD_REPEAT:
        return "invalid code length repeat";
    case DEFLATE_NO_END_OF_BLOCK:
        return "no end-of-block code";
    case DEFLATE_BAD_LITERAL_CODE:
        return "invalid literal/length code";
    case DEFLATE_BAD_DISTANCE_CODE:
        return "invalid distance code";
    case DEFLATE_BAD_LITERAL_SYMBOL:
        return "invalid literal/length symbol";
    case DEFLATE_BAD_DISTANCE_SYMBOL:
        return "invalid distance symbol";
    case DEFLATE_DISTANCE_TOO_FAR:
        return "distance too far back";
    case DEFLATE_OUTPUT_TOO_LARGE:
        return "output larger than allowed";
    case DEFLATE_DECODER_EMPTY_STORED:
        return "empty stored block before the final block";
    case DEFLATE_DECODER_SINGLE_LITERAL_CODE:
        return "literal/length code with a single code";
    case DEFLATE_DECODER_SINGLE_DISTANCE_CODE:
        return "match through a single-code distance code";
    case DEFLATE_DECODER_BIT_BUDGET:
        return "literal and match too long for the decoder's bit buffer";
    }
    return "unknown status";
}
