// pack_package.cpp - package names, listing a folder for a package, writing
// the package through a temporary file, and building asset files.
#include "bytes_and_text.h"
#include "input_file.h"
#include "pack_package.h"

#include "engine/archive.h"
#include "engine/primitives.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <sys/types.h>

namespace fs = std::filesystem;

// Packs files into enciphered packages and single enciphered asset files. A package list is first
// checked as a whole; then each file is read, encoded, enciphered under its own nonce and appended
// to a temporary file, while its record is filled into an index in memory. The index and the
// header go last, into the room kept for them at the front, and a rename puts the package in
// place. An asset file takes the same encode and encipher steps but is built whole in memory
// before its output is opened.
static void Encipher(uint8_t *data, uint64_t length, const uint8_t key[32], const uint8_t nonce[12]) {
    ChaCha20Context cipher;
    // The cipher XORs a keystream over the data in place, so the length stays the same. Two texts
    // enciphered under one key and one nonce would share that keystream, so callers must bring a
    // fresh nonce for each call.
    ChaCha20Init(&cipher, key, nonce, 1);
    ChaCha20Xor(&cipher, data, length);
    // Writing through a volatile pointer makes the compiler keep these stores, although cipher is
    // not read again.
    volatile uint8_t *v = (volatile uint8_t *)&cipher; // the state holds the key
    for (size_t i = 0; i < sizeof cipher; i++) v[i] = 0;
}

// Bytes outside A to Z pass unchanged, UTF-8 sequences among them, and the locale plays no part.
static char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c + 32) : c; }

static std::string AsciiLower(std::string text) {
    for (char &c : text) c = AsciiLower(c);
    return text;
}

// Folds text but not word, so word must be given in lower case: "Assets/x" matches "assets/",
// while a word "Assets/" could match nothing.
static bool StartsWithFolded(const std::string &text, const char *word) {
    size_t n = strlen(word);
    if (n > text.size()) return false;
    for (size_t i = 0; i < n; i++)
        if (AsciiLower(text[i]) != word[i]) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Names.
// ---------------------------------------------------------------------------
// The reader's lookup form of name, as the reader itself computes it.
static std::string LookupName(const std::string &name) {
    char out[VFS_NAME_SIZE];
    // c_str() ends at the first zero byte, so a name with a zero byte inside comes back shorter
    // and fails the comparison in PackageNameProblem.
    VfsNormalisePath(name.c_str(), out, (int)sizeof out);
    return out;
}

// Special cases come first so that the message can be exact; the comparison with the lookup form
// at the end catches what they let through. The texts are literals, so there is nothing to free.
const char *PackageNameProblem(const std::string &name) {
    if (name.empty()) return "the name is empty";
    if (name.size() > PACKAGE_MAX_NAME) return "the name is over 511 bytes";
    if (name.find('\\') != std::string::npos)
        return "the name holds a backslash, which the reader reads as \"/\"";
    bool innerAssetsFolder = false;
    // start may equal the size, which is how a trailing slash is caught: "a/" gives "a", then
    // start = 2 and an empty part. For "a/b" start goes 0, 2, 4 and the loop ends.
    for (size_t start = 0; start <= name.size();) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        if (part.empty()) return "the name has an empty part (a leading, trailing or doubled \"/\")";
        if (part == "." || part == "..") return "the name has a \".\" or \"..\" part";
        // Counts a middle part alone: "x/assets/y" sets the flag, while "assets/y" (first part)
        // and "x/assets" (last part) do not.
        if (start > 0 && end < name.size() && AsciiLower(part) == "assets") innerAssetsFolder = true;
        start = end + 1;
    }
    if (StartsWithFolded(name, "bin/"))
        return "the name starts with \"bin/\", which the reader drops when it looks a file up";
    // "assets/x/assets/y" keeps its name when asked for as such, but the
    // file's own path, ".../assets/x/assets/y", is looked up as "assets/y".
    if (innerAssetsFolder && StartsWithFolded(name, "assets/"))
        return "the name holds an assets folder below the top; the reader looks a file up from its last "
               "\"assets/\" folder on and would never find it";
    // Asks the reader's own function instead of repeating its rule here, so a name passes when
    // lookup leaves it byte for byte as it is.
    if (LookupName(name) != name) {
        return "the name holds an assets folder below the top (or ends in one); the reader looks such a file "
               "up from \"assets/\" on, so name it so (--prefix assets for the assets folder itself)";
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// The package.
// ---------------------------------------------------------------------------
static bool CheckPackageFiles(const std::vector<PackFile> &files, uint32_t *indexSize, std::string *error) {
    if (files.size() > PACKAGE_MAX_ENTRIES) {
        *error =
            "a package holds at most 65535 files, and this one would hold " + std::to_string(files.size());
        return false;
    }
    // Adds up the exact index size, which WritePackage later fills to the last byte. A 12-byte
    // name takes 36 + 12 = 48 bytes. The entry limit does not bound this enough: 65535 names of
    // 511 bytes would need 35847645 bytes.
    uint64_t size = 0;
    for (const PackFile &file : files) {
        const char *problem = PackageNameProblem(file.name);
        if (problem != nullptr) {
            *error = "cannot pack " + Quoted(file.name) + ": " + problem;
            return false;
        }
        // This limit is also what lets WritePackage cast the file size to 32 bits without loss.
        if (file.size > VFS_MAX_FILE_SIZE) {
            *error = "cannot pack " + Quoted(file.name) + ": it is " + std::to_string(file.size) +
                     " bytes; files must be at most 2147483646";
            return false;
        }
        size += PACKAGE_INDEX_ENTRY_SIZE + file.name.size();
    }
    if (size > PACKAGE_MAX_INDEX_SIZE) {
        *error = "the index would be " + std::to_string(size) +
                 " bytes; a package index holds at most 16777216 (shorter names or fewer files)";
        return false;
    }
    // The reader finds names with A to Z folded; the second of two such
    // names could never be found.
    std::vector<std::pair<std::string, size_t>> folded;
    // The position travels with the folded name, so the message can quote both names as they were
    // given. Sorting brings twins side by side, the earlier file first, and comparing neighbours
    // is enough.
    for (size_t i = 0; i < files.size(); i++) folded.push_back({AsciiLower(files[i].name), i});
    std::sort(folded.begin(), folded.end());
    for (size_t i = 1; i < folded.size(); i++) {
        if (folded[i].first == folded[i - 1].first) {
            *error = "cannot pack " + Quoted(files[folded[i - 1].second].name) + " and " +
                     Quoted(files[folded[i].second].name) + ": the reader cannot tell the names apart";
            return false;
        }
    }
    *indexSize = size == 0 ? 1 : (uint32_t)size; // an empty index still holds one byte
    return true;
}

bool ListPackageTree(const std::string &folder, const std::string &prefix, std::vector<PackFile> *files,
                     std::string *error) {
    // The same name rule and size limit as in CheckPackageFiles, applied during the walk, before
    // there is an output file.
    TreeRules rules = {PackageNameProblem, VFS_MAX_FILE_SIZE, "at most 2147483646 bytes"};
    std::string start = prefix;
    while (!start.empty() && start.back() == '/') start.pop_back();
    // "assets", "assets/" and "assets//" all end up as "assets/"; an empty prefix or a bare "/"
    // ends up empty, and names then start inside the folder.
    if (!start.empty()) start += '/';
    return ListFolderFiles(folder, start, rules, files, error);
}

static bool WriteAt(FILE *f, uint64_t offset, const uint8_t *data, size_t size) {
    if (fseeko(f, (off_t)offset, SEEK_SET) != 0) return false;
    return size == 0 || fwrite(data, 1, size, f) == size;
}

bool WritePackage(const std::vector<PackFile> &files, const uint8_t key[32], const std::string &out,
                  PackProgressFn progress, void *progressUser, PackageSummary *summary, std::string *error) {
    // Cleared before anything can fail, so a failed call leaves zeros and not the counts of an
    // earlier package.
    memset(summary, 0, sizeof *summary);
    uint32_t indexSize = 0;
    // Runs before the temporary file is made, so a refused list leaves nothing on disk.
    if (!CheckPackageFiles(files, &indexSize, error)) return false;
    uint64_t totalBytes = 0;
    for (const PackFile &file : files) totalBytes += file.size;
    // File i uses the 12 bytes at 12 * i. With 3 files that is 48 bytes in all, and the index
    // nonce starts at 36.
    std::vector<uint8_t> nonces((files.size() + 1) * 12); // one per entry, the index's last
    if (!RandomBytes(nonces.data(), nonces.size(), error)) return false;

    std::string temporary;
    FILE *f = CreateTemporaryBeside(out, &temporary, error);
    if (f == nullptr) return false;

    // The stored bytes go after the header and the index; those are
    // written last, when every record is known.
    std::vector<uint8_t> index(indexSize, 0);
    PackBuffer data;
    // With one file and a 12-byte name the index takes 48 bytes, so the first stored bytes start
    // at 36 + 48 = 84.
    uint64_t dataOffset = PACKAGE_HEADER_SIZE + (uint64_t)indexSize, bytesDone = 0;
    size_t record = 0;
    PackedData packed;
    // Skips the front of the still empty file; the two WriteAt calls at the end fill that gap
    // exactly.
    bool ok = fseeko(f, (off_t)dataOffset, SEEK_SET) == 0;
    if (!ok) *error = "cannot write " + temporary + ": " + strerror(errno);
    for (size_t i = 0; ok && i < files.size(); i++) {
        const PackFile &file = files[i];
        ok = ReadWholeFile(file, &data, error);
        // Encoding must come before enciphering, since enciphered bytes look random and would no
        // longer compress.
        if (ok && !EncodeFileData(data.data(), (uint32_t)file.size, &packed, error)) {
            *error = "cannot pack " + Quoted(file.name) + ": " + *error;
            ok = false;
        }
        if (!ok) break;
        const uint8_t *nonce = &nonces[12 * i];
        uint8_t *r = &index[record];
        Put16(r, (uint16_t)file.name.size());
        Put16(r + 2, packed.flags);
        memcpy(r + 4, nonce, 12);
        Put64(r + 16, dataOffset);
        Put32(r + 24, (uint32_t)file.size);
        Put32(r + 28, (uint32_t)packed.bytes.size());
        // Taken over the file's plain bytes, not the encoded ones, so it checks the result of
        // deciphering and decoding together.
        Put32(r + 32, Crc32(data.data(), file.size));
        memcpy(r + PACKAGE_INDEX_ENTRY_SIZE, file.name.data(), file.name.size());
        record += PACKAGE_INDEX_ENTRY_SIZE + file.name.size();

        // Changes the bytes but not their number, so the stored size already in the record stays
        // right.
        Encipher(packed.bytes.data(), packed.bytes.size(), key, nonce);
        if (!packed.bytes.empty() &&
            fwrite(packed.bytes.data(), 1, packed.bytes.size(), f) != packed.bytes.size()) {
            *error = "cannot write " + temporary + ": " + strerror(errno);
            ok = false;
            break;
        }
        // A file without stored bytes does not move the offset, so the next record then holds the
        // same one.
        dataOffset += packed.bytes.size();
        summary->entryCount++;
        summary->fileBytes += file.size;
        if (packed.flags == ENTRY_FLAG_CHUNKED)
            summary->chunkedCount++;
        else if (packed.flags == ENTRY_FLAG_DEFLATE)
            summary->deflateCount++;
        else
            summary->storedCount++;
        bytesDone += file.size;
        if (progress != nullptr)
            progress((uint32_t)(i + 1), (uint32_t)files.size(), bytesDone, totalBytes, progressUser);
    }

    if (ok) {
        uint8_t header[PACKAGE_HEADER_SIZE] = {0};
        const uint8_t *indexNonce = &nonces[12 * files.size()];
        memcpy(header, "VUVEVIZ1", 8);
        Put16(header + 8, PACKAGE_FORMAT_VERSION);
        memcpy(header + 12, indexNonce, 12);
        Put32(header + 24, (uint32_t)files.size());
        Put32(header + 28, indexSize);
        // The checksum must be taken before the next line, which enciphers the index in place and
        // leaves no plain copy.
        Put32(header + 32, Crc32(index.data(), index.size()));
        Encipher(index.data(), index.size(), key, indexNonce);
        ok = WriteAt(f, 0, header, sizeof header) &&
             WriteAt(f, PACKAGE_HEADER_SIZE, index.data(), index.size());
        // A failed write need not set errno; EIO then replaces a message that would read as
        // success.
        if (!ok) *error = "cannot write " + temporary + ": " + strerror(errno != 0 ? errno : EIO);
    }
    // Called on failure too: it closes f in either case and removes the temporary file when ok is
    // false.
    if (!FinishTemporary(f, temporary, out, ok, error)) {
        memset(summary, 0, sizeof *summary);
        return false;
    }
    summary->indexSize = indexSize;
    // By now dataOffset has moved past the last stored byte, which makes it the size of the whole
    // file.
    summary->packageSize = dataOffset;
    return true;
}

bool PackPackage(const std::string &folder, const std::string &prefix, const uint8_t key[32],
                 const std::string &out, PackProgressFn progress, void *progressUser, PackageSummary *summary,
                 std::string *error) {
    // WritePackage clears the summary as well, but a failed listing returns before it is reached.
    memset(summary, 0, sizeof *summary);
    std::vector<PackFile> files;
    if (!ListPackageTree(folder, prefix, &files, error)) return false;
    return WritePackage(files, key, out, progress, progressUser, summary, error);
}

// ---------------------------------------------------------------------------
// Single asset files.
// ---------------------------------------------------------------------------
bool BuildAssetFile(const uint8_t *data, uint64_t size, const uint8_t key[32], std::vector<uint8_t> *out,
                    std::string *error) {
    out->clear();
    if (size > VFS_MAX_FILE_SIZE) {
        *error = "the file is " + std::to_string(size) + " bytes; an asset file holds at most 2147483646";
        return false;
    }
    uint8_t nonce[12];
    if (!RandomBytes(nonce, sizeof nonce, error)) return false;
    PackedData packed;
    if (!EncodeFileData(data, (uint32_t)size, &packed, error)) return false;
    out->resize(ASSET_FILE_HEADER_SIZE, 0);
    // This pointer is good until the insert below, which may move the vector's memory; the header
    // must be complete by then.
    uint8_t *header = out->data();
    memcpy(header, "DAROVI1!", 8);
    Put16(header + 8, ASSET_FORMAT_VERSION);
    Put16(header + 10, packed.flags);
    memcpy(header + 12, nonce, 12);
    Put32(header + 24, (uint32_t)size);
    Put32(header + 28, (uint32_t)packed.bytes.size());
    Put32(header + 32, Crc32(data, size));
    Encipher(packed.bytes.data(), packed.bytes.size(), key, nonce);
    out->insert(out->end(), packed.bytes.begin(), packed.bytes.end());
    return true;
}

bool PackAssetFile(const std::string &in, const std::string &out, const uint8_t key[32], uint64_t *fileSize,
                   uint64_t *assetSize, std::string *error) {
    *fileSize = *assetSize = 0;
    // A regular file only (a link given on the command line is followed
    // here, once): anything else is named, never opened.
    if (!CheckInputFile(in.c_str(), "", INPUT_FOLLOW_LINK, error)) return false;
    // The file the name leads to, read as that very file.
    std::error_code ec;
    // Links are resolved here, so the lstat below sees the file itself; messages keep the name the
    // user gave.
    std::string real = fs::canonical(in, ec).string();
    struct stat st;
    // ec is tested first, so st is not read when the path could not be resolved or examined.
    if (ec || lstat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = "cannot examine " + in + (ec ? ": " + ec.message() : std::string(": it changed"));
        return false;
    }
    uint64_t size = (uint64_t)st.st_size;
    if (size > VFS_MAX_FILE_SIZE) {
        *error = in + " is " + std::to_string(size) + " bytes; an asset file holds at most 2147483646";
        return false;
    }
    std::vector<uint8_t> asset;
    PackBuffer data;
    // Device and inode go along so that the read can tell whether the path still leads to the file
    // examined above.
    if (!ReadWholeFile(PackFile{in, real, size, 0, (uint64_t)st.st_dev, (uint64_t)st.st_ino}, &data, error))
        return false;
    if (!BuildAssetFile(data.data(), size, key, &asset, error)) return false;
    // The output is first touched here, with the asset complete in memory; both sizes stay 0 until
    // this succeeds.
    if (!WriteFileReplacing(out, asset.data(), asset.size(), error)) return false;
    *fileSize = size;
    *assetSize = asset.size();
    return true;
}
