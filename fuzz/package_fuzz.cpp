// package_fuzz.cpp - arbitrary bytes as a data package: written to a file,
// mounted with a fixed key, every entry read back from the file and looked
// up by name, as raylib's file loading would.
//
// The first byte chooses the form of the rest. Even: the package file as it
// is. Odd: a package whose index is given deciphered; the target enciphers
// it under the header's nonce and sets its CRC, so the fuzzer reaches the
// records, and every entry's stored bytes found in the input are also
// decoded as given deciphered, so it reaches the chunk tables and streams.
#include "engine/archive.h"
#include "engine/primitives.h"
#include "platform/platform.h"
#include "vfs/vfs.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

static const uint8_t FuzzKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                    17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

static uint32_t Read32(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static void Encipher(uint8_t *bytes, uint64_t size, const uint8_t nonce[12]) {
    ChaCha20Context cipher;
    ChaCha20Init(&cipher, FuzzKey, nonce, 1);
    ChaCha20Xor(&cipher, bytes, size);
}

// A decoded file must be what its entry promised.
static void CheckDecoded(const uint8_t *out, uint64_t size, uint32_t fileSize, uint32_t crc) {
    if (out == nullptr) return;
    if (size != fileSize || out[size] != 0 || Crc32(out, size) != crc) abort();
}

static char packagePath[64];
static WideChar widePackagePath[64];

static void RemovePackage(void) { PlatformDeleteFile(widePackagePath); }

static bool WritePackage(const uint8_t *bytes, size_t size) {
    PlatformFile file = PlatformCreateFile(widePackagePath, PLATFORM_CREATE_ALWAYS);
    if (file == nullptr) return false;
    uint32_t written = 0;
    bool ok = PlatformWriteFile(file, bytes, (uint32_t)size, &written) && written == size;
    PlatformCloseFile(file);
    return ok;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = [] {
        VfsSetCodec(InflateStreamInto);
        // In memory (/dev/shm) where there is one: rewriting a file on a disk
        // for every input would cost more than everything else the target does.
        WideChar shm[16];
        PlatformUtf8ToWide("Z:\\dev\\shm", -1, shm, 16);
        uint32_t attributes = PlatformGetFileAttributes(shm);
        const char *folder =
            attributes != PLATFORM_INVALID_ATTRIBUTES && (attributes & PLATFORM_ATTRIBUTE_DIRECTORY)
                ? "dev\\shm"
                : "tmp";
        snprintf(packagePath, sizeof packagePath, "Z:\\%s\\velm-package-fuzz-%lu.vpak", folder,
                 PlatformProcessId());
        PlatformUtf8ToWide(packagePath, -1, widePackagePath, 64);
        atexit(RemovePackage);
        return true;
    }();
    (void)ready;
    if (size < 1 || size > 0xFFFFFFF) return 0;
    bool plain = (data[0] & 1) != 0;
    std::vector<uint8_t> file(data + 1, data + size);
    if (plain && file.size() >= 36) {
        uint64_t indexSize = Read32(&file[28]);
        uint64_t available = file.size() - 36;
        if (indexSize > available) indexSize = available;
        uint32_t crc = Crc32(&file[36], indexSize);
        memcpy(&file[32], &crc, 4);
        if (indexSize > 0) Encipher(&file[36], indexSize, &file[12]);
    }
    if (!WritePackage(file.data(), file.size())) abort();

    VfsUnmountAll();
    if (VfsMountPackageWithKey(packagePath, FuzzKey)) {
        const MountedPackage *package = VfsGetMountedPackage(0);
        if (package == nullptr || VfsMountedPackageCount() != 1) abort();
        for (uint32_t i = 0; i < package->entryCount; i++) {
            const PackageEntry *entry = &package->entries[i];
            if (entry->name == nullptr || strlen(entry->name) == 0 || strlen(entry->name) > 511) abort();
            uint64_t decodedSize = 0;
            uint8_t *out = VfsReadEntry(package, entry, &decodedSize);
            CheckDecoded(out, decodedSize, entry->fileSize, entry->crc32);
            free(out);
            const char *holder = nullptr;
            const PackageEntry *found = VfsFindEntry(entry->name, &holder);
            if (found != nullptr && holder == nullptr) abort();
            // The same stored bytes, given deciphered in the input.
            const uint8_t *start = data + 1;
            uint64_t length = size - 1;
            if (plain && entry->dataOffset <= length && entry->storedSize <= length - entry->dataOffset) {
                std::vector<uint8_t> stored(start + entry->dataOffset,
                                            start + entry->dataOffset + entry->storedSize);
                if (!stored.empty()) Encipher(stored.data(), stored.size(), entry->nonce);
                out =
                    VfsDecodeDataWithKey(stored.empty() ? nullptr : stored.data(), entry->storedSize,
                                         entry->flags, entry->nonce, entry->fileSize, entry->crc32, FuzzKey);
                CheckDecoded(out, entry->fileSize, entry->fileSize, entry->crc32);
                free(out);
            }
        }
    } else if (VfsMountedPackageCount() != 0) {
        abort(); // a failed mount leaves the table as it was
    }
    VfsUnmountAll();
    return 0;
}
