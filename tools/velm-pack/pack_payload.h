// pack_payload.h - building the payload Velm Setup carries: the game tree is
// listed and checked, each file is stored the smallest way the setup program
// can decode (stored, one DEFLATE stream, or a chunk table), the archive is
// written in name order and sealed into the envelope under the payload key,
// with a nonce drawn from the key and the archive; a payload too large for
// the program is written as a head and volume files beside it. Memory stays
// bounded whatever the game's size: files above 64 MiB are read and encoded
// a chunk at a time, and the archive is never held whole.
//
// Version 1 (engine/payload.h, engine/archive.h) is written for every game
// whose files are all under 4 GiB. Version 2 is written when a file is 4 GiB
// or larger (or when asked for):
//   archive: magic "VELMPAK2", the same 96-byte header; entries with a
//     24-byte header: nameLength 2, component 1, flags 1, crc32 4,
//     fileSize 8, storedSize 8, then the name and the data.
//   envelope: "VELMEPK1", formatVersion 2 (4), buildNumber 4, nonce 12,
//     payloadSize 8, SHA-256 of the block table 32, blockSize 4 (4 MiB),
//     blockCount 4, then the table: the SHA-256 of each 4 MiB block of the
//     deciphered archive (the last one short), then the enciphered archive.
//   head (the payload written as volumes): "VELMVOL1", volumeCount 4 (1..999),
//     0 (4), volumeSize 8, archiveBytes 8, the base name (32, NUL-padded),
//     then the envelope's header (68 bytes, or 76 + 32 x blockCount). Volume
//     n is "<base>-<n>.bin" beside the head and holds exactly the enciphered
//     archive's bytes [(n - 1) x volumeSize, min(n x volumeSize, archiveBytes)).
// Failures come back as false with a one-line message; no message ever holds
// a key.
#pragma once

#include "pack_buffer.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#define PACK_CHUNK_SIZE (4u * 1024u * 1024u)       // raw bytes per chunk of a chunk table
#define PACK_CHUNK_CONSIDERED (8u * 1024u * 1024u) // files above this also try a chunk table
#define PACK_MAX_FILE_SIZE 0xFFFFFFFFull           // version 1's fileSize is 32 bits
// Version 2: a chunk table's count is 32 bits.
#define PACK_MAX_FILE_SIZE_V2 (0xFFFFFFFFull * PACK_CHUNK_SIZE)
#define PACK_STREAMED_SIZE (64u * 1024u * 1024u) // files above this are read a chunk at a time
#define PACK_ENTRY_HEADER_SIZE_V2 24
#define PACK_ENVELOPE_HEADER_SIZE_V2 76      // before the block table
#define PACK_BLOCK_SIZE (4u * 1024u * 1024u) // of the block table
#define PACK_HEAD_SIZE 64                    // before the envelope's header
#define PACK_MIN_VOLUME_SIZE (1024u * 1024u)
#define PACK_MAX_VOLUMES 999
#define PACK_MAX_BASE_NAME 31
#define PACK_MAX_VERSION_TEXT 31 // versionText holds 32 bytes, terminated
#define PACK_MAX_STAGE_TEXT 23   // stageText holds 24 bytes, terminated
#define PACK_DEFAULT_SERVER_GLOB "velm_server.exe"
// libdeflate's levels: text-like data pays back the slower search; other
// data gains nothing above level 4 (often it comes out larger) and packs in
// half the time.
#define PACK_LEVEL_TEXT 9
#define PACK_LEVEL_BINARY 4
#define PACK_UNINSTALLER_NAME "VelmUninstall.exe" // the uninstaller's name at the archive root

// One file of the game tree.
struct PackFile {
    std::string name; // relative path, "/" separators: the archive name
    std::string path; // where it is read from
    uint64_t size;    // as listed; reading a different size is an error
    uint8_t component;
    // The file listed (st_dev, st_ino); reading another file there is an
    // error. Both 0: not known (a file list made by hand).
    uint64_t device = 0, inode = 0;
};

// What goes into the archive header besides the entries.
struct PackSettings {
    std::string versionText; // under 32 bytes; its first three numbers become headerWords
    std::string stageText;   // under 24 bytes
    uint16_t stageIndex;     // 0..3
    uint32_t buildNumber;
    std::vector<std::string> serverGlobs; // empty: PACK_DEFAULT_SERVER_GLOB
    // A program packed as VelmUninstall.exe at the archive root, or empty.
    // It is added when the game folder brings no VelmUninstall.exe (any
    // case); uninstallerReplaces makes it replace the folder's own.
    std::string uninstaller;
    bool uninstallerReplaces;
    // 0: version 1, or 2 when a file is 4 GiB or larger; 1 or 2: that
    // version (1 refuses files of 4 GiB or more).
    int archiveVersion;
    // 0: one envelope file. Else the envelope's header goes into a head at
    // the output path and the enciphered archive into volumes of this many
    // bytes (at least 1 MiB; the last may be shorter) beside it.
    uint64_t volumeSize;
    // Called after each file is packed, and after each chunk of a file read
    // a chunk at a time (may be null).
    void (*progress)(uint32_t filesDone, uint32_t fileCount, uint64_t bytesDone, uint64_t totalBytes,
                     void *user);
    void *progressUser;
};

// The counts a finished archive holds.
struct PackSummary {
    uint32_t entryCount;
    uint64_t clientBytes;
    uint64_t serverBytes;
    uint32_t storedCount, deflateCount, chunkedCount;
    int archiveVersion;
    uint64_t archiveSize;
    uint64_t envelopeSize; // header and enciphered archive
    uint32_t volumeCount;  // 0: one envelope file
    uint64_t headSize;     // the head's bytes, when written as volumes
    bool uninstallerAdded; // the settings' uninstaller went in (PackPayloadToFile)
};

// One file's data as the archive stores it.
struct PackedData {
    uint8_t flags; // 0 stored, ENTRY_FLAG_DEFLATE or ENTRY_FLAG_CHUNKED
    PackBuffer bytes;
};

// Tests the header settings: a version text of 1..31 bytes whose numbers
// fit 16 bits, a stage text under 24 bytes, a stage index of 0..3.
bool CheckPackSettings(const PackSettings &settings, std::string *error);

// Matches name against a glob of "*" (any run of characters) and "?" (one
// character); neither matches "/". A glob without "/" is matched against
// the base name, one with "/" against the whole relative path.
bool PackGlobMatches(const char *glob, const char *name);

// The first three runs of digits in a version text ("0.2.17 Pre-Alpha" ->
// 0, 2, 17; missing ones 0). False when one does not fit 16 bits.
bool ParseVersionWords(const char *text, uint16_t words[3]);

// Why an archive name cannot be installed, or null when it can: what
// ArchiveNameIsSafe refuses, names of 260 bytes or more, and names Windows
// would not create as written (a backslash, <>"|?*, a component ending in a
// dot or space, a reserved device name, text that is not UTF-8).
const char *PackNameProblem(const std::string &name);

// How a folder walk judges the files it finds.
struct TreeRules {
    const char *(*nameProblem)(const std::string &name); // why a name is refused, or null
    uint64_t maxFileSize;                                // larger files are refused
    const char *sizeLimitText;                           // "under 4 GiB", for the message
};

// Lists the regular files under folder, each named prefix + its relative
// path with "/" separators, sorted by the bytes of the name. Refuses
// symbolic links and special files, names the rules refuse, files over the
// size limit and names that differ only in ASCII case; the message names the
// file. The components are left 0.
bool ListFolderFiles(const std::string &folder, const std::string &prefix, const TreeRules &rules,
                     std::vector<PackFile> *files, std::string *error);

// Lists the regular files under folder, named by relative path and sorted by
// the bytes of the name, with their components from the settings' globs.
// Refuses symbolic links and special files, unsafe names, names that differ
// only in ASCII case, and files version 2 cannot hold (of 4 GiB or more when
// the settings ask for version 1); the message names the file.
bool ListGameTree(const std::string &folder, const PackSettings &settings, std::vector<PackFile> *files,
                  std::string *error);

// Adds the settings' uninstaller to a listed tree as PACK_UNINSTALLER_NAME
// (client component), keeping the name order, unless the tree brings its
// own and uninstallerReplaces is false. Refuses a file that is not a
// regular file of 1 byte to under 4 GiB.
// *added tells whether it went in.
bool AddUninstaller(const PackSettings &settings, std::vector<PackFile> *files, bool *added,
                    std::string *error);

// The archive version for files under the settings (archiveVersion): 2 when
// asked for or when a file is 4 GiB or larger. Refuses a version other than
// 0, 1 or 2, and a file version 1 cannot hold when 1 is asked for.
bool ChooseArchiveVersion(const std::vector<PackFile> &files, const PackSettings &settings, int *version,
                          std::string *error);

// The most bytes the archive of files can take in the given version: every
// file stored as it is (the storage chosen is never larger).
uint64_t ArchiveSizeBound(const std::vector<PackFile> &files, int version);

// Chooses how a file is stored: one DEFLATE stream when it is smaller than
// the file and the file is at most 64 MiB; a chunk table (4 MiB chunks, each
// DEFLATE or raw, whichever is smaller) when the file is over 64 MiB, or over
// 8 MiB and the table comes out smaller than the single stream; else stored.
bool EncodeFileData(const uint8_t *data, uint32_t size, PackedData *packed, std::string *error);

// Reads a listed file whole into data without following a link: fails,
// naming the file, when it was replaced since it was listed (by a symbolic
// link, something other than a regular file, or another file) or no longer
// has its listed size.
bool ReadWholeFile(const PackFile &file, PackBuffer *data, std::string *error);

// The full archive's 96-byte header for these settings and totals, in the
// given version (its magic "VELMPAK1" or "VELMPAK2").
void PutArchiveHeader(uint8_t header[96], int version, const PackSettings &settings, uint32_t entryCount,
                      uint64_t clientBytes, uint64_t serverBytes);

// Where the archive's bytes go, in order, as they are made. Each call gives
// false with *error set to end the run.
//
// A file read a chunk at a time goes out before its entry header can be
// known (the stored size, the CRC, and whether the chunks go out as a table
// or the file as it is, which only its last chunk may settle): its header is
// held as zeros, the entry's data follows, possibly cut back to the end of
// its name and written again, and then the header is settled. A sink that
// digests the archive as it comes takes the bytes from a held header on only
// once it is settled. One header is held at a time.
struct ArchiveSink {
    // Appends bytes.
    bool (*write)(const uint8_t *bytes, size_t size, void *user, std::string *error);
    // Appends size zero bytes: the held header.
    bool (*hold)(size_t size, void *user, std::string *error);
    // Cuts the archive back to size bytes (not before the held header's end).
    bool (*cut)(uint64_t size, void *user, std::string *error);
    // Writes the held header over its zeros; everything written is final.
    bool (*settle)(const uint8_t *header, size_t size, void *user, std::string *error);
    void *user;
};

// Writes the archive of files (in the given order) to sink, in the version
// ChooseArchiveVersion gives. Refuses first, naming the files, what
// PackNameProblem refuses, files the version cannot hold, and names Windows
// would install as one or that the install keeps for itself
// (CheckWindowsNames). The files are read and encoded on all cores, a bounded
// number of files and bytes ahead of the one being written, and written in
// the given order; each must still be the listed file with its listed size
// (checked on every chunk of a file read a chunk at a time). The progress
// callback runs on the caller's thread, in order.
bool WriteArchive(const std::vector<PackFile> &files, const PackSettings &settings, const ArchiveSink &sink,
                  PackSummary *summary, std::string *error);

// WriteArchive appending to out; out is as it was after a failure.
bool AppendArchive(const std::vector<PackFile> &files, const PackSettings &settings,
                   std::vector<uint8_t> *out, PackSummary *summary, std::string *error);

// Lists folder and writes the whole envelope to path: header, then the
// archive enciphered under key (ChaCha20, counter 1) with the nonce
// PayloadNonce gives for the digest of the whole archive, so the same tree
// and settings give the same bytes. With settings.volumeSize, path gets the
// head and the volumes go beside it ("<base>-<n>.bin", base: path's name
// without its extension, 1..31 characters of A-Z a-z 0-9 . _ -); volumes of
// an earlier run numbered past the new count are removed. Refused before
// anything is read: a bad base name, a volume size under 1 MiB, or one the
// archive could need more than 999 volumes of (every file stored as it is).
// Every file is written through a temporary file beside it and a rename:
// the archive is never held whole, and a failure while packing leaves any
// old files untouched.
bool PackPayloadToFile(const std::string &folder, const PackSettings &settings, const uint8_t key[32],
                       const std::string &path, PackSummary *summary, std::string *error);

// How SealArchiveToFile writes an envelope.
struct SealSettings {
    int envelopeVersion;   // 1: one digest of the whole archive; 2: a block table
    uint32_t buildNumber;  // the envelope's (not checked by the reader)
    uint64_t volumeSize;   // 0: one envelope file; else a head and volumes, as PackPayloadToFile
    uint64_t archiveBound; // the most bytes the archive can take (room kept, volumes checked)
};

struct SealSummary {
    uint64_t archiveSize;
    uint64_t envelopeSize; // header and enciphered archive
    uint32_t volumeCount;  // 0: one envelope file
    uint64_t headSize;
};

// The envelope writer PackPayloadToFile uses, for any archive: write makes
// the archive through the sink it is given (digested as it comes, enciphered
// in a second pass with the nonce PayloadNonce gives), and path gets the
// envelope, or the head with the volumes beside it. Every file goes through
// a temporary file and a rename; a failure leaves old files untouched.
bool SealArchiveToFile(const SealSettings &seal, const uint8_t key[32], const std::string &path,
                       const std::function<bool(const ArchiveSink &sink, std::string *error)> &write,
                       SealSummary *summary, std::string *error);

// HMAC-SHA256 (RFC 2104) of message under key.
void HmacSha256(const uint8_t *key, size_t keyLength, const uint8_t *message, size_t length, uint8_t mac[32]);

// A payload's nonce: the first 12 bytes of HMAC-SHA256(key, "velm payload
// nonce" || SHA-256 of the plain archive). The same archive under the same
// key gets the same nonce; two different archives get different ones
// (short of a collision of the MAC's first 96 bits).
void PayloadNonce(const uint8_t key[32], const uint8_t archiveDigest[32], uint8_t nonce[12]);

// Fills out with random bytes from the system (/dev/urandom).
bool RandomBytes(uint8_t *out, size_t length, std::string *error);

// A name as messages show it: quoted, control characters as \xNN, so a
// hostile name cannot steer the terminal.
std::string Quoted(const std::string &name);

// Creates a new temporary file beside path (path + ".tmp-" + 12 random hex
// digits), open for writing; null with *error set when it cannot.
FILE *CreateTemporaryBeside(const std::string &path, std::string *temporary, std::string *error);

// Ends a file from CreateTemporaryBeside. When ok, flushes it to the disk
// and renames it over path; otherwise (the caller has set *error), or when
// that fails, closes and removes it. True when path now holds the file.
bool FinishTemporary(FILE *f, const std::string &temporary, const std::string &path, bool ok,
                     std::string *error);

// Why the name of path cannot be the base name of volumes, or null when it
// can; *base gets the name (path's file name without its extension).
const char *VolumeBaseProblem(const std::string &path, std::string *base);

// What SplitPayloadToVolumes wrote.
struct VolumeSplitSummary {
    int formatVersion;    // of the envelope: 1 or 2
    uint64_t archiveSize; // the enciphered archive's bytes, as in the envelope
    uint64_t headSize;
    uint32_t volumeCount;
};

// Writes a payload envelope in one file (version 1 or 2, as
// PackPayloadToFile writes it without volumes) as a head at headPath and
// volumes of volumeSize bytes beside it, as PackPayloadToFile writes them
// with settings.volumeSize: the head carries the envelope's header as it
// is, the volumes its enciphered archive byte for byte. The envelope is
// checked under key before anything is written (its header, block table
// and archive header: a wrong key is refused there), and then every byte
// as it is copied (version 1's whole digest, each block of version 2's),
// read a block at a time: nothing is held whole. Refused: a file that is
// no envelope (a head, a program, an archive, anything else), one that
// does not open or check under the key, a bad base name (headPath's name
// without its extension), a volume size under 1 MiB or one that needs
// more than 999 volumes (the message names the least that fits), and an
// envelope that the head or its volumes would replace or remove. Every
// file goes through a temporary file and a rename, as PackPayloadToFile's
// do: a failure leaves the envelope and any old head and volumes as they
// were.
bool SplitPayloadToVolumes(const std::string &envelopePath, const std::string &headPath, uint64_t volumeSize,
                           const uint8_t key[32], VolumeSplitSummary *summary, std::string *error);

// Writes bytes to path through a temporary file beside it and a rename, so
// a failure leaves no partial file and any old file untouched.
bool WriteFileReplacing(const std::string &path, const uint8_t *data, uint64_t size, std::string *error);
