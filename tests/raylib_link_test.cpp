// raylib_link_test.cpp - the static raylib of this build links and runs:
// DEFLATE through its compression calls, and its allocator.
#include <gtest/gtest.h>

#include <raylib.h>

#include <cstring>
#include <string>

TEST(Raylib, DeflateRoundTripAndAllocator) {
    std::string text;
    for (int i = 0; i < 2000; i++) text += "Velm, the dusk realm. ";
    int packedSize = 0, unpackedSize = 0;
    unsigned char *packed = CompressData((const unsigned char *)text.data(), (int)text.size(), &packedSize);
    ASSERT_NE(packed, nullptr);
    EXPECT_LT(packedSize, (int)text.size() / 10);
    unsigned char *unpacked = DecompressData(packed, packedSize, &unpackedSize);
    ASSERT_NE(unpacked, nullptr);
    ASSERT_EQ(unpackedSize, (int)text.size());
    EXPECT_EQ(memcmp(unpacked, text.data(), text.size()), 0);
    MemFree(packed);
    MemFree(unpacked);
    EXPECT_STREQ(RAYLIB_VERSION, "6.0");
}
