// payload_fault.cpp - a setup program (Linux or Windows build of this tree)
// whose embedded game (version 1) holds one changed entry.
//   payload_fault <program> <entry name> <copy>
//     a copy whose entry's CRC-32 is flipped and the envelope's digest made
//     to match, so the program starts and the run fails at that entry,
//     after writing the ones before it;
//   payload_fault --rewrite <program> <entry name> <copy>
//     a copy with one byte of the entry's raw bytes (stored, or a raw chunk)
//     changed and its CRC-32 rewritten to match, the digest left as it was:
//     the entry passes its own check, only the whole digest finds it;
//   payload_fault --rewrite-volumes <program> <entry name>
//     the same in the volumes beside the program (the head in it, which is
//     left alone), in place;
//   payload_fault --next-release <program> <entry name> <copy>
//     a copy that is the next release: the entry changed as --rewrite
//     changes it, the build number one up in the archive and the envelope,
//     and the digest made to match, so the copy installs whole.
// An entry name of "-" takes the first entry with raw bytes; the entry
// changed is printed. Exit 0 done, 1 failed. The payload key is this
// build's own, which the Windows build shares.
#include "engine/archive.h"
#include "engine/byte_order.h"
#include "engine/keys.h"
#include "engine/payload.h"
#include "engine/primitives.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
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

static bool WriteAll(const std::string &path, const uint8_t *data, size_t size) {
    FILE *out = fopen(path.c_str(), "wb");
    bool written = out != nullptr && fwrite(data, 1, size, out) == size;
    if (out != nullptr && fclose(out) != 0) written = false;
    return written;
}

// Deciphers (or enciphers) an archive in place under an envelope header's nonce.
static void Cipher(std::vector<uint8_t> *archive, const uint8_t *envelopeHeader, const uint8_t key[32]) {
    ChaCha20Context cipher;
    ChaCha20Init(&cipher, key, envelopeHeader + 16, 1);
    ChaCha20Xor(&cipher, archive->data(), archive->size());
}

// The deciphered archive of the envelope at offset, when its digest holds.
static bool OpenAt(const std::vector<uint8_t> &program, size_t offset, const uint8_t key[32],
                   std::vector<uint8_t> *archive) {
    if (offset + ENVELOPE_HEADER_SIZE > program.size() || Read32(&program[offset + 8]) != 1) return false;
    uint64_t size = Read64(&program[offset + 28]);
    if (size < ARCHIVE_HEADER_SIZE || size > program.size() - offset - ENVELOPE_HEADER_SIZE) return false;
    archive->assign(program.begin() + (long)(offset + ENVELOPE_HEADER_SIZE),
                    program.begin() + (long)(offset + ENVELOPE_HEADER_SIZE + size));
    Cipher(archive, &program[offset], key);
    uint8_t digest[32];
    Digest(archive->data(), size, digest);
    return memcmp(digest, &program[offset + 36], 32) == 0;
}

// The volumes a head in program names, beside it, read one after another
// into archive and deciphered, when the digest in the head holds; their
// paths and sizes come back.
static bool OpenVolumes(const std::vector<uint8_t> &program, const char *programPath, const uint8_t key[32],
                        std::vector<uint8_t> *archive, std::vector<std::string> *paths,
                        std::vector<uint64_t> *sizes) {
    std::string folder = programPath;
    size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? "." : folder.substr(0, slash);
    for (size_t offset = 0; offset + PAYLOAD_VOLUME_HEAD_SIZE <= program.size(); offset++) {
        VolumeHead head;
        if (memcmp(&program[offset], "VELMVOL1", 8) != 0 ||
            !ReadVolumeHead(&program[offset], program.size() - offset, &head) ||
            memcmp(head.envelopeHeader, "VELMEPK1", 8) != 0 || Read32(head.envelopeHeader + 8) != 1 ||
            Read64(head.envelopeHeader + 28) != head.archiveBytes)
            continue;
        archive->clear();
        paths->clear();
        sizes->clear();
        for (uint32_t n = 1; n <= head.count; n++) {
            std::string path = folder + "/" + head.base + "-" + std::to_string(n) + ".bin";
            size_t before = archive->size();
            std::vector<uint8_t> bytes;
            if (!ReadAll(path.c_str(), &bytes)) return false;
            archive->insert(archive->end(), bytes.begin(), bytes.end());
            paths->push_back(path);
            sizes->push_back(archive->size() - before);
        }
        if (archive->size() != head.archiveBytes) return false;
        Cipher(archive, head.envelopeHeader, key);
        uint8_t digest[32];
        Digest(archive->data(), archive->size(), digest);
        return memcmp(digest, head.envelopeHeader + 36, 32) == 0;
    }
    return false;
}

// Where an entry's first raw byte lies in the archive: a stored file's
// first byte, or a chunk table's first raw chunk's. 0: none.
static uint64_t FirstRawByte(uint64_t at, const ArchiveEntry *entry) {
    uint64_t data = at + ARCHIVE_ENTRY_HEADER_SIZE + entry->nameLength;
    if (entry->fileSize == 0) return 0;
    if ((entry->flags & (ENTRY_FLAG_CHUNKED | ENTRY_FLAG_DEFLATE)) == 0) return data;
    ChunkWalk walk;
    ArchiveChunk chunk;
    if (!(entry->flags & ENTRY_FLAG_CHUNKED) || !StartChunkWalk(entry, &walk)) return 0;
    while (NextChunk(&walk, &chunk))
        if (chunk.packedLength == 0) return data + (uint64_t)(chunk.bytes - entry->data);
    return 0;
}

// Changes the middle raw byte of the entry named (or, for "-", the first
// with raw bytes) and rewrites its CRC-32 to match the bytes it now decodes
// to. False when there is no such entry.
static bool RewriteEntry(std::vector<uint8_t> *archive, const char *name, std::string *changed) {
    uint64_t at = ARCHIVE_HEADER_SIZE;
    ArchiveEntry entry;
    while (ReadArchiveEntry(archive->data(), archive->size(), at, &entry)) {
        uint64_t raw = FirstRawByte(at, &entry);
        bool named = strcmp(name, "-") == 0 ? raw != 0 : strcmp(entry.name, name) == 0;
        if (named) {
            if (raw == 0) return false;
            uint64_t length =
                (entry.flags & ENTRY_FLAG_CHUNKED) ? Read32(&(*archive)[raw - 8]) : entry.fileSize;
            (*archive)[raw + length / 2] ^= 0x5A;
            ReadArchiveEntry(archive->data(), archive->size(), at, &entry);
            uint8_t *decoded = nullptr;
            bool owned = false;
            if (!DecodeEntryData(&entry, &decoded, &owned)) return false;
            uint32_t crc = Crc32(decoded, entry.fileSize);
            if (owned) free(decoded);
            for (int i = 0; i < 4; i++) (*archive)[at + 12 + i] = (uint8_t)(crc >> (8 * i));
            *changed = entry.name;
            return true;
        }
        at = entry.nextOffset;
    }
    return false;
}

int main(int argc, char **argv) {
    bool rewrite = argc >= 2 && strcmp(argv[1], "--rewrite") == 0;
    bool volumes = argc >= 2 && strcmp(argv[1], "--rewrite-volumes") == 0;
    bool next = argc >= 2 && strcmp(argv[1], "--next-release") == 0;
    int first = rewrite || volumes || next ? 2 : 1;
    if (argc != first + (volumes ? 2 : 3)) {
        fputs("usage: payload_fault [--rewrite | --next-release] <program> <entry name> <copy>\n"
              "       payload_fault --rewrite-volumes <program> <entry name>\n",
              stderr);
        return 1;
    }
    const char *programPath = argv[first], *name = argv[first + 1];
    uint8_t key[32];
    std::vector<uint8_t> program, archive;
    if (!PayloadKey(key) || !ReadAll(programPath, &program)) {
        fprintf(stderr, "payload_fault: cannot read %s\n", programPath);
        return 1;
    }
    std::string changed;
    if (volumes) {
        std::vector<std::string> paths;
        std::vector<uint64_t> sizes;
        if (!OpenVolumes(program, programPath, key, &archive, &paths, &sizes)) {
            fprintf(stderr, "payload_fault: no volumes of this build's key beside %s\n", programPath);
            return 1;
        }
        size_t headAt = 0;
        while (memcmp(&program[headAt], "VELMVOL1", 8) != 0 ||
               memcmp(&program[headAt + PAYLOAD_VOLUME_HEAD_SIZE], "VELMEPK1", 8) != 0)
            headAt++;
        if (!RewriteEntry(&archive, name, &changed)) {
            fprintf(stderr, "payload_fault: no entry %s with raw bytes\n", name);
            return 1;
        }
        Cipher(&archive, &program[headAt + PAYLOAD_VOLUME_HEAD_SIZE], key);
        uint64_t start = 0;
        for (size_t n = 0; n < paths.size(); n++) {
            if (!WriteAll(paths[n], archive.data() + start, sizes[n])) {
                fprintf(stderr, "payload_fault: cannot write %s\n", paths[n].c_str());
                return 1;
            }
            start += sizes[n];
        }
        printf("%s\n", changed.c_str());
        return 0;
    }
    size_t offset = 0;
    bool found = false;
    for (; !found && offset + 8 <= program.size(); offset++)
        found = memcmp(&program[offset], "VELMEPK1", 8) == 0 && OpenAt(program, offset, key, &archive);
    if (!found) {
        fprintf(stderr, "payload_fault: no payload of this build's key in %s\n", programPath);
        return 1;
    }
    offset--;
    if (rewrite || next) {
        if (!RewriteEntry(&archive, name, &changed)) {
            fprintf(stderr, "payload_fault: no entry %s with raw bytes\n", name);
            return 1;
        }
        if (next) {
            uint32_t build = Read32(&archive[16]) + 1;
            for (int i = 0; i < 4; i++)
                archive[16 + i] = program[offset + 12 + i] = (uint8_t)(build >> (8 * i));
            Digest(archive.data(), archive.size(), &program[offset + 36]);
        }
    } else {
        uint64_t at = ARCHIVE_HEADER_SIZE;
        ArchiveEntry entry;
        while (ReadArchiveEntry(archive.data(), archive.size(), at, &entry) && strcmp(entry.name, name) != 0)
            at = entry.nextOffset;
        if (strcmp(entry.name, name) != 0) {
            fprintf(stderr, "payload_fault: no entry %s\n", name);
            return 1;
        }
        archive[at + 12] ^= 1; // the CRC-32 of the decoded file
        Digest(archive.data(), archive.size(), &program[offset + 36]);
        changed = entry.name;
    }
    Cipher(&archive, &program[offset], key);
    memcpy(&program[offset + ENVELOPE_HEADER_SIZE], archive.data(), archive.size());
    const char *copy = argv[first + 2];
    if (!WriteAll(copy, program.data(), program.size()) || chmod(copy, 0755) != 0) {
        fprintf(stderr, "payload_fault: cannot write %s\n", copy);
        return 1;
    }
    if (rewrite || next) printf("%s\n", changed.c_str());
    return 0;
}
