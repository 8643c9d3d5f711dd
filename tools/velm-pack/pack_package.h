// pack_package.h - writing data packages (.vpak) and single enciphered asset
// files, the two forms the setup program's package reader (src/vfs/) mounts
// and decodes under the package key. Each file is stored the smallest way
// the reader can decode (stored, one DEFLATE stream, or a chunk table: the
// payload's rules, EncodeFileData) and enciphered on its own with a fresh
// random nonce; the index of a package has a nonce of its own.
//
//   Package file (little-endian)           Index record at p (deciphered)
//    0  8  "VUVEVIZ1"                        p+0   2  nameLength (1..511)
//    8  2  formatVersion = 1                 p+2   2  flags (as in the archive)
//   10  2  reserved, 0                       p+4  12  nonce of the stored bytes
//   12 12  nonce of the index                p+16  8  dataOffset (from the file's start)
//   24  4  entryCount (at most 65535)        p+24  4  fileSize
//   28  4  indexSize (1 .. 16 MiB)           p+28  4  storedSize
//   32  4  CRC-32 of the deciphered index    p+32  4  crc32 of the decoded file
//   36     the index (ChaCha20, counter 1)   p+36     the name, no terminator
//          then each entry's stored bytes, in index order
//
//   Asset file: "DAROVI1!" (8), formatVersion = 1 (2), flags (2), nonce
//   (12), fileSize (4), storedSize (4), crc32 (4), then the stored bytes.
//
// Names are written in the form the reader looks them up by (its own
// VfsNormalisePath leaves them as they are): "/" between folders, and a file
// of the assets folder as "assets/<its path there>".
// Failures come back as false with a one-line message; no message ever
// holds a key.
#pragma once

#include "pack_payload.h"

#include "vfs/vfs.h" // the sizes and limits of both forms

#include <cstdint>
#include <string>
#include <vector>

// What a written package holds.
struct PackageSummary {
    uint32_t entryCount;
    uint64_t fileBytes; // the files' sizes added up
    uint32_t storedCount, deflateCount, chunkedCount;
    uint32_t indexSize;
    uint64_t packageSize;
};

// Called after each file is packed (may be null).
typedef void (*PackProgressFn)(uint32_t filesDone, uint32_t fileCount, uint64_t bytesDone,
                               uint64_t totalBytes, void *user);

// Why name cannot be a package name, or null when it can: empty, over 511
// bytes, an empty, "." or ".." folder part, or not the reader's lookup form
// of itself (a backslash, a leading "bin/", an assets folder below the top,
// a last part "assets" below the top), or an assets folder below a leading
// "assets/" ("assets/assets/x"): the reader would look such a file up by
// another name and never find it.
const char *PackageNameProblem(const std::string &name);

// Lists the regular files under folder, each named prefix + "/" + its path
// inside the folder ("assets" -> "assets/ui/logo.png"; no prefix: the path
// alone), sorted by name. Refuses what PackageNameProblem refuses, files
// over 2,147,483,646 bytes, names that differ only in ASCII case, symbolic
// links and special files.
bool ListPackageTree(const std::string &folder, const std::string &prefix, std::vector<PackFile> *files,
                     std::string *error);

// Writes the package of files (in the given order) to out through a
// temporary file and a rename: out is replaced whole or left as it was.
// Refuses more than 65535 entries, an index over 16 MiB, and the names,
// sizes and case twins ListPackageTree refuses. The files are read one at a
// time; each must still have its listed size.
bool WritePackage(const std::vector<PackFile> &files, const uint8_t key[32], const std::string &out,
                  PackProgressFn progress, void *progressUser, PackageSummary *summary, std::string *error);

// Lists folder and writes its package.
bool PackPackage(const std::string &folder, const std::string &prefix, const uint8_t key[32],
                 const std::string &out, PackProgressFn progress, void *progressUser, PackageSummary *summary,
                 std::string *error);

// Builds a single enciphered asset file of size bytes of data, stored the
// smallest way, with a fresh random nonce. Refuses files over 2,147,483,646
// bytes.
bool BuildAssetFile(const uint8_t *data, uint64_t size, const uint8_t key[32], std::vector<uint8_t> *out,
                    std::string *error);

// Reads the file at in and writes its asset file to out (temporary file and
// rename).
bool PackAssetFile(const std::string &in, const std::string &out, const uint8_t key[32], uint64_t *fileSize,
                   uint64_t *assetSize, std::string *error);
