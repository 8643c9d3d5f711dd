// zstd_delta_test.cpp - this build's libzstd makes and applies deltas: a new
// file compressed with the old one as its reference prefix (long-distance
// matching, a window that covers both), decoded against the same old file.
// Each case round-trips byte for byte, and a small change in a large file,
// in place or shifting everything after it, costs a small delta. Against
// any other base a delta fails rather than give other bytes.
#include <gtest/gtest.h>

#include <zstd.h>
#include <zstd_errors.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

const size_t MiB = 1024 * 1024;

// Random bytes do not compress on their own, so a small delta can only
// come from the reference. std::mt19937's output is fixed by the standard.
Bytes RandomBytes(size_t length, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes bytes(length);
    for (size_t i = 0; i < length; i += 4) {
        uint32_t word = rng();
        for (size_t k = 0; k < 4 && i + k < length; k++) bytes[i + k] = (uint8_t)(word >> (8 * k));
    }
    return bytes;
}

// The smallest window that reaches from the end of the new file back to the
// start of the base.
int WindowLogFor(size_t total) {
    ZSTD_bounds bounds = ZSTD_cParam_getBounds(ZSTD_c_windowLog);
    int log = bounds.lowerBound;
    while (log < bounds.upperBound && ((size_t)1 << log) < total) log++;
    return log;
}

// Compresses next against base into *delta; returns 0 or zstd's error code.
size_t MakeDelta(const Bytes &base, const Bytes &next, Bytes *delta) {
    ZSTD_CCtx *cctx = ZSTD_createCCtx();
    if (cctx == nullptr) return (size_t)-ZSTD_error_memory_allocation;
    size_t result = 0;
    const int parameters[][2] = {
        {ZSTD_c_compressionLevel, 19},
        {ZSTD_c_enableLongDistanceMatching, 1},
        {ZSTD_c_windowLog, WindowLogFor(base.size() + next.size())},
        {ZSTD_c_checksumFlag, 1},
    };
    for (const auto &p : parameters) {
        if (!ZSTD_isError(result)) result = ZSTD_CCtx_setParameter(cctx, (ZSTD_cParameter)p[0], p[1]);
    }
    if (!ZSTD_isError(result)) result = ZSTD_CCtx_refPrefix(cctx, base.data(), base.size());
    if (!ZSTD_isError(result)) {
        delta->resize(ZSTD_compressBound(next.size()));
        result = ZSTD_compress2(cctx, delta->data(), delta->size(), next.data(), next.size());
        if (!ZSTD_isError(result)) delta->resize(result);
    }
    ZSTD_freeCCtx(cctx);
    return ZSTD_isError(result) ? result : 0;
}

// Decodes delta against base into *out, its size taken from the frame and
// the window it may ask for bounded by base and that size; returns 0 or
// zstd's error code.
size_t ApplyDelta(const Bytes &base, const Bytes &delta, Bytes *out) {
    unsigned long long size = ZSTD_getFrameContentSize(delta.data(), delta.size());
    if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR)
        return (size_t)-ZSTD_error_frameParameter_unsupported;
    ZSTD_DCtx *dctx = ZSTD_createDCtx();
    if (dctx == nullptr) return (size_t)-ZSTD_error_memory_allocation;
    size_t result =
        ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, WindowLogFor(base.size() + (size_t)size));
    if (!ZSTD_isError(result)) result = ZSTD_DCtx_refPrefix(dctx, base.data(), base.size());
    if (!ZSTD_isError(result)) {
        out->assign((size_t)size, 0);
        result = ZSTD_decompressDCtx(dctx, out->data(), out->size(), delta.data(), delta.size());
        if (!ZSTD_isError(result) && result != out->size()) result = (size_t)-ZSTD_error_srcSize_wrong;
    }
    ZSTD_freeDCtx(dctx);
    return ZSTD_isError(result) ? result : 0;
}

Bytes Changed(Bytes bytes, size_t at, size_t count) {
    for (size_t i = at; i < at + count; i++) bytes[i] ^= 0x5A;
    return bytes;
}

Bytes Inserted(Bytes bytes, size_t at, const Bytes &what) {
    bytes.insert(bytes.begin() + (ptrdiff_t)at, what.begin(), what.end());
    return bytes;
}

Bytes Removed(Bytes bytes, size_t at, size_t count) {
    bytes.erase(bytes.begin() + (ptrdiff_t)at, bytes.begin() + (ptrdiff_t)(at + count));
    return bytes;
}

} // namespace

TEST(ZstdDelta, RoundTripsAndStaysSmall) {
    const Bytes large = RandomBytes(16 * MiB, 1);
    const Bytes small = RandomBytes(1 * MiB, 2);
    const Bytes hundred = RandomBytes(100, 3);
    const Bytes grown = RandomBytes(1 * MiB, 4);
    const Bytes empty;
    // About 1.5 KiB is what this libzstd makes of 16 MiB that changed little
    // (one sequence or so per 128 KiB block); a reference lost in part costs
    // megabytes.
    const size_t smallDelta = 8 * 1024;
    struct Case {
        const char *what;
        const Bytes &base;
        Bytes next;
        size_t maxDelta;
    } cases[] = {
        {"100 bytes changed in place mid-file", large, Changed(large, 8 * MiB, 100), smallDelta},
        {"100 bytes inserted near the start", large, Inserted(large, 1000, hundred), smallDelta},
        {"100 bytes removed near the start", large, Removed(large, 1000, 100), smallDelta},
        {"identical", large, large, smallDelta},
        // A new file larger than its base: the window covers the two.
        {"1 MiB appended at the end", large, Inserted(large, large.size(), grown), 1 * MiB + smallDelta},
        {"empty base", empty, small, ZSTD_compressBound(small.size())},
        {"emptied", small, Bytes(), 64},
        {"both empty", empty, empty, 64},
    };
    for (const Case &c : cases) {
        Bytes delta, out;
        size_t made = MakeDelta(c.base, c.next, &delta);
        ASSERT_FALSE(ZSTD_isError(made)) << c.what << ": " << ZSTD_getErrorName(made);
        EXPECT_LE(delta.size(), c.maxDelta) << c.what;
        size_t applied = ApplyDelta(c.base, delta, &out);
        ASSERT_FALSE(ZSTD_isError(applied)) << c.what << ": " << ZSTD_getErrorName(applied);
        EXPECT_TRUE(out == c.next) << c.what;
    }
}

// The frame names no base: it reaches back from its own start, and its
// checksum of the new file is what tells a wrong base. Against another base
// a delta therefore fails, or, where the bytes it reaches are the same,
// gives exactly the new file; never other bytes.
TEST(ZstdDelta, NeverGivesOtherBytes) {
    const Bytes base = RandomBytes(4 * MiB, 5);
    const Bytes next = Inserted(base, 1000, RandomBytes(100, 6));
    Bytes delta;
    ASSERT_FALSE(ZSTD_isError(MakeDelta(base, next, &delta)));
    struct Case {
        const char *what;
        Bytes base;
        bool fails;
    } cases[] = {
        {"no base", Bytes(), true},
        {"one byte changed", Changed(base, 2 * MiB, 1), true},
        {"last byte missing", Bytes(base.begin(), base.end() - 1), true},
        {"one byte more at the end", Inserted(base, base.size(), Bytes(1, 0)), true},
        {"one byte more at the start", Inserted(base, 0, Bytes(1, 0)), false},
    };
    for (const Case &c : cases) {
        Bytes out;
        size_t applied = ApplyDelta(c.base, delta, &out);
        EXPECT_EQ(ZSTD_isError(applied) != 0, c.fails) << c.what << ": " << ZSTD_getErrorName(applied);
        if (!ZSTD_isError(applied)) {
            EXPECT_TRUE(out == next) << c.what;
        }
    }
}
