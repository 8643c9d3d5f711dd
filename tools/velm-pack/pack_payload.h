// pack_payload.h - building the payload Velm Setup carries, in memory: the
// game tree is listed and checked, each file is stored the smallest way the
// setup program can decode (stored, one DEFLATE stream, or a chunk table),
// the archive is written in name order and sealed into the envelope under
// the payload key, with a nonce drawn from the key and the archive. The layouts are in engine/payload.h and
// engine/archive.h. Failures come back as false with a one-line message; no
// message ever holds a key.
#pragma once

#include "pack_buffer.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#define PACK_CHUNK_SIZE (4u * 1024u * 1024u)       // raw bytes per chunk of a chunk table
#define PACK_CHUNK_CONSIDERED (8u * 1024u * 1024u) // files above this also try a chunk table
#define PACK_MAX_FILE_SIZE 0xFFFFFFFFull           // fileSize is 32 bits: 4 GiB and up is refused
#define PACK_MAX_VERSION_TEXT 31                   // versionText holds 32 bytes, terminated
#define PACK_MAX_STAGE_TEXT 23                     // stageText holds 24 bytes, terminated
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
    // Called after each file is packed (may be null).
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
    uint64_t archiveSize;
    uint64_t envelopeSize;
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
// only in ASCII case, and files of 4 GiB or more; the message names the file.
bool ListGameTree(const std::string &folder, const PackSettings &settings, std::vector<PackFile> *files,
                  std::string *error);

// Adds the settings' uninstaller to a listed tree as PACK_UNINSTALLER_NAME
// (client component), keeping the name order, unless the tree brings its
// own and uninstallerReplaces is false. Refuses a file that is not a
// regular file of 1 byte to under 4 GiB.
// *added tells whether it went in.
bool AddUninstaller(const PackSettings &settings, std::vector<PackFile> *files, bool *added,
                    std::string *error);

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

// Where the archive's bytes go, in order, as they are made. write gives
// false with *error set to end the run.
struct ArchiveSink {
    bool (*write)(const uint8_t *bytes, size_t size, void *user, std::string *error);
    void *user;
};

// Writes the archive of files (in the given order) to sink. Refuses first,
// naming the files, what PackNameProblem refuses, files of 4 GiB or more,
// and names Windows would install as one or that the install keeps for
// itself (CheckWindowsNames). The files are read and encoded on all cores, a
// bounded number ahead of the one being written, and written in the given
// order; each must still have its listed size. The progress callback runs on
// the caller's thread, in order.
bool WriteArchive(const std::vector<PackFile> &files, const PackSettings &settings, const ArchiveSink &sink,
                  PackSummary *summary, std::string *error);

// WriteArchive appending to out; out is as it was after a failure.
bool AppendArchive(const std::vector<PackFile> &files, const PackSettings &settings,
                   std::vector<uint8_t> *out, PackSummary *summary, std::string *error);

// Lists folder and writes the whole envelope to path: header, then the
// archive enciphered under key (ChaCha20, counter 1) with the nonce
// PayloadNonce gives for its digest, so the same tree and settings give
// the same bytes. Written through a temporary file beside path and a
// rename: the archive is never held whole, and a failure leaves any old
// file untouched.
bool PackPayloadToFile(const std::string &folder, const PackSettings &settings, const uint8_t key[32],
                       const std::string &path, PackSummary *summary, std::string *error);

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

// Writes bytes to path through a temporary file beside it and a rename, so
// a failure leaves no partial file and any old file untouched.
bool WriteFileReplacing(const std::string &path, const uint8_t *data, uint64_t size, std::string *error);
