// payload.h - the game the setup program carries, read as file data.
//
// The payload is an envelope: a plain header, then the archive enciphered
// with ChaCha20 under PayloadKey. It is never held whole: the enciphered
// bytes are read in blocks from where they lie (resource 201 in the
// program's own file, volume files beside it, or memory), deciphered, and
// handed out in order through a PayloadReader. Version 1 carries one
// SHA-256 of the whole archive: the reader digests every byte it deciphers,
// in order, and the install's read runs on to the archive's end and
// compares it there, so the bytes checked are the bytes installed (the
// wizard also checks it whole in a pass of its own, VerifyPayload, to name
// a damaged download early). Version 2 carries a SHA-256 for each block,
// checked as each block is read, so nothing is read twice.
//
//   Envelope header, version 1 (little-endian)  Archive header (little-endian)
//    0  8  "VELMEPK1"                          0  8  "VELMPAK1" (version 2: "VELMPAK2")
//    8  4  formatVersion = 1                   8  6  three 16-bit header words
//   12  4  buildNumber (not checked)          14  2  stageIndex
//   16 12  nonce                              16  4  buildNumber
//   28  8  payloadSize (>= 96, = size - 68)   20  4  entryCount
//   36 32  SHA-256 of the deciphered archive  24  8  clientBytes
//   68     the enciphered archive             32  8  serverBytes
//                                             40 32  versionText (NUL-padded)
//   Version 2: as version 1 up to 36, then    72 24  stageText (NUL-padded)
//   36 32  SHA-256 of the block table         96     the entries
//   68  4  blockSize (a power of two, 64 KiB to 64 MiB)
//   72  4  blockCount = ceil(payloadSize / blockSize)
//   76     blockCount x 32: SHA-256 of each deciphered block
//   then the enciphered archive.
//
// The cipher runs with counter 1 at the archive's first byte, so any
// 64-byte-aligned place can be deciphered on its own.
#pragma once

#include "engine/primitives.h"
#include "platform/platform.h"

#include <atomic>
#include <cstdint>

// A payload too large for the program image ships beside it: resource 201
// then holds a head, and the enciphered archive lies in volume files
// "<base>-1.bin", "<base>-2.bin", ... in the program's folder, in order and
// with nothing else in them.
//
//   Volume head (little-endian)
//    0  8  "VELMVOL1"
//    8  4  volumeCount (1..999)
//   12  4  0
//   16  8  volumeSize: bytes in every volume but the last (>= 1 MiB)
//   24  8  archiveBytes: the enciphered archive's size
//   32 32  base name, NUL-padded, 1..31 of A-Z a-z 0-9 . _ -
//   64     the envelope's header (version 1: 68 bytes; version 2: with its block table)
//
// The head sits in the signed program, so the whole digest (version 1) or
// the block table's digest (version 2) binds every byte of the volumes.
#define PAYLOAD_VOLUME_HEAD_SIZE 64
#define PAYLOAD_MAX_VOLUMES 999
#define PAYLOAD_MIN_VOLUME (1u << 20)

#define ENVELOPE_HEADER_SIZE 68
#define ENVELOPE2_FIXED_SIZE 76
#define ARCHIVE_HEADER_SIZE 96
#define PAYLOAD_RESOURCE_NUMBER 201
// Version 1 is read (and checked) in blocks of this size.
#define PAYLOAD_READ_BLOCK (1u << 20)
#define PAYLOAD_MIN_BLOCK (64u * 1024u)
#define PAYLOAD_MAX_BLOCK (64u * 1024u * 1024u)
// The 32-bit block counter, started at 1, covers this many archive bytes.
#define PAYLOAD_MAX_ARCHIVE ((uint64_t)0xFFFFFFFFu * 64u)

// The archive header as the pages, the assessment and the worker read it.
// All zero until a payload's header is read.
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

// Reads a full archive's 96-byte header ("VELMPAK1" or "VELMPAK2") into
// manifest and its version into *archiveVersion. False for another magic.
bool ParseArchiveHeader(const uint8_t *header, PayloadManifest *manifest, uint32_t *archiveVersion);

// The release a patch applies to, its base (engine/patch_archive.h): read
// with a patch's header.
typedef struct PayloadBase {
    char versionText[32]; // always terminated
    char stageText[24];   // always terminated
    uint32_t buildNumber;
    uint16_t stageIndex;
    uint32_t entryCount;
    uint32_t droppedCount;     // the base's files the new release no longer has
    uint8_t archiveDigest[32]; // SHA-256 of the base's deciphered archive
} PayloadBase;

// One run of the enciphered archive, in order: file bytes at offset, or
// memory.
typedef struct PayloadPart {
    PlatformFile file; // none: memory
    const uint8_t *memory;
    uint64_t offset; // of the run's first byte in the file
    uint64_t length;
} PayloadPart;

typedef struct Payload {
    uint32_t formatVersion;  // of the envelope: 1 or 2; 0 for a plain archive
    uint32_t archiveVersion; // 1 ("VELMPAK1") or 2 ("VELMPAK2"), once its header is read
    bool enciphered;         // false: the parts hold the plain archive
    uint8_t key[32];
    uint8_t nonce[12];
    uint64_t archiveSize;
    uint8_t digest[32];    // version 1: of the archive; version 2: of the block table
    uint32_t blockSize;    // the reading block
    uint32_t blockCount;   // version 2
    uint8_t *blockDigests; // version 2: blockCount x 32, checked against digest
    PayloadPart *parts;
    uint32_t partCount;
    bool ownsFiles;     // the parts' files are closed with the payload
    uint8_t *ownedCopy; // a volume head's envelope header, freed with the payload
    bool verified;      // checked before the run: the whole digest (version 1) or the first block matched
    bool headerRead;    // the archive header read into the manifest (also when verified)
    PayloadManifest manifest;
    // A patch ("VELMPCH1"): manifest is then the new release's archive
    // header, archiveVersion its archive's, and the entries start after
    // the patch header (headerSize 208 rather than 96).
    bool isPatch;
    PayloadBase patchBase;
    uint32_t headerSize; // of the archive's header, once read: where its entries start
} Payload;

// Why the embedded payload could not be opened or failed its check, naming
// the file: a volume missing, not a regular file or of the wrong size (its
// full path); the volumes damaged ("Payload volumes damaged: <folder>\<base>-1.bin
// to <base>-<n>.bin"); or else the program itself ("Payload missing or
// damaged in the program: <its path>"). Set by StartEmbeddedPayload and
// VerifyEmbeddedPayload (not when cancelled); empty after a payload that
// opened, or one not the program's own (OpenPayloadBytes).
extern char PayloadProblem[400];

// A volume head read: the envelope's header points into the head's bytes.
typedef struct VolumeHead {
    uint32_t count;
    uint64_t volumeSize, archiveBytes;
    char base[32]; // terminated
    const uint8_t *envelopeHeader;
    uint64_t envelopeHeaderSize;
} VolumeHead;

// Reads and checks a head's fields: the count its sizes need, a safe base
// name. False for anything else.
bool ReadVolumeHead(const uint8_t *head, uint64_t headSize, VolumeHead *out);
// The size volume n (from 1) must have; 0 past the last.
uint64_t VolumeLength(const VolumeHead *head, uint32_t n);
// Opens a payload from a read head and its volumes, already open in order
// (files or memory; the payload takes the files, also on failure, and the
// envelope's header is copied). False for a volume of the wrong length or
// a bad envelope header.
bool OpenPayloadWithVolumes(Payload *payload, const VolumeHead *head, const PayloadPart *volumes,
                            const uint8_t key[32]);

// Takes a volume head in memory (copied) and opens the volumes it names
// in folder (a Windows path without a trailing separator), checking each
// one's size. False for a bad head or envelope header, or a volume missing
// or of the wrong size (then named in PayloadProblem).
bool OpenPayloadVolumes(Payload *payload, const uint8_t *head, uint64_t headSize, const WideChar *folder,
                        const uint8_t key[32]);

// The payload this program carries, once OpenEmbeddedPayload or
// StartEmbeddedPayload has found it, and its manifest once its header is
// read.
extern Payload EmbeddedPayload;
extern PayloadManifest Manifest;

// Finds RT_RCDATA resource `number` in the running executable. False when an
// out parameter is missing, the resource is absent or its size is 0.
bool LoadRcdataResource(int number, const uint8_t **data, uint64_t *size);

// Takes an envelope in memory (not copied: it must outlive the payload)
// with the given key: checks the header and, for version 2, the block
// table. Nothing of the archive is read yet. False for a bad envelope.
bool OpenPayloadMemory(Payload *payload, const uint8_t *envelope, uint64_t size, const uint8_t key[32]);

// The same for an envelope at offset in a file (size bytes from there).
// The payload takes the file: it is closed with the payload, or at once
// when this fails.
bool OpenPayloadFile(Payload *payload, PlatformFile file, uint64_t offset, uint64_t size,
                     const uint8_t key[32]);

// A plain (not enciphered) archive in memory, checked by nothing: the
// reader's own tests and fuzzers. The header is read as VerifyPayload does
// (verified and headerRead set).
bool OpenPlainArchive(Payload *payload, const uint8_t *archive, uint64_t size);

// Checks an opened payload and reads its header into payload->manifest:
// version 1 deciphers and digests the whole archive (done, when given,
// follows the bytes checked); version 2 checks the first block (the others
// are checked as they are read). Never holds more than a block. False for
// a payload that fails: a read error, a digest that does not match, a
// header that is not an archive's; also when cancel (if given) is set on
// the way. Sets verified and headerRead.
bool VerifyPayload(Payload *payload, std::atomic<uint64_t> *done, const std::atomic<bool> *cancel);

// Reads an opened payload's archive header into payload->manifest, without
// the whole pass: version 1 deciphers the archive's first 96 bytes alone
// (the whole digest is then checked by the run's own read, to the end);
// version 2 checks the first block, as VerifyPayload does. Sets headerRead
// (not verified). False for a read error, a first block that fails, a
// header that is not an archive's.
bool ReadPayloadHeader(Payload *payload);

// Closes what the payload holds and clears it (also the key).
void ClosePayload(Payload *payload);

// The embedded payload, opened with its header read and nothing more
// (silent mode, the walkthrough, tools): true when an install can start
// from it, which then checks the whole archive as it reads it; Manifest is
// then filled.
bool OpenEmbeddedPayload(void);
// Finds the embedded payload and checks its envelope, without reading the
// archive: VerifyEmbeddedPayload then checks it (on a thread of its own).
bool StartEmbeddedPayload(void);
// VerifyPayload on EmbeddedPayload; on success Manifest is filled.
bool VerifyEmbeddedPayload(std::atomic<uint64_t> *done, const std::atomic<bool> *cancel);
// ReadPayloadHeader on EmbeddedPayload; on success Manifest is filled.
bool ReadEmbeddedPayloadHeader(void);

// OpenPayloadMemory and VerifyPayload as EmbeddedPayload, with the given
// key (tools and tests): the envelope is read where it lies, so it must
// outlive the payload.
bool OpenPayloadBytes(const uint8_t *envelope, uint64_t size, const uint8_t key[32]);

// Closes EmbeddedPayload and clears the manifest. Safe when nothing is open.
void ReleasePayload(void);

// Reads the deciphered archive in order, a block at a time. Each block is
// read, deciphered and (version 2) checked against its digest before any
// of its bytes is handed out. Version 1 digests every block as it is
// loaded, in order from the archive's first byte; FinishPayloadRead
// compares the digest at the end.
typedef struct PayloadReader {
    const Payload *payload;
    uint8_t *block; // payload->blockSize bytes
    uint64_t blockStart;
    uint32_t blockFill; // 0: no block loaded
    uint64_t position;  // of the next byte handed out
    bool failed;        // a read error or a block that did not match
    bool digesting;     // version 1: the whole digest runs over the blocks loaded
    uint64_t digested;  // archive bytes digested so far, from the first
    Sha256Context sha;
} PayloadReader;

// False when the block cannot be allocated.
bool OpenPayloadReader(PayloadReader *reader, const Payload *payload);
// Copies length bytes from the reader's position on and moves past them.
// False, and failed set for a read error or a mismatch, when they are not
// all there or not all sound.
bool ReadPayload(PayloadReader *reader, void *out, uint64_t length);
// Moves past length bytes. Version 1 reads (deciphers and digests) what it
// passes over, so the whole digest stays whole; version 2 and a plain
// archive jump, since a block never read cannot reach a file.
bool SkipPayload(PayloadReader *reader, uint64_t length);
// Reads on from the reader's position to the archive's end and tells
// whether the archive as read is sound: version 1, every byte was digested
// in order and the digest matches the envelope's; version 2 and a plain
// archive, no block failed. False also for a read error on the way.
bool FinishPayloadRead(PayloadReader *reader);
void ClosePayloadReader(PayloadReader *reader);

// Reads length bytes of the deciphered archive at place, without a block
// and without a check: for looking ahead at entry headers only (nothing
// read this way is ever written). False past the end or on a read error.
bool PeekPayload(const Payload *payload, uint64_t place, uint8_t *out, uint32_t length);
