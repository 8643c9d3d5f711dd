// file_hooks.cpp - paths to package names, lookup in the mounted packages,
// whole-file reads from the disk first and the packages second, single asset
// files.
#include "vfs/vfs.h"

#include "engine/archive.h"
#include "vfs/vfs_internal.h"
#include "platform/limits.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Answers whether a file exists and returns its whole content, whether it lies on the disk or in a
// mounted package. VfsReadFile tries ReadDiskFile; when that gives nothing, FindEntry reduces the
// path to a package name and scans the mount table, and VfsReadEntry loads and decodes the entry
// found. The decoder kept here is fetched through VfsGetCodec by the package decoding, so
// compressed data fails until VfsSetCodec has been called, while data stored raw needs no decoder.
// Buffers handed out come from malloc and are the caller's to free.
static VfsDecoder codecDecoder = nullptr;

// Eight bytes without a terminator, so it is compared with memcmp over 8 bytes and cannot be used
// as a string.
static const char AssetMagic[8] = {'D', 'A', 'R', 'O', 'V', 'I', '1', '!'};

enum { WORK_SIZE = LONG_PATH_SIZE }; // the working copy of a path, with terminator

// ---------------------------------------------------------------------------
// The codec
// ---------------------------------------------------------------------------

void VfsSetCodec(VfsDecoder decoder) { codecDecoder = decoder; }

VfsDecoder VfsGetCodec(void) { return codecDecoder; }

// ---------------------------------------------------------------------------
// Paths
// ---------------------------------------------------------------------------

static unsigned char Fold(char c) {
    // Unsigned, so the bytes of a UTF-8 sequence above 0x7F compare as they are and are not
    // folded.
    unsigned char u = (unsigned char)c;
    return (u >= 'A' && u <= 'Z') ? (unsigned char)(u + 0x20) : u;
}

// The first n bytes of text equal word (lower case), A to Z folded.
static bool MatchesFolded(const char *text, const char *word, size_t n) {
    // No length is checked here: the caller makes sure that n bytes of text are there.
    for (size_t i = 0; i < n; i++)
        if (Fold(text[i]) != (unsigned char)word[i]) return false;
    return true;
}

// Gives the full length of the normalised name even when capacity cuts the copy, and clears
// complete for any cut. Letter case is kept, since the hash and the comparison fold it later:
// "C:\Game\Assets\a.txt" gives "Assets/a.txt".
uint64_t VfsNormaliseInto(const char *path, char *out, uint64_t capacity, bool *complete) {
    *complete = true;
    if (out == nullptr || capacity == 0) return 0;
    out[0] = 0;
    if (path == nullptr || path[0] == 0) return 0;

    // "\" becomes "/", and a run of separators becomes one.
    char work[WORK_SIZE];
    size_t n = 0;
    for (const char *s = path; *s != 0; s++) {
        char c = *s == '\\' ? '/' : *s;
        // Looks at what was written, not at the input, so mixed runs collapse too: "a\\/b" becomes
        // "a/b".
        if (c == '/' && n > 0 && work[n - 1] == '/') continue;
        // Keeps the last byte for the terminator; the flag tells FindEntry not to look up the
        // shortened name.
        if (n == WORK_SIZE - 1) {
            *complete = false;
            break;
        }
        work[n++] = c;
    }
    work[n] = 0;

    const char *text = work;
    while (text[0] == '.' && text[1] == '/') text += 2;
    size_t length = n - (size_t)(text - work);

    const char *result = text;
    size_t resultLength = length;
    // A leading "assets/" wins over a later one: "assets/mods/assets/a" stays whole.
    if (length >= 7 && MatchesFolded(text, "assets/", 7)) {
        // inside the assets folder already
    } else if (length == 6 && MatchesFolded(text, "assets", 6)) {
        // the assets folder itself
    } else {
        // length means none found, as a match starts at length - 8 at the latest. In
        // "d:/assets/old/assets/a.txt" (26 bytes) the last match is at 13, which leaves the 12
        // bytes of "assets/a.txt".
        size_t last = length; // the last "/assets/"
        for (size_t i = 0; i + 8 <= length; i++)
            if (text[i] == '/' && MatchesFolded(text + i + 1, "assets/", 7)) last = i;
        if (last < length) {
            result = text + last + 1;
            resultLength = length - last - 1;
        } else if (length >= 7 && MatchesFolded(text + length - 7, "/assets", 7)) {
            // The folder itself with no separator after it; the loop above needs the trailing "/"
            // and misses it.
            result = text + length - 6;
            resultLength = 6;
        } else if (length >= 4 && MatchesFolded(text, "bin/", 4)) {
            // Reached only when no assets folder is in the path: "bin/config.txt" becomes
            // "config.txt".
            result = text + 4;
            resultLength = length - 4;
        }
    }

    uint64_t copied = resultLength;
    // With capacity 8 and a 12-byte name, 7 bytes and the terminator are written and 12 is
    // returned.
    if (copied > capacity - 1) {
        copied = capacity - 1;
        *complete = false;
    }
    memcpy(out, result, (size_t)copied);
    out[copied] = 0;
    return resultLength;
}

void VfsNormalisePath(const char *path, char *out, int capacity) {
    // Tested before the cast, which would turn a negative capacity into a huge one.
    if (capacity <= 0) return;
    bool complete;
    VfsNormaliseInto(path, out, (uint64_t)capacity, &complete);
}

// ---------------------------------------------------------------------------
// Lookup
// ---------------------------------------------------------------------------

static const PackageEntry *FindEntry(const char *path, const MountedPackage **holder) {
    *holder = nullptr;
    if (path == nullptr || path[0] == 0) return nullptr;
    // The first lookup mounts the standard packages, so the count has to be read after this call.
    VfsMountDefaultPackages();
    int count = VfsMountedPackageCount();
    if (count == 0) return nullptr;
    // A name cut to fit could answer for another, shorter one: a path whose
    // normalised form is longer than any stored name finds nothing.
    char name[VFS_NAME_SIZE];
    bool complete;
    VfsNormaliseInto(path, name, sizeof name, &complete);
    if (!complete || name[0] == 0) return nullptr;
    uint32_t hash = VfsNameHash(name);
    // Packages are searched in mount order and the first match wins, so an earlier package hides
    // the same name in a later one.
    for (int i = 0; i < count; i++) {
        const MountedPackage *package = VfsGetMountedPackage(i);
        for (uint32_t e = 0; e < package->entryCount; e++) {
            const PackageEntry *entry = &package->entries[e];
            // The hash spares most string comparisons; the names are still compared because
            // different names can share a hash.
            if (entry->nameHash == hash && VfsStrCaseCmp(entry->name, name) == 0) {
                *holder = package;
                return entry;
            }
        }
    }
    return nullptr;
}

// The entry and packagePath point into the mount table's own data and hold until VfsUnmountAll.
const PackageEntry *VfsFindEntry(const char *path, const char **packagePath) {
    if (packagePath != nullptr) *packagePath = nullptr;
    const MountedPackage *holder;
    const PackageEntry *entry = FindEntry(path, &holder);
    if (entry != nullptr && packagePath != nullptr) *packagePath = holder->path;
    return entry;
}

bool VfsFileExists(const char *path) {
    if (path == nullptr || path[0] == 0) return false;
    // A folder on the disk does not count, but its path is still looked up in the packages.
    if (VfsIsRegularFile(path)) return true;
    return VfsFindEntry(path, nullptr) != nullptr;
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

// The whole disk file and a zero byte after it; false when it is not a file,
// cannot be read whole or is 2 GiB or more.
static bool ReadDiskFile(const char *path, uint8_t **bytes, uint64_t *length) {
    *bytes = nullptr;
    *length = 0;
    if (!VfsIsRegularFile(path)) return false;
    FILE *file = VfsOpenForReading(path);
    if (file == nullptr) return false;
    uint64_t size = 0;
    uint8_t *data = nullptr;
    // The limit keeps size + 1 in range, and VfsFileLength has set the position back to the start
    // for the read below.
    bool ok = VfsFileLength(file, &size) && size <= 0x7FFFFFFFu;
    if (ok) {
        data = (uint8_t *)malloc((size_t)size + 1);
        ok = data != nullptr && fread(data, 1, (size_t)size, file) == size;
    }
    fclose(file);
    if (!ok) {
        free(data);
        return false;
    }
    // The extra byte lets text be used as a C string; length does not count it.
    data[size] = 0;
    *bytes = data;
    *length = size;
    return true;
}

// Opens the package anew for each read and decodes with the key it was mounted with. On success
// the result is fileSize bytes and a zero byte; on failure it is null and size stays 0.
uint8_t *VfsReadEntry(const MountedPackage *package, const PackageEntry *entry, uint64_t *size) {
    if (size != nullptr) *size = 0;
    if (package == nullptr || entry == nullptr) return nullptr;
    // Sizes are tested before anything is allocated for them.
    if (entry->storedSize > VFS_MAX_FILE_SIZE || entry->fileSize > VFS_MAX_FILE_SIZE) return nullptr;
    FILE *file = VfsOpenForReading(package->path);
    if (file == nullptr) return nullptr;
    uint8_t *stored = nullptr;
    bool ok = true;
    if (entry->storedSize != 0) {
        // The stored bytes must lie inside the file as it is now: it may
        // have been replaced since it was mounted.
        uint64_t length = 0;
        // Subtracting after the offset test avoids a sum that could wrap: with a length of 1000
        // and an offset of 900, 100 stored bytes pass and 101 fail.
        ok = VfsFileLength(file, &length) && entry->dataOffset <= length &&
             entry->storedSize <= length - entry->dataOffset;
    }
    if (ok) {
        // At least one byte, because malloc(0) may return null and would look like a failure.
        stored = (uint8_t *)malloc(entry->storedSize != 0 ? entry->storedSize : 1);
        ok = stored != nullptr;
    }
    if (ok && entry->storedSize != 0)
        ok = VfsSeek(file, entry->dataOffset) &&
             fread(stored, 1, entry->storedSize, file) == entry->storedSize;
    fclose(file);
    if (!ok) {
        free(stored);
        return nullptr;
    }
    uint8_t *result = VfsDecodeDataWithKey(stored, entry->storedSize, entry->flags, entry->nonce,
                                           entry->fileSize, entry->crc32, package->key);
    // The decoding works on its own copy, so the stored bytes can go whatever the result.
    free(stored);
    if (result != nullptr && size != nullptr) *size = entry->fileSize;
    return result;
}

uint8_t *VfsDecodeAssetFileWithKey(const uint8_t *bytes, uint64_t length, uint64_t *size,
                                   const uint8_t key[32]) {
    if (size != nullptr) *size = 0;
    if (bytes == nullptr || length < ASSET_FILE_HEADER_SIZE) return nullptr;
    AssetFileHeader header;
    // Fields are read at fixed offsets instead of casting the buffer, so padding and alignment of
    // the struct do not matter.
    memcpy(header.magic, bytes, 8);
    header.formatVersion = Read16(bytes + 8);
    header.flags = Read16(bytes + 10);
    memcpy(header.nonce, bytes + 12, 12);
    header.fileSize = Read32(bytes + 24);
    header.storedSize = Read32(bytes + 28);
    header.crc32 = Read32(bytes + 32);
    if (memcmp(header.magic, AssetMagic, 8) != 0 || header.formatVersion != ASSET_FORMAT_VERSION)
        return nullptr;
    // Cannot wrap, since length was tested against the header size above; bytes after the stored
    // data are ignored.
    if (header.storedSize > length - ASSET_FILE_HEADER_SIZE) return nullptr;
    uint8_t *result = VfsDecodeDataWithKey(bytes + ASSET_FILE_HEADER_SIZE, header.storedSize, header.flags,
                                           header.nonce, header.fileSize, header.crc32, key);
    if (result != nullptr && size != nullptr) *size = header.fileSize;
    return result;
}

uint8_t *VfsDecodeAssetFile(const uint8_t *bytes, uint64_t length, uint64_t *size) {
    // A null key makes VfsResolveKey take the one from PackageKey.
    return VfsDecodeAssetFileWithKey(bytes, length, size, nullptr);
}

uint8_t *VfsReadFile(const char *path, uint64_t *size) {
    if (size != nullptr) *size = 0;
    if (path == nullptr || path[0] == 0) return nullptr;
    uint8_t *bytes;
    uint64_t length;
    if (ReadDiskFile(path, &bytes, &length)) {
        // A disk file shorter than the header is returned as plain bytes, even when it begins with
        // the magic.
        if (length >= ASSET_FILE_HEADER_SIZE && memcmp(bytes, AssetMagic, 8) == 0) {
            // An asset file is decoded or fails: a package never stands in for it.
            uint8_t *decoded = VfsDecodeAssetFile(bytes, length, size);
            free(bytes);
            return decoded;
        }
        if (size != nullptr) *size = length;
        return bytes;
    }
    const MountedPackage *package;
    const PackageEntry *entry = FindEntry(path, &package);
    if (entry == nullptr) return nullptr;
    return VfsReadEntry(package, entry, size);
}
