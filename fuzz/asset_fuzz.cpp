// asset_fuzz.cpp - arbitrary bytes as a single enciphered asset file.
//
// The first byte chooses the form of the rest. Even: the file as it is,
// decoded with the build's package key and with a fixed key. Odd: an asset
// file whose stored bytes are given deciphered; the target enciphers them
// under the header's nonce and the fixed key, so the fuzzer reaches the
// chunk tables and DEFLATE streams behind the cipher.
#include "engine/archive.h"
#include "engine/primitives.h"
#include "vfs/vfs.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

static const uint8_t FuzzKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                    17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

static uint32_t Read32(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Whatever decodes is what the header promised, with a zero byte after it.
static void Check(uint8_t *out, uint64_t size, const uint8_t *file) {
    if (out == nullptr) {
        if (size != 0) abort();
        return;
    }
    if (size != Read32(file + 24) || out[size] != 0 || Crc32(out, size) != Read32(file + 32)) abort();
    free(out);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = [] {
        VfsSetCodec(InflateStreamInto);
        return true;
    }();
    (void)ready;
    if (size < 1) return 0;
    // An exact-size copy, so any read past the file is caught.
    std::vector<uint8_t> file(data + 1, data + size);
    uint8_t *bytes = file.empty() ? nullptr : file.data();
    uint64_t decoded = 1;
    if ((data[0] & 1) == 0) {
        Check(VfsDecodeAssetFile(bytes, file.size(), &decoded), decoded, bytes);
        decoded = 1;
        Check(VfsDecodeAssetFileWithKey(bytes, file.size(), &decoded, FuzzKey), decoded, bytes);
        return 0;
    }
    if (file.size() > 36) {
        ChaCha20Context cipher;
        ChaCha20Init(&cipher, FuzzKey, &file[12], 1);
        ChaCha20Xor(&cipher, &file[36], file.size() - 36);
    }
    Check(VfsDecodeAssetFileWithKey(bytes, file.size(), &decoded, FuzzKey), decoded, bytes);
    return 0;
}
