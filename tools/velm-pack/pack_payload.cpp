// pack_payload.cpp - the settings, the names and the listing of the game
// tree; the temporary files every output goes through. The archive is
// written in pack_archive.cpp, sealed into the envelope in pack_envelope.cpp.
#include "pack_payload.h"

#include "input_file.h"

#include "engine/archive.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

// Lists and checks the files to be packed, and lets outputs appear whole or not at all. A listing
// walks a folder under the caller's TreeRules, sorts by name and refuses names that differ only in
// ASCII case; for a game tree it then sets components, and an uninstaller can be added at its
// sorted place. Outputs go through a pair of calls: CreateTemporaryBeside opens a randomly named
// file next to the target, and FinishTemporary renames it over the target or removes it. Checks
// report the first problem they meet as a message.
bool RandomBytes(uint8_t *out, size_t length, std::string *error) {
    FILE *f = fopen("/dev/urandom", "rb");
    // A short read counts as failure; out may then be partly filled and must not be used.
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
    // Any non-digit separates numbers, and reading stops after three: "v2.5" gives 2, 5, 0 and
    // "1.2.3.99999" gives 1, 2, 3 without looking at the fourth.
    for (const char *p = text; *p != 0 && found < 3;) {
        if (*p < '0' || *p > '9') {
            p++;
            continue;
        }
        uint32_t value = 0;
        for (; *p >= '0' && *p <= '9'; p++) {
            value = value * 10 + (uint32_t)(*p - '0');
            // Testing after each digit also keeps value from overflowing: it is at most 65535
            // before the next step, so at most 655359 after it. "70000" fails at its last digit.
            if (value > 0xFFFF) return false;
        }
        words[found++] = (uint16_t)value;
    }
    // A text without digits is accepted too and leaves 0, 0, 0.
    return true;
}

bool CheckPackSettings(const PackSettings &settings, std::string *error) {
    // Filled by the parser but not used here; the call serves to find numbers that do not fit.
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
        // Reached when no branch above found a problem; the others set error and fall through to
        // the false below.
        return true;
    }
    return false;
}

// "*" and "?" stay inside one folder part. For "*.dll" and "a.b.dll" the star first takes nothing,
// then "a"; the dot matches but "d" meets "b", so the star grows again until ".dll" fits the end.
// Remembering the last star is enough, because an earlier one could not reach past a slash or gain
// anything within the part.
static bool GlobMatchFrom(const char *glob, const char *text) {
    // Iterative match with one backtrack point: the last "*" seen.
    const char *starGlob = nullptr, *starText = nullptr;
    while (*text != 0) {
        if (*glob == '*') {
            // The star starts out matching nothing; each return to it below lets it take one more
            // character.
            starGlob = ++glob;
            starText = text;
        } else if (*glob != 0 && *text != '/' && (*glob == '?' || *glob == *text)) {
            glob++;
            text++;
        } else if (*glob == '/' && *text == '/') {
            glob++;
            text++;
        } else if (starGlob != nullptr && *starText != '/') {
            // Retry from just after the star with one more character given to it. The condition
            // above stops this at a slash, which a star may not take.
            glob = starGlob;
            text = ++starText;
        } else {
            return false;
        }
    }
    while (*glob == '*') glob++;
    // The text is used up, so the glob must be too, apart from stars: "a*" matches "a", "a?" does
    // not.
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
    // unsigned char matters here: as a signed char, bytes from 0x80 on would be negative and be
    // escaped as control characters.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) {
            char escape[8];
            // Keeps messages to one line: a line feed in a name comes out as the four characters
            // \x0a.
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
        // The lead byte tells how many bytes follow: 0xE2 gives 2. A continuation byte in this
        // place, such as 0x80, gives -1 and is refused.
        int extra = c < 0x80             ? 0
                    : (c & 0xE0) == 0xC0 ? 1
                    : (c & 0xF0) == 0xE0 ? 2
                    : (c & 0xF8) == 0xF0 ? 3
                                         : -1;
        // Also refuses a sequence cut off by the end of the text, before its missing bytes would
        // be read.
        if (extra < 0 || end - p <= extra) return false;
        // The mask keeps the lead byte's payload bits: for two further bytes 0x3F >> 2 = 0x0F. E2
        // 82 AC goes 0x2, 0x82, 0x20AC.
        uint32_t code = extra == 0 ? c : c & (0x3F >> extra);
        for (int i = 1; i <= extra; i++) {
            if ((p[i] & 0xC0) != 0x80) return false;
            code = code << 6 | (p[i] & 0x3F);
        }
        static const uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
        // Refuses code points written longer than needed (C0 AF would decode to 0x2F, below 0x80),
        // values past the end of Unicode, and the UTF-16 surrogates.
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
    // The stem ends at the first dot and loses trailing spaces, so "nul.txt" and "con .txt" are
    // both caught. "COM10" has five characters and is an ordinary name.
    if (stem < 3 || stem > 4) return false;
    for (size_t i = 0; i < stem; i++)
        upper[i] = (char)(part[i] >= 'a' && part[i] <= 'z' ? part[i] - 32 : part[i]);
    if (stem == 3)
        return !strcmp(upper, "CON") || !strcmp(upper, "PRN") || !strcmp(upper, "AUX") ||
               !strcmp(upper, "NUL");
    return (!strncmp(upper, "COM", 3) || !strncmp(upper, "LPT", 3)) && upper[3] >= '1' && upper[3] <= '9';
}

const char *PackNameProblem(const std::string &name) {
    // Comes first, so the cast to 32 bits in the next check cannot lose anything.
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
    // Goes part by part, since Windows applies these rules to folders as well: "aux/readme" is
    // refused for its first part.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        // Needs a part of at least one character; empty parts are among what the ArchiveNameIsSafe
        // check above reports.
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
    // Globs from the settings replace the default one; they are not added to it.
    if (settings.serverGlobs.empty())
        return PackGlobMatches(PACK_DEFAULT_SERVER_GLOB, name.c_str()) ? COMPONENT_WORLD_SERVER : 0;
    for (const std::string &glob : settings.serverGlobs)
        if (PackGlobMatches(glob.c_str(), name.c_str())) return COMPONENT_WORLD_SERVER;
    return 0;
}

// Goes depth first and stops at the first problem. Folders get no entry of their own, so an empty
// one leaves no trace. Entries come in whatever order the system gives them; ListFolderFiles sorts
// afterwards.
static bool WalkFolder(const fs::path &folder, const std::string &prefix, const TreeRules &rules,
                       std::vector<PackFile> *files, std::string *error) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        *error = "cannot list " + folder.string() + ": " + ec.message();
        return false;
    }
    // A failed increment sets ec and turns the iterator into the end, so the loop may stop early
    // without a word; the test of ec after the loop tells that from a real end.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path &path = it->path();
        std::string name = prefix + path.filename().string();
        // Looks at the entry itself and not at a link's target, so a link to a folder is refused
        // below instead of being walked, possibly in circles.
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
        // Judges the full name, prefix included, and files alone: a bad folder name shows up
        // through the files inside it.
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
        // The type is tested a second time because the path may have come to lead elsewhere
        // between the two looks at it.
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
        // Keeps the name to be packed apart from the path to read from; the 0 is the component,
        // which ListGameTree sets later.
        files->push_back(PackFile{name, path.string(), size, 0, (uint64_t)st.st_dev, (uint64_t)st.st_ino});
    }
    if (ec) {
        *error = "cannot list " + folder.string() + ": " + ec.message();
        return false;
    }
    return true;
}

// Folds ASCII letters alone, so two names that differ in the case of an accented letter count as
// different.
static std::string AsciiLower(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
    return text;
}

// On failure files may hold part of the tree, so callers must not use it then.
bool ListFolderFiles(const std::string &folder, const std::string &prefix, const TreeRules &rules,
                     std::vector<PackFile> *files, std::string *error) {
    files->clear();
    std::error_code ec;
    // Follows a link, so the folder itself may be given through one, although links inside it are
    // refused.
    if (!fs::is_directory(folder, ec)) {
        struct stat st;
        if (stat(folder.c_str(), &st) == 0)
            *error = folder + " is " + FileKindText(st.st_mode) + ", not a folder";
        else
            *error = "cannot read " + folder + ": " + strerror(errno);
        return false;
    }
    if (!WalkFolder(folder, prefix, rules, files, error)) return false;
    // Makes the result independent of the directory order. AddUninstaller searches by this same
    // byte order, so the two comparisons must stay alike.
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
    if (settings.archiveVersion != 1) // version 2 holds them
        rules = {PackNameProblem, PACK_MAX_FILE_SIZE_V2, "at most 4294967295 chunks of 4 MiB"};
    if (!ListFolderFiles(folder, "", rules, files, error)) return false;
    if (files->size() > 0xFFFFFFFFu) {
        *error = "the tree holds more files than an archive can list";
        return false;
    }
    // Done after the listing because ListFolderFiles also serves packages, whose names do not go
    // by these globs.
    for (PackFile &file : *files) file.component = ComponentOf(file.name, settings);
    return true;
}

// Expects files sorted by name, as ListGameTree leaves them. Success with added false means that
// no uninstaller was set or that the tree's own was kept.
bool AddUninstaller(const PackSettings &settings, std::vector<PackFile> *files, bool *added,
                    std::string *error) {
    *added = false;
    if (settings.uninstaller.empty()) return true;
    std::string folded = AsciiLower(PACK_UNINSTALLER_NAME);
    // Compared with case folded, because adding a second name that differs in case would bring
    // back the clash the listing refuses.
    auto own = std::find_if(files->begin(), files->end(),
                            [&](const PackFile &file) { return AsciiLower(file.name) == folded; });
    if (own != files->end() && !settings.uninstallerReplaces) return true; // the game brings its own
    // Read as it stands, a link not followed: anything else is named.
    struct stat st;
    // A failing lstat is passed over here; the check below meets the same path and reports the
    // reason.
    if (lstat(settings.uninstaller.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        *error = "the uninstaller " + Quoted(settings.uninstaller) + " is " + FileKindText(st.st_mode) +
                 ", not a regular file";
        return false;
    }
    std::error_code ec;
    fs::file_status status = fs::symlink_status(settings.uninstaller, ec);
    // file_size would overwrite ec, so it is called only if the status call succeeded and its
    // error is not lost.
    uint64_t size = ec ? 0 : fs::file_size(settings.uninstaller, ec);
    if (ec || !fs::is_regular_file(status) || size == 0 || size > PACK_MAX_FILE_SIZE) {
        *error = "the uninstaller " + Quoted(settings.uninstaller) +
                 " is not a regular file of 1 byte to under 4 GiB" + (ec ? ": " + ec.message() : "");
        return false;
    }
    // Taken out after the checks have passed, so a refused uninstaller leaves the list as it was.
    // It must also precede the search below, since erasing invalidates positions in the vector.
    if (own != files->end()) files->erase(own);
    PackFile file = {PACK_UNINSTALLER_NAME, settings.uninstaller, size, 0}; // client component
    // Inserting at the lower bound keeps the list sorted without sorting it again.
    auto at = std::lower_bound(files->begin(), files->end(), file,
                               [](const PackFile &a, const PackFile &b) { return a.name < b.name; });
    files->insert(at, file);
    *added = true;
    return true;
}

// ---------------------------------------------------------------------------
// Temporary files.
// ---------------------------------------------------------------------------
FILE *CreateTemporaryBeside(const std::string &path, std::string *temporary, std::string *error) {
    // Six random bytes give twelve hex digits, so runs side by side get different names. The file
    // lies in the target's own folder because a rename cannot cross file systems.
    uint8_t tag[6];
    if (!RandomBytes(tag, sizeof tag, error)) return nullptr;
    char suffix[32];
    snprintf(suffix, sizeof suffix, ".tmp-%02x%02x%02x%02x%02x%02x", tag[0], tag[1], tag[2], tag[3], tag[4],
             tag[5]);
    *temporary = path + suffix;
    // With "x" the call fails if the name already exists, so no other file is overwritten.
    FILE *f = fopen(temporary->c_str(), "w+bx"); // read back by the payload's second pass
    if (f == nullptr) *error = "cannot create " + *temporary + ": " + strerror(errno);
    return f;
}

// Takes over f and closes it on every path, so the caller must not use it afterwards. With ok
// false the caller's message in error stays as it is.
bool FinishTemporary(FILE *f, const std::string &temporary, const std::string &path, bool ok,
                     std::string *error) {
    std::error_code ec;
    if (!ok) {
        fclose(f);
        fs::remove(temporary, ec);
        return false;
    }
    errno = 0;
    // fflush hands the buffered bytes to the system and fsync sends them to the disk. Both come
    // before the rename, so the target's name does not lead to contents still waiting to be
    // written.
    bool flushed = fflush(f) == 0 && fsync(fileno(f)) == 0;
    // Saved at once, because fclose below may change errno.
    int flushErrno = errno;
    bool closed = fclose(f) == 0;
    if (!flushed || !closed) {
        int code = !flushed ? flushErrno : errno;
        *error = "cannot write " + temporary + ": " + strerror(code != 0 ? code : EIO);
        fs::remove(temporary, ec);
        return false;
    }
    // Replaces an existing target in one step, so a reader opening the path finds either the old
    // file or the complete new one.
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
    // Called after a failed write too, which removes the temporary file and leaves the target
    // untouched.
    return FinishTemporary(f, temporary, path, written, error);
}
