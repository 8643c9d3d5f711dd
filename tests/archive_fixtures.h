// archive_fixtures.h - payloads and archives built byte by byte for tests,
// so each case can hold exactly the fault it is about.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

struct ArchiveFields {
    uint16_t stageIndex = 0;
    uint32_t buildNumber = 27;
    uint32_t entryCount = 0;
    uint64_t clientBytes = 0;
    uint64_t serverBytes = 0;
    std::string versionText = "0.2.17";
    std::string stageText = "Pre-Alpha";
};

// Little-endian fields and raw bytes appended to a fixture.
void PutBytes(Bytes *b, const void *data, size_t size);
void Put16(Bytes *b, uint32_t v);
void Put32(Bytes *b, uint32_t v);
void Put64(Bytes *b, uint64_t v);

// The 96-byte archive header.
Bytes ArchiveHeader(const ArchiveFields &fields);

// Appends one entry: header, name, stored data. fileSize and crc as given.
void AppendEntry(Bytes *archive, const std::string &name, uint8_t component, uint8_t flags, uint32_t fileSize,
                 const Bytes &stored, uint32_t crc);

// An entry whose stored data holds the file as is, with its real CRC.
void AppendStoredFile(Bytes *archive, const std::string &name, const Bytes &file, uint8_t component = 0);

// The whole deciphered archive of EmbeddedPayload (open and verified),
// read through the payload reader; empty when it cannot be read.
Bytes OpenArchiveBytes();

// The envelope around an archive: header, digest, enciphered archive.
Bytes Envelope(const Bytes &archive, const uint8_t key[32], uint32_t buildNumber = 27);

// Version 2: the archive header with "VELMPAK2", entries with 64-bit
// sizes, and the envelope with a SHA-256 for each block of blockSize bytes.
Bytes ArchiveHeader2(const ArchiveFields &fields);
void AppendEntry2(Bytes *archive, const std::string &name, uint8_t component, uint8_t flags,
                  uint64_t fileSize, const Bytes &stored, uint32_t crc);
Bytes Envelope2(const Bytes &archive, const uint8_t key[32], uint32_t blockSize);

// One raw DEFLATE stream of data (libdeflate, level 6).
Bytes Deflate(const Bytes &data);

// A chunk table: each chunk is (rawLength, packed stream or raw bytes).
struct Chunk {
    uint32_t rawLength;
    Bytes bytes;
    bool packed;
};
Bytes ChunkTable(uint32_t count, const std::vector<Chunk> &chunks);

Bytes TextBytes(const std::string &text);
Bytes PatternBytes(size_t size, uint32_t seed); // mixed, partly compressible

extern const uint8_t TestKey[32];
