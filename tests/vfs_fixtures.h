// vfs_fixtures.h - data packages and single asset files written at test time,
// byte by byte and under a key given explicitly, so each case can hold
// exactly the fault it is about.
#pragma once

#include "archive_fixtures.h"

#include <cstdint>
#include <string>
#include <vector>

// One stored file: the bytes before enciphering (the file, a DEFLATE stream
// or a chunk table) and the header fields describing them.
struct VfsFixtureEntry {
    std::string name;
    uint16_t flags = 0;
    Bytes stored;
    uint32_t fileSize = 0;
    uint32_t crc = 0;
    int64_t dataOffset = -1; // -1: where the writer puts the stored bytes
    int64_t storedSize = -1; // -1: stored.size()
};

VfsFixtureEntry StoredEntry(const std::string &name, const Bytes &file);
VfsFixtureEntry DeflatedEntry(const std::string &name, const Bytes &file);
// Chunks of chunkSize bytes, compressed and raw in turn.
VfsFixtureEntry ChunkedEntry(const std::string &name, const Bytes &file, size_t chunkSize);

struct VfsFixturePackage {
    std::vector<VfsFixtureEntry> entries;
    std::string magic = "VUVEVIZ1";
    uint16_t formatVersion = 1;
    Bytes indexTail;                                        // bytes after the last record, inside the index
    uint32_t indexCut = 0;                                  // bytes taken off the end of the index
    bool crcWithoutTail = false;                            // indexCrc over the records only
    int64_t entryCount = -1, indexSize = -1, indexCrc = -1; // -1: the true values
};

// The whole package file: header, enciphered index, each entry's enciphered
// stored bytes in turn.
Bytes PackageBytes(const VfsFixturePackage &package, const uint8_t key[32]);

// The byte length of the package's index records.
uint64_t RecordBytes(const VfsFixturePackage &package);

// A "DAROVI1!" asset file holding one entry's stored bytes.
Bytes AssetFileBytes(const VfsFixtureEntry &entry, const uint8_t key[32], uint16_t formatVersion = 1);

// ChaCha20 under key and nonce from counter 1, as the reader deciphers.
Bytes Encipher(const Bytes &plain, const uint8_t key[32], const uint8_t nonce[12]);

// A path inside the sandbox, and whole-file writing of bytes to a Windows path.
std::string SandboxPath(const std::string &relative);
bool WriteBytes(const std::string &path, const Bytes &bytes);
bool MakeFolder(const std::string &path);

// The build's package key.
const uint8_t *BuildPackageKey(void);
