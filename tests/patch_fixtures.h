// patch_fixtures.h - trees of files written to disk for velm-pack to pack,
// and the bytes they are made of: the fixture of the tests that make
// patches and apply them.
#pragma once

#include "../tools/velm-pack/pack_payload.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;
typedef std::map<std::string, Bytes> Tree; // "/"-separated names

constexpr size_t KiB = 1024, MiB = 1024 * 1024;

// length random bytes, the same for the same seed.
Bytes Random(size_t length, uint32_t seed);
// bytes with count of them from at changed in place.
Bytes Changed(Bytes bytes, size_t at, size_t count);
// bytes with what inserted before at.
Bytes Inserted(Bytes bytes, size_t at, const Bytes &what);

// Writes every file of tree below root (made as needed).
void WriteTree(const std::filesystem::path &root, const Tree &tree);
// The whole file at path.
Bytes ReadBytes(const std::filesystem::path &path);

// A release's settings for velm-pack: version, "Beta" (stage 2), build.
PackSettings Settings(const char *version, uint32_t build);
