// windows_names.cpp - case folding as Windows compares names, the clash
// check over a whole payload and the names the setup program keeps for
// itself.
//
// The mapping is glibc's simple uppercase mapping (towupper_l under the
// C.UTF-8 locale, built into glibc since 2.35), the same kind of one-to-one
// table Windows builds its upcase table from. glibc's Unicode data is at
// least as new as any Windows version's, so every pair Windows folds is
// folded here; where glibc folds more (a character Unicode gave an upper
// case later, or dotless i and long s, which uppercase to ASCII I and S),
// the pair is refused though Windows might keep it apart: a refused name
// costs a rename, a missed clash breaks installs.
#include "windows_names.h"

#include "engine/install_info.h" // INSTALL_INFO_FILE_NAME and its second name, INSTALL_PENDING_FILE_NAME
#include "platform/platform.h"

#include <cstdint>
#include <cstring>
#include <locale.h>
#include <map>
#include <wctype.h>

// The locale the mapping comes from, loaded once; null when it cannot be.
static locale_t FoldingLocale(void) {
    static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
    return locale;
}

bool WindowsFoldedName(const std::string &name, std::string *folded, std::string *error) {
    folded->clear();
    locale_t locale = FoldingLocale();
    if (locale == (locale_t)0) {
        *error = "cannot load the C.UTF-8 locale, whose case mapping compares names as Windows does";
        return false;
    }
    if (name.empty()) return true;
    // Windows folds UTF-16 units: each through the table, a surrogate as itself.
    std::u16string units(name.size() + 1, u'\0');
    int count = PlatformUtf8ToWide(name.data(), (int)name.size(), units.data(), (int)units.size());
    if (count == 0) {
        *error = "the name " + Quoted(name) + " is not valid UTF-8";
        return false;
    }
    for (int i = 0; i + 1 < count; i++) {
        uint32_t upper = (uint32_t)towupper_l((wint_t)units[i], locale);
        if (upper < 0x10000 && !(upper >= 0xD800 && upper <= 0xDFFF)) units[i] = (char16_t)upper;
    }
    folded->resize(name.size() * 3 + 1);
    int bytes = PlatformWideToUtf8(units.data(), count - 1, folded->data(), (int)folded->size());
    folded->resize(bytes > 0 ? (size_t)bytes - 1 : 0);
    return true;
}

// The names the install writes into the folder itself; a payload entry of
// that name would be overwritten, or would overwrite it.
static const char *const OwnNames[] = {"velm_version.txt", INSTALL_INFO_FILE_NAME, INSTALL_INFO_NEW_FILE_NAME,
                                       INSTALL_PENDING_FILE_NAME};
static const char OwnPrefix[] = ".__velm_probe_"; // the location page's writability probe

// The top-level part of folded (a folded name) is one of the names above.
static bool IsOwnName(const std::string &folded, std::string *error) {
    std::string top = folded.substr(0, folded.find('/')), own;
    if (!WindowsFoldedName(OwnPrefix, &own, error)) return false;
    if (top.compare(0, own.size(), own) == 0) return true;
    for (const char *name : OwnNames)
        if (WindowsFoldedName(name, &own, error) && top == own) return true;
    return false;
}

// Whether a part of folded (a folded name) ends as the names a run writes
// beside their places end.
static bool HasStagedPart(const std::string &folded, std::string *error) {
    std::string suffix;
    if (!WindowsFoldedName(INSTALL_STAGED_SUFFIX, &suffix, error)) return false;
    for (size_t end = 0; end <= folded.size(); end++) {
        if (end < folded.size() && folded[end] != '/') continue;
        if (end >= suffix.size() && folded.compare(end - suffix.size(), suffix.size(), suffix) == 0)
            return true;
    }
    return false;
}

// What a folded path already stands for, and the entry that brought it.
struct SeenName {
    bool folder;
    size_t file; // index into the files
};

static std::string FolderOf(const std::string &name, size_t folded, const std::string &foldedName) {
    // The folded form keeps every "/" where the name has it, part by part:
    // count the separators to find the same folder in the original.
    size_t parts = 0;
    for (size_t i = 0; i < folded; i++)
        if (foldedName[i] == '/') parts++;
    size_t at = 0;
    for (size_t seen = 0; at < name.size(); at++) {
        if (name[at] != '/') continue;
        if (seen++ == parts) break;
    }
    return name.substr(0, at);
}

bool CheckWindowsNames(const std::vector<PackFile> &files, std::string *error) {
    std::map<std::string, SeenName> seen;
    std::vector<std::string> foldedNames(files.size());
    for (size_t i = 0; i < files.size(); i++) {
        const std::string &name = files[i].name;
        std::string &folded = foldedNames[i];
        if (!WindowsFoldedName(name, &folded, error)) return false;
        if (HasStagedPart(folded, error)) {
            *error = "cannot pack " + Quoted(name) +
                     ": Velm Setup writes each file beside its place, under its "
                     "name and \"" INSTALL_STAGED_SUFFIX "\", until the install is whole";
            return false;
        }
        if (IsOwnName(folded, error)) {
            *error = "cannot pack " + Quoted(name) + ": Velm Setup writes " +
                     Quoted(name.substr(0, name.find('/'))) +
                     " into the install folder itself (its version file, its list of installed files or a "
                     "probe file)";
            return false;
        }
    }
    // Every folder on each path, then the file itself.
    for (size_t i = 0; i < files.size(); i++) {
        const std::string &name = files[i].name, &folded = foldedNames[i];
        for (size_t slash = folded.find('/');; slash = folded.find('/', slash + 1)) {
            bool isFile = slash == std::string::npos;
            std::string key = isFile ? folded : folded.substr(0, slash);
            auto found = seen.find(key);
            if (found == seen.end()) {
                seen[key] = SeenName{!isFile, i};
            } else if (isFile || !found->second.folder) {
                const SeenName &other = found->second;
                const std::string &otherName = files[other.file].name;
                std::string mine = isFile ? name : FolderOf(name, slash, folded);
                std::string theirs =
                    other.folder ? FolderOf(otherName, key.size(), foldedNames[other.file]) : otherName;
                if (!isFile && !other.folder)
                    *error = "cannot pack " + Quoted(otherName) + " and " + Quoted(name) + ": the file " +
                             Quoted(otherName) + " and the folder " + Quoted(mine) +
                             " have one name on Windows, which does not tell case apart";
                else if (isFile && other.folder)
                    *error = "cannot pack " + Quoted(otherName) + " and " + Quoted(name) + ": the folder " +
                             Quoted(theirs) + " and the file " + Quoted(name) +
                             " have one name on Windows, which does not tell case apart";
                else
                    *error = "cannot pack " + Quoted(otherName) + " and " + Quoted(name) +
                             ": the names differ only in case, and Windows would make them one file";
                return false;
            }
            if (isFile) break;
        }
    }
    return true;
}
