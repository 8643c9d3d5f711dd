// payload.h - the game carried inside the setup program.
//
// Resource 201 (RT_RCDATA) is an envelope: a 68-byte plain header, then the
// archive enciphered with ChaCha20 under PayloadKey. OpenEmbeddedPayload
// copies the archive out once at start-up, deciphers it, checks its SHA-256
// digest and magic and fills PayloadManifest; the archive then stays in
// memory, read-only, until ReleasePayload at exit. The archive walk
// (archive.h) reads entries straight out of archiveData.
//
//   Envelope header (little-endian)          Archive header (little-endian)
//    0  8  "VELMEPK1"                          0  8  "VELMPAK1"
//    8  4  formatVersion = 1                   8  6  three 16-bit header words
//   12  4  buildNumber (not checked)          14  2  stageIndex
//   16 12  nonce                              16  4  buildNumber
//   28  8  payloadSize (>= 96, = size - 68)   20  4  entryCount
//   36 32  SHA-256 of the deciphered archive  24  8  clientBytes
//   68     the enciphered archive             32  8  serverBytes
//                                             40 32  versionText (NUL-padded)
//                                             72 24  stageText (NUL-padded)
//                                             96     the entries
#pragma once

#include <cstdint>

#define ENVELOPE_HEADER_SIZE 68
#define ARCHIVE_HEADER_SIZE 96
#define PAYLOAD_RESOURCE_NUMBER 201

// The archive header as the pages, the assessment and the worker read it.
// All zero until a payload is open.
typedef struct PayloadManifest {
    uint16_t headerWords[3];
    uint16_t stageIndex; // 0 pre-alpha, 1 alpha, 2 beta, 3+ release
    uint32_t buildNumber;
    uint32_t entryCount;
    uint64_t clientBytes; // sum of fileSize outside the world-server component
    uint64_t serverBytes; // sum of fileSize of the world-server component
    char versionText[32]; // always terminated
    char stageText[24];   // always terminated
} PayloadManifest;

extern PayloadManifest Manifest;
extern uint8_t *archiveData; // the deciphered archive, header included; none until open
extern uint64_t archiveSize;

// Finds RT_RCDATA resource `number` in the running executable. False when an
// out parameter is missing, the resource is absent or its size is 0.
bool LoadRcdataResource(int number, const uint8_t **data, uint64_t *size);

// Opens, deciphers and verifies resource 201 with the built-in PayloadKey.
// True when the archive is in memory and the manifest filled.
bool OpenEmbeddedPayload(void);

// The same checks on envelope bytes in memory, with the given key. Bytes
// that fail verification are zeroed before they are freed.
bool OpenPayloadBytes(const uint8_t *envelope, uint64_t size, const uint8_t key[32]);

// Overwrites the deciphered archive with zeros, frees it and clears the
// manifest. Safe to call when nothing is open.
void ReleasePayload(void);
