// verify_package.cpp - the package header and index checks in the reader's
// order, so a failure says which test failed; then the setup program's own
// reader mounts the package and decodes every entry from the file, checking
// its CRC-32. The same for a single asset file.
#include "bytes_and_text.h"
#include "verify.h"

#include "input_file.h"
#include "pack_package.h"

#include "engine/archive.h"
#include "engine/primitives.h"
#include "vfs/vfs.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

// Checks a data package or a single asset file under a key and appends what it finds to a text
// report, so that each refusal names the test that caused it. A package is gone through twice: its
// header and deciphered index are parsed here into rows, then the VFS reader mounts the same path
// and decodes the entry of each row. The rows carry a verdict from step to step, and one verdict
// other than "ok" fails the package. An asset file has no index, so it goes from the header tests
// straight to the reader's decoder. Both set the reader's codec before decoding, and the package
// check shares the reader's global mount table.
static const char *FlagsName(uint16_t flags) {
    // Chunked is tested first, so data with both bits set shows as chunked. Bits other than these
    // two do not change the name.
    if (flags & ENTRY_FLAG_CHUNKED) return "chunked";
    if (flags & ENTRY_FLAG_DEFLATE) return "deflate";
    return "stored";
}

// Works in place. The cipher is an XOR with a key stream, so the same call would encipher the
// bytes again. The block counter starts at 1 and must match the one the data was written with, or
// the result is noise.
static void Decipher(uint8_t *data, uint64_t length, const uint8_t key[32], const uint8_t nonce[12]) {
    ChaCha20Context cipher;
    ChaCha20Init(&cipher, key, nonce, 1);
    ChaCha20Xor(&cipher, data, length);
    // Writing through a volatile pointer keeps the compiler from dropping the wipe as a store to a
    // variable that is about to go out of scope.
    volatile uint8_t *v = (volatile uint8_t *)&cipher; // the state holds the key
    for (size_t i = 0; i < sizeof cipher; i++) v[i] = 0;
}

// The setup program's codec: libdeflate into a buffer of the file's size.
static void UseReadersCodec(void) { VfsSetCodec(InflateStreamInto); }

// ---------------------------------------------------------------------------
// Packages.
// ---------------------------------------------------------------------------
static bool PackageFailed(std::string *report, const std::string &what) {
    // Returning false from here lets a caller report and leave in one statement. It releases
    // nothing, so whatever is open or mounted must be given up before the call.
    Add(report, "package FAILED: %s\n", what.c_str());
    return false;
}

// One index record as parsed here. The index field equals the row's position in the vector, and
// later steps use it both to find the reader's entry and to get back to the row after sorting.
struct PackageRow {
    uint32_t index;
    std::string name;
    uint16_t flags;
    uint64_t dataOffset;
    uint32_t fileSize, storedSize, crc32;
    // Empty until the entry has been tried. Exactly "ok" counts as a pass; other text is the
    // reason printed in the table.
    std::string verdict;
};

// Folds only the bytes A to Z, whatever the locale: 'A' (65) becomes 'a' (97), and the bytes of
// UTF-8 letters stay as they are.
static std::string AsciiLower(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
    return text;
}

// Reads the header and the index as they are in the file; false when the
// file is shorter.
static bool ReadHead(FILE *f, uint8_t header[PACKAGE_HEADER_SIZE], std::vector<uint8_t> *index,
                     uint64_t *fileSize) {
    if (fseeko(f, 0, SEEK_END) != 0) return false;
    off_t end = ftello(f);
    if (end < 0 || fseeko(f, 0, SEEK_SET) != 0) return false;
    *fileSize = (uint64_t)end;
    if (fread(header, 1, PACKAGE_HEADER_SIZE, f) != PACKAGE_HEADER_SIZE) return false;
    uint32_t indexSize = Read32(header + 28);
    // A size that is out of range or does not fit is not a read failure: the index stays empty and
    // the caller's own tests name the reason. With a 36-byte header, an indexSize of 100 in a
    // 120-byte file ends here, since 136 is more than 120. Testing before the resize also keeps a
    // damaged size from asking for up to 4 GB.
    if (indexSize > PACKAGE_MAX_INDEX_SIZE || PACKAGE_HEADER_SIZE + (uint64_t)indexSize > *fileSize)
        return true;
    index->resize(indexSize);
    return fread(index->data(), 1, indexSize, f) == indexSize;
}

// The records of a deciphered index, tested as the reader tests them; ""
// or why they do not parse.
static std::string ParseRecords(const std::vector<uint8_t> &index, uint32_t entryCount,
                                std::vector<PackageRow> *rows) {
    uint64_t p = 0;
    for (uint32_t i = 0; i < entryCount; i++) {
        std::string record = "index record " + std::to_string(i);
        // The fixed part must fit before any field of it is read, and the name is tested again
        // once its length is known. The position is 64-bit, so these sums do not wrap.
        if (p + PACKAGE_INDEX_ENTRY_SIZE > index.size()) return record + " runs past the index";
        const uint8_t *r = &index[p];
        uint16_t nameLength = Read16(r);
        if (nameLength < 1 || nameLength > PACKAGE_MAX_NAME)
            return record + " has a name length of " + std::to_string(nameLength) + ", not 1 to 511";
        if (p + PACKAGE_INDEX_ENTRY_SIZE + nameLength > index.size())
            return record + "'s name runs past the index";
        PackageRow row;
        row.index = i;
        row.flags = Read16(r + 2);
        row.dataOffset = Read64(r + 16);
        row.fileSize = Read32(r + 24);
        row.storedSize = Read32(r + 28);
        row.crc32 = Read32(r + 32);
        // The length is given explicitly, so a zero byte inside the name is kept and the next test
        // can find it.
        row.name.assign((const char *)r + PACKAGE_INDEX_ENTRY_SIZE, nameLength);
        if (row.name.find('\0') != std::string::npos) return record + "'s name holds a zero byte";
        rows->push_back(row);
        p += PACKAGE_INDEX_ENTRY_SIZE + nameLength;
    }
    return "";
}

bool InspectPackage(const char *path, const uint8_t key[32], std::string *report) {
    UseReadersCodec();
    // A regular file only: one swapped for a FIFO since inspect looked at it
    // is refused, never waited on.
    int fd;
    uint64_t fileSize;
    std::string why;
    if (!OpenInputFile(path, "", INPUT_FOLLOW_LINK, &fd, &fileSize, nullptr, &why))
        return PackageFailed(report, why);
    FILE *f = fdopen(fd, "rb");
    if (f == nullptr) {
        // errno is saved first because close may change it. Once fdopen succeeds the stream owns
        // the descriptor, and fclose closes both.
        int code = errno;
        close(fd);
        return PackageFailed(report, std::string("cannot open ") + path + ": " + strerror(code));
    }
    uint8_t header[PACKAGE_HEADER_SIZE];
    std::vector<uint8_t> index;
    // Stays 0 when the end of the file cannot be found, so such a file is stopped by the length
    // test below.
    uint64_t size = 0;
    // The result is kept and not acted on yet, so that a bad magic, version or size is reported
    // ahead of a short read.
    bool complete = ReadHead(f, header, &index, &size);
    fclose(f);

    // The header, one test at a time, in the reader's order.
    if (size < PACKAGE_HEADER_SIZE) {
        Add(report, "package: %" PRIu64 " bytes\n", size);
        return PackageFailed(report, "the file is too short for the 36-byte package header (" +
                                         std::to_string(size) + " bytes)");
    }
    uint16_t formatVersion = Read16(header + 8);
    uint32_t entryCount = Read32(header + 24), indexSize = Read32(header + 28),
             indexCrc = Read32(header + 32);
    // The fields are printed before they are judged, so a refused file still shows what its header
    // says. The magic may hold arbitrary bytes here and goes through Printable.
    Add(report,
        "package: magic %s, format version %u, %u entries, index %u bytes (CRC-32 %08x), %" PRIu64
        " bytes in all\n",
        Printable(header, 8).c_str(), formatVersion, entryCount, indexSize, indexCrc, size);
    Add(report, "package: index nonce %s\n", Hex(header + 12, 12).c_str());
    if (memcmp(header, "VUVEVIZ1", 8) != 0) return PackageFailed(report, "the package magic is not VUVEVIZ1");
    if (formatVersion != PACKAGE_FORMAT_VERSION)
        return PackageFailed(report, "the format version is " + std::to_string(formatVersion) + ", not 1");
    if (entryCount > PACKAGE_MAX_ENTRIES)
        return PackageFailed(report, "entryCount " + std::to_string(entryCount) + " is above 65535");
    if (indexSize < 1 || indexSize > PACKAGE_MAX_INDEX_SIZE)
        return PackageFailed(report, "indexSize " + std::to_string(indexSize) + " is not 1 to 16777216");
    // Also catches the index that was left empty because it did not fit in the file.
    if (!complete || index.size() != indexSize)
        return PackageFailed(report, "the index runs past the end of the file");

    Decipher(index.data(), index.size(), key, header + 12);
    // The stored CRC-32 is of the plain index, so it can only be compared after deciphering. The
    // records are parsed only once it matches.
    uint32_t crc = Crc32(index.data(), index.size());
    if (crc != indexCrc) {
        Add(report, "index: MISMATCH (CRC-32 of the deciphered index %08x)\n", crc);
        return PackageFailed(report, "the index CRC does not match: a wrong key or a damaged index");
    }
    Add(report, "index: ok\n");
    std::vector<PackageRow> rows;
    std::string broken = ParseRecords(index, entryCount, &rows);
    if (!broken.empty()) return PackageFailed(report, broken);

    // Now the setup program's own reader: it mounts the package, and every
    // entry is read back from the file and decoded by it.
    if (VfsMountedPackageCount() != 0) return PackageFailed(report, "another package is mounted already");
    if (!VfsMountPackageWithKey(path, key)) {
        VfsUnmountAll();
        return PackageFailed(report, "the setup program's reader does not mount it");
    }
    const MountedPackage *package = VfsGetMountedPackage(0);
    // Equal counts are what allow a row's index to be used on the reader's entry list.
    if (package == nullptr || package->entryCount != rows.size()) {
        VfsUnmountAll();
        return PackageFailed(report, "the setup program's reader lists other entries");
    }
    for (PackageRow &row : rows) {
        // The offset is tested first so that the subtraction cannot wrap. In a file of 1000 bytes,
        // an entry at 900 may store 100 bytes but not 101.
        if (row.dataOffset > size || row.storedSize > size - row.dataOffset) {
            row.verdict = "the stored bytes run past the end of the file";
            continue;
        }
        uint64_t decodedSize = 0;
        uint8_t *decoded = VfsReadEntry(package, &package->entries[row.index], &decodedSize);
        // A failed entry only marks its row and the loop goes on, so one report shows every bad
        // entry.
        if (decoded == nullptr) {
            row.verdict = std::string("decoding or CRC check failed (") + FlagsName(row.flags) + " data)";
            continue;
        }
        free(decoded);
        // Data that decodes is still of no use if its name can never be looked up, so the name is
        // judged as well.
        const char *problem = PackageNameProblem(row.name);
        row.verdict = problem == nullptr ? "ok" : std::string("never found: ") + problem;
    }
    // The package pointer is not used after this; what follows works on the rows alone.
    VfsUnmountAll();
    // The reader finds the first of two names equal but for A to Z case.
    std::vector<std::pair<std::string, uint32_t>> names;
    for (const PackageRow &row : rows) names.push_back({AsciiLower(row.name), row.index});
    // Pairs sort by name and then by index, so among equal names the lowest index comes first and
    // keeps its "ok". If entries 0, 3 and 5 are "A.txt", "a.txt" and "a.TXT", entry 3 is reported
    // as hidden by 0, and 5 as hidden by its neighbour 3. A row that already failed keeps its
    // first reason.
    std::sort(names.begin(), names.end());
    for (size_t i = 1; i < names.size(); i++) {
        if (names[i].first == names[i - 1].first && rows[names[i].second].verdict == "ok")
            rows[names[i].second].verdict =
                "never found: entry " + std::to_string(names[i - 1].second) + " has the same name";
    }

    // Starts at the width of the heading "name" and grows to the longest name as shown, escapes
    // included.
    size_t nameWidth = 4;
    std::vector<std::string> shown; // control characters escaped
    for (const PackageRow &row : rows) {
        std::string quoted = Quoted(row.name);
        // Quoted's first and last characters, the quotation marks, are cut off.
        shown.push_back(quoted.substr(1, quoted.size() - 2));
        nameWidth = std::max(nameWidth, shown.back().size());
    }
    Add(report, "%5s  %-*s  %-8s  %10s  %10s  %-8s  %12s  %s\n", "index", (int)nameWidth, "name", "flags",
        "fileSize", "storedSize", "crc32", "dataOffset", "verdict");
    uint32_t failed = 0;
    for (const PackageRow &row : rows) {
        Add(report, "%5u  %-*s  %-8s  %10u  %10u  %08x  %12" PRIu64 "  %s\n", row.index, (int)nameWidth,
            shown[row.index].c_str(), FlagsName(row.flags), row.fileSize, row.storedSize, row.crc32,
            row.dataOffset, row.verdict.c_str());
        if (row.verdict != "ok") failed++;
    }
    if (failed > 0) {
        return PackageFailed(report, std::to_string(failed) + " of " + std::to_string(entryCount) +
                                         " entries failed to decode, check or be found");
    }
    Add(report, "package OK: %u entries\n", entryCount);
    return true;
}

// ---------------------------------------------------------------------------
// Single asset files.
// ---------------------------------------------------------------------------
static bool AssetFailed(std::string *report, const std::string &what) {
    Add(report, "asset FAILED: %s\n", what.c_str());
    return false;
}

bool InspectAssetFile(const uint8_t *bytes, uint64_t size, const uint8_t key[32], std::string *report) {
    UseReadersCodec();
    if (size < ASSET_FILE_HEADER_SIZE) {
        Add(report, "asset: %" PRIu64 " bytes\n", size);
        return AssetFailed(report, "the file is too short for the 36-byte asset header (" +
                                       std::to_string(size) + " bytes); the reader passes it on undecoded");
    }
    uint16_t formatVersion = Read16(bytes + 8), flags = Read16(bytes + 10);
    uint32_t fileSize = Read32(bytes + 24), storedSize = Read32(bytes + 28), crc32 = Read32(bytes + 32);
    Add(report,
        "asset: magic %s, format version %u, flags %s, fileSize %u, storedSize %u, crc32 %08x, %" PRIu64
        " bytes in all\n",
        Printable(bytes, 8).c_str(), formatVersion, FlagsName(flags), fileSize, storedSize, crc32, size);
    Add(report, "asset: nonce %s\n", Hex(bytes + 12, 12).c_str());
    if (memcmp(bytes, "DAROVI1!", 8) != 0) return AssetFailed(report, "the asset magic is not DAROVI1!");
    if (formatVersion != ASSET_FORMAT_VERSION)
        return AssetFailed(report, "the format version is " + std::to_string(formatVersion) + ", not 1");
    // The length test above keeps this subtraction from wrapping. A file of 136 bytes leaves room
    // for a storedSize of at most 100.
    if (storedSize > size - ASSET_FILE_HEADER_SIZE)
        return AssetFailed(report,
                           "storedSize " + std::to_string(storedSize) + " runs past the end of the file");
    // The setup program's own decoder.
    uint64_t decodedSize = 0;
    // Takes the whole file, header included. The result is a heap buffer that is freed here, as
    // only the success of decoding matters.
    uint8_t *decoded = VfsDecodeAssetFileWithKey(bytes, size, &decodedSize, key);
    if (decoded == nullptr)
        return AssetFailed(report, std::string("decoding or CRC check failed (") + FlagsName(flags) +
                                       " data): a wrong key or damaged data");
    free(decoded);
    Add(report, "asset OK: %u bytes\n", fileSize);
    return true;
}
