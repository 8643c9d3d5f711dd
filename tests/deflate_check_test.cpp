// Tests for the DEFLATE stream check: hand-made streams for each block type
// and each fault, the output limit, truncation at every byte, raylib's own
// CompressData output, random well-formed streams of odd code shapes, the
// constructions raylib's decoder mishandles and - where zlib is available
// (VELM_HAVE_REFERENCE_LIBS) - a differential run of mutated zlib streams
// against zlib and raylib's decoder.
#include "engine/deflate_check.h"

#include <gtest/gtest.h>
#include <raylib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#if VELM_HAVE_REFERENCE_LIBS
#include <zlib.h>
#endif

namespace {

typedef std::vector<uint8_t> Bytes;
typedef std::vector<uint8_t> Lengths;

// ---------------------------------------------------------------------------
// A DEFLATE writer for hand-made streams, faults included.
// ---------------------------------------------------------------------------
struct BitWriter {
    Bytes bytes;
    uint32_t used = 8; // bits used in the last byte
};

void PutBits(BitWriter *w, uint32_t value, uint32_t bits) {
    for (uint32_t i = 0; i < bits; i++) {
        if (w->used == 8) {
            w->bytes.push_back(0);
            w->used = 0;
        }
        uint32_t bit = i < 32 ? (value >> i) & 1 : 0;
        w->bytes.back() |= (uint8_t)(bit << w->used);
        w->used++;
    }
}

// Huffman codes go out first bit first (RFC 1951 §3.1.1).
void PutCode(BitWriter *w, uint32_t code, uint32_t length) {
    for (uint32_t i = length; i-- > 0;) PutBits(w, code >> i, 1);
}

void Align(BitWriter *w) { w->used = 8; }

uint64_t BitPosition(const BitWriter *w) { return w->bytes.size() * 8 - (8 - w->used); }

// A code: the lengths as given, the canonical codes of RFC 1951 §3.2.2.
struct Code {
    Lengths lengths;
    std::vector<uint32_t> codes;
};

Code MakeCode(const Lengths &lengths) {
    Code code;
    code.lengths = lengths;
    code.codes.assign(lengths.size(), 0);
    uint32_t counts[16] = {};
    for (uint8_t length : lengths) counts[length]++;
    counts[0] = 0;
    uint32_t next[16] = {};
    for (uint32_t bits = 1, value = 0; bits < 16; bits++) {
        value = (value + counts[bits - 1]) << 1;
        next[bits] = value;
    }
    for (size_t symbol = 0; symbol < lengths.size(); symbol++) {
        if (lengths[symbol] != 0) code.codes[symbol] = next[lengths[symbol]]++;
    }
    return code;
}

// Lengths for `count` symbols, all `fill` except the ones listed.
Lengths LengthsWith(size_t count, uint8_t fill, std::initializer_list<std::pair<int, int>> changes) {
    Lengths lengths(count, fill);
    for (auto change : changes) lengths[change.first] = (uint8_t)change.second;
    return lengths;
}

void PutSymbol(BitWriter *w, const Code &code, uint32_t symbol) {
    ASSERT_LT(symbol, code.lengths.size());
    ASSERT_NE(code.lengths[symbol], 0) << "symbol " << symbol << " has no code";
    PutCode(w, code.codes[symbol], code.lengths[symbol]);
}

struct Codes {
    Code literal;
    Code distance;
};

Codes FixedCodes() {
    Lengths literal(288);
    for (size_t i = 0; i < 288; i++) literal[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    return {MakeCode(literal), MakeCode(Lengths(32, 5))};
}

void PutHeader(BitWriter *w, bool final, uint32_t type) {
    PutBits(w, final ? 1 : 0, 1);
    PutBits(w, type, 2);
}

void PutStored(BitWriter *w, bool final, const Bytes &data) {
    PutHeader(w, final, 0);
    Align(w);
    PutBits(w, (uint32_t)data.size(), 16);
    PutBits(w, ~(uint32_t)data.size(), 16);
    w->bytes.insert(w->bytes.end(), data.begin(), data.end());
}

void PutLiteral(BitWriter *w, const Codes &codes, uint8_t byte) { PutSymbol(w, codes.literal, byte); }

void PutEnd(BitWriter *w, const Codes &codes) { PutSymbol(w, codes.literal, 256); }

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

void PutMatch(BitWriter *w, const Codes &codes, uint32_t length, uint32_t distance) {
    int l = 28;
    while (length < kLengthBase[l]) l--;
    int d = 29;
    while (distance < kDistanceBase[d]) d--;
    PutSymbol(w, codes.literal, 257 + (uint32_t)l);
    PutBits(w, length - kLengthBase[l], kLengthExtra[l]);
    PutSymbol(w, codes.distance, (uint32_t)d);
    PutBits(w, distance - kDistanceBase[d], kDistanceExtra[d]);
}

// One item of the code-length sequence of a dynamic header: a symbol of the
// code-length code and the value of its extra bits (16: 2, 17: 3, 18: 7).
struct LengthItem {
    uint32_t symbol;
    uint32_t extra;
};

// A code-length code that can send every symbol 0..18: 0..12 in 4 bits,
// 13..18 in 5 (13/16 + 6/32 = 1).
Lengths AllCodeLengthLengths() {
    Lengths lengths(19, 4);
    for (int i = 13; i < 19; i++) lengths[i] = 5;
    return lengths;
}

// A dynamic block header from its raw parts: HLIT + 257 literal/length and
// HDIST + 1 distance lengths, the code-length code lengths (by symbol), the
// code-length items. Nothing is checked: this writes faults too.
void PutDynamicHeaderRaw(BitWriter *w, bool final, uint32_t literalCount, uint32_t distanceCount,
                         const Lengths &codeLengthLengths, const std::vector<LengthItem> &items) {
    static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    PutHeader(w, final, 2);
    PutBits(w, literalCount - 257, 5);
    PutBits(w, distanceCount - 1, 5);
    uint32_t stored = 19;
    while (stored > 4 && codeLengthLengths[order[stored - 1]] == 0) stored--;
    PutBits(w, stored - 4, 4);
    for (uint32_t i = 0; i < stored; i++) PutBits(w, codeLengthLengths[order[i]], 3);
    Code codeLengthCode = MakeCode(codeLengthLengths);
    for (LengthItem item : items) {
        PutSymbol(w, codeLengthCode, item.symbol);
        if (item.symbol == 16) PutBits(w, item.extra, 2);
        if (item.symbol == 17) PutBits(w, item.extra, 3);
        if (item.symbol == 18) PutBits(w, item.extra, 7);
    }
}

// Items sending each length as itself, no repeats.
std::vector<LengthItem> PlainItems(const Lengths &literal, const Lengths &distance) {
    std::vector<LengthItem> items;
    for (uint8_t length : literal) items.push_back({length, 0});
    for (uint8_t length : distance) items.push_back({length, 0});
    return items;
}

// A dynamic block header for the given codes; returns them for the symbols.
Codes PutDynamicHeader(BitWriter *w, bool final, const Lengths &literal, const Lengths &distance) {
    PutDynamicHeaderRaw(w, final, (uint32_t)literal.size(), (uint32_t)distance.size(), AllCodeLengthLengths(),
                        PlainItems(literal, distance));
    return {MakeCode(literal), MakeCode(distance)};
}

// A complete literal/length code over all 286 symbols: 'a'..'h' and 256 in
// 4 bits (9/16), the other 277 filling the remaining 7/16 = 448/1024 with 171
// codes of 9 bits and 106 of 10.
Lengths EverydayLiteralLengths() {
    Lengths lengths(286, 0);
    for (int c = 'a'; c <= 'h'; c++) lengths[c] = 4;
    lengths[256] = 4;
    int nine = 171;
    for (int s = 0; s < 286; s++) {
        if (lengths[s] == 0) lengths[s] = nine-- > 0 ? 9 : 10;
    }
    return lengths;
}

// All 30 distance symbols: 2 of 4 bits and 28 of 5 bits (2/16 + 28/32 = 1).
Lengths EverydayDistanceLengths() { return LengthsWith(30, 5, {{0, 4}, {1, 4}}); }

// ---------------------------------------------------------------------------
// Helpers around the check and the decoders.
// ---------------------------------------------------------------------------
const uint64_t kDecoderLimit = 64u * 1024u * 1024u;

DeflateCheckStatus Examine(const Bytes &stream, uint64_t *size = nullptr,
                           uint64_t maxOutput = kDecoderLimit) {
    return DeflateStreamExamine(stream.data(), stream.size(), maxOutput, size);
}

// raylib's decoder as the installer calls it.
Bytes RaylibDecompress(const Bytes &stream) {
    int size = -1;
    unsigned char *data = DecompressData(stream.data(), (int)stream.size(), &size);
    Bytes out;
    if (size > 0) out.assign(data, data + size);
    MemFree(data);
    return out;
}

Bytes RepeatText(const char *text, size_t length) {
    Bytes out;
    while (out.size() < length) out.push_back((uint8_t)text[out.size() % strlen(text)]);
    return out;
}

// std::mt19937's output is fixed by the standard: the same bytes everywhere.
Bytes RandomBytes(size_t length, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes bytes(length);
    for (auto &b : bytes) b = (uint8_t)rng();
    return bytes;
}

// ---------------------------------------------------------------------------
// Stream builders shared by several tests.
// ---------------------------------------------------------------------------

// A literal/length code that reaches 15 bits: the chain 1, 2, ..., 14, 15, 15
// over 'a', 256, 'b'..'m', 'A' and length symbol 284 (lengths 227..257). The
// one-bit code (all zeros) is literal 'a'.
Lengths ChainLiteralLengths() {
    const int symbols[16] = {'a', 256, 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'A', 284};
    Lengths lengths(285, 0);
    for (int i = 0; i < 16; i++) lengths[symbols[i]] = (uint8_t)(i < 14 ? i + 1 : 15);
    return lengths;
}

// The same chain over distance symbols 0..13, 28 and 29 (28 and 29: 15 bits,
// 13 extra bits each).
Lengths ChainDistanceLengths() {
    Lengths lengths(30, 0);
    for (int i = 0; i < 14; i++) lengths[i] = (uint8_t)(i + 1);
    lengths[28] = 15;
    lengths[29] = 15;
    return lengths;
}

// 20000 bytes of stored data, then a dynamic block with the chain codes in
// which, after `pad` pairs of 'a', one literal of `literalLength` bits
// (12..15) is followed by a 250-byte match at distance 20000: that literal
// and match take literalLength + 15 + 5 + 15 + 13 bits. More literals and
// matches follow, so a decoder that loses its place shows it. *stepStart
// gets the bit position of that literal.
Bytes LongStepStream(int literalLength, int pad, uint64_t *stepStart) {
    static const char chainLiterals[] = "a?bcdefghijklm";
    BitWriter w;
    PutStored(&w, false, RepeatText("xyz", 20000));
    Codes codes = PutDynamicHeader(&w, true, ChainLiteralLengths(), ChainDistanceLengths());
    for (int i = 0; i < pad; i++) {
        PutLiteral(&w, codes, 'a');
        PutLiteral(&w, codes, 'a');
    }
    *stepStart = BitPosition(&w);
    PutLiteral(&w, codes, literalLength == 15 ? 'A' : (uint8_t)chainLiterals[literalLength - 1]);
    PutMatch(&w, codes, 250, 20000);
    for (int i = 0; i < 40; i++) {
        PutLiteral(&w, codes, (uint8_t) "bcdefgh"[i % 7]);
        if (i % 9 == 0) PutMatch(&w, codes, 250, 3);
    }
    PutEnd(&w, codes);
    return w.bytes;
}

// Stored, fixed and dynamic blocks with matches reaching back across them,
// codes of up to 15 bits, and three bytes after the final block.
Bytes MultiBlockStream(Bytes *expected) {
    BitWriter w;
    Bytes stored = RepeatText("stored bytes ", 300);
    PutStored(&w, false, stored);
    *expected = stored;

    Codes fixed = FixedCodes();
    PutHeader(&w, false, 1);
    for (uint8_t c : Bytes{'f', 'i', 'x', 'e', 'd'}) {
        PutLiteral(&w, fixed, c);
        expected->push_back(c);
    }
    PutMatch(&w, fixed, 20, 300); // back into the stored block
    for (int i = 0; i < 20; i++) expected->push_back((*expected)[expected->size() - 300]);
    PutEnd(&w, fixed);

    Codes chain = PutDynamicHeader(&w, false, ChainLiteralLengths(), ChainDistanceLengths());
    // Literals of 15 down to 11 bits and of 1; an even count, so the match is
    // a step of its own.
    for (uint8_t c : Bytes{'A', 'm', 'l', 'k', 'j', 'a'}) {
        PutLiteral(&w, chain, c);
        expected->push_back(c);
    }
    PutMatch(&w, chain, 240, 3);
    for (int i = 0; i < 240; i++) expected->push_back((*expected)[expected->size() - 3]);
    PutEnd(&w, chain);

    Codes everyday = PutDynamicHeader(&w, true, EverydayLiteralLengths(), EverydayDistanceLengths());
    for (uint8_t c : Bytes{'h', 'e', 'a', 'd'}) {
        PutLiteral(&w, everyday, c);
        expected->push_back(c);
    }
    PutMatch(&w, everyday, 258, (uint32_t)expected->size()); // back to the very first byte
    for (size_t i = 0; i < 258; i++) expected->push_back((*expected)[i]);
    PutEnd(&w, everyday);
    for (uint8_t b : Bytes{0xDE, 0xAD, 0x00}) w.bytes.push_back(b);
    return w.bytes;
}

// ---------------------------------------------------------------------------
// Well-formed streams.
// ---------------------------------------------------------------------------
struct ValidCase {
    const char *name;
    Bytes stream;
    Bytes output;
};

std::vector<ValidCase> ValidCases() {
    std::vector<ValidCase> cases;
    {
        BitWriter w;
        PutStored(&w, true, RepeatText("hello", 5));
        cases.push_back({"stored block", w.bytes, RepeatText("hello", 5)});
    }
    {
        BitWriter w;
        PutStored(&w, true, {});
        cases.push_back({"empty final stored block: no output", w.bytes, {}});
    }
    {
        BitWriter w;
        Bytes data = RandomBytes(65535, 7);
        PutStored(&w, true, data);
        cases.push_back({"stored block of the largest length", w.bytes, data});
    }
    {
        BitWriter w;
        Codes fixed = FixedCodes();
        PutHeader(&w, true, 1);
        PutEnd(&w, fixed);
        cases.push_back({"empty fixed block: no output", w.bytes, {}});
    }
    {
        // Codes of each fixed length: literals of 8 and 9 bits, a run
        // (distance 1) with an 8-bit length code, and a match with a 7-bit
        // one reaching exactly back to the first byte.
        BitWriter w;
        Codes fixed = FixedCodes();
        PutHeader(&w, true, 1);
        Bytes out = {'a', 0xF0, 'b'};
        for (uint8_t c : out) PutLiteral(&w, fixed, c);
        PutMatch(&w, fixed, 200, 1);
        out.insert(out.end(), 200, 'b');
        PutMatch(&w, fixed, 4, 203);
        out.insert(out.end(), {'a', 0xF0, 'b', 'b'});
        PutEnd(&w, fixed);
        cases.push_back({"fixed block", w.bytes, out});
    }
    {
        BitWriter w;
        Codes codes = PutDynamicHeader(&w, true, EverydayLiteralLengths(), EverydayDistanceLengths());
        Bytes out = {'a', 'b', 'c', 0x00, 0xFF};
        for (uint8_t c : out) PutLiteral(&w, codes, c);
        const uint32_t matches[][2] = {{3, 5}, {257, 2}, {258, 8}, {11, 100}, {130, 7}};
        for (auto m : matches) {
            PutMatch(&w, codes, m[0], m[1]);
            for (uint32_t i = 0; i < m[0]; i++) out.push_back(out[out.size() - m[1]]);
        }
        PutEnd(&w, codes);
        cases.push_back({"dynamic block", w.bytes, out});
    }
    {
        // Every code-length repeat: 18 at its longest, 17, and 16 running
        // from the literal/length lengths on into the distance lengths, which
        // RFC 1951 §3.2.7 allows. Codes: 0xC8, 256, 257, 258 and distances
        // 0..3, all 2 bits.
        BitWriter w;
        std::vector<LengthItem> items = {{18, 127}, {18, 51}, {2, 0},  {17, 7},
                                         {18, 34},  {2, 0},   {16, 0}, {16, 0}};
        PutDynamicHeaderRaw(&w, true, 259, 4, AllCodeLengthLengths(), items);
        Lengths literal(259, 0);
        literal[0xC8] = literal[256] = literal[257] = literal[258] = 2;
        Codes codes = {MakeCode(literal), MakeCode(Lengths(4, 2))};
        PutLiteral(&w, codes, 0xC8);
        PutLiteral(&w, codes, 0xC8);
        PutMatch(&w, codes, 3, 1);
        PutMatch(&w, codes, 4, 2);
        PutEnd(&w, codes);
        cases.push_back({"dynamic header with every repeat code", w.bytes, Bytes(9, 0xC8)});
    }
    {
        BitWriter w;
        Codes codes = PutDynamicHeader(&w, true, LengthsWith(257, 0, {{'a', 1}, {256, 1}}), Lengths(1, 0));
        PutEnd(&w, codes);
        cases.push_back({"dynamic block with only an end-of-block code: no output", w.bytes, {}});
    }
    {
        // HDIST 0 with length 0: no distance code at all, so no matches.
        BitWriter w;
        Codes codes = PutDynamicHeader(&w, true, LengthsWith(257, 0, {{'a', 1}, {256, 1}}), Lengths(1, 0));
        for (int i = 0; i < 3; i++) PutLiteral(&w, codes, 'a');
        PutEnd(&w, codes);
        cases.push_back({"dynamic block without distance codes", w.bytes, Bytes(3, 'a')});
    }
    {
        // One distance code of one bit, for symbol 0: incomplete but allowed.
        BitWriter w;
        Codes codes = PutDynamicHeader(&w, true, EverydayLiteralLengths(), Lengths(1, 1));
        PutLiteral(&w, codes, 'q');
        PutMatch(&w, codes, 10, 1);
        PutLiteral(&w, codes, 'r');
        PutMatch(&w, codes, 3, 1);
        PutEnd(&w, codes);
        cases.push_back({"single distance code for symbol 0", w.bytes, RepeatText("qqqqqqqqqqqrrrr", 15)});
    }
    {
        // One distance code for symbol 5 in a block that never uses it.
        BitWriter w;
        Codes codes = PutDynamicHeader(&w, true, EverydayLiteralLengths(), LengthsWith(6, 0, {{5, 1}}));
        for (uint8_t c : Bytes{'a', 'b', 'c'}) PutLiteral(&w, codes, c);
        PutEnd(&w, codes);
        cases.push_back({"unused single distance code for symbol 5", w.bytes, {'a', 'b', 'c'}});
    }
    {
        Bytes expected;
        Bytes stream = MultiBlockStream(&expected);
        cases.push_back(
            {"stored, fixed and dynamic blocks, 15-bit codes, bytes after the end", stream, expected});
    }
    return cases;
}

// ---------------------------------------------------------------------------
// Faulty streams, and well-formed ones raylib's decoder would get wrong.
// ---------------------------------------------------------------------------
struct FaultCase {
    const char *name;
    Bytes stream;
    DeflateCheckStatus status;
};

// Just the header of a final dynamic block with these code lengths.
Bytes DynamicHeaderOnly(const Lengths &literal, const Lengths &distance) {
    BitWriter w;
    PutDynamicHeader(&w, true, literal, distance);
    return w.bytes;
}

std::vector<FaultCase> FaultCases() {
    std::vector<FaultCase> cases;
    const Codes fixed = FixedCodes();
    const Lengths small = LengthsWith(257, 0, {{'a', 1}, {256, 1}}); // complete: 'a' and end of block
    auto add = [&](const char *name, const BitWriter &w, DeflateCheckStatus status) {
        cases.push_back({name, w.bytes, status});
    };

    cases.push_back({"no input at all", {}, DEFLATE_TRUNCATED});
    {
        BitWriter w;
        PutHeader(&w, true, 3);
        PutBits(&w, 0, 13);
        add("reserved block type 3", w, DEFLATE_BAD_BLOCK_TYPE);
    }
    {
        BitWriter w;
        PutStored(&w, false, {'o', 'k'});
        PutHeader(&w, true, 3);
        PutBits(&w, 0, 13);
        add("reserved block type after a good block", w, DEFLATE_BAD_BLOCK_TYPE);
    }
    {
        BitWriter w;
        PutHeader(&w, true, 0);
        Align(&w);
        PutBits(&w, 5, 16);
        PutBits(&w, ~5u ^ 0x100, 16); // one bit off
        w.bytes.insert(w.bytes.end(), 5, 'z');
        add("stored LEN and NLEN disagree", w, DEFLATE_BAD_STORED_LENGTH);
    }
    {
        BitWriter w;
        PutStored(&w, true, Bytes(10, 'z'));
        w.bytes.pop_back();
        add("stored data runs past the input", w, DEFLATE_TRUNCATED);
    }
    {
        BitWriter w;
        PutHeader(&w, true, 0);
        Align(&w);
        PutBits(&w, 5, 16);
        PutBits(&w, 0xFF, 8); // NLEN cut after one byte
        add("stored header cut in NLEN", w, DEFLATE_TRUNCATED);
    }
    {
        BitWriter w;
        PutStored(&w, false, {'a', 'b', 'c'});
        add("no final block", w, DEFLATE_TRUNCATED);
    }
    {
        BitWriter w;
        PutHeader(&w, true, 1);
        for (int i = 0; i < 5; i++) PutLiteral(&w, fixed, 0xF0); // 3 + 5 * 9 bits: ends on a byte boundary
        add("fixed block without its end-of-block code", w, DEFLATE_TRUNCATED);
    }
    {
        BitWriter w;
        PutHeader(&w, true, 1);
        for (uint8_t c : Bytes{'a', 'b', 'c', 'd'}) PutLiteral(&w, fixed, c);
        PutSymbol(&w, fixed.literal, 257 + 28);
        PutSymbol(&w, fixed.distance, 3);
        w.bytes.pop_back(); // into the distance code
        add("fixed block cut inside a match", w, DEFLATE_TRUNCATED);
    }
    for (uint32_t field : {30u, 31u}) {
        BitWriter w;
        PutHeader(&w, true, 2);
        PutBits(&w, field, 5); // HLIT: 287, 288 codes
        PutBits(&w, 0, 5 + 4);
        PutBits(&w, 0, 64);
        add(field == 30 ? "HLIT 287" : "HLIT 288", w, DEFLATE_TOO_MANY_CODES);
    }
    for (uint32_t field : {30u, 31u}) {
        BitWriter w;
        PutHeader(&w, true, 2);
        PutBits(&w, 0, 5);
        PutBits(&w, field, 5); // HDIST: 31, 32 codes
        PutBits(&w, 0, 4 + 64);
        add(field == 30 ? "HDIST 31" : "HDIST 32", w, DEFLATE_TOO_MANY_CODES);
    }
    {
        BitWriter w;
        PutDynamicHeaderRaw(&w, true, 257, 1, Lengths(19, 4), {});
        PutBits(&w, 0, 64);
        add("over-subscribed code-length code (19 codes of 4 bits)", w, DEFLATE_BAD_CODE_LENGTH_CODE);
    }
    {
        BitWriter w;
        PutDynamicHeaderRaw(&w, true, 257, 1, LengthsWith(19, 0, {{0, 3}, {1, 3}, {2, 3}, {18, 3}}), {});
        PutBits(&w, 0, 64);
        add("incomplete code-length code", w, DEFLATE_BAD_CODE_LENGTH_CODE);
    }
    {
        BitWriter w;
        PutDynamicHeaderRaw(&w, true, 257, 1, LengthsWith(19, 0, {{18, 1}}), {});
        PutBits(&w, 0, 64);
        add("code-length code of a single code", w, DEFLATE_BAD_CODE_LENGTH_CODE);
    }
    {
        BitWriter w;
        PutDynamicHeaderRaw(&w, true, 257, 1, Lengths(19, 0), {});
        PutBits(&w, 0, 64);
        add("empty code-length code", w, DEFLATE_BAD_CODE_LENGTH_CODE);
    }
    {
        BitWriter w;
        PutDynamicHeaderRaw(&w, true, 257, 1, AllCodeLengthLengths(), {{16, 0}});
        PutBits(&w, 0, 64);
        add("repeat 16 with no previous length", w, DEFLATE_BAD_REPEAT);
    }
    {
        // 258 lengths: 255 zeros and a 1 sent, then a repeat of 3 where 2
        // are left. The same with 17, and 18 with a second run one too long.
        BitWriter w;
        std::vector<LengthItem> items = {{18, 127}, {18, 106}, {1, 0}, {16, 0}};
        PutDynamicHeaderRaw(&w, true, 257, 1, AllCodeLengthLengths(), items);
        PutBits(&w, 0, 64);
        add("repeat 16 past HLIT + HDIST", w, DEFLATE_BAD_REPEAT);
    }
    {
        BitWriter w;
        std::vector<LengthItem> items = {{18, 127}, {18, 106}, {1, 0}, {17, 0}};
        PutDynamicHeaderRaw(&w, true, 257, 1, AllCodeLengthLengths(), items);
        PutBits(&w, 0, 64);
        add("repeat 17 past HLIT + HDIST", w, DEFLATE_BAD_REPEAT);
    }
    {
        BitWriter w;
        std::vector<LengthItem> items = {{18, 127}, {18, 110}};
        PutDynamicHeaderRaw(&w, true, 257, 1, AllCodeLengthLengths(), items);
        PutBits(&w, 0, 64);
        add("repeat 18 past HLIT + HDIST", w, DEFLATE_BAD_REPEAT);
    }
    cases.push_back({"no code for end-of-block",
                     DynamicHeaderOnly(LengthsWith(257, 0, {{'a', 1}, {'b', 1}}), Lengths(1, 1)),
                     DEFLATE_NO_END_OF_BLOCK});
    cases.push_back({"over-subscribed literal/length code",
                     DynamicHeaderOnly(LengthsWith(257, 0, {{'a', 1}, {'b', 1}, {256, 1}}), Lengths(1, 1)),
                     DEFLATE_BAD_LITERAL_CODE});
    cases.push_back({"incomplete literal/length code",
                     DynamicHeaderOnly(LengthsWith(257, 0, {{'a', 2}, {256, 2}}), Lengths(1, 1)),
                     DEFLATE_BAD_LITERAL_CODE});
    cases.push_back({"over-subscribed distance code", DynamicHeaderOnly(small, Lengths(3, 1)),
                     DEFLATE_BAD_DISTANCE_CODE});
    cases.push_back(
        {"incomplete distance code", DynamicHeaderOnly(small, Lengths(2, 2)), DEFLATE_BAD_DISTANCE_CODE});
    {
        BitWriter w;
        PutDynamicHeaderRaw(&w, true, 257, 1, AllCodeLengthLengths(), {{18, 127}, {18, 107}});
        add("header cut in the code lengths", w, DEFLATE_TRUNCATED);
    }
    for (uint32_t symbol : {286u, 287u}) {
        BitWriter w;
        PutHeader(&w, true, 1);
        PutLiteral(&w, fixed, 'a');
        PutSymbol(&w, fixed.literal, symbol);
        PutBits(&w, 0, 5);
        PutEnd(&w, fixed);
        add(symbol == 286 ? "fixed literal/length symbol 286" : "fixed literal/length symbol 287", w,
            DEFLATE_BAD_LITERAL_SYMBOL);
    }
    for (uint32_t symbol : {30u, 31u}) {
        BitWriter w;
        PutHeader(&w, true, 1);
        PutLiteral(&w, fixed, 'a');
        PutSymbol(&w, fixed.literal, 257);
        PutSymbol(&w, fixed.distance, symbol);
        PutBits(&w, 0, 13);
        PutEnd(&w, fixed);
        add(symbol == 30 ? "fixed distance symbol 30" : "fixed distance symbol 31", w,
            DEFLATE_BAD_DISTANCE_SYMBOL);
    }
    {
        BitWriter w;
        PutHeader(&w, true, 1);
        PutMatch(&w, fixed, 3, 1);
        PutEnd(&w, fixed);
        add("match before any output", w, DEFLATE_DISTANCE_TOO_FAR);
    }
    {
        BitWriter w;
        PutHeader(&w, true, 1);
        for (uint8_t c : Bytes{'a', 'b', 'c'}) PutLiteral(&w, fixed, c);
        PutMatch(&w, fixed, 3, 4);
        PutEnd(&w, fixed);
        add("distance one past the output", w, DEFLATE_DISTANCE_TOO_FAR);
    }
    {
        BitWriter w;
        PutStored(&w, false, RepeatText("abc", 300));
        PutHeader(&w, true, 1);
        PutMatch(&w, fixed, 3, 301);
        PutEnd(&w, fixed);
        add("distance one past the output of earlier blocks", w, DEFLATE_DISTANCE_TOO_FAR);
    }
    {
        BitWriter w;
        Codes codes = PutDynamicHeader(&w, true, EverydayLiteralLengths(), Lengths(1, 0));
        PutLiteral(&w, codes, 'a');
        PutSymbol(&w, codes.literal, 257);
        PutBits(&w, 0, 8);
        add("match in a block without distance codes", w, DEFLATE_BAD_DISTANCE_SYMBOL);
    }
    {
        BitWriter w;
        Codes codes = PutDynamicHeader(&w, true, EverydayLiteralLengths(), Lengths(1, 1));
        PutLiteral(&w, codes, 'a');
        PutSymbol(&w, codes.literal, 257);
        PutBits(&w, 1, 1); // the bit pattern the single distance code leaves unused
        PutEnd(&w, codes);
        add("match through the unused half of a single distance code", w, DEFLATE_BAD_DISTANCE_SYMBOL);
    }

    // Well-formed DEFLATE (zlib inflates each) that raylib's decoder gets wrong.
    {
        BitWriter w;
        PutStored(&w, false, {});
        PutStored(&w, true, {'a', 'b', 'c'});
        add("empty stored block before the final block", w, DEFLATE_DECODER_EMPTY_STORED);
    }
    {
        BitWriter w;
        PutStored(&w, false, {'a', 'b', 'c'});
        Codes codes = PutDynamicHeader(&w, true, LengthsWith(257, 0, {{256, 1}}), Lengths(1, 0));
        PutEnd(&w, codes);
        add("literal/length code of a single code", w, DEFLATE_DECODER_SINGLE_LITERAL_CODE);
    }
    {
        BitWriter w;
        Codes codes = PutDynamicHeader(&w, true, EverydayLiteralLengths(), LengthsWith(6, 0, {{5, 1}}));
        for (uint8_t c : Bytes{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}) PutLiteral(&w, codes, c);
        PutMatch(&w, codes, 3, 7); // distance symbol 5
        PutLiteral(&w, codes, 'a');
        PutEnd(&w, codes);
        add("match through a single distance code for symbol 5", w, DEFLATE_DECODER_SINGLE_DISTANCE_CODE);
    }
    {
        uint64_t stepStart = 0;
        cases.push_back({"a literal and a match of 63 bits", LongStepStream(15, 0, &stepStart),
                         DEFLATE_DECODER_BIT_BUDGET});
    }
    return cases;
}

#if VELM_HAVE_REFERENCE_LIBS
bool IsDecoderLimit(DeflateCheckStatus status) {
    return status == DEFLATE_DECODER_EMPTY_STORED || status == DEFLATE_DECODER_SINGLE_LITERAL_CODE ||
           status == DEFLATE_DECODER_SINGLE_DISTANCE_CODE || status == DEFLATE_DECODER_BIT_BUDGET;
}

// raylib's DecompressData wraps this decoder (sinfl) in a 64 MiB buffer.
extern "C" int sinflate(void *out, int cap, const void *in, int size);

// zlib's raw inflate of the whole input, output limited to `limit` bytes.
// True when it reaches the end of the final block.
bool ZlibInflate(const Bytes &stream, Bytes *out, size_t limit = 1u << 20) {
    z_stream z = {};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = const_cast<Bytef *>(stream.data());
    z.avail_in = (uInt)stream.size();
    out->clear();
    int result = Z_OK;
    while (result == Z_OK && out->size() <= limit) {
        uint8_t chunk[16384];
        z.next_out = chunk;
        z.avail_out = sizeof(chunk);
        result = inflate(&z, Z_NO_FLUSH);
        out->insert(out->end(), chunk, chunk + (sizeof(chunk) - z.avail_out));
        if (result == Z_BUF_ERROR && z.avail_out != 0) break; // the input ran out
        if (result == Z_BUF_ERROR) result = Z_OK;
    }
    inflateEnd(&z);
    return result == Z_STREAM_END && out->size() <= limit;
}

// sinfl into a buffer of exactly `cap` bytes followed by a guard, which must
// stay untouched.
Bytes Sinflate(const Bytes &stream, size_t cap, bool *guardIntact) {
    const size_t guard = 4096;
    Bytes out(cap + guard, 0xA5);
    int size = sinflate(out.data(), (int)cap, stream.data(), (int)stream.size());
    *guardIntact = true;
    for (size_t i = cap; i < cap + guard; i++) *guardIntact = *guardIntact && out[i] == 0xA5;
    out.resize(size > 0 ? (size_t)size : 0);
    return out;
}
#endif

// ---------------------------------------------------------------------------
// Random well-formed streams, code shapes no real encoder makes included.
// ---------------------------------------------------------------------------

// Lengths of a random complete code over `count` symbols of which `used`
// (at least 2, always `must` when it is not -1) get codes of at most
// maxLength bits: one slot split again and again, the deepest one when
// `deep`, so the code can be a long chain of 15-bit codes.
Lengths RandomCompleteLengths(size_t count, size_t used, uint32_t maxLength, int must, bool deep,
                              std::mt19937 *rng) {
    std::vector<uint32_t> slots = {0};
    while (slots.size() < used) {
        size_t pick = (*rng)() % slots.size();
        if (deep) {
            for (size_t i = 0; i < slots.size(); i++) {
                if (slots[i] < maxLength && (slots[pick] >= maxLength || slots[i] > slots[pick])) pick = i;
            }
        }
        while (slots[pick] >= maxLength) pick = (pick + 1) % slots.size();
        slots[pick]++;
        slots.push_back(slots[pick]);
    }
    std::vector<int> symbols(count);
    for (size_t i = 0; i < count; i++) symbols[i] = (int)i;
    std::shuffle(symbols.begin(), symbols.end(), *rng);
    if (must >= 0) std::iter_swap(symbols.begin(), std::find(symbols.begin(), symbols.end(), must));
    Lengths lengths(count, 0);
    for (size_t i = 0; i < used; i++) lengths[symbols[i]] = (uint8_t)slots[i];
    return lengths;
}

// The code-length items for these lengths, using repeats 16, 17 and 18
// where they fit and a coin says so.
std::vector<LengthItem> RandomItems(const Lengths &lengths, std::mt19937 *rng) {
    std::vector<LengthItem> items;
    size_t i = 0;
    while (i < lengths.size()) {
        size_t run = 1;
        while (i + run < lengths.size() && lengths[i + run] == lengths[i]) run++;
        bool coin = (*rng)() % 4 != 0;
        size_t take = 1;
        if (lengths[i] == 0 && run >= 11 && coin) {
            take = 11 + (*rng)() % (std::min<size_t>(run, 138) - 10);
            items.push_back({18, (uint32_t)take - 11});
        } else if (lengths[i] == 0 && run >= 3 && coin) {
            take = 3 + (*rng)() % (std::min<size_t>(run, 10) - 2);
            items.push_back({17, (uint32_t)take - 3});
        } else if (i > 0 && lengths[i - 1] == lengths[i] && run >= 3 && coin) {
            take = 3 + (*rng)() % (std::min<size_t>(run, 6) - 2);
            items.push_back({16, (uint32_t)take - 3});
        } else {
            items.push_back({lengths[i], 0});
        }
        i += take;
    }
    return items;
}

// Literals and matches through `codes` (only symbols that have codes, no
// literal/length symbol above 285 or distance above 29), then end of block.
void PutRandomSymbols(BitWriter *w, const Codes &codes, size_t count, Bytes *out, std::mt19937 *rng) {
    std::vector<uint32_t> literals, lengths, distances;
    for (uint32_t s = 0; s < codes.literal.lengths.size() && s < 286; s++) {
        if (codes.literal.lengths[s] == 0 || s == 256) continue;
        (s < 256 ? literals : lengths).push_back(s);
    }
    for (uint32_t s = 0; s < codes.distance.lengths.size() && s < 30; s++) {
        if (codes.distance.lengths[s] != 0) distances.push_back(s);
    }
    for (size_t k = 0; k < count; k++) {
        std::vector<uint32_t> reachable;
        for (uint32_t d : distances) {
            if (kDistanceBase[d] <= out->size()) reachable.push_back(d);
        }
        if (!lengths.empty() && !reachable.empty() && ((*rng)() % 3 == 0 || literals.empty())) {
            uint32_t l = lengths[(*rng)() % lengths.size()] - 257;
            uint32_t d = reachable[(*rng)() % reachable.size()];
            uint32_t lengthExtra = (*rng)() & ((1u << kLengthExtra[l]) - 1);
            uint32_t room =
                (uint32_t)std::min<size_t>(out->size() - kDistanceBase[d], (1u << kDistanceExtra[d]) - 1);
            uint32_t distanceExtra = (*rng)() % (room + 1);
            PutSymbol(w, codes.literal, 257 + l);
            PutBits(w, lengthExtra, kLengthExtra[l]);
            PutSymbol(w, codes.distance, d);
            PutBits(w, distanceExtra, kDistanceExtra[d]);
            uint32_t length = kLengthBase[l] + lengthExtra, distance = kDistanceBase[d] + distanceExtra;
            for (uint32_t i = 0; i < length; i++) out->push_back((*out)[out->size() - distance]);
        } else if (!literals.empty()) {
            uint32_t s = literals[(*rng)() % literals.size()];
            PutSymbol(w, codes.literal, s);
            out->push_back((uint8_t)s);
        }
    }
    PutSymbol(w, codes.literal, 256);
}

// One to four blocks: stored, fixed, or dynamic with random codes - complete
// literal/length codes of 2 to 286 symbols, distance codes complete, empty or
// a single code for symbol 0, code-length codes of random shape.
Bytes RandomStream(Bytes *out, std::mt19937 *rng) {
    BitWriter w;
    out->clear();
    int blocks = 1 + (int)((*rng)() % 4);
    for (int b = 0; b < blocks; b++) {
        bool final = b == blocks - 1;
        uint32_t kind = (*rng)() % 8;
        if (kind == 0) {
            Bytes data = RandomBytes(1 + (*rng)() % 300, (*rng)());
            PutStored(&w, final, data);
            out->insert(out->end(), data.begin(), data.end());
        } else if (kind == 1) {
            PutHeader(&w, final, 1);
            PutRandomSymbols(&w, FixedCodes(), (*rng)() % 400, out, rng);
        } else {
            bool deep = (*rng)() % 2 == 0;
            size_t literalCount = 257 + (*rng)() % 30;
            Lengths literal =
                RandomCompleteLengths(literalCount, 2 + (*rng)() % (literalCount - 1), 15, 256, deep, rng);
            Lengths distance;
            uint32_t shape = (*rng)() % 10;
            if (shape == 0) {
                distance = Lengths(1 + (*rng)() % 30, 0);
            } else if (shape == 1) {
                distance = LengthsWith(1 + (*rng)() % 30, 0, {{0, 1}});
            } else {
                size_t distanceCount = 2 + (*rng)() % 29;
                distance = RandomCompleteLengths(distanceCount, 2 + (*rng)() % (distanceCount - 1), 15, -1,
                                                 deep, rng);
            }
            Lengths all = literal;
            all.insert(all.end(), distance.begin(), distance.end());
            std::vector<LengthItem> items = RandomItems(all, rng);
            std::vector<int> usedItems;
            for (LengthItem item : items) usedItems.push_back((int)item.symbol);
            std::sort(usedItems.begin(), usedItems.end());
            usedItems.erase(std::unique(usedItems.begin(), usedItems.end()), usedItems.end());
            if (usedItems.size() == 1) usedItems.push_back(usedItems[0] == 0 ? 1 : 0);
            Lengths codeLength =
                RandomCompleteLengths(usedItems.size(), usedItems.size(), 7, -1, (*rng)() % 2 == 0, rng);
            Lengths codeLengthLengths(19, 0);
            for (size_t i = 0; i < usedItems.size(); i++) codeLengthLengths[usedItems[i]] = codeLength[i];
            PutDynamicHeaderRaw(&w, final, (uint32_t)literal.size(), (uint32_t)distance.size(),
                                codeLengthLengths, items);
            PutRandomSymbols(&w, {MakeCode(literal), MakeCode(distance)}, (*rng)() % 600, out, rng);
        }
    }
    return w.bytes;
}

class DeflateCheckTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { SetTraceLogLevel(LOG_NONE); }
};

} // namespace

// ---------------------------------------------------------------------------
// The tests.
// ---------------------------------------------------------------------------
TEST_F(DeflateCheckTest, AcceptsWellFormedStreamsWithTheirOutputSize) {
    for (const ValidCase &c : ValidCases()) {
        SCOPED_TRACE(c.name);
        uint64_t size = 12345;
        ASSERT_EQ(Examine(c.stream, &size), DEFLATE_OK);
        EXPECT_EQ(size, c.output.size());
        EXPECT_TRUE(DeflateStreamCheck(c.stream.data(), c.stream.size(), kDecoderLimit, nullptr));
        // The fixture really is that stream, and raylib's decoder agrees.
#if VELM_HAVE_REFERENCE_LIBS
        Bytes zlibOut;
        EXPECT_TRUE(ZlibInflate(c.stream, &zlibOut));
        EXPECT_EQ(zlibOut, c.output);
#endif
        EXPECT_EQ(RaylibDecompress(c.stream), c.output);
    }
}

TEST_F(DeflateCheckTest, RejectsEachFaultForItsReason) {
    for (const FaultCase &c : FaultCases()) {
        SCOPED_TRACE(c.name);
        uint64_t size = 12345;
        EXPECT_EQ(Examine(c.stream, &size), c.status) << DeflateCheckStatusText(Examine(c.stream));
        EXPECT_EQ(size, 0u);
        EXPECT_FALSE(DeflateStreamCheck(c.stream.data(), c.stream.size(), kDecoderLimit, nullptr));
#if VELM_HAVE_REFERENCE_LIBS
        // zlib refuses every fault, and inflates every stream refused only
        // for raylib's sake.
        Bytes zlibOut;
        EXPECT_EQ(ZlibInflate(c.stream, &zlibOut), IsDecoderLimit(c.status));
#endif
    }
    EXPECT_EQ(DeflateStreamExamine(nullptr, 0, kDecoderLimit, nullptr), DEFLATE_TRUNCATED);
}

#if VELM_HAVE_REFERENCE_LIBS
// Each construction refused for raylib's sake really does come out of its
// decoder wrong (while zlib, above, inflates it).
TEST_F(DeflateCheckTest, RaylibsDecoderMisreadsTheStreamsRefusedForIt) {
    for (const FaultCase &c : FaultCases()) {
        if (!IsDecoderLimit(c.status)) continue;
        SCOPED_TRACE(c.name);
        Bytes zlibOut;
        ASSERT_TRUE(ZlibInflate(c.stream, &zlibOut));
        bool guardIntact = false;
        Bytes raylibOut = Sinflate(c.stream, 1u << 16, &guardIntact);
        EXPECT_NE(raylibOut, zlibOut);
    }
}
#endif

// sinfl refills once per step of its block loop, to 56 bits plus the bits up
// to the next byte boundary; a literal followed by a match is one step. A
// step longer than that is refused, a step that fits is decoded right.
TEST_F(DeflateCheckTest, LiteralAndMatchStepsFollowRaylibsRefills) {
    int accepted = 0, refused = 0;
    for (int literalLength = 12; literalLength <= 15; literalLength++) {
        for (int pad = 0; pad < 8; pad++) {
            SCOPED_TRACE(testing::Message()
                         << "literal of " << literalLength << " bits after " << pad << " pairs");
            uint64_t stepStart = 0;
            Bytes stream = LongStepStream(literalLength, pad, &stepStart);
            uint64_t stepBits = (uint64_t)literalLength + 15 + 5 + 15 + 13;
            uint64_t held = 56 + ((8 - stepStart % 8) % 8);
            DeflateCheckStatus status = Examine(stream);
            EXPECT_EQ(status, stepBits > held ? DEFLATE_DECODER_BIT_BUDGET : DEFLATE_OK);
            (status == DEFLATE_OK ? accepted : refused)++;
#if VELM_HAVE_REFERENCE_LIBS
            Bytes zlibOut;
            ASSERT_TRUE(ZlibInflate(stream, &zlibOut));
            bool guardIntact = false;
            Bytes raylibOut = Sinflate(stream, 1u << 16, &guardIntact);
            EXPECT_EQ(raylibOut == zlibOut, status == DEFLATE_OK);
            if (status == DEFLATE_OK) {
                EXPECT_TRUE(guardIntact);
            }
#endif
        }
    }
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);
}

TEST_F(DeflateCheckTest, OutputLimitIsInclusive) {
    std::vector<ValidCase> cases = ValidCases();
    BitWriter run; // one fixed block: 'x', then a 258-byte run: the limit falls inside a match
    Codes fixed = FixedCodes();
    PutHeader(&run, true, 1);
    PutLiteral(&run, fixed, 'x');
    PutMatch(&run, fixed, 258, 1);
    PutEnd(&run, fixed);
    cases.push_back({"a run", run.bytes, Bytes(259, 'x')});
    for (const ValidCase &c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t size = 0;
        EXPECT_EQ(Examine(c.stream, &size, c.output.size()), DEFLATE_OK);
        EXPECT_EQ(size, c.output.size());
        if (!c.output.empty()) {
            EXPECT_EQ(Examine(c.stream, &size, c.output.size() - 1), DEFLATE_OUTPUT_TOO_LARGE);
            EXPECT_EQ(size, 0u);
        }
    }
}

// Every prefix of a stream is refused until it holds the whole final block;
// from there on (bytes after the end are allowed) it is the whole stream.
TEST_F(DeflateCheckTest, TruncationAnywhereIsRefused) {
    Bytes multiExpected;
    Bytes multi = MultiBlockStream(&multiExpected);
    int compressedSize = 0;
    Bytes text = RepeatText("the quick brown fox jumps over the lazy dog; ", 3000);
    unsigned char *compressed = CompressData(text.data(), (int)text.size(), &compressedSize);
    Bytes raylibStream(compressed, compressed + compressedSize);
    MemFree(compressed);
    BitWriter fixedWriter;
    Codes fixed = FixedCodes();
    PutHeader(&fixedWriter, true, 1);
    for (uint8_t c : RepeatText("fixed", 20)) PutLiteral(&fixedWriter, fixed, c);
    PutEnd(&fixedWriter, fixed);

    struct {
        const char *name;
        Bytes stream;
        size_t output;
        size_t end; // the shortest prefix holding the final block
    } streams[] = {
        {"stored, fixed, dynamic, trailing bytes", multi, multiExpected.size(), multi.size() - 3},
        {"CompressData output", raylibStream, text.size(), raylibStream.size()},
        {"one fixed block", fixedWriter.bytes, 20, fixedWriter.bytes.size()},
    };
    for (const auto &s : streams) {
        SCOPED_TRACE(s.name);
        for (size_t length = 0; length <= s.stream.size(); length++) {
            Bytes prefix(s.stream.begin(), s.stream.begin() + (ptrdiff_t)length);
            uint64_t size = 0;
            DeflateCheckStatus status = Examine(prefix, &size);
            if (length < s.end) {
                EXPECT_NE(status, DEFLATE_OK) << "prefix of " << length << " bytes";
            } else {
                EXPECT_EQ(status, DEFLATE_OK) << "prefix of " << length << " bytes";
                EXPECT_EQ(size, s.output);
            }
#if VELM_HAVE_REFERENCE_LIBS
            Bytes zlibOut;
            EXPECT_EQ(ZlibInflate(prefix, &zlibOut), status == DEFLATE_OK)
                << "prefix of " << length << " bytes";
#endif
        }
    }
}

// The packer compresses with raylib's CompressData: its output always passes.
TEST_F(DeflateCheckTest, AcceptsCompressDataOutput) {
    struct {
        const char *name;
        Bytes data;
    } inputs[] = {
        {"1 byte", {'z'}},
        {"3 bytes", {1, 2, 3}},
        {"5 bytes", {'a', 'a', 'a', 'a', 'a'}},
        {"text", RepeatText("It was the best of times, it was the worst of times, ", 20000)},
        {"random 64 KiB - 1 (stored)", RandomBytes(65535, 1)},
        {"random 64 KiB + 1 (stored, two blocks)", RandomBytes(65537, 2)},
        {"random 300 KiB (stored, across compressor blocks)", RandomBytes(300 * 1024, 3)},
        {"zeros, 1 MiB", Bytes(1u << 20, 0)},
        {"256 KiB + 1 of text", RepeatText("0123456789abcdefghij\n", 256 * 1024 + 1)},
    };
    Bytes mixed;
    std::mt19937 rng(11);
    while (mixed.size() < 400000) { // words, runs and noise
        uint32_t kind = rng() % 4;
        Bytes piece = kind == 0   ? RandomBytes(rng() % 300, rng())
                      : kind == 1 ? Bytes(rng() % 2000, (uint8_t)rng())
                                  : RepeatText(kind == 2 ? "lorem ipsum dolor " : "sit amet, ", rng() % 500);
        mixed.insert(mixed.end(), piece.begin(), piece.end());
    }
    Bytes skewed(200000); // a steep spread of byte values: long literal codes
    for (auto &b : skewed) {
        uint32_t r = rng() | 1u << 31, zeros = 0;
        while ((r >> zeros & 1) == 0) zeros++;
        b = (uint8_t)(zeros * 7 + (rng() & 7));
    }
    int checkedAgainstRaylib = 0;
    std::vector<std::pair<std::string, Bytes>> all;
    for (const auto &input : inputs) all.push_back({input.name, input.data});
    all.push_back({"words, runs and noise", mixed});
    all.push_back({"skewed bytes", skewed});
    for (const auto &input : all) {
        SCOPED_TRACE(input.first);
        int compressedSize = 0;
        unsigned char *compressed =
            CompressData(input.second.data(), (int)input.second.size(), &compressedSize);
        Bytes stream(compressed, compressed + compressedSize);
        MemFree(compressed);
        uint64_t size = 0;
        EXPECT_EQ(Examine(stream, &size), DEFLATE_OK);
        EXPECT_EQ(size, input.second.size());
        if (checkedAgainstRaylib++ < 4) {
            EXPECT_EQ(RaylibDecompress(stream), input.second);
        }
    }

    // An empty input comes back as no stream at all, which is refused: the
    // packer stores empty files rather than compressing them.
    int compressedSize = -1;
    unsigned char *compressed = CompressData(nullptr, 0, &compressedSize);
    EXPECT_EQ(DeflateStreamExamine(compressed, (uint64_t)compressedSize, kDecoderLimit, nullptr),
              DEFLATE_TRUNCATED);
    MemFree(compressed);
}

// Random well-formed streams: the check accepts them with the generator's
// output size (or refuses a literal and match too long for raylib's decoder),
// and zlib and raylib's decoder give the generator's bytes.
TEST_F(DeflateCheckTest, AcceptsRandomWellFormedStreams) {
    std::mt19937 rng(286);
    int accepted = 0, longSteps = 0, viaDecompressData = 0;
    for (int round = 0; round < 400; round++) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        Bytes expected;
        Bytes stream = RandomStream(&expected, &rng);
        uint64_t size = 0;
        DeflateCheckStatus status = Examine(stream, &size);
        ASSERT_TRUE(status == DEFLATE_OK || status == DEFLATE_DECODER_BIT_BUDGET)
            << DeflateCheckStatusText(status);
#if VELM_HAVE_REFERENCE_LIBS
        Bytes zlibOut;
        ASSERT_TRUE(ZlibInflate(stream, &zlibOut));
        ASSERT_EQ(zlibOut, expected);
#endif
        if (status != DEFLATE_OK) {
            longSteps++;
            continue;
        }
        accepted++;
        ASSERT_EQ(size, expected.size());
#if VELM_HAVE_REFERENCE_LIBS
        bool guardIntact = false;
        ASSERT_EQ(Sinflate(stream, expected.size(), &guardIntact), expected);
        ASSERT_TRUE(guardIntact);
#endif
        if (viaDecompressData++ < 3) {
            ASSERT_EQ(RaylibDecompress(stream), expected);
        }
    }
    EXPECT_GT(accepted, 300);
    RecordProperty("longSteps", longSteps);
}

#if VELM_HAVE_REFERENCE_LIBS
namespace {

Bytes ZlibDeflate(const Bytes &data, int level, int strategy, int memLevel, bool syncFlushHalfway) {
    z_stream z = {};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, memLevel, strategy), Z_OK);
    Bytes out(deflateBound(&z, (uLong)data.size()) + 64);
    z.next_in = const_cast<Bytef *>(data.data());
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    if (syncFlushHalfway) {
        z.avail_in = (uInt)(data.size() / 2);
        deflate(&z, Z_SYNC_FLUSH); // ends in an empty stored block
    }
    z.avail_in = (uInt)(data.size() - (z.next_in - data.data()));
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Valid streams of every block type and code shape zlib and raylib produce.
std::vector<Bytes> DifferentialSeeds() {
    std::mt19937 rng(20240611);
    std::vector<Bytes> inputs;
    inputs.push_back({});
    inputs.push_back({'x'});
    inputs.push_back(RepeatText("a small text, a small text, a small text. ", 3000));
    inputs.push_back(RandomBytes(2500, 5));
    Bytes runs;
    while (runs.size() < 6000) {
        Bytes piece =
            rng() % 3 == 0 ? RandomBytes(rng() % 40, rng()) : Bytes(rng() % 300, (uint8_t)(rng() % 4));
        runs.insert(runs.end(), piece.begin(), piece.end());
    }
    inputs.push_back(runs);
    Bytes skewed(5000);
    for (auto &b : skewed) {
        uint32_t r = rng() | 1u << 31, zeros = 0;
        while ((r >> zeros & 1) == 0) zeros++;
        b = (uint8_t)(zeros * 9 + (rng() & 3));
    }
    inputs.push_back(skewed);

    std::vector<Bytes> seeds;
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    for (const Bytes &input : inputs) {
        for (int level : {0, 1, 6, 9}) {
            for (int strategy : strategies) {
                if (level == 0 && strategy != Z_DEFAULT_STRATEGY) continue;
                seeds.push_back(ZlibDeflate(input, level, strategy, 8, false));
            }
        }
        seeds.push_back(ZlibDeflate(input, 6, Z_DEFAULT_STRATEGY, 1, false)); // small blocks
        seeds.push_back(ZlibDeflate(input, 6, Z_DEFAULT_STRATEGY, 8, true));
        if (!input.empty()) {
            int size = 0;
            unsigned char *compressed = CompressData(input.data(), (int)input.size(), &size);
            seeds.push_back(Bytes(compressed, compressed + size));
            MemFree(compressed);
        }
    }
    return seeds;
}

// One to three random edits: bit flips, a cut, an inserted, deleted or
// replaced byte.
Bytes Mutate(Bytes stream, std::mt19937 *rng) {
    int edits = 1 + (int)((*rng)() % 3);
    for (int i = 0; i < edits && !stream.empty(); i++) {
        size_t at = (*rng)() % stream.size();
        switch ((*rng)() % 8) {
        case 0:
            stream.resize(at);
            break;
        case 1:
            stream.insert(stream.begin() + (ptrdiff_t)at, (uint8_t)(*rng)());
            break;
        case 2:
            stream.erase(stream.begin() + (ptrdiff_t)at);
            break;
        case 3:
            stream[at] = (uint8_t)(*rng)();
            break;
        default:
            stream[at] ^= (uint8_t)(1u << ((*rng)() % 8));
            break;
        }
    }
    return stream;
}

} // namespace

// Mutated zlib and raylib streams: whatever the check accepts, zlib inflates
// to the same size and raylib's decoder to the same bytes; whatever zlib
// refuses, the check refuses; what zlib inflates but the check refuses is
// one of the constructions refused for raylib's sake.
TEST_F(DeflateCheckTest, AgreesWithZlibAndRaylibOnMutatedStreams) {
    const size_t limit = 1u << 20;
    std::vector<Bytes> seeds = DifferentialSeeds();
    for (const Bytes &seed : seeds) {
        Bytes zlibOut;
        ASSERT_TRUE(ZlibInflate(seed, &zlibOut));
        DeflateCheckStatus status = Examine(seed, nullptr, limit);
        EXPECT_TRUE(status == DEFLATE_OK || status == DEFLATE_DECODER_EMPTY_STORED)
            << DeflateCheckStatusText(status);
    }

    std::mt19937 rng(1951);
    int accepted = 0, refusedForRaylib = 0, refusedWithZlib = 0, failures = 0, viaDecompressData = 0;
    for (int round = 0; round < 4000 && failures < 5; round++) {
        Bytes stream = Mutate(seeds[rng() % seeds.size()], &rng);
        Bytes zlibOut;
        bool zlibOk = ZlibInflate(stream, &zlibOut, limit);
        uint64_t size = 0;
        DeflateCheckStatus status = Examine(stream, &size, limit);
        std::string where = testing::PrintToString(round) + ": " + DeflateCheckStatusText(status);
        if (status == DEFLATE_OK) {
            accepted++;
            bool guardIntact = false;
            Bytes raylibOut = Sinflate(stream, (size_t)size, &guardIntact);
            bool same = zlibOk && size == zlibOut.size() && raylibOut == zlibOut && guardIntact;
            // DecompressData itself on a sample: it clears 64 MiB per call.
            if (same && accepted % 200 == 1 && viaDecompressData++ < 12)
                same = RaylibDecompress(stream) == zlibOut;
            if (!same) {
                failures++;
                ADD_FAILURE() << "round " << where << ": zlib " << zlibOk << " size " << zlibOut.size()
                              << ", check size " << size << ", raylib size " << raylibOut.size();
            }
        } else if (zlibOk) {
            refusedForRaylib++;
            if (!IsDecoderLimit(status)) {
                failures++;
                ADD_FAILURE() << "round " << where << ": zlib inflates it";
            }
        } else {
            refusedWithZlib++;
        }
    }
    // Both sides of the comparison were exercised.
    EXPECT_GT(accepted, 400);
    EXPECT_GT(refusedWithZlib, 400);
    EXPECT_GT(viaDecompressData, 3);
    RecordProperty("accepted", accepted);
    RecordProperty("refusedForRaylib", refusedForRaylib);
    RecordProperty("refusedWithZlib", refusedWithZlib);
}
#endif // VELM_HAVE_REFERENCE_LIBS
