// archive_fixtures.cpp - see archive_fixtures.h.
#include "archive_fixtures.h"

#include "engine/payload.h"
#include "engine/primitives.h"

#include <libdeflate.h>
#include <raylib.h>

#include <cstring>

// Builds archives, encrypted envelopes, compressed streams and patterned data in memory as byte
// vectors. The Put functions append little-endian fields, and the rest is built on them. An
// archive is assembled by making a header and then appending entries to the same vector; an
// envelope function then takes the finished bytes, hashes them and enciphers its own copy. Field
// values such as counts, sizes and checksums are mostly written as the caller passes them, so they
// need not agree with the data beside them.
const uint8_t TestKey[32] = {0x3a, 0x91, 0x5c, 0x07, 0xe2, 0x44, 0x18, 0xbd, 0x6f, 0x20, 0x8e,
                             0x53, 0xc1, 0x7a, 0x09, 0xf4, 0x2d, 0xb6, 0x65, 0x0e, 0x93, 0x4f,
                             0xd8, 0x31, 0x7c, 0xa2, 0x5e, 0x16, 0xeb, 0x80, 0x47, 0x29};

// Appends raw bytes (resize and copy: GCC 12 misreads vector::insert of
// small arrays as an overflow at -O2 in the Windows build).
void PutBytes(Bytes *b, const void *data, size_t size) {
    // An empty vector may give a null data pointer, which memcpy must not receive even for zero
    // bytes.
    if (size == 0) return;
    size_t at = b->size();
    // Resizing may move the buffer, so data must not point into b itself.
    b->resize(at + size);
    memcpy(b->data() + at, data, size);
}

// Keeps only the low 16 bits, low byte first: 0x12345 is written as 45 23.
void Put16(Bytes *b, uint32_t v) {
    b->push_back((uint8_t)v);
    b->push_back((uint8_t)(v >> 8));
}
void Put32(Bytes *b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
void Put64(Bytes *b, uint64_t v) {
    Put32(b, (uint32_t)v);
    Put32(b, (uint32_t)(v >> 32));
}

// The result is 96 bytes: 40 of magic and numbers, then 32 and 24 of text. entryCount comes from
// fields, so entries appended later do not change it.
Bytes ArchiveHeader(const ArchiveFields &fields) {
    Bytes b;
    const char *magic = "VELMPAK1";
    PutBytes(&b, magic, 8);
    Put16(&b, 0);
    Put16(&b, 2);
    Put16(&b, 17);
    Put16(&b, fields.stageIndex);
    Put32(&b, fields.buildNumber);
    Put32(&b, fields.entryCount);
    Put64(&b, fields.clientBytes);
    Put64(&b, fields.serverBytes);
    // Zero-filled first, so a shorter text is padded with zeros; one that fills its field has no
    // terminator.
    uint8_t version[32] = {0}, stage[24] = {0};
    memcpy(version, fields.versionText.data(),
           fields.versionText.size() < 32 ? fields.versionText.size() : 32);
    memcpy(stage, fields.stageText.data(), fields.stageText.size() < 24 ? fields.stageText.size() : 24);
    PutBytes(&b, version, 32);
    PutBytes(&b, stage, 24);
    return b;
}

// A 16-byte fixed part, then the name, then the stored bytes. Only the name length and stored size
// are measured; fileSize and crc go in unchecked.
void AppendEntry(Bytes *archive, const std::string &name, uint8_t component, uint8_t flags, uint32_t fileSize,
                 const Bytes &stored, uint32_t crc) {
    Put16(archive, (uint32_t)name.size());
    archive->push_back(component);
    archive->push_back(flags);
    Put32(archive, fileSize);
    Put32(archive, (uint32_t)stored.size());
    Put32(archive, crc);
    PutBytes(archive, name.data(), name.size());
    PutBytes(archive, stored.data(), stored.size());
}

void AppendStoredFile(Bytes *archive, const std::string &name, const Bytes &file, uint8_t component) {
    AppendEntry(archive, name, component, 0, (uint32_t)file.size(), file, Crc32(file.data(), file.size()));
}

Bytes OpenArchiveBytes() {
    Bytes archive(EmbeddedPayload.archiveSize);
    PayloadReader in;
    // Short-circuiting keeps ReadPayload from running on a reader that failed to open; the close
    // below runs either way, and a failure yields an empty vector.
    bool read = OpenPayloadReader(&in, &EmbeddedPayload) && ReadPayload(&in, archive.data(), archive.size());
    ClosePayloadReader(&in);
    return read ? archive : Bytes();
}

static void Digest(const uint8_t *data, size_t size, uint8_t digest[32]) {
    Sha256Context sha;
    Sha256Init(&sha);
    Sha256Update(&sha, data, size);
    Sha256Final(&sha, digest);
}

Bytes Envelope(const Bytes &archive, const uint8_t key[32], uint32_t buildNumber) {
    Bytes b;
    const char *magic = "VELMEPK1";
    PutBytes(&b, magic, 8);
    Put32(&b, 1);
    Put32(&b, buildNumber);
    static uint32_t counter = 0;
    uint8_t nonce[12] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0, 0, 0, 0};
    // A new counter value per call changes the last four nonce bytes, so successive envelopes
    // under one key do not share a keystream.
    counter++;
    memcpy(nonce + 8, &counter, 4);
    PutBytes(&b, nonce, 12);
    Put64(&b, archive.size());
    uint8_t digest[32];
    // The digest covers the plain archive, so it must be taken from archive and not from the
    // enciphered tail of b.
    Digest(archive.data(), archive.size(), digest);
    PutBytes(&b, digest, 32);
    size_t start = b.size();
    PutBytes(&b, archive.data(), archive.size());
    ChaCha20Context cipher;
    ChaCha20Init(&cipher, key, nonce, 1);
    // Enciphers in place from start on; the 68 header bytes before it stay readable.
    ChaCha20Xor(&cipher, b.data() + start, archive.size());
    return b;
}

Bytes ArchiveHeader2(const ArchiveFields &fields) {
    Bytes b = ArchiveHeader(fields);
    memcpy(b.data(), "VELMPAK2", 8);
    return b;
}

// The fixed part is 24 bytes here: the checksum moves ahead of the sizes, and both sizes take 64
// bits.
void AppendEntry2(Bytes *archive, const std::string &name, uint8_t component, uint8_t flags,
                  uint64_t fileSize, const Bytes &stored, uint32_t crc) {
    Put16(archive, (uint32_t)name.size());
    archive->push_back(component);
    archive->push_back(flags);
    Put32(archive, crc);
    Put64(archive, fileSize);
    Put64(archive, stored.size());
    PutBytes(archive, name.data(), name.size());
    PutBytes(archive, stored.data(), stored.size());
}

Bytes Envelope2(const Bytes &archive, const uint8_t key[32], uint32_t blockSize) {
    Bytes b;
    PutBytes(&b, "VELMEPK1", 8);
    Put32(&b, 2);
    Put32(&b, 27);
    const uint8_t nonce[12] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2};
    PutBytes(&b, nonce, 12);
    Put64(&b, archive.size());
    Bytes table;
    // Rounds up, so blockSize must not be 0: 10 bytes in blocks of 4 give 3 blocks, of 4, 4 and 2
    // bytes. An empty archive gives no blocks and an empty table.
    uint32_t blocks = (uint32_t)((archive.size() + blockSize - 1) / blockSize);
    for (uint32_t i = 0; i < blocks; i++) {
        size_t start = (size_t)i * blockSize;
        size_t n = archive.size() - start < blockSize ? archive.size() - start : blockSize;
        uint8_t digest[32];
        Digest(archive.data() + start, n, digest);
        PutBytes(&table, digest, 32);
    }
    uint8_t tableDigest[32];
    // The header slot that holds the archive's digest in Envelope holds the digest of the block
    // table here, which ties every block digest to the header.
    Digest(table.data(), table.size(), tableDigest);
    PutBytes(&b, tableDigest, 32);
    Put32(&b, blockSize);
    Put32(&b, blocks);
    PutBytes(&b, table.data(), table.size());
    size_t start = b.size();
    PutBytes(&b, archive.data(), archive.size());
    ChaCha20Context cipher;
    ChaCha20Init(&cipher, key, nonce, 1);
    ChaCha20Xor(&cipher, b.data() + start, archive.size());
    return b;
}

Bytes Deflate(const Bytes &data) {
    libdeflate_compressor *compressor = libdeflate_alloc_compressor(6);
    // The bound is the worst case for this input size, so compression cannot run out of room; the
    // vector is then cut to the real length.
    Bytes out(libdeflate_deflate_compress_bound(compressor, data.size()));
    size_t size = libdeflate_deflate_compress(compressor, data.data(), data.size(), out.data(), out.size());
    libdeflate_free_compressor(compressor);
    out.resize(size);
    return out;
}

// count is written as given and may differ from chunks.size().
Bytes ChunkTable(uint32_t count, const std::vector<Chunk> &chunks) {
    Bytes b;
    Put32(&b, count);
    for (const Chunk &c : chunks) {
        Put32(&b, c.rawLength);
        // A second length of 0 marks a chunk kept raw: five raw bytes with rawLength 5 are
        // preceded by the lengths 5 and 0.
        Put32(&b, c.packed ? (uint32_t)c.bytes.size() : 0);
        PutBytes(&b, c.bytes.data(), c.bytes.size());
    }
    return b;
}

Bytes TextBytes(const std::string &text) { return Bytes(text.begin(), text.end()); }

Bytes PatternBytes(size_t size, uint32_t seed) {
    Bytes b(size);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; i++) {
        // Steps for text bytes too, so a byte depends only on seed and position, and a shorter
        // result is a prefix of a longer one with the same seed.
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        // Alternates 256 bytes of repeating text, which compress well, with 256 pseudo-random
        // ones, which hardly do: 0 to 255 are text, 256 to 511 noise, and 512 resumes the text at
        // index 6.
        b[i] = (i / 256) % 2 == 0 ? (uint8_t)("dusk realm "[i % 11]) : (uint8_t)x;
    }
    return b;
}
