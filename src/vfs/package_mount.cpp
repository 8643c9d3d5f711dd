// package_mount.cpp - data packages: the 36-byte header, the enciphered index
// and its records, the mount table, the standard packages, and the decoding
// of one stored file (shared with the single asset files).
#include "vfs/vfs.h"

#include "engine/archive.h"
#include "engine/keys.h"
#include "engine/primitives.h"
#include "engine/wide_text.h"
#include "platform/platform.h"
#include "vfs/vfs_internal.h"
#include "platform/limits.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Holds the table of mounted packages and decodes the data stored in them. MountPackage lets
// ReadIndex check the header and decipher the index, then ParseIndex turn its records into
// entries; a package enters the table only when both succeed. File data is not read at mount time:
// a later read opens the package again by its kept path and passes the bytes to
// VfsDecodeDataWithKey, which deciphers, expands and checks them. Table order is mount order and
// decides which package answers for a name found in several. Entries and paths stay valid until
// VfsUnmountAll.
static MountedPackage mountedPackages[MAX_MOUNTED_PACKAGES];
static int mountedCount = 0;
// Records that the standard packages were tried, not that they were found.
static bool defaultPackagesDone = false;

static const char PackageMagic[8] = {'V', 'U', 'V', 'E', 'V', 'I', 'Z', '1'};

// ---------------------------------------------------------------------------
// Files, keys
// ---------------------------------------------------------------------------

enum { PATH_UNITS = LONG_PATH_SIZE }; // a path's UTF-16 form, with terminator

bool VfsIsRegularFile(const char *path) {
    if (path == nullptr || path[0] == 0) return false;
    WideChar wide[PATH_UNITS];
    // A path that cannot be converted, or does not fit, counts as no file.
    if (!Utf8ToWide(path, wide, PATH_UNITS)) return false;
    uint32_t attributes = PlatformGetFileAttributes(wide);
    return attributes != PLATFORM_INVALID_ATTRIBUTES && (attributes & PLATFORM_ATTRIBUTE_DIRECTORY) == 0;
}

FILE *VfsOpenForReading(const char *path) {
    if (path == nullptr || path[0] == 0) return nullptr;
    WideChar wide[PATH_UNITS];
    if (!Utf8ToWide(path, wide, PATH_UNITS)) return nullptr;
    return PlatformOpenFileForReading(wide);
}

bool VfsSeek(FILE *file, uint64_t offset) {
    // The seek functions take a signed offset, and a larger value would turn negative.
    if (offset > (uint64_t)INT64_MAX) return false;
#if defined(_WIN32)
    return _fseeki64(file, (long long)offset, SEEK_SET) == 0;
#else
    return fseeko(file, (off_t)offset, SEEK_SET) == 0;
#endif
}

// Measures by seeking to the end, then goes back to the start. The caller's position is lost, so a
// read from elsewhere needs its own VfsSeek afterwards.
bool VfsFileLength(FILE *file, uint64_t *length) {
    *length = 0;
#if defined(_WIN32)
    if (_fseeki64(file, 0, SEEK_END) != 0) return false;
    long long end = _ftelli64(file);
#else
    if (fseeko(file, 0, SEEK_END) != 0) return false;
    long long end = (long long)ftello(file);
#endif
    if (end < 0 || !VfsSeek(file, 0)) return false;
    *length = (uint64_t)end;
    return true;
}

void VfsWipe(void *bytes, uint64_t size) {
    // Writes through a volatile pointer must be carried out; a plain memset of a buffer that is
    // not read again could be dropped by the compiler.
    volatile uint8_t *p = (volatile uint8_t *)bytes;
    for (uint64_t i = 0; i < size; i++) p[i] = 0;
}

// A null key stands for the one PackageKey supplies, and a failure there is passed on. The copy in
// out is the caller's to wipe after use.
bool VfsResolveKey(const uint8_t *key, uint8_t out[32]) {
    if (key == nullptr) return PackageKey(out);
    memcpy(out, key, 32);
    return true;
}

// ---------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------

static unsigned char FoldAscii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? (unsigned char)(c + 0x20) : c;
}

// FNV-1a over the name with A to Z folded, so that names VfsStrCaseCmp calls equal have equal
// hashes. Both must fold alike, or FindEntry would miss entries. "A" and "a" both give 0xE40C292C;
// null and the empty name give the start value.
uint32_t VfsNameHash(const char *name) {
    uint32_t hash = 0x811C9DC5u;
    if (name == nullptr) return hash;
    for (const unsigned char *p = (const unsigned char *)name; *p != 0; p++) {
        hash ^= FoldAscii(*p);
        hash *= 0x01000193u;
    }
    return hash;
}

int VfsStrCaseCmp(const char *a, const char *b) {
    // Null compares as the empty string, and unsigned bytes put everything above 0x7F after ASCII.
    const unsigned char *x = (const unsigned char *)(a != nullptr ? a : "");
    const unsigned char *y = (const unsigned char *)(b != nullptr ? b : "");
    for (;; x++, y++) {
        unsigned char c = FoldAscii(*x), d = FoldAscii(*y);
        if (c != d) return (int)c - (int)d;
        // Both strings end here, as c equals d.
        if (c == 0) return 0;
    }
}

// ---------------------------------------------------------------------------
// Mounting
// ---------------------------------------------------------------------------

static void ReleasePackage(MountedPackage *package) {
    // Also works on a package that failed halfway: the entries were zeroed when allocated, so a
    // name not yet copied is null and free ignores it. The key is not freed, because it belongs to
    // whoever mounted the package.
    if (package->entries != nullptr)
        for (uint32_t i = 0; i < package->entryCount; i++) free(package->entries[i].name);
    free(package->entries);
    free(package->indexData);
    // Leaves no stale pointers, so releasing the same package again does nothing.
    memset(package, 0, sizeof *package);
}

// Copies the fields as they are; ReadIndex does the checking.
static void ReadPackageHeader(const uint8_t bytes[PACKAGE_HEADER_SIZE], PackageHeader *header) {
    memcpy(header->magic, bytes, 8);
    header->formatVersion = Read16(bytes + 8);
    header->reserved = Read16(bytes + 10);
    memcpy(header->nonce, bytes + 12, 12);
    header->entryCount = Read32(bytes + 24);
    header->indexSize = Read32(bytes + 28);
    header->indexCrc = Read32(bytes + 32);
}

// Reads the fixed 36 bytes of a record; the name follows them directly. The caller must have made
// sure that these bytes lie inside the index.
static void ReadIndexEntry(const uint8_t *bytes, PackageIndexEntry *record) {
    record->nameLength = Read16(bytes);
    record->flags = Read16(bytes + 2);
    memcpy(record->nonce, bytes + 4, 12);
    record->dataOffset = Read64(bytes + 16);
    record->fileSize = Read32(bytes + 24);
    record->storedSize = Read32(bytes + 28);
    record->crc32 = Read32(bytes + 32);
}

// Reads the header and the deciphered, CRC-checked index into package.
static bool ReadIndex(const char *path, const uint8_t *key, MountedPackage *package, PackageHeader *header) {
    FILE *file = VfsOpenForReading(path);
    if (file == nullptr) return false;
    uint8_t headerBytes[PACKAGE_HEADER_SIZE];
    bool ok = fread(headerBytes, 1, sizeof headerBytes, file) == sizeof headerBytes;
    if (ok) {
        ReadPackageHeader(headerBytes, header);
        // The limits on count and index size come before the allocations that depend on them.
        ok = memcmp(header->magic, PackageMagic, 8) == 0 && header->formatVersion == PACKAGE_FORMAT_VERSION &&
             header->entryCount <= PACKAGE_MAX_ENTRIES && header->indexSize >= 1 &&
             header->indexSize <= PACKAGE_MAX_INDEX_SIZE;
    }
    // Every record takes at least 37 bytes; a count the index cannot hold
    // fails here, before anything is allocated for it.
    if (ok) ok = (uint64_t)header->entryCount * (PACKAGE_INDEX_ENTRY_SIZE + 1) <= header->indexSize;
    // A file too short for its index fails before the index is allocated; so
    // does one whose length cannot be asked (nor its place set back).
    uint64_t fileLength = 0;
    // VfsFileLength leaves the position at 0, so the seek back behind the header is needed before
    // the index is read. An index of 100 bytes needs a file of at least 136.
    if (ok)
        ok = VfsFileLength(file, &fileLength) && fileLength >= PACKAGE_HEADER_SIZE &&
             fileLength - PACKAGE_HEADER_SIZE >= header->indexSize && VfsSeek(file, PACKAGE_HEADER_SIZE);
    // On a later failure the buffer stays in package, and MountPackage frees it through
    // ReleasePackage.
    if (ok) {
        package->indexData = (uint8_t *)malloc(header->indexSize);
        ok = package->indexData != nullptr &&
             fread(package->indexData, 1, header->indexSize, file) == header->indexSize;
    }
    fclose(file);
    if (!ok) return false;

    uint8_t keyBytes[32];
    if (!VfsResolveKey(key, keyBytes)) return false;
    ChaCha20Context cipher;
    ChaCha20Init(&cipher, keyBytes, header->nonce, 1);
    // Deciphers in place; the names are parsed from this same buffer.
    ChaCha20Xor(&cipher, package->indexData, header->indexSize);
    VfsWipe(&cipher, sizeof cipher);
    VfsWipe(keyBytes, sizeof keyBytes);
    // The CRC covers the deciphered bytes, so a wrong key fails here just as a damaged index does.
    return Crc32(package->indexData, header->indexSize) == header->indexCrc;
}

// Parses the records of a deciphered index into package->entries.
static bool ParseIndex(MountedPackage *package, uint32_t entryCount, uint32_t indexSize) {
    // A package without files is valid; its entries stay null.
    if (entryCount == 0) return true;
    package->entries = (PackageEntry *)calloc(entryCount, sizeof(PackageEntry));
    if (package->entries == nullptr) return false;
    package->entryCount = entryCount; // names not yet copied are none, and release as such
    const uint8_t *index = package->indexData;
    uint64_t p = 0;
    for (uint32_t i = 0; i < entryCount; i++) {
        // p does not pass indexSize, so the subtraction cannot wrap. This test covers the fixed
        // part of the record, the one further down its name.
        if (indexSize - p < PACKAGE_INDEX_ENTRY_SIZE) return false;
        PackageIndexEntry record;
        ReadIndexEntry(index + p, &record);
        if (record.nameLength == 0 || record.nameLength > PACKAGE_MAX_NAME) return false;
        if (indexSize - p - PACKAGE_INDEX_ENTRY_SIZE < record.nameLength) return false;
        const uint8_t *name = index + p + PACKAGE_INDEX_ENTRY_SIZE;
        // A zero byte would end the name early and let it answer for a shorter one.
        if (memchr(name, 0, record.nameLength) != nullptr) return false;
        PackageEntry *entry = &package->entries[i];
        // Each name gets its own terminated copy, because in the index the next record follows
        // without a zero byte.
        entry->name = (char *)malloc((size_t)record.nameLength + 1);
        if (entry->name == nullptr) return false;
        memcpy(entry->name, name, record.nameLength);
        entry->name[record.nameLength] = 0;
        // Worked out once here, so that a lookup hashes only the name it searches for.
        entry->nameHash = VfsNameHash(entry->name);
        entry->flags = record.flags;
        memcpy(entry->nonce, record.nonce, 12);
        // The place and sizes of the data are taken over unchecked; VfsReadEntry tests them
        // against the file at the time of reading.
        entry->dataOffset = record.dataOffset;
        entry->fileSize = record.fileSize;
        entry->storedSize = record.storedSize;
        entry->crc32 = record.crc32;
        // A record with a 10-byte name takes 46 bytes. Bytes left over after the last record are
        // not an error.
        p += PACKAGE_INDEX_ENTRY_SIZE + record.nameLength;
    }
    return true;
}

static bool MountPackage(const char *path, const uint8_t *key) {
    if (path == nullptr || path[0] == 0) return false;
    // Mounting a path again succeeds without reading anything, and the package keeps the key of
    // its first mount. Paths are compared as text with A to Z folded, so another spelling of the
    // same file counts as another package.
    for (int i = 0; i < mountedCount; i++)
        if (VfsStrCaseCmp(mountedPackages[i].path, path) == 0) return true;
    if (mountedCount >= MAX_MOUNTED_PACKAGES) return false;
    // A cut path would later open another file: too long is a failure.
    size_t pathLength = strlen(path);
    if (pathLength >= PACKAGE_PATH_SIZE) return false;

    // Built in a local first, so a failure leaves the table untouched.
    MountedPackage package;
    memset(&package, 0, sizeof package);
    PackageHeader header;
    if (!ReadIndex(path, key, &package, &header) ||
        !ParseIndex(&package, header.entryCount, header.indexSize)) {
        ReleasePackage(&package);
        return false;
    }
    // The path is copied, but the key is kept as a pointer and used again at every read from this
    // package.
    memcpy(package.path, path, pathLength + 1);
    package.key = key;
    // The struct copy hands the entries and the index buffer to the table; the local must not be
    // released after this.
    mountedPackages[mountedCount++] = package;
    return true;
}

bool VfsMountPackage(const char *path) { return MountPackage(path, nullptr); }

// The 32 key bytes must stay in place and unchanged until VfsUnmountAll, because the table keeps
// only the pointer.
bool VfsMountPackageWithKey(const char *path, const uint8_t key[32]) {
    // Passing null on would quietly select the key from PackageKey.
    if (key == nullptr) return false;
    return MountPackage(path, key);
}

// Ends the life of all entry and path pointers handed out before. The standard packages do not
// come back by themselves at the next lookup, because defaultPackagesDone stays set.
void VfsUnmountAll(void) {
    for (int i = 0; i < mountedCount; i++) ReleasePackage(&mountedPackages[i]);
    mountedCount = 0;
}

int VfsMountedPackageCount(void) { return mountedCount; }

const MountedPackage *VfsGetMountedPackage(int index) {
    if (index < 0 || index >= mountedCount) return nullptr;
    return &mountedPackages[index];
}

// folder + name into out; false when it does not fit.
static bool JoinFolder(char *out, size_t capacity, const char *folder, const char *name) {
    size_t n = strlen(folder);
    // An empty folder gets no separator, which leaves the bare name; "C:\Game" and "C:\Game\" give
    // the same result.
    const char *separator = (n > 0 && folder[n - 1] != '\\' && folder[n - 1] != '/') ? "\\" : "";
    int written = snprintf(out, capacity, "%s%s%s", folder, separator, name);
    // snprintf returns the length the full text needs, so a value of capacity or more means the
    // path was cut.
    return written > 0 && (size_t)written < capacity;
}

// For each name the executable's folder is tried first and the current folder second, and at most
// one of the two copies is mounted. The order of the list matters as well: a file in both packages
// is served from the one mounted first.
void VfsMountStandardPackages(const char *executableFolder, const char *currentFolder) {
    static const char *const names[] = {VFS_SCRIPTS_PACKAGE, VFS_ASSETS_PACKAGE};
    for (const char *name : names) {
        char path[PACKAGE_PATH_SIZE];
        // A copy that is there but cannot be mounted also falls through to the second place.
        if (executableFolder != nullptr && executableFolder[0] != 0 &&
            JoinFolder(path, sizeof path, executableFolder, name) && VfsIsRegularFile(path) &&
            VfsMountPackage(path))
            continue;
        // Without a current folder the bare name is used, which the system resolves against the
        // process's working folder.
        const char *local = name;
        if (currentFolder != nullptr && currentFolder[0] != 0) {
            if (!JoinFolder(path, sizeof path, currentFolder, name)) continue;
            local = path;
        }
        // The result is not needed: a package that is absent or fails to mount just adds no names
        // to the lookup.
        if (VfsIsRegularFile(local)) VfsMountPackage(local);
    }
}

void VfsMountDefaultPackages(void) {
    if (defaultPackagesDone) return;
    // Set before the work, so the attempt is made once even when nothing could be mounted; later
    // lookups do not search the disk again.
    defaultPackagesDone = true;
    enum { MODULE_SIZE = WORK_PATH_SIZE };
    char module[MODULE_SIZE];
    char folder[MODULE_SIZE];
    folder[0] = 0;
    uint32_t n = PlatformGetModulePathAnsi(module, MODULE_SIZE);
    // Zero is a failure and a full buffer may hold a cut path; folder then stays empty and only
    // the bare names are tried.
    if (n >= 1 && n <= MODULE_SIZE - 1) {
        module[n] = 0;
        char *slash = strrchr(module, '\\');
        char *forward = strrchr(module, '/');
        // Takes whichever separator comes last, as a path may hold both kinds.
        if (forward != nullptr && (slash == nullptr || forward > slash)) slash = forward;
        if (slash != nullptr) {
            // Includes the separator: "C:\Game\a.exe" gives the 8 bytes of "C:\Game\", and
            // JoinFolder adds no second one.
            size_t length = (size_t)(slash - module) + 1;
            memcpy(folder, module, length);
            folder[length] = 0;
        }
    }
    VfsMountStandardPackages(folder, nullptr);
}

// ---------------------------------------------------------------------------
// Decoding one stored file
// ---------------------------------------------------------------------------

// A chunk table: count (4), then per chunk rawLength (4), packedLength (4,
// 0 = raw) and its bytes. The table must describe exactly storedSize bytes
// and fileSize bytes of output; its shape is checked in full before any
// output is allocated or any chunk decoded.
static uint8_t *DecodeChunks(const uint8_t *stored, uint32_t storedSize, uint32_t fileSize) {
    VfsDecoder decoder = VfsGetCodec();
    if (decoder == nullptr || storedSize < 4) return nullptr;
    uint32_t count = Read32(stored);
    uint64_t p = 4, filled = 0;
    // A count that is too large cannot run on: each chunk needs 8 more bytes of table, and the
    // loop fails when they run out.
    for (uint32_t chunk = 0; chunk < count; chunk++) {
        if (storedSize - p < 8) return nullptr;
        uint32_t rawLength = Read32(stored + p), packedLength = Read32(stored + p + 4);
        uint64_t length = packedLength != 0 ? packedLength : rawLength;
        if (length > storedSize - p - 8) return nullptr;
        // Compared with what is still free, so that no sum can overflow; filled does not exceed
        // fileSize at any step.
        if (rawLength > fileSize - filled) return nullptr;
        if (packedLength != 0 && !DeflateCanGive(packedLength, rawLength)) return nullptr;
        filled += rawLength;
        p += 8 + length;
    }
    // Both totals must match exactly. A chunk packed from 300 to 100 bytes and a raw one of 50
    // need a storedSize of 4 + 108 + 58 = 170 and a fileSize of 350.
    if (filled != fileSize || p != storedSize) return nullptr;

    // The extra byte is for the zero that VfsDecodeDataWithKey writes after the data.
    uint8_t *out = (uint8_t *)malloc((size_t)fileSize + 1);
    if (out == nullptr) return nullptr;
    // Each chunk goes straight to its place in the file.
    p = 4;
    filled = 0;
    // Repeats no bounds checks: the first pass has tested the same table, and the buffer has not
    // changed since.
    for (uint32_t chunk = 0; chunk < count; chunk++) {
        uint32_t rawLength = Read32(stored + p), packedLength = Read32(stored + p + 4);
        if (packedLength != 0) {
            // One failing chunk discards the whole file, so no partly filled buffer gets out.
            if (!decoder(stored + p + 8, packedLength, out + filled, rawLength)) {
                free(out);
                return nullptr;
            }
            p += 8 + (uint64_t)packedLength;
        } else {
            memcpy(out + filled, stored + p + 8, rawLength);
            p += 8 + (uint64_t)rawLength;
        }
        filled += rawLength;
    }
    return out;
}

// The whole file as one compressed stream. It needs at least one stored byte, even when the file
// itself is empty.
static uint8_t *DecodeStream(const uint8_t *stored, uint32_t storedSize, uint32_t fileSize) {
    VfsDecoder decoder = VfsGetCodec();
    if (decoder == nullptr || storedSize == 0 || !DeflateCanGive(storedSize, fileSize)) return nullptr;
    uint8_t *out = (uint8_t *)malloc((size_t)fileSize + 1);
    if (out == nullptr) return nullptr;
    if (!decoder(stored, storedSize, out, fileSize)) {
        free(out);
        return nullptr;
    }
    return out;
}

// The common last step for package entries and single asset files: decipher, expand as the flags
// say, add a zero byte, check the CRC. Gives a new buffer of fileSize + 1 bytes, or null for any
// failure.
uint8_t *VfsDecodeDataWithKey(const uint8_t *data, uint32_t storedSize, uint16_t flags,
                              const uint8_t nonce[12], uint32_t fileSize, uint32_t crc32,
                              const uint8_t key[32]) {
    // Tested first, so that the sizes are bounded before anything is allocated for them.
    if (fileSize > VFS_MAX_FILE_SIZE || storedSize > VFS_MAX_FILE_SIZE) return nullptr;
    if ((storedSize != 0 && data == nullptr) || nonce == nullptr) return nullptr;
    // One byte more than needed, because for a file stored raw this buffer becomes the result and
    // takes the final zero.
    uint8_t *stored = (uint8_t *)malloc((size_t)storedSize + 1);
    if (stored == nullptr) return nullptr;
    // With no stored bytes there is nothing to decipher, so a missing key does not make an empty
    // raw file fail.
    if (storedSize != 0) {
        uint8_t keyBytes[32];
        if (!VfsResolveKey(key, keyBytes)) {
            free(stored);
            return nullptr;
        }
        // Deciphering happens in this copy; the caller's data stays as it was.
        memcpy(stored, data, storedSize);
        ChaCha20Context cipher;
        ChaCha20Init(&cipher, keyBytes, nonce, 1);
        ChaCha20Xor(&cipher, stored, storedSize);
        VfsWipe(&cipher, sizeof cipher);
        VfsWipe(keyBytes, sizeof keyBytes);
    }
    uint8_t *result = nullptr;
    // When both flags are set, the chunk table is assumed and the other flag is ignored.
    if (flags & ENTRY_FLAG_CHUNKED) {
        result = DecodeChunks(stored, storedSize, fileSize);
        free(stored);
    } else if (flags & ENTRY_FLAG_DEFLATE) {
        result = DecodeStream(stored, storedSize, fileSize);
        free(stored);
    } else if (storedSize == fileSize) {
        // Ownership passes to the result, which is why this branch does not free the buffer.
        result = stored;
    } else {
        free(stored);
    }
    if (result == nullptr) return nullptr;
    result[fileSize] = 0;
    // Taken over the finished content without the added zero, so a wrong key, damaged data and a
    // faulty expansion are all caught here.
    if (Crc32(result, fileSize) != crc32) {
        free(result);
        return nullptr;
    }
    return result;
}

// The same with a null key, which VfsResolveKey replaces with the one from PackageKey.
uint8_t *VfsDecodeData(const uint8_t *data, uint32_t storedSize, uint16_t flags, const uint8_t nonce[12],
                       uint32_t fileSize, uint32_t crc32) {
    return VfsDecodeDataWithKey(data, storedSize, flags, nonce, fileSize, crc32, nullptr);
}
