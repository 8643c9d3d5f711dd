// install_fixtures.cpp - see install_fixtures.h.
#include "install_fixtures.h"

#include "engine/archive.h"
#include "engine/file_digest.h"
#include "engine/install.h"
#include "engine/payload.h"
#include "engine/primitives.h"
#include "engine/shortcuts.h"
#include "setup/setup.h"
#include "test_sandbox.h"

#include <cstdio>
#include <cstdlib>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

// Builds a small game archive in memory, opens it as the program's payload, runs the installer on
// it and reads the resulting folder back for comparison. A list of fixture files goes through
// GameArchive into OpenGame, which wraps the archive in an envelope; InstallRun::Run then installs
// the payload that is open. TreeOf and AddToTree give their maps the same key form, so
// TreeDifference can set an expected tree against the one on disk. The runs share the global
// Install record, which SetUp prepares and Run partly clears.
std::vector<FixtureFile> GameFiles() {
    return {
        {"velm.exe", TextBytes("MZ velm client"), 0, 0},
        {"VelmLauncher.exe", TextBytes("MZ launcher"), 0, 0},
        {"velm_server.exe", TextBytes("MZ world server"), 1, 0},
        {"VelmUninstall.exe", TextBytes("MZ uninstaller"), 0, 0},
        {"README.md", TextBytes("# Velm\n"), 0, 0},
        {"assets/ui/fonts/velm.ttf", PatternBytes(40000, 1), 0, ENTRY_FLAG_DEFLATE},
        {"assets/props/woodland_tree/oak.mesh", PatternBytes(90000, 2), 0, ENTRY_FLAG_CHUNKED},
        {"assets/food/apple.png", PatternBytes(3000, 3), 0, 0},
        {"server/maps/dusk.map", TextBytes("map data"), 1, ENTRY_FLAG_DEFLATE},
    };
}

// Hashes the content and not its stored form, so a compressed entry is listed by the bytes it
// unpacks to.
std::string Listed(const std::string &name, const Bytes &content) {
    Sha256Context sha;
    Sha256Init(&sha);
    Sha256Update(&sha, content.data(), content.size());
    uint8_t digest[32];
    Sha256Final(&sha, digest);
    char hex[FILE_DIGEST_HEX_SIZE];
    FormatSha256(digest, hex);
    return "FILE=" + name + "\r\nSHA256=" + hex + "\r\n";
}
std::string Listed(const FixtureFile &f) { return Listed(f.name, f.content); }

// Explicit stored bytes win over the flags, which lets a test pack data that does not match the
// content. The flags are compared whole, so a mix of both falls through to the plain content.
static Bytes Stored(const FixtureFile &f) {
    if (!f.stored.empty()) return f.stored;
    if (f.flags == ENTRY_FLAG_DEFLATE) return Deflate(f.content);
    if (f.flags == ENTRY_FLAG_CHUNKED) {
        // One entry gets both kinds of chunk: the first half deflated, the second as it is. 90000
        // bytes give two chunks of 45000; an odd size leaves the extra byte in the second.
        size_t half = f.content.size() / 2;
        Bytes a(f.content.begin(), f.content.begin() + half), b(f.content.begin() + half, f.content.end());
        return ChunkTable(2, {{(uint32_t)a.size(), Deflate(a), true}, {(uint32_t)b.size(), b, false}});
    }
    return f.content;
}

Bytes GameArchive(const std::vector<FixtureFile> &files, int corruptCrcAt, bool sizesUnsaid, uint32_t build) {
    ArchiveFields fields;
    fields.buildNumber = build;
    fields.entryCount = (uint32_t)files.size();
    // Component 1 counts as server bytes and any other value as client bytes. GameFiles adds 15 +
    // 8 = 23 server bytes.
    for (const FixtureFile &f : files)
        if (!sizesUnsaid) (f.component == 1 ? fields.serverBytes : fields.clientBytes) += f.content.size();
    Bytes archive = ArchiveHeader(fields);
    for (size_t i = 0; i < files.size(); i++) {
        const FixtureFile &f = files[i];
        uint32_t crc = Crc32(f.content.data(), f.content.size());
        // Flipping one bit is enough to make the checksum differ from the content's. The default
        // of -1 matches no index.
        if ((int)i == corruptCrcAt) crc ^= 1;
        AppendEntry(&archive, f.name, f.component, f.flags, (uint32_t)f.content.size(), Stored(f), crc);
    }
    return archive;
}

void OpenGame(const std::vector<FixtureFile> &files, int corruptCrcAt, bool sizesUnsaid, uint32_t build) {
    Bytes archive = GameArchive(files, corruptCrcAt, sizesUnsaid, build);
    static Bytes envelope; // read where it lies for as long as the payload is open
    // The earlier payload still reads from the old envelope, so it is released before the
    // assignment replaces those bytes.
    ReleasePayload();
    envelope = Envelope(archive, TestKey, build);
    // A failed assertion leaves only this function: payloadReady is not set here, and the calling
    // test goes on.
    ASSERT_TRUE(OpenPayloadBytes(envelope.data(), envelope.size(), TestKey));
    ::Setup.payloadReady = true;
}

std::string Read(const std::string &path) {
    std::string content;
    if (!ReadTestFile(path, &content)) return "<missing>";
    return content;
}

// The name is taken by value so its slashes can be turned in place: "C:\G" and "a/b.txt" give
// "C:\G\a\b.txt".
std::string Join(const std::string &folder, std::string name) {
    for (char &c : name)
        if (c == '/') c = '\\';
    return folder + "\\" + name;
}

void InstallRun::SetUp() {
    ResetSetupState();
    Install.lock = CreateLock();
    static int counter = 0;
    // The counter lives as long as the process, so no two tests in it share a folder. The path is
    // only put together here, not created.
    folder = std::string(SandboxFolder()) + "\\Games " + std::to_string(++counter) + "\\Velm";
}

void InstallRun::TearDown() {
    ReleasePayload();
    DestroyLock(Install.lock);
    Install.lock = nullptr;
}

bool InstallRun::Run(bool server, bool desktop, bool startMenu, bool uninstaller) {
    // Clears what an earlier run left behind, so a test can call Run more than once.
    Install.error[0] = 0;
    Install.logCount = 0;
    Install.progress = 0;
    Install.stopRequested = false;
    if (folder.size() >= sizeof Install.job.folder) { // never cut: a shorter text names another folder
        ADD_FAILURE() << "no job holds a folder this long: " << folder;
        return false;
    }
    snprintf(Install.job.folder, sizeof Install.job.folder, "%s", folder.c_str());
    Install.job.payload = &EmbeddedPayload;
    Install.job.installServer = server;
    Install.job.desktopShortcut = desktop;
    Install.job.startMenuShortcuts = startMenu;
    Install.job.registerUninstaller = uninstaller;
    Install.job.stepDelayMs = 0;
    return RunInstall(&Install);
}

#ifndef _WIN32
// The child works on its own copy of memory, so the parent's Install record stays as it was; only
// the exit status and the files on disk show what happened.
int InstallRun::RunCutOffAt(const char *point) {
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    fflush(nullptr);
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        setenv("VELM_INSTALL_FAULT", point, 1);
        // _exit ends the child without exit handlers or the rest of the test program.
        _exit(Run(true, false, false, true) ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}
#endif

std::string InstallRun::ShellFolder(int kind) {
    char out[400];
    return GetShellFolder(kind, out, sizeof out) ? out : "<none>";
}

std::string InstallRun::LinkPath(const std::string &lnk) {
#ifdef _WIN32
    return lnk;
#else
    // Drops the last four characters unchecked, so the path must end in ".lnk": "Velm.lnk" becomes
    // "Velm.desktop".
    return lnk.substr(0, lnk.size() - 4) + ".desktop";
#endif
}

// ---------------------------------------------------------------------------
// Folder trees.
// ---------------------------------------------------------------------------

struct TreeListing {
    std::vector<std::pair<std::string, uint32_t>> entries;
};

static bool TakeTreeEntry(const WideChar *name, uint32_t attributes, void *context) {
    std::u16string wide;
    for (const WideChar *p = name; *p != 0; p++) wide.push_back((char16_t)*p);
    ((TreeListing *)context)->entries.push_back({Narrow(wide), attributes});
    return true;
}

// A folder that cannot be opened adds nothing, so a missing folder and an empty one both give an
// empty tree.
static void WalkTree(const std::string &folder, const std::string &prefix, FolderTree *tree) {
    PlatformFolder held = PlatformOpenFolder((const WideChar *)Wide(folder).c_str());
    if (held == nullptr) return;
    TreeListing listing;
    PlatformListFolderIn(held, TakeTreeEntry, &listing);
    // Closed before the walk goes deeper, so one folder at most is held open at any depth.
    PlatformCloseFolder(held);
    for (const auto &[name, attributes] : listing.entries) {
        std::string path = folder + "\\" + name, relative = prefix + name;
        // Tested before the directory bit, since a link to a folder can carry both; walking into
        // it could leave the tree or loop.
        if ((attributes & PLATFORM_ATTRIBUTE_REPARSE_POINT) != 0) {
            (*tree)[relative] = "<link>";
        } else if ((attributes & PLATFORM_ATTRIBUTE_DIRECTORY) != 0) {
            (*tree)[relative + "/"] = "";
            WalkTree(path, relative + "/", tree);
        } else {
            (*tree)[relative] = Read(path);
        }
    }
}

FolderTree TreeOf(const std::string &folder) {
    FolderTree tree;
    WalkTree(folder, "", &tree);
    return tree;
}

// Adds a file and every folder on its way.
void AddToTree(FolderTree *tree, const std::string &name, const std::string &content) {
    // For "a/b/c.txt" the slashes at 1 and 3 give "a/" and "a/b/", the form WalkTree uses for
    // folders.
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
        (*tree)[name.substr(0, slash + 1)] = "";
    (*tree)[name] = content;
}

std::string Text(const Bytes &bytes) { return std::string(bytes.begin(), bytes.end()); }

// Shows where two trees differ, one line a name.
std::string TreeDifference(const FolderTree &want, const FolderTree &got) {
    // Stays empty when the trees are equal. The first pass finds missing and changed names, the
    // second those only in got.
    std::string out;
    for (const auto &[name, content] : want) {
        auto at = got.find(name);
        if (at == got.end())
            out += "missing " + name + "\n";
        else if (at->second != content)
            out += "differs " + name + "\n";
    }
    for (const auto &[name, content] : got)
        if (want.find(name) == want.end()) out += "unexpected " + name + "\n";
    return out;
}
