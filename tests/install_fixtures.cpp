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

static Bytes Stored(const FixtureFile &f) {
    if (!f.stored.empty()) return f.stored;
    if (f.flags == ENTRY_FLAG_DEFLATE) return Deflate(f.content);
    if (f.flags == ENTRY_FLAG_CHUNKED) {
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
    for (const FixtureFile &f : files)
        if (!sizesUnsaid) (f.component == 1 ? fields.serverBytes : fields.clientBytes) += f.content.size();
    Bytes archive = ArchiveHeader(fields);
    for (size_t i = 0; i < files.size(); i++) {
        const FixtureFile &f = files[i];
        uint32_t crc = Crc32(f.content.data(), f.content.size());
        if ((int)i == corruptCrcAt) crc ^= 1;
        AppendEntry(&archive, f.name, f.component, f.flags, (uint32_t)f.content.size(), Stored(f), crc);
    }
    return archive;
}

void OpenGame(const std::vector<FixtureFile> &files, int corruptCrcAt, bool sizesUnsaid, uint32_t build) {
    Bytes archive = GameArchive(files, corruptCrcAt, sizesUnsaid, build);
    static Bytes envelope; // read where it lies for as long as the payload is open
    ReleasePayload();
    envelope = Envelope(archive, TestKey, build);
    ASSERT_TRUE(OpenPayloadBytes(envelope.data(), envelope.size(), TestKey));
    ::Setup.payloadReady = true;
}

std::string Read(const std::string &path) {
    std::string content;
    if (!ReadTestFile(path, &content)) return "<missing>";
    return content;
}

std::string Join(const std::string &folder, std::string name) {
    for (char &c : name)
        if (c == '/') c = '\\';
    return folder + "\\" + name;
}

void InstallRun::SetUp() {
    ResetSetupState();
    Install.lock = CreateLock();
    static int counter = 0;
    folder = std::string(SandboxFolder()) + "\\Games " + std::to_string(++counter) + "\\Velm";
}

void InstallRun::TearDown() {
    ReleasePayload();
    DestroyLock(Install.lock);
    Install.lock = nullptr;
}

bool InstallRun::Run(bool server, bool desktop, bool startMenu, bool uninstaller) {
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

std::string InstallRun::ShellFolder(int kind) {
    char out[400];
    return GetShellFolder(kind, out, sizeof out) ? out : "<none>";
}

std::string InstallRun::LinkPath(const std::string &lnk) {
#ifdef _WIN32
    return lnk;
#else
    return lnk.substr(0, lnk.size() - 4) + ".desktop";
#endif
}
