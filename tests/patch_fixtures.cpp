// patch_fixtures.cpp - see patch_fixtures.h.
#include "patch_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>

namespace fs = std::filesystem;

// The generator's output is fixed by the C++ standard, so the same length and seed give the same
// bytes; a file built twice this way counts as unchanged between two releases.
Bytes Random(size_t length, uint32_t seed) {
    std::mt19937_64 rng(seed);
    Bytes bytes(length);
    for (size_t i = 0; i < length; i += 8) {
        uint64_t v = rng();
        // The last word is cut to what is left: for 700 bytes, the step at 696 copies 4.
        memcpy(&bytes[i], &v, length - i < 8 ? length - i : 8);
    }
    return bytes;
}

Bytes Changed(Bytes bytes, size_t at, size_t count) {
    // XOR with a nonzero value alters each byte it reaches, and the length stays the same; a range
    // past the end is clipped.
    for (size_t i = at; i < at + count && i < bytes.size(); i++) bytes[i] ^= 0x5A;
    return bytes;
}

Bytes Inserted(Bytes bytes, size_t at, const Bytes &what) {
    // Later bytes shift up by the inserted length; at must not exceed the size.
    bytes.insert(bytes.begin() + (ptrdiff_t)at, what.begin(), what.end());
    return bytes;
}

void WriteTree(const fs::path &root, const Tree &tree) {
    fs::create_directories(root);
    for (const auto &file : tree) {
        fs::path path = root / file.first;
        fs::create_directories(path.parent_path());
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr) << path;
        // For an empty file, fopen has already created it.
        if (!file.second.empty()) {
            ASSERT_EQ(fwrite(file.second.data(), 1, file.second.size(), f), file.second.size());
        }
        fclose(f);
    }
}

Bytes ReadBytes(const fs::path &path) {
    std::error_code ec;
    Bytes bytes(fs::file_size(path, ec));
    FILE *f = fopen(path.c_str(), "rb");
    EXPECT_NE(f, nullptr) << path;
    if (f != nullptr) {
        EXPECT_EQ(fread(bytes.data(), 1, bytes.size(), f), bytes.size());
        fclose(f);
    }
    return bytes;
}

PackSettings Settings(const char *version, uint32_t build) {
    PackSettings settings = {};
    settings.versionText = version;
    settings.stageText = "Beta";
    settings.stageIndex = 2;
    settings.buildNumber = build;
    return settings;
}
