// Tests for ChaCha20, SHA-256 and CRC-32: published known answers, streaming
// in pieces, counter wrap, padding boundaries, and - where zlib and OpenSSL
// are available (VELM_HAVE_REFERENCE_LIBS) - agreement with them on random
// buffers of many lengths. Every test runs once per kernel this machine has
// (portable, AVX2, AVX-512, SHA-NI, libdeflate), and each faster kernel is
// held to the portable one's bytes at odd lengths and offsets.
#include "engine/primitives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#if VELM_HAVE_REFERENCE_LIBS
#include <openssl/evp.h>
#include <zlib.h>
#endif

namespace {

typedef std::vector<uint8_t> Bytes;

// Writes the high nibble first, so 0x5A becomes "5a". The digits have to stay lower case, because
// the tests compare this text directly with lower-case digests and ciphertexts.
std::string ToHex(const uint8_t *data, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; i++) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 0xF];
    }
    return text;
}

std::string ToHex(const Bytes &bytes) { return ToHex(bytes.data(), bytes.size()); }

// Reads two digits per byte and stops at the terminator, so a lone last digit is dropped. The text
// must hold hex digits only, because nothing checks for other characters.
Bytes FromHex(const char *text) {
    Bytes bytes;
    for (size_t i = 0; text[i] != '\0' && text[i + 1] != '\0'; i += 2) {
        // OR-ing 0x20 folds 'A'..'F' onto 'a'..'f', so both cases decode alike. "4a" gives 4 and
        // 10, which the next line joins into 4 << 4 | 10 = 0x4A.
        auto nibble = [](char c) { return (uint8_t)(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10); };
        bytes.push_back((uint8_t)(nibble(text[i]) << 4 | nibble(text[i + 1])));
    }
    return bytes;
}

// Takes strlen bytes, so the terminating zero is not part of the message.
Bytes FromText(const char *text) { return Bytes(text, text + strlen(text)); }

// std::mt19937's output is fixed by the standard, so these are the same bytes
// on every platform.
Bytes RandomBytes(size_t length, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes bytes(length);
    for (size_t i = 0; i < length; i++) {
        // Each byte is the low 8 bits of one generator output. A shorter buffer from the same seed
        // is therefore a prefix of a longer one.
        bytes[i] = (uint8_t)rng();
    }
    return bytes;
}

// Runs one whole message through a fresh context in a single call. The data comes in by value and
// is XORed in place, so the caller's buffer keeps its bytes. Encrypting and decrypting are the
// same operation: passing the ciphertext with the same key, nonce and counter gives the plaintext
// back.
Bytes ChaCha20Stream(const uint8_t key[32], const uint8_t nonce[12], uint32_t counter, Bytes data) {
    ChaCha20Context ctx;
    ChaCha20Init(&ctx, key, nonce, counter);
    ChaCha20Xor(&ctx, data.data(), data.size());
    return data;
}

// Hashes the buffer with a single Update call. Tests that split a message use their own context
// and compare with a digest reached this way or with a published one.
std::string Sha256Hex(const uint8_t *data, size_t length) {
    Sha256Context ctx;
    Sha256Init(&ctx);
    Sha256Update(&ctx, data, length);
    uint8_t digest[32];
    Sha256Final(&ctx, digest);
    return ToHex(digest, 32);
}

// RFC 8439 §2.3.2 / §2.4.2 key: the bytes 00..1f.
Bytes RfcKey() {
    Bytes key(32);
    for (int i = 0; i < 32; i++) {
        key[i] = (uint8_t)i;
    }
    return key;
}

// Each suite runs once per kernel of its kind; the kernel in use before is
// restored after each test.
template <PrimitiveKind kind> class KernelTest : public ::testing::TestWithParam<int> {
  protected:
    // The parameter is a kernel index from 0 to the count minus 1. The index in use is saved
    // before the switch, because GoogleTest calls TearDown even when the assertion here fails, and
    // TearDown then needs a valid index to go back to.
    void SetUp() override {
        before = PrimitiveKernelInUse(kind);
        ASSERT_TRUE(UsePrimitiveKernel(kind, GetParam()));
    }
    // The selected kernel outlives the fixture object. Without this restore, a later test would
    // start on whatever kernel ran last, and the check that the fastest one is in use by default
    // would depend on test order.
    void TearDown() override { UsePrimitiveKernel(kind, before); }
    int before = 0;
};

// Runs fill with the portable kernel of kind in use, then puts the kernel
// under test back.
template <typename Fill> void WithPortable(PrimitiveKind kind, Fill fill) {
    // Index 0 is the portable kernel. The current index has to be read before the switch, or the
    // last line would leave the portable kernel selected and the test would compare it with
    // itself. Callers get the result out through a variable that the lambda captures by reference.
    int current = PrimitiveKernelInUse(kind);
    UsePrimitiveKernel(kind, 0);
    fill();
    UsePrimitiveKernel(kind, current);
}

// Lengths around every kernel's block and batch sizes (64, 4, 8 and 16
// blocks), and a few odd ones.
const size_t kOddLengths[] = {1,    63,   64,   65,   255,  256,  257,  511,  512,   513,   1023,
                              1024, 1025, 1087, 1535, 2047, 2049, 4099, 9999, 65537, 100003};

} // namespace

TEST(PrimitiveKernels, PortableFirstAndTheFastestInUseUnlessPortableIsForced) {
    const char *forced = getenv("VELM_PORTABLE_PRIMITIVES");
    // Unset, empty and "0" all count as not forced. Any other value, such as "1", forces the
    // portable kernel.
    bool portable = forced != nullptr && forced[0] != 0 && strcmp(forced, "0") != 0;
    for (PrimitiveKind kind : {PRIMITIVE_CHACHA20, PRIMITIVE_SHA256, PRIMITIVE_CRC32}) {
        int count = PrimitiveKernelCount(kind);
        // This must stop the test rather than just record a failure, since count - 1 is used as an
        // index below.
        ASSERT_GE(count, 1);
        EXPECT_STREQ(PrimitiveKernelName(kind, 0), "portable");
        // Valid indices end at count - 1, so count itself is the first one past the end and has an
        // empty name.
        EXPECT_STREQ(PrimitiveKernelName(kind, count), "");
        // The last index is expected by default, which fixes the order of the list: portable
        // first, fastest last.
        EXPECT_EQ(PrimitiveKernelInUse(kind), portable ? 0 : count - 1)
            << PrimitiveKernelName(kind, count - 1);
        // Both sides of the valid range have to be refused with false. The fixtures rely on that
        // result to notice a kernel that could not be selected.
        EXPECT_FALSE(UsePrimitiveKernel(kind, count));
        EXPECT_FALSE(UsePrimitiveKernel(kind, -1));
        printf("%s kernels:", kind == PRIMITIVE_CHACHA20 ? "ChaCha20"
                              : kind == PRIMITIVE_SHA256 ? "SHA-256"
                                                         : "CRC-32");
        for (int i = 0; i < count; i++)
            printf(" %s%s", PrimitiveKernelName(kind, i), i == PrimitiveKernelInUse(kind) ? " (in use)" : "");
        printf("\n");
    }
}

namespace {

// Each kind needs a plain class name of its own. TEST_P pastes the suite name into identifiers,
// which a template name with arguments cannot be part of, and each suite is instantiated below
// with its own kernel count.
class ChaCha20Test : public KernelTest<PRIMITIVE_CHACHA20> {};
class Sha256Test : public KernelTest<PRIMITIVE_SHA256> {};
class Crc32Test : public KernelTest<PRIMITIVE_CRC32> {};

// ===========================================================================
// ChaCha20
// ===========================================================================

TEST_P(ChaCha20Test, SameBytesAsThePortableKernelAtOddLengthsAndOffsets) {
    Bytes key = RandomBytes(32, 71);
    Bytes nonce = RandomBytes(12, 72);
    // The 64 spare bytes make room for the largest offset: 100003 + 33 = 100036 of 100067 bytes.
    // At least 31 bytes then remain behind the data for the overrun check below.
    Bytes plain = RandomBytes(100003 + 64, 73);
    for (size_t length : kOddLengths) {
        for (size_t offset : {(size_t)0, (size_t)1, (size_t)7, (size_t)33}) {
            Bytes part(plain.begin() + (ptrdiff_t)offset, plain.begin() + (ptrdiff_t)(offset + length));
            Bytes expected;
            WithPortable(PRIMITIVE_CHACHA20,
                         [&] { expected = ChaCha20Stream(key.data(), nonce.data(), 5, part); });
            // The data at an odd address inside a bigger buffer, after a
            // call that leaves the stream in the middle of a block.
            Bytes buffer = plain;
            uint8_t *at = buffer.data() + offset;
            ChaCha20Context ctx;
            ChaCha20Init(&ctx, key.data(), nonce.data(), 5);
            // A length of 1 goes entirely into the first call, and the second call gets zero
            // bytes. For 65 the calls take 3 and 62 bytes, so the second one first uses up the 61
            // bytes left in the open block and then opens another for the last byte.
            size_t first = length > 3 ? 3 : length;
            ChaCha20Xor(&ctx, at, first);
            ChaCha20Xor(&ctx, at + first, length - first);
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), at))
                << length << " bytes at offset " << offset;
            // A kernel working on wide batches could produce the right data and still write past
            // its end. Comparing the tail with the untouched original catches that.
            ASSERT_TRUE(std::equal(buffer.begin() + (ptrdiff_t)(offset + length), buffer.end(),
                                   plain.begin() + (ptrdiff_t)(offset + length)))
                << "bytes after the data changed";
        }
    }
}

// Words 0-3 are the constants, 4-11 the key, 12 the counter and 13-15 the nonce. Key and nonce
// bytes are loaded little-endian: key bytes 00 01 02 03 become 0x03020100, and nonce bytes 00 00
// 00 09 become 0x09000000.
TEST_P(ChaCha20Test, InitLaysOutConstantsKeyCounterAndNonce) {
    // RFC 8439 §2.3.2, the state after key setup.
    const uint32_t expected[16] = {
        0x61707865, 0x3320646e, 0x79622d32, 0x6b206574, 0x03020100, 0x07060504, 0x0b0a0908, 0x0f0e0d0c,
        0x13121110, 0x17161514, 0x1b1a1918, 0x1f1e1d1c, 0x00000001, 0x09000000, 0x4a000000, 0x00000000,
    };
    Bytes key = RfcKey();
    Bytes nonce = FromHex("000000090000004a00000000");
    ChaCha20Context ctx;
    ChaCha20Init(&ctx, key.data(), nonce.data(), 1);
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(ctx.state[i], expected[i]) << "word " << i;
    }
    // Position counts the bytes used of the current block. The value 64 means that none are left,
    // so the next non-empty call has to open a block with the counter as it stands.
    EXPECT_EQ(ctx.position, 64);
}

TEST_P(ChaCha20Test, BlockFunctionMatchesRfc8439) {
    // RFC 8439 §2.3.2: XORing zeros gives the serialized block.
    Bytes key = RfcKey();
    Bytes nonce = FromHex("000000090000004a00000000");
    ChaCha20Context ctx;
    ChaCha20Init(&ctx, key.data(), nonce.data(), 1);
    Bytes block(64, 0);
    ChaCha20Xor(&ctx, block.data(), block.size());
    EXPECT_EQ(ToHex(block), "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
                            "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e");
    // The counter moves on when a block is opened, so it already names the next block. A block
    // used up exactly leaves the position at 64, not 0, the same as after Init.
    EXPECT_EQ(ctx.state[12], 2u);
    EXPECT_EQ(ctx.position, 64);
}

TEST_P(ChaCha20Test, EncryptionMatchesRfc8439AndDecryptsBack) {
    // RFC 8439 §2.4.2.
    Bytes key = RfcKey();
    Bytes nonce = FromHex("000000000000004a00000000");
    Bytes plain = FromText("Ladies and Gentlemen of the class of '99: If I could offer you only one tip for "
                           "the future, sunscreen would be it.");
    // Guards the literal against a typing slip before its ciphertext is compared. At 114 bytes the
    // message covers one full block and 50 bytes of a second.
    ASSERT_EQ(plain.size(), 114u);
    Bytes cipher = ChaCha20Stream(key.data(), nonce.data(), 1, plain);
    EXPECT_EQ(ToHex(cipher), "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0b"
                             "f91b65c5524733ab8f593dabcd62b3571639d624e65152ab8f530c359f0861d8"
                             "07ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab7793736"
                             "5af90bbf74a35be6b40b8eedf2785e42874d");
    EXPECT_EQ(ChaCha20Stream(key.data(), nonce.data(), 1, cipher), plain);
}

TEST_P(ChaCha20Test, PiecesOfAnySizeGiveTheSameStreamAsOneCall) {
    struct Case {
        const char *name;
        // The zero in the mixed list puts an empty call in the middle of a stream. Every list
        // needs at least one nonzero entry, or the loop below would never finish.
        std::vector<uint64_t> pieces; // used in turn, round and round
    };
    const Case cases[] = {
        {"1", {1}},   {"63", {63}},     {"64", {64}},
        {"65", {65}}, {"1000", {1000}}, {"mixed", {3, 250, 257, 64, 1, 511, 0, 128, 7}},
    };
    Bytes key = RandomBytes(32, 11);
    Bytes nonce = RandomBytes(12, 12);
    Bytes plain = RandomBytes(3000, 13);
    Bytes whole = ChaCha20Stream(key.data(), nonce.data(), 7, plain);

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data = plain;
        ChaCha20Context ctx;
        ChaCha20Init(&ctx, key.data(), nonce.data(), 7);
        uint64_t done = 0;
        for (size_t i = 0; done < data.size(); i++) {
            uint64_t piece = c.pieces[i % c.pieces.size()];
            // Trims the last piece to what is left. With pieces of 65, 46 of them cover 2990 bytes
            // and the last is cut to 10.
            if (piece > data.size() - done) {
                piece = data.size() - done;
            }
            ChaCha20Xor(&ctx, data.data() + done, piece);
            done += piece;
        }
        EXPECT_EQ(ToHex(data), ToHex(whole));
        // 3000 / 64 is 46 full blocks, and the partly used one makes 47, so the counter ends at 7
        // + 47 = 54. The position is then 3000 - 2944 = 56, whatever the cutting.
        EXPECT_EQ(ctx.state[12], 7u + 3000 / 64 + 1); // 47 blocks opened, the last one partly used
        EXPECT_EQ(ctx.position, 3000 % 64);
    }
}

TEST_P(ChaCha20Test, ZeroLengthCallChangesNothing) {
    Bytes key = RfcKey();
    Bytes nonce = FromHex("000000090000004a00000000");

    // Straight after Init: no block is opened, the next call still starts at
    // the first counter's block (RFC 8439 §2.3.2).
    ChaCha20Context ctx;
    ChaCha20Init(&ctx, key.data(), nonce.data(), 1);
    // A real address with a recognizable value, so that a kernel which writes even one byte on a
    // zero-length call is noticed.
    uint8_t unused = 0x5A;
    ChaCha20Xor(&ctx, &unused, 0);
    EXPECT_EQ(unused, 0x5A);
    EXPECT_EQ(ctx.position, 64);
    EXPECT_EQ(ctx.state[12], 1u);
    Bytes block(64, 0);
    ChaCha20Xor(&ctx, block.data(), block.size());
    // Sixteen hex digits are the first 8 bytes of the block, enough to tell it from the block of
    // counter 2.
    EXPECT_EQ(ToHex(block).substr(0, 16), "10f1e7e4d13b5915");

    // In the middle of a block: the stream carries on where it was.
    Bytes plain = RandomBytes(100, 21);
    Bytes whole = ChaCha20Stream(key.data(), nonce.data(), 1, plain);
    Bytes data = plain;
    // Calling Init again restarts the same context from scratch, so nothing of the block opened
    // above carries over.
    ChaCha20Init(&ctx, key.data(), nonce.data(), 1);
    ChaCha20Xor(&ctx, data.data(), 10);
    ChaCha20Xor(&ctx, data.data() + 10, 0);
    EXPECT_EQ(ctx.position, 10);
    // The first 10 bytes opened block 1, which moved the counter to 2. The empty call must leave
    // both values alone, or the remaining 90 bytes would come from the wrong place in the stream.
    EXPECT_EQ(ctx.state[12], 2u);
    ChaCha20Xor(&ctx, data.data() + 10, 90);
    EXPECT_EQ(data, whole);
}

TEST_P(ChaCha20Test, CounterWrapsToZeroWithoutTouchingTheNonce) {
    struct Case {
        uint32_t counter;
        int blocks;
    };
    // Runs through the single-block path and through wraps that fall inside
    // and at the start of a 4-, 8- and 16-block run.
    const Case cases[] = {{0xFFFFFFFF, 2},  {0xFFFFFFFE, 4},  {0xFFFFFFFD, 7},  {0xFFFFFFFF, 9},
                          {0xFFFFFFFB, 8},  {0xFFFFFFF9, 12}, {0xFFFFFFF1, 16}, {0xFFFFFFF0, 17},
                          {0xFFFFFFF5, 33}, {0xFFFFFFFF, 40}};
    Bytes key = RandomBytes(32, 31);
    Bytes nonce = FromHex("0102030405060708090a0b0c");

    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "counter " << std::hex << c.counter << ", blocks " << c.blocks);
        Bytes plain = RandomBytes(64 * (size_t)c.blocks, 32);
        ChaCha20Context ctx;
        ChaCha20Init(&ctx, key.data(), nonce.data(), c.counter);
        // Taken after Init and before any data, so that a carry out of the counter word into the
        // nonce shows up as a difference.
        uint32_t nonceWords[3] = {ctx.state[13], ctx.state[14], ctx.state[15]};
        Bytes data = plain;
        ChaCha20Xor(&ctx, data.data(), data.size());

        // The sum is cut to 32 bits. Counter 0xFFFFFFFD with 7 blocks uses FD, FE, FF, 0, 1, 2 and
        // 3 as its low values and ends at 4.
        EXPECT_EQ(ctx.state[12], (uint32_t)(c.counter + (uint32_t)c.blocks));
        EXPECT_EQ(ctx.state[13], nonceWords[0]);
        EXPECT_EQ(ctx.state[14], nonceWords[1]);
        EXPECT_EQ(ctx.state[15], nonceWords[2]);

        // From the wrap on, the stream is a fresh one started at counter 0.
        size_t wrapAt = 64 * (size_t)(0x100000000ull - c.counter);
        Bytes after(plain.begin() + (ptrdiff_t)wrapAt, plain.end());
        Bytes fresh = ChaCha20Stream(key.data(), nonce.data(), 0, after);
        EXPECT_EQ(ToHex(data.data() + wrapAt, data.size() - wrapAt), ToHex(fresh));
    }
}

// ===========================================================================
// SHA-256
// ===========================================================================

TEST_P(Sha256Test, SameDigestAsThePortableKernelAtOddLengthsAndOffsets) {
    Bytes data = RandomBytes(100003 + 64, 81);
    for (size_t length : kOddLengths) {
        for (size_t offset : {(size_t)0, (size_t)1, (size_t)13}) {
            std::string expected;
            // Both digests are taken from the same address, so the kernel is the only thing that
            // differs between them.
            WithPortable(PRIMITIVE_SHA256, [&] { expected = Sha256Hex(data.data() + offset, length); });
            ASSERT_EQ(Sha256Hex(data.data() + offset, length), expected) << length << " bytes at " << offset;
        }
    }
}

TEST_P(Sha256Test, NistExamples) {
    // FIPS 180-4 / NIST example messages.
    struct Case {
        const char *message;
        const char *digest;
    };
    // The third message is 56 bytes and the fourth 112. With the 0x80 byte and the 8-byte length
    // they need 65 and 121 bytes, so each takes two blocks.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
         "mnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(Sha256Hex((const uint8_t *)c.message, strlen(c.message)), c.digest);
    }
}

TEST_P(Sha256Test, MillionAsFedInOddPieces) {
    // FIPS 180-4 / NIST example: one million 'a'.
    const uint64_t pieces[] = {1, 3, 7, 55, 63, 64, 65, 127, 1000, 4097};
    // Every piece is read from the start of this buffer, which works because all the bytes are
    // equal. It must stay at least as long as the largest piece, 4097.
    Bytes as(5000, 'a');
    Sha256Context ctx;
    Sha256Init(&ctx);
    uint64_t done = 0;
    for (size_t i = 0; done < 1000000; i++) {
        uint64_t piece = pieces[i % (sizeof(pieces) / sizeof(pieces[0]))];
        // One round of the list is 5482 bytes. After 182 rounds 2276 bytes remain; the first nine
        // pieces take 1385 of them and the last is cut from 4097 to 891.
        if (piece > 1000000 - done) {
            piece = 1000000 - done;
        }
        Sha256Update(&ctx, as.data(), piece);
        done += piece;
    }
    uint8_t digest[32];
    Sha256Final(&ctx, digest);
    EXPECT_EQ(ToHex(digest, 32), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST_P(Sha256Test, PaddingBoundariesWhateverTheSplit) {
    // Messages of n 'a' around the point where the length no longer fits the
    // last block (55 fits, 56 does not) and around whole blocks. Digests from
    // GNU coreutils sha256sum.
    struct Case {
        size_t length;
        const char *digest;
    };
    // Padding adds at least 9 bytes: 55 + 9 = 64 just fills one block, while 56 + 9 = 65 needs a
    // second. The same step comes one block later, at 119 (128 bytes) and 120 (129 bytes).
    const Case cases[] = {
        {55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {63, "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {119, "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {120, "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " bytes");
        Bytes as(c.length, 'a');
        EXPECT_EQ(Sha256Hex(as.data(), as.size()), c.digest);
        // Both ends are included, so an empty Update is tried before the data and after it. Splits
        // in between leave a partly filled block for the second call to complete.
        for (size_t split = 0; split <= c.length; split++) {
            Sha256Context ctx;
            Sha256Init(&ctx);
            Sha256Update(&ctx, as.data(), split);
            Sha256Update(&ctx, as.data() + split, c.length - split);
            uint8_t digest[32];
            Sha256Final(&ctx, digest);
            ASSERT_EQ(ToHex(digest, 32), c.digest) << "split at " << split;
        }
    }
}

// ===========================================================================
// CRC-32
// ===========================================================================

// The CRC one bit at a time, straight from the polynomial.
uint32_t BitwiseCrc32(const uint8_t *data, size_t length) {
    // The register starts as all ones and is inverted at the end, so empty input gives ~0xFFFFFFFF
    // = 0. Nothing here calls the code under test, which makes it an independent reference.
    uint32_t v = 0xFFFFFFFF;
    for (size_t i = 0; i < length; i++) {
        v ^= data[i];
        for (int bit = 0; bit < 8; bit++) {
            // This is the bit-reversed form of the polynomial, so bits leave at the low end. The
            // low bit is tested on the value before the shift and decides whether the polynomial
            // is XORed in.
            v = (v >> 1) ^ ((v & 1) ? 0xEDB88320u : 0u);
        }
    }
    return ~v;
}

TEST_P(Crc32Test, SameValueAsThePortableKernelAtOddLengthsAndOffsets) {
    Bytes data = RandomBytes(100003 + 64, 91);
    for (size_t length : kOddLengths) {
        for (size_t offset : {(size_t)0, (size_t)1, (size_t)5, (size_t)31}) {
            uint32_t expected = 0;
            WithPortable(PRIMITIVE_CRC32, [&] { expected = Crc32(data.data() + offset, length); });
            ASSERT_EQ(Crc32(data.data() + offset, length), expected) << length << " bytes at " << offset;
        }
    }
}

TEST_P(Crc32Test, KnownAnswers) {
    // The standard CRC-32 check value ("123456789"), and the zlib crc32 of a
    // pangram.
    EXPECT_EQ(Crc32((const uint8_t *)"123456789", 9), 0xCBF43926u);
    const char *fox = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(Crc32((const uint8_t *)fox, strlen(fox)), 0x414FA339u);
    // Empty input must give 0 with a null pointer as well as with a real one.
    EXPECT_EQ(Crc32(nullptr, 0), 0u);
    uint8_t byte = 0;
    EXPECT_EQ(Crc32(&byte, 0), 0u);
}

TEST_P(Crc32Test, MatchesBitwiseCrcAtEveryLength) {
    // Every length up to a little over 2 KiB, starting at every alignment,
    // and a few long buffers.
    Bytes data = RandomBytes((1 << 20) + 64, 41);
    for (size_t length = 0; length <= 2100; length++) {
        const uint8_t *start = data.data() + length % 8;
        ASSERT_EQ(Crc32(start, length), BitwiseCrc32(start, length)) << length << " bytes";
    }
    for (size_t length : {(size_t)65536 + 3, (size_t)(1 << 20) + 61}) {
        const uint8_t *start = data.data() + 3;
        EXPECT_EQ(Crc32(start, length), BitwiseCrc32(start, length)) << length << " bytes";
    }
}

TEST_P(Crc32Test, PiecesContinueToTheValueOfTheWhole) {
    // Cut points around the lane threshold and odd ones, as a file checked
    // chunk by chunk is cut.
    Bytes data = RandomBytes(300000, 43);
    uint32_t whole = Crc32(data.data(), data.size());
    for (size_t cut : {(size_t)0, (size_t)1, (size_t)1023, (size_t)1024, (size_t)4099, (size_t)150001}) {
        // Continue takes the finished CRC of the bytes so far, and 0 is the CRC of no bytes, so it
        // is the right start. A cut at 0 makes the first call empty, and it has to hand that 0 on
        // unchanged.
        uint32_t crc = Crc32Continue(0, data.data(), cut);
        crc = Crc32Continue(crc, data.data() + cut, data.size() - cut);
        EXPECT_EQ(crc, whole) << "cut at " << cut;
    }
    uint32_t crc = 0;
    // 38 pieces of 7777 cover 295526 bytes, and the min cuts the last one to 4474.
    for (size_t at = 0; at < data.size(); at += 7777)
        crc = Crc32Continue(crc, data.data() + at, std::min<size_t>(7777, data.size() - at));
    EXPECT_EQ(crc, whole);
}

// ===========================================================================
// Agreement with zlib and OpenSSL
// ===========================================================================
#if VELM_HAVE_REFERENCE_LIBS

// Every length 0..5000 and a few large ones, each starting at a different
// alignment inside one random buffer.
std::vector<size_t> SweepLengths() {
    std::vector<size_t> lengths;
    for (size_t length = 0; length <= 5000; length++) {
        lengths.push_back(length);
    }
    lengths.push_back(65536 + 17);
    lengths.push_back((1 << 20) + 5);
    lengths.push_back((3 << 20) + 63);
    return lengths;
}

// Built on the first call and kept, so the sweeps, which ask for it at every length, share one
// buffer and their pointers into it stay valid. The longest sweep length is 3 * 2^20 + 63 and
// starts at offset 15, so it ends at 3 * 2^20 + 78, inside the 128 spare bytes.
const Bytes &SweepData() {
    static const Bytes data = RandomBytes((3 << 20) + 128, 51);
    return data;
}

TEST_P(Crc32Test, AgreesWithZlib) {
    for (size_t length : SweepLengths()) {
        const uint8_t *start = SweepData().data() + length % 16;
        // The inner call with Z_NULL returns zlib's starting value. uLong can be wider than 32
        // bits, hence the cast in the comparison.
        uLong expected = crc32(crc32(0L, Z_NULL, 0), start, (uInt)length);
        ASSERT_EQ(Crc32(start, length), (uint32_t)expected) << length << " bytes";
    }
}

TEST_P(Sha256Test, AgreesWithOpenSsl) {
    for (size_t length : SweepLengths()) {
        const uint8_t *start = SweepData().data() + length % 16;
        uint8_t expected[32];
        unsigned int size = 0;
        // EVP_Digest returns 1 on success, so a failing reference stops the test here instead of
        // looking like a wrong digest.
        ASSERT_EQ(EVP_Digest(start, length, expected, &size, EVP_sha256(), nullptr), 1);
        ASSERT_EQ(Sha256Hex(start, length), ToHex(expected, 32)) << length << " bytes";
    }
}

TEST_P(ChaCha20Test, AgreesWithOpenSsl) {
    // One generator runs through the whole sweep, so each length gets a new key, nonce and
    // counter, yet every run and every kernel sees the same ones.
    std::mt19937 rng(61);
    EVP_CIPHER_CTX *cipher = EVP_CIPHER_CTX_new();
    ASSERT_NE(cipher, nullptr);
    for (size_t length : SweepLengths()) {
        uint8_t key[32], nonce[12];
        for (uint8_t &b : key) {
            b = (uint8_t)rng();
        }
        for (uint8_t &b : nonce) {
            b = (uint8_t)rng();
        }
        // The shift keeps the counter at or below 0x7FFFFFFF, and the longest buffer takes only
        // 49153 blocks.
        uint32_t counter = rng() >> 1; // far from the wrap, which OpenSSL carries into the nonce
        const uint8_t *start = SweepData().data() + length % 16;
        Bytes ours = ChaCha20Stream(key, nonce, counter, Bytes(start, start + length));

        // OpenSSL's IV: the counter, little-endian, then the nonce.
        uint8_t iv[16];
        for (int i = 0; i < 4; i++) {
            // Lowest byte first: a counter of 0x01020304 is stored as 04 03 02 01.
            iv[i] = (uint8_t)(counter >> (8 * i));
        }
        memcpy(iv + 4, nonce, 12);
        // The extra byte gives data() real storage even at length 0. It is cut off again before
        // the comparison.
        Bytes theirs(length + 1);
        int written = 0;
        // The context is reused, so each round has to set the key and IV again before Update, or
        // the keystream would run on from the previous length.
        ASSERT_EQ(EVP_EncryptInit_ex(cipher, EVP_chacha20(), nullptr, key, iv), 1);
        ASSERT_EQ(EVP_EncryptUpdate(cipher, theirs.data(), &written, start, (int)length), 1);
        ASSERT_EQ((size_t)written, length);
        theirs.resize(length);
        // Comparing to a bool keeps the buffers out of the failure message, which then shows just
        // the length and counter.
        ASSERT_EQ(ours == theirs, true) << length << " bytes, counter " << counter;
    }
    EVP_CIPHER_CTX_free(cipher);
}

#endif // VELM_HAVE_REFERENCE_LIBS

// Turns a kernel's name into a test name suffix. GoogleTest accepts only letters, digits and
// underscores there, so "sha-ni" would become "sha_ni". The results must also differ from each
// other within a suite.
std::string KernelName(PrimitiveKind kind, int index) {
    std::string name = PrimitiveKernelName(kind, index);
    for (char &c : name)
        if (c == '-') c = '_';
    return name;
}

// Range leaves out its upper end, so a count of 3 gives the indices 0, 1 and 2. The count is asked
// for at run time, so the number of instances follows the machine. The same holds for the two
// suites below.
INSTANTIATE_TEST_SUITE_P(Kernel, ChaCha20Test, ::testing::Range(0, PrimitiveKernelCount(PRIMITIVE_CHACHA20)),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return KernelName(PRIMITIVE_CHACHA20, info.param);
                         });
INSTANTIATE_TEST_SUITE_P(Kernel, Sha256Test, ::testing::Range(0, PrimitiveKernelCount(PRIMITIVE_SHA256)),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return KernelName(PRIMITIVE_SHA256, info.param);
                         });
INSTANTIATE_TEST_SUITE_P(Kernel, Crc32Test, ::testing::Range(0, PrimitiveKernelCount(PRIMITIVE_CRC32)),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return KernelName(PRIMITIVE_CRC32, info.param);
                         });

} // namespace
