// vfs.h - the game's data packages and single asset files: mounting, lookup
// and decoding (raylib's file loading through them: ui/file_loading.h).
//
// A data package (".vpak") holds many named files behind one enciphered
// index; every file inside is enciphered on its own (ChaCha20, counter 1)
// and stored as is, as one raw DEFLATE stream or as a chunk table. A single
// asset file ("DAROVI1!") is one such stored file with a header of its own.
// Everything here is outside input: every offset, size and count is bounds-
// tested before it is used, and a package that does not parse is simply not
// mounted.
//
//   Package file (little-endian)
//     0  8  magic "VUVEVIZ1"
//     8  2  formatVersion (1)
//    10  2  reserved
//    12 12  nonce of the index
//    24  4  entryCount (at most 65535)
//    28  4  indexSize (1 .. 16 MiB)
//    32  4  indexCrc: CRC-32 of the deciphered index, all indexSize bytes
//    36     the index, enciphered; then the entries' stored bytes
//
//   Index record at p (the next one starts at p + 36 + nameLength)
//    p+0  2  nameLength (1 .. 511)
//    p+2  2  flags: ENTRY_FLAG_CHUNKED wins over ENTRY_FLAG_DEFLATE, neither: stored
//    p+4 12  nonce of the stored bytes
//   p+16  8  dataOffset in the package file
//   p+24  4  fileSize, p+28 4 storedSize, p+32 4 crc32 of the decoded file
//   p+36     name (UTF-8, no terminator)
//
//   Asset file: "DAROVI1!", formatVersion (2) = 1, flags (2), nonce (12),
//   fileSize (4), storedSize (4), crc32 (4), then storedSize stored bytes.
//
// Main thread only: the mount table and the codec are written before the
// first load and only read afterwards.
#pragma once

#include "platform/limits.h"

#include <cstdint>

#define MAX_MOUNTED_PACKAGES 4
#define PACKAGE_HEADER_SIZE 36
#define PACKAGE_INDEX_ENTRY_SIZE 36 // the fixed part of a record, before its name
#define PACKAGE_FORMAT_VERSION 1
#define PACKAGE_MAX_ENTRIES 65535u
#define PACKAGE_MAX_INDEX_SIZE 16777216u
#define PACKAGE_MAX_NAME 511
#define PACKAGE_PATH_SIZE SHOWN_PATH_SIZE // a mounted package's path, with terminator
#define ASSET_FILE_HEADER_SIZE 36
#define ASSET_FORMAT_VERSION 1
#define VFS_MAX_FILE_SIZE 0x7FFFFFFEu // the largest stored or decoded file
#define VFS_NAME_SIZE 512             // a normalised name, with terminator
#define VFS_SCRIPTS_PACKAGE "velm_scripts.vpak"
#define VFS_ASSETS_PACKAGE "velm_assets.vpak"

// The first 36 bytes of a package file.
typedef struct PackageHeader {
    char magic[8];
    uint16_t formatVersion;
    uint16_t reserved;
    uint8_t nonce[12];
    uint32_t entryCount;
    uint32_t indexSize;
    uint32_t indexCrc;
} PackageHeader;

// The fixed part of one index record.
typedef struct PackageIndexEntry {
    uint16_t nameLength;
    uint16_t flags;
    uint8_t nonce[12];
    uint64_t dataOffset;
    uint32_t fileSize;
    uint32_t storedSize;
    uint32_t crc32;
} PackageIndexEntry;

// The header of a single enciphered asset file.
typedef struct AssetFileHeader {
    char magic[8];
    uint16_t formatVersion;
    uint16_t flags;
    uint8_t nonce[12];
    uint32_t fileSize;
    uint32_t storedSize;
    uint32_t crc32;
} AssetFileHeader;

// One record of a mounted package.
typedef struct PackageEntry {
    char *name;        // owned, terminated; never holds a zero byte inside
    uint32_t nameHash; // VfsNameHash(name)
    uint16_t flags;
    uint8_t nonce[12];
    uint64_t dataOffset;
    uint32_t fileSize;
    uint32_t storedSize;
    uint32_t crc32;
} PackageEntry;

typedef struct MountedPackage {
    char path[PACKAGE_PATH_SIZE]; // as given to VfsMountPackage
    uint8_t *indexData;           // the deciphered index, owned
    PackageEntry *entries;        // owned, entryCount records
    uint32_t entryCount;
    const uint8_t *key; // the key of the index and entries; none: PackageKey
} MountedPackage;

// ---------------------------------------------------------------------------
// Mounting
// ---------------------------------------------------------------------------
// FNV-1a (32-bit) over the bytes of name with A to Z folded to a to z.
uint32_t VfsNameHash(const char *name);

// Reads, deciphers (PackageKey), checks and parses the package at path and
// appends it to the mount table. True when it is mounted afterwards, also
// when a package of the same path (A to Z folded) already was. False, with
// the table unchanged, for anything else: a fifth package, a path of 600
// bytes or more, a file that cannot be read, another format or version, an
// out-of-range count or size, an index failing its CRC, a record that does
// not fit the index or whose name is empty, longer than 511 bytes or holds a
// zero byte.
bool VfsMountPackage(const char *path);
// The same under another key, which must stay valid while mounted.
bool VfsMountPackageWithKey(const char *path, const uint8_t key[32]);

// The standard packages, once per process: velm_scripts.vpak then
// velm_assets.vpak, each from the executable's folder when it mounts from
// there, else from the current folder. Later calls do nothing.
void VfsMountDefaultPackages(void);
// The body of VfsMountDefaultPackages for given folders (every call acts):
// executableFolder is tried first, then currentFolder (none or empty: the
// bare name, relative to the current folder). A folder not ending in a
// separator is joined with "\".
void VfsMountStandardPackages(const char *executableFolder, const char *currentFolder);

// Releases every mounted package and empties the table (the standard
// packages are not mounted again by VfsMountDefaultPackages).
void VfsUnmountAll(void);

int VfsMountedPackageCount(void);
const MountedPackage *VfsGetMountedPackage(int index); // none outside 0 .. count - 1

// ---------------------------------------------------------------------------
// Decoding one stored file
// ---------------------------------------------------------------------------
// The DEFLATE decoder: inflates a raw stream (size bytes) straight into out,
// which holds exactly outSize bytes; true only when the stream fills it
// exactly.
typedef bool (*VfsDecoder)(const uint8_t *stream, uint32_t size, uint8_t *out, uint32_t outSize);

// Sets the codec VfsDecodeData uses for DEFLATE streams and chunks (none: such
// files fail). UiInstallFileLoading sets InflateStreamInto (engine/archive.h),
// libdeflate with the 64 MiB limit per stream.
void VfsSetCodec(VfsDecoder decoder);

// Deciphers (PackageKey, nonce, counter 1) and decodes storedSize bytes as
// flags say into a new buffer of fileSize + 1 bytes, the last one 0, whose
// CRC-32 over fileSize bytes is crc32. None on any failure: a size above
// VFS_MAX_FILE_SIZE, no codec for DEFLATE or chunks, a stream that does not
// decode to the promised size, a chunk table that does not describe exactly
// storedSize bytes and fileSize bytes, a stored file whose sizes differ, a
// CRC mismatch. Release the buffer with free.
uint8_t *VfsDecodeData(const uint8_t *data, uint32_t storedSize, uint16_t flags, const uint8_t nonce[12],
                       uint32_t fileSize, uint32_t crc32);
// The same under another key (none: PackageKey).
uint8_t *VfsDecodeDataWithKey(const uint8_t *data, uint32_t storedSize, uint16_t flags,
                              const uint8_t nonce[12], uint32_t fileSize, uint32_t crc32,
                              const uint8_t key[32]);

// ---------------------------------------------------------------------------
// Paths, lookup and reading
// ---------------------------------------------------------------------------
// The name form stored in packages: "\" turned into "/", runs of separators
// made one, leading "./" pairs skipped, then the part from the last
// "assets/" folder on, "assets" for a path ending in it, or the path without
// a leading "bin/". The case of the input is kept; the result is cut to
// capacity - 1 bytes. Nothing without out or with capacity 0.
void VfsNormalisePath(const char *path, char *out, int capacity);

// The first entry of the mounted packages (mount order, then index order)
// whose name equals the normalised path, A to Z folded; *packagePath (when
// given) gets that package's path. A path whose normalised form does not fit
// 511 bytes finds nothing. Mounts the standard packages on first use.
const PackageEntry *VfsFindEntry(const char *path, const char **packagePath);

// An existing file on disk (not a folder), or a name the packages hold.
bool VfsFileExists(const char *path);

// The whole file followed by one zero byte (release with free), or none.
// Disk first: a file starting with "DAROVI1!" (36 bytes or more) is decoded
// as an asset file, success or failure, and the packages are not consulted;
// a disk file of 2 GiB or more, or one that cannot be read whole, is looked
// for in the packages. *size gets the file's size, 0 on failure.
uint8_t *VfsReadFile(const char *path, uint64_t *size);

// Reads and decodes one entry of a mounted package from its file, with the
// package's key; its stored bytes must lie inside the file as it is now.
uint8_t *VfsReadEntry(const MountedPackage *package, const PackageEntry *entry, uint64_t *size);

// Decodes the bytes of an asset file (PackageKey) like VfsReadFile. Bytes
// after the stored bytes are ignored.
uint8_t *VfsDecodeAssetFile(const uint8_t *bytes, uint64_t length, uint64_t *size);
// The same under another key (none: PackageKey).
uint8_t *VfsDecodeAssetFileWithKey(const uint8_t *bytes, uint64_t length, uint64_t *size,
                                   const uint8_t key[32]);

// Byte by byte with A to Z folded to a to z: the difference of the first
// differing folded bytes as unsigned values, or 0 when both end together.
// None counts as the empty text.
int VfsStrCaseCmp(const char *a, const char *b);
