// pack_payload.cpp - listing the game tree, choosing each file's storage,
// writing the archive and sealing it into the envelope.
#include "bytes_and_text.h"
#include "pack_payload.h"
#include "windows_names.h"

#include "engine/archive.h"
#include "engine/payload.h"
#include "engine/primitives.h"

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

template <typename Buffer> static void Append32(Buffer *out, uint32_t v) {
    uint8_t b[4];
    Put32(b, v);
    out->insert(out->end(), b, b + 4);
}

static void Wipe(void *p, size_t n) {
    volatile uint8_t *v = (volatile uint8_t *)p;
    while (n-- > 0) *v++ = 0;
}

bool RandomBytes(uint8_t *out, size_t length, std::string *error) {
    FILE *f = fopen("/dev/urandom", "rb");
    bool ok = f != nullptr && fread(out, 1, length, f) == length;
    if (f != nullptr) fclose(f);
    if (!ok) *error = std::string("cannot read /dev/urandom: ") + strerror(errno != 0 ? errno : EIO);
    return ok;
}

// ---------------------------------------------------------------------------
// Settings, names and globs.
// ---------------------------------------------------------------------------
bool ParseVersionWords(const char *text, uint16_t words[3]) {
    words[0] = words[1] = words[2] = 0;
    int found = 0;
    for (const char *p = text; *p != 0 && found < 3;) {
        if (*p < '0' || *p > '9') {
            p++;
            continue;
        }
        uint32_t value = 0;
        for (; *p >= '0' && *p <= '9'; p++) {
            value = value * 10 + (uint32_t)(*p - '0');
            if (value > 0xFFFF) return false;
        }
        words[found++] = (uint16_t)value;
    }
    return true;
}

bool CheckPackSettings(const PackSettings &settings, std::string *error) {
    uint16_t words[3];
    if (settings.versionText.empty()) {
        *error = "the version text is empty";
    } else if (settings.versionText.size() > PACK_MAX_VERSION_TEXT) {
        *error = "the version text \"" + settings.versionText + "\" is " +
                 std::to_string(settings.versionText.size()) + " bytes; it must be under 32";
    } else if (!ParseVersionWords(settings.versionText.c_str(), words)) {
        *error = "a number in the version text \"" + settings.versionText + "\" is above 65535";
    } else if (settings.stageText.size() > PACK_MAX_STAGE_TEXT) {
        *error = "the stage text \"" + settings.stageText + "\" is " +
                 std::to_string(settings.stageText.size()) + " bytes; it must be under 24";
    } else if (settings.stageIndex > 3) {
        *error = "the stage index " + std::to_string(settings.stageIndex) + " is not 0..3";
    } else {
        return true;
    }
    return false;
}

static bool GlobMatchFrom(const char *glob, const char *text) {
    // Iterative match with one backtrack point: the last "*" seen.
    const char *starGlob = nullptr, *starText = nullptr;
    while (*text != 0) {
        if (*glob == '*') {
            starGlob = ++glob;
            starText = text;
        } else if (*glob != 0 && *text != '/' && (*glob == '?' || *glob == *text)) {
            glob++;
            text++;
        } else if (*glob == '/' && *text == '/') {
            glob++;
            text++;
        } else if (starGlob != nullptr && *starText != '/') {
            glob = starGlob;
            text = ++starText;
        } else {
            return false;
        }
    }
    while (*glob == '*') glob++;
    return *glob == 0;
}

bool PackGlobMatches(const char *glob, const char *name) {
    if (strchr(glob, '/') == nullptr) {
        const char *slash = strrchr(name, '/');
        if (slash != nullptr) name = slash + 1;
    }
    return GlobMatchFrom(glob, name);
}

std::string Quoted(const std::string &name) {
    std::string text = "\"";
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\x%02x", c);
            text += escape;
        } else {
            text += (char)c;
        }
    }
    return text + "\"";
}

static bool ValidUtf8(const std::string &text) {
    const unsigned char *p = (const unsigned char *)text.data(), *end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        int extra = c < 0x80             ? 0
                    : (c & 0xE0) == 0xC0 ? 1
                    : (c & 0xF0) == 0xE0 ? 2
                    : (c & 0xF8) == 0xF0 ? 3
                                         : -1;
        if (extra < 0 || end - p <= extra) return false;
        uint32_t code = extra == 0 ? c : c & (0x3F >> extra);
        for (int i = 1; i <= extra; i++) {
            if ((p[i] & 0xC0) != 0x80) return false;
            code = code << 6 | (p[i] & 0x3F);
        }
        static const uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
        if (code < least[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        p += extra + 1;
    }
    return true;
}

static bool IsReservedDeviceName(const char *part, size_t length) {
    // CON, PRN, AUX, NUL, COM1..9, LPT1..9, with or without an extension.
    size_t stem = 0;
    while (stem < length && part[stem] != '.') stem++;
    while (stem > 0 && part[stem - 1] == ' ') stem--;
    char upper[5] = {0};
    if (stem < 3 || stem > 4) return false;
    for (size_t i = 0; i < stem; i++)
        upper[i] = (char)(part[i] >= 'a' && part[i] <= 'z' ? part[i] - 32 : part[i]);
    if (stem == 3)
        return !strcmp(upper, "CON") || !strcmp(upper, "PRN") || !strcmp(upper, "AUX") ||
               !strcmp(upper, "NUL");
    return (!strncmp(upper, "COM", 3) || !strncmp(upper, "LPT", 3)) && upper[3] >= '1' && upper[3] <= '9';
}

const char *PackNameProblem(const std::string &name) {
    if (name.size() > ARCHIVE_MAX_NAME) return "the name is 260 bytes or longer";
    if (!ArchiveNameIsSafe(name.data(), (uint32_t)name.size()))
        return "the name is not a plain relative path (empty, \".\" or \"..\" part, colon or control "
               "character)";
    if (!ValidUtf8(name)) return "the name is not valid UTF-8";
    if (name.find('\\') != std::string::npos)
        return "the name holds a backslash, a folder separator on Windows";
    if (name.find_first_of("<>\"|?*") != std::string::npos)
        return "the name holds a character Windows does not allow in file names (< > \" | ? *)";
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        char last = name[end - 1];
        if (last == '.' || last == ' ')
            return "a part of the name ends in a dot or a space, which Windows drops";
        if (IsReservedDeviceName(name.data() + start, end - start))
            return "a part of the name is a reserved Windows device name (CON, PRN, AUX, NUL, COM1-9, "
                   "LPT1-9)";
        start = end + 1;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// The tree.
// ---------------------------------------------------------------------------
static uint8_t ComponentOf(const std::string &name, const PackSettings &settings) {
    if (settings.serverGlobs.empty())
        return PackGlobMatches(PACK_DEFAULT_SERVER_GLOB, name.c_str()) ? COMPONENT_WORLD_SERVER : 0;
    for (const std::string &glob : settings.serverGlobs)
        if (PackGlobMatches(glob.c_str(), name.c_str())) return COMPONENT_WORLD_SERVER;
    return 0;
}

static bool WalkFolder(const fs::path &folder, const std::string &prefix, const TreeRules &rules,
                       std::vector<PackFile> *files, std::string *error) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        *error = "cannot list " + folder.string() + ": " + ec.message();
        return false;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path &path = it->path();
        std::string name = prefix + path.filename().string();
        fs::file_status status = it->symlink_status(ec);
        if (ec) {
            *error = "cannot examine " + path.string() + ": " + ec.message();
            return false;
        }
        if (fs::is_symlink(status)) {
            *error =
                Quoted(path.string()) + " is a symbolic link; only regular files and folders can be packed";
            return false;
        }
        if (fs::is_directory(status)) {
            if (!WalkFolder(path, name + "/", rules, files, error)) return false;
            continue;
        }
        if (!fs::is_regular_file(status)) {
            *error = Quoted(path.string()) +
                     " is not a regular file (a device, pipe or socket); it cannot be packed";
            return false;
        }
        const char *problem = rules.nameProblem(name);
        if (problem != nullptr) {
            *error = "cannot pack " + Quoted(name) + ": " + problem;
            return false;
        }
        // The file's identity, which ReadWholeFile checks before it reads.
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            *error = "cannot examine " + path.string() + ": " + strerror(errno);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            *error = "cannot pack " + Quoted(path.string()) + ": it changed while the folder was listed";
            return false;
        }
        uint64_t size = (uint64_t)st.st_size;
        if (size > rules.maxFileSize) {
            *error = "cannot pack " + Quoted(name) + ": it is " + std::to_string(size) +
                     " bytes; files must be " + rules.sizeLimitText;
            return false;
        }
        files->push_back(PackFile{name, path.string(), size, 0, (uint64_t)st.st_dev, (uint64_t)st.st_ino});
    }
    if (ec) {
        *error = "cannot list " + folder.string() + ": " + ec.message();
        return false;
    }
    return true;
}

static std::string AsciiLower(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
    return text;
}

bool ListFolderFiles(const std::string &folder, const std::string &prefix, const TreeRules &rules,
                     std::vector<PackFile> *files, std::string *error) {
    files->clear();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        *error = folder + " is not a folder";
        return false;
    }
    if (!WalkFolder(folder, prefix, rules, files, error)) return false;
    std::sort(files->begin(), files->end(),
              [](const PackFile &a, const PackFile &b) { return a.name < b.name; });
    // Windows and the package reader fold case: of two names that differ
    // only in case, one would hide the other.
    std::vector<std::pair<std::string, size_t>> folded;
    for (size_t i = 0; i < files->size(); i++) folded.push_back({AsciiLower((*files)[i].name), i});
    std::sort(folded.begin(), folded.end());
    for (size_t i = 1; i < folded.size(); i++) {
        if (folded[i].first == folded[i - 1].first) {
            *error = "cannot pack " + Quoted((*files)[folded[i - 1].second].name) + " and " +
                     Quoted((*files)[folded[i].second].name) + ": the names differ only in case";
            return false;
        }
    }
    return true;
}

bool ListGameTree(const std::string &folder, const PackSettings &settings, std::vector<PackFile> *files,
                  std::string *error) {
    TreeRules rules = {PackNameProblem, PACK_MAX_FILE_SIZE, "under 4 GiB"};
    if (!ListFolderFiles(folder, "", rules, files, error)) return false;
    if (files->size() > 0xFFFFFFFFu) {
        *error = "the tree holds more files than an archive can list";
        return false;
    }
    for (PackFile &file : *files) file.component = ComponentOf(file.name, settings);
    return true;
}

bool AddUninstaller(const PackSettings &settings, std::vector<PackFile> *files, bool *added,
                    std::string *error) {
    *added = false;
    if (settings.uninstaller.empty()) return true;
    std::string folded = AsciiLower(PACK_UNINSTALLER_NAME);
    auto own = std::find_if(files->begin(), files->end(),
                            [&](const PackFile &file) { return AsciiLower(file.name) == folded; });
    if (own != files->end() && !settings.uninstallerReplaces) return true; // the game brings its own
    std::error_code ec;
    fs::file_status status = fs::symlink_status(settings.uninstaller, ec);
    uint64_t size = ec ? 0 : fs::file_size(settings.uninstaller, ec);
    if (ec || !fs::is_regular_file(status) || size == 0 || size > PACK_MAX_FILE_SIZE) {
        *error = "the uninstaller " + Quoted(settings.uninstaller) +
                 " is not a regular file of 1 byte to under 4 GiB" + (ec ? ": " + ec.message() : "");
        return false;
    }
    if (own != files->end()) files->erase(own);
    PackFile file = {PACK_UNINSTALLER_NAME, settings.uninstaller, size, 0}; // client component
    auto at = std::lower_bound(files->begin(), files->end(), file,
                               [](const PackFile &a, const PackFile &b) { return a.name < b.name; });
    files->insert(at, file);
    *added = true;
    return true;
}

// ---------------------------------------------------------------------------
// Storage.
// ---------------------------------------------------------------------------

// zlib's data-type rule over the first 4 KiB: text when no byte is one of
// 0..6, 14..25 or 28..31 and at least one is printable or a tab or line end.
static bool LooksLikeText(const uint8_t *data, uint32_t size) {
    uint32_t n = std::min<uint32_t>(size, 4096);
    bool printable = false;
    for (uint32_t i = 0; i < n; i++) {
        uint8_t b = data[i];
        if (b <= 6 || (b >= 14 && b <= 25) || (b >= 28 && b <= 31)) return false;
        if (b == 9 || b == 10 || b == 13 || b >= 32) printable = true;
    }
    return printable;
}

// A thread's DEFLATE state: a compressor per level and a scratch buffer of
// the largest bound seen, reused from stream to stream.
struct PackEncoder {
    libdeflate_compressor *text, *binary;
    PackBuffer scratch;
};

static bool OpenEncoder(PackEncoder *encoder, std::string *error) {
    encoder->text = libdeflate_alloc_compressor(PACK_LEVEL_TEXT);
    encoder->binary = libdeflate_alloc_compressor(PACK_LEVEL_BINARY);
    if (encoder->text != nullptr && encoder->binary != nullptr) return true;
    *error = "out of memory for the DEFLATE encoder";
    return false;
}

static void CloseEncoder(PackEncoder *encoder) {
    if (encoder->text != nullptr) libdeflate_free_compressor(encoder->text);
    if (encoder->binary != nullptr) libdeflate_free_compressor(encoder->binary);
    encoder->text = encoder->binary = nullptr;
}

// One raw DEFLATE stream of data into out, at the level its content calls for.
static bool Deflate(PackEncoder *encoder, const uint8_t *data, uint32_t size, PackBuffer *out,
                    std::string *error) {
    libdeflate_compressor *compressor = LooksLikeText(data, size) ? encoder->text : encoder->binary;
    size_t bound = libdeflate_deflate_compress_bound(compressor, size);
    if (encoder->scratch.size() < bound) encoder->scratch.resize(bound);
    size_t packedSize = libdeflate_deflate_compress(compressor, data, size, encoder->scratch.data(), bound);
    if (packedSize == 0) { // the bound is the worst case: this never happens
        *error = "compressing " + std::to_string(size) + " bytes failed";
        return false;
    }
    out->assign(encoder->scratch.data(), encoder->scratch.data() + packedSize);
    return true;
}

// The ways a file can be stored, worked out piece by piece: the whole file
// as one stream (up to 64 MiB) and, above 8 MiB, each 4 MiB chunk on its own.
// The pieces are independent, so packing threads may share one file.
struct EncodePlan {
    const uint8_t *data;
    uint32_t size;
    bool tryWhole;
    uint32_t chunkCount;            // 0: no chunk table tried
    PackBuffer whole;               // the single stream
    std::vector<PackBuffer> chunks; // each chunk's stream, empty: raw
};

// Pieces: -1 is the single stream, 0 and up the chunks.
static void PlanEncoding(const uint8_t *data, uint32_t size, EncodePlan *plan) {
    plan->data = data;
    plan->size = size;
    plan->tryWhole = size > 0 && size <= DEFLATE_MAX_OUTPUT;
    plan->chunkCount = size > PACK_CHUNK_CONSIDERED
                           ? (uint32_t)(((uint64_t)size + PACK_CHUNK_SIZE - 1) / PACK_CHUNK_SIZE)
                           : 0;
    plan->whole.clear();
    plan->chunks.assign(plan->chunkCount, {});
}

static int FirstPiece(const EncodePlan *plan) { return plan->tryWhole ? -1 : 0; }
static int PieceCount(const EncodePlan *plan) { return (int)plan->chunkCount + (plan->tryWhole ? 1 : 0); }

static bool EncodePiece(PackEncoder *encoder, EncodePlan *plan, int piece, std::string *error) {
    if (piece < 0) return Deflate(encoder, plan->data, plan->size, &plan->whole, error);
    uint64_t start = (uint64_t)piece * PACK_CHUNK_SIZE;
    uint32_t rawLength = (uint32_t)std::min<uint64_t>(PACK_CHUNK_SIZE, plan->size - start);
    PackBuffer *packed = &plan->chunks[(size_t)piece];
    if (!Deflate(encoder, plan->data + start, rawLength, packed, error)) return false;
    if (packed->size() >= rawLength) packed->clear(); // a raw chunk
    return true;
}

// Keeps the smallest of the stored file, the single stream and the table.
static void ChooseStorage(EncodePlan *plan, PackedData *packed) {
    packed->flags = 0;
    packed->bytes.clear();
    uint64_t best = plan->size;
    if (plan->tryWhole && plan->whole.size() < best) {
        best = plan->whole.size();
        packed->flags = ENTRY_FLAG_DEFLATE;
    }
    uint64_t tableSize = 4;
    for (uint32_t chunk = 0; chunk < plan->chunkCount; chunk++) {
        uint64_t start = (uint64_t)chunk * PACK_CHUNK_SIZE;
        uint64_t rawLength = std::min<uint64_t>(PACK_CHUNK_SIZE, plan->size - start);
        tableSize += 8 + (plan->chunks[chunk].empty() ? rawLength : plan->chunks[chunk].size());
    }
    if (plan->chunkCount > 0 && tableSize < best) {
        packed->flags = ENTRY_FLAG_CHUNKED;
        PackBuffer &table = packed->bytes;
        table.reserve(tableSize);
        Append32(&table, plan->chunkCount);
        for (uint32_t chunk = 0; chunk < plan->chunkCount; chunk++) {
            uint64_t start = (uint64_t)chunk * PACK_CHUNK_SIZE;
            uint32_t rawLength = (uint32_t)std::min<uint64_t>(PACK_CHUNK_SIZE, plan->size - start);
            const PackBuffer &stream = plan->chunks[chunk];
            Append32(&table, rawLength);
            Append32(&table, (uint32_t)stream.size());
            if (stream.empty())
                table.insert(table.end(), plan->data + start, plan->data + start + rawLength);
            else
                table.insert(table.end(), stream.begin(), stream.end());
        }
    } else if (packed->flags == ENTRY_FLAG_DEFLATE) {
        packed->bytes.swap(plan->whole);
    } else {
        packed->bytes.assign(plan->data, plan->data + plan->size);
    }
    plan->whole.clear();
    plan->chunks.clear();
}

static bool EncodeWith(PackEncoder *encoder, const uint8_t *data, uint32_t size, PackedData *packed,
                       std::string *error) {
    EncodePlan plan;
    PlanEncoding(data, size, &plan);
    for (int piece = FirstPiece(&plan); piece < (int)plan.chunkCount; piece++)
        if (!EncodePiece(encoder, &plan, piece, error)) return false;
    ChooseStorage(&plan, packed);
    return true;
}

bool EncodeFileData(const uint8_t *data, uint32_t size, PackedData *packed, std::string *error) {
    PackEncoder encoder = {};
    bool ok = OpenEncoder(&encoder, error) && EncodeWith(&encoder, data, size, packed, error);
    CloseEncoder(&encoder);
    return ok;
}

// ---------------------------------------------------------------------------
// The archive and the envelope.
// ---------------------------------------------------------------------------
bool ReadWholeFile(const PackFile &file, PackBuffer *data, std::string *error) {
    // Not through a link, and without waiting on a pipe put in its place.
    int fd = open(file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP)
            *error = "cannot pack " + Quoted(file.path) +
                     ": it was replaced by a symbolic link after it was listed";
        else
            *error = "cannot open " + file.path + ": " + strerror(errno);
        return false;
    }
    struct stat st;
    const char *replaced = nullptr;
    if (fstat(fd, &st) != 0)
        replaced = "it cannot be examined";
    else if (!S_ISREG(st.st_mode))
        replaced = "it was replaced by something other than a regular file after it was listed";
    else if ((file.device != 0 || file.inode != 0) &&
             ((uint64_t)st.st_dev != file.device || (uint64_t)st.st_ino != file.inode))
        replaced = "it was replaced by another file after it was listed"; // a folder on its way included
    if (replaced != nullptr) {
        close(fd);
        *error = "cannot pack " + Quoted(file.path) + ": " + replaced;
        return false;
    }
    data->resize((size_t)file.size);
    uint64_t got = 0;
    ssize_t n = 1;
    while (n > 0 && got < file.size) {
        n = read(fd, data->data() + got, (size_t)std::min<uint64_t>(file.size - got, 1u << 30));
        if (n < 0 && errno == EINTR)
            n = 1;
        else if (n > 0)
            got += (uint64_t)n;
    }
    uint8_t extra;
    if (n >= 0) n = read(fd, &extra, 1); // one byte more: the file grew
    int readError = errno;
    close(fd);
    if (n < 0) {
        *error = "cannot read " + file.path + ": " + strerror(readError);
        return false;
    }
    if (got != file.size || n > 0) {
        *error = file.path + " changed size while it was being packed";
        return false;
    }
    return true;
}

// One file read, encoded and checksummed by the packing threads.
struct PackSlot {
    PackedData packed;
    uint32_t crc;
    bool done;
    bool ok;
    std::string error;
};

// A file above 8 MiB, encoded piece by piece by whichever threads are free,
// so one large file never holds the others up on a single core.
struct SharedFile {
    size_t index;
    PackBuffer data;
    EncodePlan plan;
    int nextPiece;  // the next piece a thread takes
    int piecesLeft; // pieces not finished yet
    uint32_t crc;
    bool failed;
    std::string error;
};

// The files are encoded on every core: each thread takes the pieces of a
// shared large file first, else the next file in name order, and leaves the
// result in its slot; the caller's thread appends the slots in name order as
// they complete. At most PACK_AHEAD files are encoded ahead of the one being
// appended, which bounds the memory held.
#define PACK_AHEAD 64
#define PACK_MAX_THREADS 16

struct PackQueue {
    const std::vector<PackFile> *files;
    std::vector<PackSlot> slots;      // indexed by file % PACK_AHEAD
    std::vector<SharedFile *> shared; // large files with pieces left to hand out
    size_t next;                      // the next file a thread takes
    size_t appended;                  // files appended so far
    int reading;                      // threads reading a file that may become shared
    bool stop;
    std::mutex lock;
    std::condition_variable changed;
};

// Called with the lock held by the thread that finished a shared file's
// last piece; hands the file's result to its slot.
static void FinishSharedFile(PackQueue *queue, SharedFile *file, std::unique_lock<std::mutex> *hold) {
    hold->unlock();
    PackSlot result = {};
    result.crc = file->crc;
    result.ok = !file->failed;
    if (result.ok)
        ChooseStorage(&file->plan, &result.packed);
    else
        result.error = "cannot pack " + Quoted((*queue->files)[file->index].name) + ": " + file->error;
    result.done = true;
    size_t index = file->index;
    delete file;
    hold->lock();
    queue->slots[index % PACK_AHEAD] = std::move(result);
    queue->changed.notify_all();
}

static void PackThread(PackQueue *queue) {
    PackEncoder encoder = {};
    std::string encoderError;
    bool encoderOk = OpenEncoder(&encoder, &encoderError);
    PackBuffer data;
    std::unique_lock<std::mutex> hold(queue->lock);
    while (true) {
        queue->changed.wait(hold, [queue] {
            return queue->stop || !queue->shared.empty() ||
                   (queue->next < queue->files->size() && queue->next < queue->appended + PACK_AHEAD) ||
                   (queue->next >= queue->files->size() && queue->reading == 0);
        });
        if (queue->stop) break;
        if (!queue->shared.empty()) {
            SharedFile *file = queue->shared.front();
            int piece = file->nextPiece++;
            if (file->nextPiece >= (int)file->plan.chunkCount) queue->shared.erase(queue->shared.begin());
            bool skip = file->failed;
            hold.unlock();
            std::string error;
            bool ok = skip || EncodePiece(&encoder, &file->plan, piece, &error);
            hold.lock();
            if (!ok && !file->failed) {
                file->failed = true;
                file->error = error;
            }
            if (--file->piecesLeft == 0) FinishSharedFile(queue, file, &hold);
            continue;
        }
        if (queue->next >= queue->files->size()) break; // and nobody is reading
        size_t i = queue->next++;
        queue->reading++;
        const PackFile &file = (*queue->files)[i];
        bool large = file.size > PACK_CHUNK_CONSIDERED;
        PackBuffer largeData; // the shared file's own
        hold.unlock();
        PackSlot result = {};
        SharedFile *shared = nullptr;
        if (!encoderOk) {
            result.error = encoderError;
        } else if (ReadWholeFile(file, large ? &largeData : &data, &result.error)) {
            if (large) {
                shared = new SharedFile{};
                shared->index = i;
                shared->data.swap(largeData);
                result.crc = Crc32(shared->data.data(), file.size);
                shared->crc = result.crc;
                PlanEncoding(shared->data.data(), (uint32_t)file.size, &shared->plan);
                shared->nextPiece = FirstPiece(&shared->plan);
                shared->piecesLeft = PieceCount(&shared->plan);
            } else {
                result.crc = Crc32(data.data(), file.size);
                result.ok =
                    EncodeWith(&encoder, data.data(), (uint32_t)file.size, &result.packed, &result.error);
                if (!result.ok) result.error = "cannot pack " + Quoted(file.name) + ": " + result.error;
            }
        }
        hold.lock();
        queue->reading--;
        if (shared != nullptr) {
            queue->shared.push_back(shared);
        } else {
            result.done = true;
            queue->slots[i % PACK_AHEAD] = std::move(result);
        }
        queue->changed.notify_all();
    }
    hold.unlock();
    CloseEncoder(&encoder);
}

bool WriteArchive(const std::vector<PackFile> &files, const PackSettings &settings, const ArchiveSink &sink,
                  PackSummary *summary, std::string *error) {
    memset(summary, 0, sizeof *summary);
    if (!CheckPackSettings(settings, error)) return false;
    if (files.size() > 0xFFFFFFFFu) {
        *error = "too many files for one archive";
        return false;
    }
    uint64_t totalBytes = 0, clientBytes = 0, serverBytes = 0;
    for (const PackFile &file : files) {
        const char *problem = PackNameProblem(file.name);
        if (problem != nullptr) {
            *error = "cannot pack " + Quoted(file.name) + ": " + problem;
            return false;
        }
        if (file.size > PACK_MAX_FILE_SIZE) {
            *error = "cannot pack " + Quoted(file.name) + ": files must be under 4 GiB";
            return false;
        }
        totalBytes += file.size;
        (file.component == COMPONENT_WORLD_SERVER ? serverBytes : clientBytes) += file.size;
    }
    // Names that are one on Windows, or that the install writes itself,
    // fail every install of the payload: refused before the first byte.
    if (!CheckWindowsNames(files, error)) return false;

    // The header is whole before the first entry: every file keeps its
    // listed size or the run fails.
    uint8_t header[ARCHIVE_HEADER_SIZE] = {};
    uint16_t words[3];
    ParseVersionWords(settings.versionText.c_str(), words);
    memcpy(header, "VELMPAK1", 8);
    for (int i = 0; i < 3; i++) Put16(header + 8 + 2 * i, words[i]);
    Put16(header + 14, settings.stageIndex);
    Put32(header + 16, settings.buildNumber);
    Put32(header + 20, (uint32_t)files.size());
    Put64(header + 24, clientBytes);
    Put64(header + 32, serverBytes);
    memcpy(header + 40, settings.versionText.data(), settings.versionText.size());
    memcpy(header + 72, settings.stageText.data(), settings.stageText.size());
    if (!sink.write(header, sizeof header, sink.user, error)) return false;
    uint64_t archiveSize = sizeof header;

    PackQueue queue;
    queue.files = &files;
    queue.slots.resize(PACK_AHEAD);
    queue.next = 0;
    queue.appended = 0;
    queue.reading = 0;
    queue.stop = false;
    unsigned cores = std::thread::hardware_concurrency();
    // Not capped by the file count: one large file is shared by every thread.
    size_t threadCount = std::min<size_t>(cores == 0 ? 1 : cores, PACK_MAX_THREADS);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < threadCount; t++) threads.emplace_back(PackThread, &queue);

    bool ok = true;
    uint64_t bytesDone = 0;
    for (size_t i = 0; i < files.size(); i++) {
        const PackFile &file = files[i];
        PackSlot slot;
        {
            std::unique_lock<std::mutex> hold(queue.lock);
            queue.changed.wait(hold, [&] { return queue.slots[i % PACK_AHEAD].done; });
            slot = std::move(queue.slots[i % PACK_AHEAD]);
            queue.slots[i % PACK_AHEAD] = PackSlot{};
        }
        if (!slot.ok) {
            *error = slot.error;
            ok = false;
            break;
        }
        const PackedData &packed = slot.packed;
        uint8_t entry[ARCHIVE_ENTRY_HEADER_SIZE];
        Put16(entry, (uint16_t)file.name.size());
        entry[2] = file.component;
        entry[3] = packed.flags;
        Put32(entry + 4, (uint32_t)file.size);
        Put32(entry + 8, (uint32_t)packed.bytes.size());
        Put32(entry + 12, slot.crc);
        if (!sink.write(entry, sizeof entry, sink.user, error) ||
            !sink.write((const uint8_t *)file.name.data(), file.name.size(), sink.user, error) ||
            !sink.write(packed.bytes.data(), packed.bytes.size(), sink.user, error)) {
            ok = false;
            break;
        }
        archiveSize += sizeof entry + file.name.size() + packed.bytes.size();
        {
            std::lock_guard<std::mutex> hold(queue.lock);
            queue.appended = i + 1;
        }
        queue.changed.notify_all();

        summary->entryCount++;
        if (packed.flags == ENTRY_FLAG_CHUNKED)
            summary->chunkedCount++;
        else if (packed.flags == ENTRY_FLAG_DEFLATE)
            summary->deflateCount++;
        else
            summary->storedCount++;
        bytesDone += file.size;
        if (settings.progress != nullptr)
            settings.progress((uint32_t)(i + 1), (uint32_t)files.size(), bytesDone, totalBytes,
                              settings.progressUser);
    }
    {
        std::lock_guard<std::mutex> hold(queue.lock);
        queue.stop = true;
    }
    queue.changed.notify_all();
    for (std::thread &thread : threads) thread.join();
    for (SharedFile *file : queue.shared) delete file; // left when a failure stopped the run
    if (!ok) return false;
    summary->clientBytes = clientBytes;
    summary->serverBytes = serverBytes;
    summary->archiveSize = archiveSize;
    return true;
}

static bool AppendToVector(const uint8_t *bytes, size_t size, void *user, std::string *) {
    std::vector<uint8_t> *out = (std::vector<uint8_t> *)user;
    out->insert(out->end(), bytes, bytes + size);
    return true;
}

bool AppendArchive(const std::vector<PackFile> &files, const PackSettings &settings,
                   std::vector<uint8_t> *out, PackSummary *summary, std::string *error) {
    size_t start = out->size();
    ArchiveSink sink = {AppendToVector, out};
    if (WriteArchive(files, settings, sink, summary, error)) return true;
    out->resize(start);
    return false;
}

// The envelope as it is written: the archive goes to the file in the clear
// as it is made, a piece at a time, and is digested on the way; the nonce
// comes from that digest, so the archive is then enciphered in place in a
// second pass over the file. The archive is never held whole. Until that
// pass ends the temporary file holds the game as the game folder does, in
// the clear; a failure removes it.
#define SEAL_BUFFER_SIZE (1u << 20)

struct Sealer {
    Sha256Context sha;
    FILE *file;
    const std::string *fileName;
    uint64_t written;
};

static bool SealPiece(const uint8_t *bytes, size_t size, void *user, std::string *error) {
    Sealer *sealer = (Sealer *)user;
    if (size == 0) return true; // an empty file's data: no bytes, maybe no pointer
    Sha256Update(&sealer->sha, bytes, size);
    errno = 0;
    if (fwrite(bytes, 1, size, sealer->file) != size) {
        *error = "cannot write " + *sealer->fileName + ": " + strerror(errno != 0 ? errno : EIO);
        return false;
    }
    sealer->written += size;
    return true;
}

void HmacSha256(const uint8_t *key, size_t keyLength, const uint8_t *message, size_t length,
                uint8_t mac[32]) {
    uint8_t block[64] = {};
    Sha256Context sha;
    if (keyLength > sizeof block) {
        Sha256Init(&sha);
        Sha256Update(&sha, key, keyLength);
        Sha256Final(&sha, block);
    } else {
        memcpy(block, key, keyLength);
    }
    uint8_t pad[64], inner[32];
    for (size_t i = 0; i < sizeof pad; i++) pad[i] = (uint8_t)(block[i] ^ 0x36);
    Sha256Init(&sha);
    Sha256Update(&sha, pad, sizeof pad);
    Sha256Update(&sha, message, length);
    Sha256Final(&sha, inner);
    for (size_t i = 0; i < sizeof pad; i++) pad[i] = (uint8_t)(block[i] ^ 0x5C);
    Sha256Init(&sha);
    Sha256Update(&sha, pad, sizeof pad);
    Sha256Update(&sha, inner, sizeof inner);
    Sha256Final(&sha, mac);
    Wipe(block, sizeof block); // the pads and the context hold the key
    Wipe(pad, sizeof pad);
    Wipe(&sha, sizeof sha);
}

void PayloadNonce(const uint8_t key[32], const uint8_t archiveDigest[32], uint8_t nonce[12]) {
    static const char label[] = "velm payload nonce"; // without its terminator
    uint8_t message[sizeof label - 1 + 32];
    memcpy(message, label, sizeof label - 1);
    memcpy(message + sizeof label - 1, archiveDigest, 32);
    uint8_t mac[32];
    HmacSha256(key, 32, message, sizeof message, mac);
    memcpy(nonce, mac, 12);
}

// Enciphers the archive in the file (after the envelope header) in place.
static bool EncipherInPlace(FILE *f, const std::string &fileName, uint64_t size, const uint8_t key[32],
                            const uint8_t nonce[12], std::string *error) {
    errno = 0;
    if (fflush(f) != 0) {
        *error = "cannot write " + fileName + ": " + strerror(errno != 0 ? errno : EIO);
        return false;
    }
    int fd = fileno(f);
    ChaCha20Context cipher;
    ChaCha20Init(&cipher, key, nonce, 1);
    std::vector<uint8_t> buffer(SEAL_BUFFER_SIZE);
    bool ok = true;
    for (uint64_t done = 0; ok && done < size;) {
        size_t n = (size_t)std::min<uint64_t>(buffer.size(), size - done);
        off_t at = (off_t)(ENVELOPE_HEADER_SIZE + done);
        errno = 0;
        ok = pread(fd, buffer.data(), n, at) == (ssize_t)n;
        if (!ok) {
            *error = "cannot read back " + fileName + ": " + strerror(errno != 0 ? errno : EIO);
            break;
        }
        ChaCha20Xor(&cipher, buffer.data(), n);
        ok = pwrite(fd, buffer.data(), n, at) == (ssize_t)n;
        if (!ok) *error = "cannot write " + fileName + ": " + strerror(errno != 0 ? errno : EIO);
        done += n;
    }
    Wipe(&cipher, sizeof cipher); // the state holds the key
    return ok;
}

// Lists the tree, writes the archive through the sealer and enciphers it;
// header gets the envelope header.
static bool Seal(const std::string &folder, const PackSettings &settings, const uint8_t key[32],
                 Sealer *sealer, uint8_t header[ENVELOPE_HEADER_SIZE], PackSummary *summary,
                 std::string *error) {
    memset(summary, 0, sizeof *summary);
    if (!CheckPackSettings(settings, error)) return false;
    std::vector<PackFile> files;
    bool uninstallerAdded = false;
    if (!ListGameTree(folder, settings, &files, error) ||
        !AddUninstaller(settings, &files, &uninstallerAdded, error))
        return false;
    Sha256Init(&sealer->sha);
    ArchiveSink sink = {SealPiece, sealer};
    if (!WriteArchive(files, settings, sink, summary, error)) return false;
    uint8_t digest[32], nonce[12];
    Sha256Final(&sealer->sha, digest);
    PayloadNonce(key, digest, nonce);
    if (!EncipherInPlace(sealer->file, *sealer->fileName, sealer->written, key, nonce, error)) return false;
    memset(header, 0, ENVELOPE_HEADER_SIZE);
    memcpy(header, "VELMEPK1", 8);
    Put32(header + 8, 1);
    Put32(header + 12, settings.buildNumber);
    memcpy(header + 16, nonce, sizeof nonce);
    Put64(header + 28, sealer->written);
    memcpy(header + 36, digest, sizeof digest);
    summary->envelopeSize = ENVELOPE_HEADER_SIZE + sealer->written;
    summary->uninstallerAdded = uninstallerAdded;
    return true;
}

bool PackPayloadToFile(const std::string &folder, const PackSettings &settings, const uint8_t key[32],
                       const std::string &path, PackSummary *summary, std::string *error) {
    std::string temporary;
    FILE *f = CreateTemporaryBeside(path, &temporary, error);
    if (f == nullptr) return false;
    uint8_t header[ENVELOPE_HEADER_SIZE] = {};
    Sealer sealer = {};
    sealer.file = f;
    sealer.fileName = &temporary;
    errno = 0;
    bool ok = fwrite(header, 1, sizeof header, f) == sizeof header;
    if (!ok) *error = "cannot write " + temporary + ": " + strerror(errno != 0 ? errno : EIO);
    ok = ok && Seal(folder, settings, key, &sealer, header, summary, error);
    if (ok) {
        errno = 0;
        ok = pwrite(fileno(f), header, sizeof header, 0) == (ssize_t)sizeof header;
        if (!ok) *error = "cannot write " + temporary + ": " + strerror(errno != 0 ? errno : EIO);
    }
    return FinishTemporary(f, temporary, path, ok, error);
}

FILE *CreateTemporaryBeside(const std::string &path, std::string *temporary, std::string *error) {
    uint8_t tag[6];
    if (!RandomBytes(tag, sizeof tag, error)) return nullptr;
    char suffix[32];
    snprintf(suffix, sizeof suffix, ".tmp-%02x%02x%02x%02x%02x%02x", tag[0], tag[1], tag[2], tag[3], tag[4],
             tag[5]);
    *temporary = path + suffix;
    FILE *f = fopen(temporary->c_str(), "w+bx"); // read back by the payload's second pass
    if (f == nullptr) *error = "cannot create " + *temporary + ": " + strerror(errno);
    return f;
}

bool FinishTemporary(FILE *f, const std::string &temporary, const std::string &path, bool ok,
                     std::string *error) {
    std::error_code ec;
    if (!ok) {
        fclose(f);
        fs::remove(temporary, ec);
        return false;
    }
    errno = 0;
    bool flushed = fflush(f) == 0 && fsync(fileno(f)) == 0;
    int flushErrno = errno;
    bool closed = fclose(f) == 0;
    if (!flushed || !closed) {
        int code = !flushed ? flushErrno : errno;
        *error = "cannot write " + temporary + ": " + strerror(code != 0 ? code : EIO);
        fs::remove(temporary, ec);
        return false;
    }
    fs::rename(temporary, path, ec);
    if (ec) {
        *error = "cannot replace " + path + ": " + ec.message();
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

bool WriteFileReplacing(const std::string &path, const uint8_t *data, uint64_t size, std::string *error) {
    std::string temporary;
    FILE *f = CreateTemporaryBeside(path, &temporary, error);
    if (f == nullptr) return false;
    bool written = size == 0 || fwrite(data, 1, (size_t)size, f) == size;
    if (!written) *error = "cannot write " + temporary + ": " + strerror(errno != 0 ? errno : EIO);
    return FinishTemporary(f, temporary, path, written, error);
}
