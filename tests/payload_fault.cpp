// payload_fault.cpp - a copy of a setup program (Linux or Windows build of
// this tree) whose embedded game holds one corrupt entry: the entry's CRC-32
// is flipped and the envelope's digest made to match, so the program starts
// and the run fails at that entry, after writing the ones before it.
//   payload_fault <program> <entry name> <copy>      exit 0 done, 1 failed
// The payload key is this build's own, which the Windows build shares.
#include "engine/archive.h"
#include "engine/byte_order.h"
#include "engine/keys.h"
#include "engine/payload.h"
#include "engine/primitives.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

static bool ReadAll(const char *path, std::vector<uint8_t> *bytes) {
    FILE *file = fopen(path, "rb");
    if (file == nullptr) return false;
    uint8_t block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof block, file)) > 0) bytes->insert(bytes->end(), block, block + n);
    bool ok = ferror(file) == 0;
    fclose(file);
    return ok;
}

static void Digest(const uint8_t *data, uint64_t size, uint8_t out[32]) {
    Sha256Context sha;
    Sha256Init(&sha);
    Sha256Update(&sha, data, size);
    Sha256Final(&sha, out);
}

// The deciphered archive of the envelope at offset, when its digest holds.
static bool OpenAt(const std::vector<uint8_t> &program, size_t offset, const uint8_t key[32],
                   std::vector<uint8_t> *archive) {
    if (offset + ENVELOPE_HEADER_SIZE > program.size() || Read32(&program[offset + 8]) != 1) return false;
    uint64_t size = Read64(&program[offset + 28]);
    if (size < ARCHIVE_HEADER_SIZE || size > program.size() - offset - ENVELOPE_HEADER_SIZE) return false;
    archive->assign(program.begin() + (long)(offset + ENVELOPE_HEADER_SIZE),
                    program.begin() + (long)(offset + ENVELOPE_HEADER_SIZE + size));
    ChaCha20Context cipher;
    ChaCha20Init(&cipher, key, &program[offset + 16], 1);
    ChaCha20Xor(&cipher, archive->data(), size);
    uint8_t digest[32];
    Digest(archive->data(), size, digest);
    return memcmp(digest, &program[offset + 36], 32) == 0;
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fputs("usage: payload_fault <program> <entry name> <copy>\n", stderr);
        return 1;
    }
    uint8_t key[32];
    std::vector<uint8_t> program, archive;
    if (!PayloadKey(key) || !ReadAll(argv[1], &program)) {
        fprintf(stderr, "payload_fault: cannot read %s\n", argv[1]);
        return 1;
    }
    size_t offset = 0;
    bool found = false;
    for (; !found && offset + 8 <= program.size(); offset++)
        found = memcmp(&program[offset], "VELMEPK1", 8) == 0 && OpenAt(program, offset, key, &archive);
    if (!found) {
        fprintf(stderr, "payload_fault: no payload of this build's key in %s\n", argv[1]);
        return 1;
    }
    offset--;
    uint64_t at = ARCHIVE_HEADER_SIZE;
    ArchiveEntry entry;
    while (ReadArchiveEntry(archive.data(), archive.size(), at, &entry) && strcmp(entry.name, argv[2]) != 0)
        at = entry.nextOffset;
    if (strcmp(entry.name, argv[2]) != 0) {
        fprintf(stderr, "payload_fault: no entry %s\n", argv[2]);
        return 1;
    }
    archive[at + 12] ^= 1; // the CRC-32 of the decoded file
    Digest(archive.data(), archive.size(), &program[offset + 36]);
    ChaCha20Context cipher;
    ChaCha20Init(&cipher, key, &program[offset + 16], 1);
    ChaCha20Xor(&cipher, archive.data(), archive.size());
    memcpy(&program[offset + ENVELOPE_HEADER_SIZE], archive.data(), archive.size());

    FILE *out = fopen(argv[3], "wb");
    bool written = out != nullptr && fwrite(program.data(), 1, program.size(), out) == program.size();
    if (out != nullptr && fclose(out) != 0) written = false;
    if (!written || chmod(argv[3], 0755) != 0) {
        fprintf(stderr, "payload_fault: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
