// vfs_fixtures.cpp - see vfs_fixtures.h.
#include "vfs_fixtures.h"

#include "engine/archive.h"
#include "engine/keys.h"
#include "engine/primitives.h"
#include "test_sandbox.h"

#include <cstddef>
#include <cstring>

// A fresh nonce for every enciphered piece.
static void NextNonce(uint8_t nonce[12]) {
    // The counter starts at 1 and fills bytes 0 to 3, while the other eight stay 0xA5. It is
    // shared by packages and asset files, so no two pieces written in one run repeat a nonce under
    // the same key.
    static uint32_t counter = 0;
    counter++;
    memset(nonce, 0xA5, 12);
    memcpy(nonce, &counter, 4);
}

// Size and checksum describe the plain file. dataOffset and storedSize keep their -1, so the
// writer fills in the true values unless a test overrides them.
VfsFixtureEntry StoredEntry(const std::string &name, const Bytes &file) {
    VfsFixtureEntry e;
    e.name = name;
    e.stored = file;
    e.fileSize = (uint32_t)file.size();
    e.crc = Crc32(file.data(), file.size());
    return e;
}

// Building on StoredEntry keeps fileSize and crc those of the uncompressed file; only the flag and
// the stored bytes change.
VfsFixtureEntry DeflatedEntry(const std::string &name, const Bytes &file) {
    VfsFixtureEntry e = StoredEntry(name, file);
    e.flags = ENTRY_FLAG_DEFLATE;
    e.stored = Deflate(file);
    return e;
}

VfsFixtureEntry ChunkedEntry(const std::string &name, const Bytes &file, size_t chunkSize) {
    VfsFixtureEntry e = StoredEntry(name, file);
    e.flags = ENTRY_FLAG_CHUNKED;
    std::vector<Chunk> chunks;
    // Even chunks are compressed, odd ones raw. 43 bytes with chunkSize 10 give five chunks, the
    // last of 3 bytes, with 0, 2 and 4 compressed. chunkSize must be above 0, because it is what
    // moves the loop on.
    for (size_t at = 0, i = 0; at < file.size(); at += chunkSize, i++) {
        size_t n = file.size() - at < chunkSize ? file.size() - at : chunkSize;
        Bytes piece(file.begin() + (std::ptrdiff_t)at, file.begin() + (std::ptrdiff_t)(at + n));
        bool packed = i % 2 == 0;
        chunks.push_back({(uint32_t)n, packed ? Deflate(piece) : piece, packed});
    }
    e.stored = ChunkTable((uint32_t)chunks.size(), chunks);
    return e;
}

Bytes Encipher(const Bytes &plain, const uint8_t key[32], const uint8_t nonce[12]) {
    Bytes out = plain;
    ChaCha20Context cipher;
    ChaCha20Init(&cipher, key, nonce, 1);
    // The cipher only XORs a key stream over the copy, so running the same call on the result
    // gives the plain bytes back.
    if (!out.empty()) ChaCha20Xor(&cipher, out.data(), out.size());
    return out;
}

Bytes PackageBytes(const VfsFixturePackage &package, const uint8_t key[32]) {
    std::vector<std::vector<uint8_t>> nonces;
    // Records hold absolute data offsets, so the index length must be known before the first
    // record is written. The header and the fixed part of each record both take 36 bytes.
    uint64_t indexSize = package.indexTail.size();
    for (const VfsFixtureEntry &e : package.entries) indexSize += 36 + e.name.size();
    indexSize -= package.indexCut;
    uint64_t dataAt = 36 + indexSize;

    Bytes index;
    for (const VfsFixtureEntry &e : package.entries) {
        uint8_t nonce[12];
        NextNonce(nonce);
        // Kept because the stored bytes, enciphered further down, need the very nonce their record
        // announces.
        nonces.emplace_back(nonce, nonce + 12);
        Put16(&index, (uint32_t)e.name.size());
        Put16(&index, e.flags);
        PutBytes(&index, nonce, 12);
        Put64(&index, e.dataOffset >= 0 ? (uint64_t)e.dataOffset : dataAt);
        Put32(&index, e.fileSize);
        Put32(&index, e.storedSize >= 0 ? (uint32_t)e.storedSize : (uint32_t)e.stored.size());
        Put32(&index, e.crc);
        PutBytes(&index, e.name.data(), e.name.size());
        // Moves on by the real length even if storedSize is overridden: an override changes what
        // the record claims, not where the next data lies.
        dataAt += e.stored.size();
    }
    PutBytes(&index, package.indexTail.data(), package.indexTail.size());
    index.resize(index.size() - package.indexCut);

    uint8_t indexNonce[12];
    NextNonce(indexNonce);
    Bytes b;
    PutBytes(&b, package.magic.data(), 8);
    Put16(&b, package.formatVersion);
    Put16(&b, 0);
    PutBytes(&b, indexNonce, 12);
    Put32(&b, package.entryCount >= 0 ? (uint32_t)package.entryCount : (uint32_t)package.entries.size());
    Put32(&b, package.indexSize >= 0 ? (uint32_t)package.indexSize : (uint32_t)index.size());
    uint64_t covered = package.crcWithoutTail ? index.size() - package.indexTail.size() : index.size();
    // The checksum is taken over the plain index, after the cut and before enciphering.
    Put32(&b, package.indexCrc >= 0 ? (uint32_t)package.indexCrc : Crc32(index.data(), covered));
    Bytes enciphered = Encipher(index, key, indexNonce);
    PutBytes(&b, enciphered.data(), enciphered.size());
    for (size_t i = 0; i < package.entries.size(); i++) {
        Bytes data = Encipher(package.entries[i].stored, key, nonces[i].data());
        PutBytes(&b, data.data(), data.size());
    }
    return b;
}

// Leaves out indexTail and indexCut, so 36 plus this is where the data starts only in a package
// that uses neither.
uint64_t RecordBytes(const VfsFixturePackage &package) {
    uint64_t n = 0;
    for (const VfsFixtureEntry &e : package.entries) n += 36 + e.name.size();
    return n;
}

// The header is 36 bytes, in clear; only the stored bytes are enciphered. The entry's name and
// dataOffset are not used.
Bytes AssetFileBytes(const VfsFixtureEntry &entry, const uint8_t key[32], uint16_t formatVersion) {
    uint8_t nonce[12];
    NextNonce(nonce);
    Bytes b;
    PutBytes(&b, "DAROVI1!", 8);
    Put16(&b, formatVersion);
    Put16(&b, entry.flags);
    PutBytes(&b, nonce, 12);
    Put32(&b, entry.fileSize);
    Put32(&b, entry.storedSize >= 0 ? (uint32_t)entry.storedSize : (uint32_t)entry.stored.size());
    Put32(&b, entry.crc);
    Bytes data = Encipher(entry.stored, key, nonce);
    PutBytes(&b, data.data(), data.size());
    return b;
}

std::string SandboxPath(const std::string &relative) {
    return std::string(SandboxFolder()) + "\\" + relative;
}

bool WriteBytes(const std::string &path, const Bytes &bytes) {
    return WriteTestFile(path, std::string(bytes.begin(), bytes.end()));
}

bool MakeFolder(const std::string &path) {
    // A folder that already exists counts as success.
    return PlatformCreateDirectory((const WideChar *)Wide(path).c_str()) || IsFolder(path);
}

const uint8_t *BuildPackageKey(void) {
    static uint8_t key[32];
    // The key is fetched on the first call only, and a failure is remembered too: every later call
    // then gives null.
    static bool loaded = PackageKey(key);
    return loaded ? key : nullptr;
}
