// test_sandbox.cpp - see test_sandbox.h.
#include "test_sandbox.h"

#include <gtest/gtest.h>
#include <raylib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
// kernel32's, declared here: windows.h and raylib.h never meet in one file.
extern "C" {
// The result is a one-byte BOOLEAN, hence unsigned char: declared as int, the test for failure
// could read stray upper bytes. CreateHardLinkW returns a full BOOL.
__declspec(dllimport) unsigned char __stdcall CreateSymbolicLinkW(const wchar_t *link, const wchar_t *target,
                                                                  unsigned long flags);
__declspec(dllimport) int __stdcall CreateHardLinkW(const wchar_t *link, const wchar_t *target,
                                                    void *security);
__declspec(dllimport) void *__stdcall GetModuleHandleW(const wchar_t *name);
__declspec(dllimport) void *__stdcall GetProcAddress(void *module, const char *name);
}
#include <process.h>
#else
#include <ftw.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

// A Windows-style path, empty until SetUp fills it, so SandboxFolder is of use only once the
// environment is set up.
static char sandboxFolder[260];
#ifndef _WIN32
// Writable because mkdtemp replaces the X's in place. SetUp puts every redirected folder under it,
// and TearDown deletes the whole tree.
static char sandboxRoot[4096];

// Returning 0 keeps nftw walking even when one entry can't be removed; another value would stop
// the cleanup there.
static int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) {
    remove(path);
    return 0;
}
#endif

std::u16string Wide(const std::string &text) {
    // UTF-16 never needs more units than UTF-8 has bytes, so this holds any input and its
    // terminator: 3 bytes of text get 8 units.
    std::u16string out(text.size() * 2 + 2, u'\0');
    // The length -1 means null-terminated input, so text after an embedded null is dropped. A
    // failed conversion gives an empty string.
    if (PlatformUtf8ToWide(text.c_str(), -1, (WideChar *)out.data(), (int)out.size()) == 0) return u"";
    out.resize((size_t)PlatformWideLength((const WideChar *)out.c_str()));
    return out;
}

std::string Narrow(const std::u16string &text) {
    // One UTF-16 unit takes at most 3 bytes in UTF-8, so 4 per unit plus 4 leaves room for the
    // terminator. The resize below cuts the unused tail.
    std::string out(text.size() * 4 + 4, '\0');
    if (PlatformWideToUtf8((const WideChar *)text.c_str(), -1, out.data(), (int)out.size()) == 0) return "";
    out.resize(strlen(out.c_str()));
    return out;
}

bool WriteTestFile(const std::string &path, const std::string &content) {
    PlatformFile f = PlatformCreateFile((const WideChar *)Wide(path).c_str(), PLATFORM_CREATE_ALWAYS);
    if (f == nullptr) return false;
    uint32_t written = 0;
    // A short write counts as failure too, and the file is closed either way.
    bool ok =
        PlatformWriteFile(f, content.data(), (uint32_t)content.size(), &written) && written == content.size();
    PlatformCloseFile(f);
    return ok;
}

bool ReadTestFile(const std::string &path, std::string *content) {
    FILE *f = PlatformOpenFileForReading((const WideChar *)Wide(path).c_str());
    if (f == nullptr) return false;
    // Cleared only after the open succeeds, so a file that can't be opened leaves the caller's
    // string as it was.
    content->clear();
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) content->append(buffer, n);
    fclose(f);
    return true;
}

bool IsFolder(const std::string &path) {
    uint32_t a = PlatformGetFileAttributes((const WideChar *)Wide(path).c_str());
    // The invalid value is ruled out first, since its bits say nothing about a folder.
    return a != PLATFORM_INVALID_ATTRIBUTES && (a & PLATFORM_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsFile(const std::string &path) {
    uint32_t a = PlatformGetFileAttributes((const WideChar *)Wide(path).c_str());
    return a != PLATFORM_INVALID_ATTRIBUTES && (a & PLATFORM_ATTRIBUTE_DIRECTORY) == 0;
}

const char *SandboxFolder(void) { return sandboxFolder; }

bool IsLink(const std::string &path) {
    uint32_t a = PlatformGetFileAttributes((const WideChar *)Wide(path).c_str());
    return a != PLATFORM_INVALID_ATTRIBUTES && (a & PLATFORM_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool MakeTestLink(const std::string &link, const std::string &target, bool folder) {
#ifdef _WIN32
    // A file link gets 0x2, a folder link 0x2 | 0x1 = 0x3. Windows fixes the kind at creation;
    // symlink in the other branch has no such choice.
    unsigned long flags = (folder ? 0x1 : 0) | 0x2; // a folder link; created without the privilege
    if (!CreateSymbolicLinkW((const wchar_t *)Wide(link).c_str(), (const wchar_t *)Wide(target).c_str(),
                             flags))
        return false;
#else
    (void)folder;
    char from[4096], to[4096];
    // Both names become host paths before symlink sees them. It takes the target first, the
    // reverse of this function's parameters.
    if (!PlatformRuntimePath(link.c_str(), from, sizeof from) ||
        !PlatformRuntimePath(target.c_str(), to, sizeof to) || symlink(to, from) != 0)
        return false;
#endif
    return IsLink(link);
}

bool MakeUnixTestLink(const std::string &link, const std::string &target) {
#ifdef _WIN32
    typedef char *(__cdecl * UnixName)(const wchar_t *);
    void *kernel = GetModuleHandleW(L"kernel32");
    // Only Wine's kernel32 exports this name, so the lookup also tells Wine from Windows.
    UnixName unixName = (UnixName)GetProcAddress(kernel, "wine_get_unix_file_name");
    if (unixName == nullptr) return false; // not Wine
    char *from = unixName((const wchar_t *)Wide(link).c_str());
    char *to = unixName((const wchar_t *)Wide(target).c_str());
    if (from == nullptr || to == nullptr) return false;
    // _wspawnl joins its arguments with spaces into one command line, so a path with a space would
    // reach ln as two arguments without these quotes.
    std::u16string quotedTo(1, u'"'), quotedFrom(1, u'"');
    quotedTo.append(Wide(to)).push_back(u'"');
    quotedFrom.append(Wide(from)).push_back(u'"');
    // The second "ln" is the program's own argv[0], and nullptr ends the list. The spawn result
    // isn't read: a failed start shows up as a link that never appears.
    _wspawnl(_P_NOWAIT, L"Z:\\bin\\ln", L"ln", L"-s", (const wchar_t *)quotedTo.c_str(),
             (const wchar_t *)quotedFrom.c_str(), nullptr);
    // Wine gives no handle to wait on for a Unix program: wait for the link.
    auto exists = [&] {
        return PlatformGetFileAttributes((const WideChar *)Wide(link).c_str()) != PLATFORM_INVALID_ATTRIBUTES;
    };
    // Waits at most 3000 * 10 ms, about 30 seconds, and stops as soon as the link shows up.
    for (int i = 0; i < 3000 && !exists(); i++) PlatformSleep(10);
    return exists();
#else
    char from[4096], to[4096];
    return PlatformRuntimePath(link.c_str(), from, sizeof from) &&
           PlatformRuntimePath(target.c_str(), to, sizeof to) && symlink(to, from) == 0;
#endif
}

bool MakeTestHardLink(const std::string &link, const std::string &target) {
#ifdef _WIN32
    return CreateHardLinkW((const wchar_t *)Wide(link).c_str(), (const wchar_t *)Wide(target).c_str(),
                           nullptr) != 0;
#else
    char from[4096], to[4096];
    // The :: is needed because the parameter link hides the system function of that name.
    return PlatformRuntimePath(link.c_str(), from, sizeof from) &&
           PlatformRuntimePath(target.c_str(), to, sizeof to) && ::link(to, from) == 0;
#endif
}

bool MakeTestPipe(const std::string &path) {
#ifdef _WIN32
    (void)path;
    return false;
#else
    char p[4096];
    return PlatformRuntimePath(path.c_str(), p, sizeof p) && mkfifo(p, 0666) == 0;
#endif
}

std::string TestNullDevice(const std::string &path) {
#ifdef _WIN32
    (void)path;
    return "";
#else
    char p[4096];
    // Only root can create a device node, so other users get the host's own null device through
    // drive Z: and path goes unused. An empty result means no device could be provided.
    if (geteuid() != 0) return "Z:\\dev\\null";
    // Character device 1, 3 is the null device on Linux.
    return PlatformRuntimePath(path.c_str(), p, sizeof p) && mknod(p, S_IFCHR | 0666, makedev(1, 3)) == 0
               ? path
               : "";
#endif
}

std::string TestFileKind(const std::string &path) {
#ifdef _WIN32
    uint32_t a = PlatformGetFileAttributes((const WideChar *)Wide(path).c_str());
    if (a == PLATFORM_INVALID_ATTRIBUTES) return "missing";
    // Tested before the folder bit, because a link to a folder carries both.
    if (a & PLATFORM_ATTRIBUTE_REPARSE_POINT) return "link";
    return (a & PLATFORM_ATTRIBUTE_DIRECTORY) ? "folder" : "file";
#else
    char p[4096];
    struct stat st;
    // lstat looks at the link itself; stat would follow it and report the target's kind, or
    // "missing" for a dangling link.
    if (!PlatformRuntimePath(path.c_str(), p, sizeof p) || lstat(p, &st) != 0) return "missing";
    if (S_ISLNK(st.st_mode)) return "link";
    if (S_ISDIR(st.st_mode)) return "folder";
    if (S_ISFIFO(st.st_mode)) return "pipe";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "device";
    return "file";
#endif
}

class SandboxEnvironment : public ::testing::Environment {
  public:
    // Runs once before the first test. The variables must be set before the C: folder is created,
    // so that the path lookup can land inside the temporary root.
    void SetUp() override {
        SetTraceLogLevel(LOG_WARNING); // raylib's information lines would drown the test output
#ifndef _WIN32
        snprintf(sandboxRoot, sizeof sandboxRoot, "/tmp/velm-test.XXXXXX");
        ASSERT_NE(mkdtemp(sandboxRoot), nullptr);
        const char *folders[][2] = {
            {"HOME", "home"},
            {"XDG_DATA_HOME", "home/.local/share"},
            {"XDG_CONFIG_HOME", "home/.config"},
            {"XDG_CACHE_HOME", "home/.cache"},
            {"VELM_DRIVE_C", "drive_c"},
            {"VELM_DRIVE_D", "drive_d"},
        };
        for (auto &f : folders) {
            std::string path = std::string(sandboxRoot) + "/" + f[1];
            std::string partial;
            // Creates each parent in turn, as mkdir makes one level only: "/tmp", then
            // "/tmp/velm-test.…", then ".../home" and so on. Starting at 1 skips the empty prefix
            // before the leading slash. Failures for folders that already exist are ignored.
            for (size_t i = 1; i <= path.size(); i++)
                if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0777);
            setenv(f[0], path.c_str(), 1);
        }
        // Inherited search lists would still name folders outside the sandbox.
        unsetenv("XDG_CONFIG_DIRS");
        unsetenv("XDG_DATA_DIRS");
#endif
        // Process ids repeat between runs in one Wine prefix: take the first free name.
        bool made = false;
        // Tries the suffixes 0 to 999; a name already taken makes the creation fail and moves on
        // to the next.
        for (int attempt = 0; attempt < 1000 && !made; attempt++) {
            snprintf(sandboxFolder, sizeof sandboxFolder, "C:\\velm-tests-%lu-%d", PlatformProcessId(),
                     attempt);
            made = PlatformCreateDirectory((const WideChar *)Wide(sandboxFolder).c_str());
        }
        ASSERT_TRUE(made);
    }
    void TearDown() override {
#ifndef _WIN32
        // FTW_DEPTH visits contents before their folder, since remove only deletes empty folders.
        // FTW_PHYS keeps the walk from following links that tests made, so their targets outside
        // the tree survive.
        nftw(sandboxRoot, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
#endif
    }
};

// Registered during static initialization, before main can run the tests. GoogleTest takes
// ownership and deletes the object, so nothing here may free it.
static ::testing::Environment *const sandbox = ::testing::AddGlobalTestEnvironment(new SandboxEnvironment);
