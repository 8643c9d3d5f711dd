// install_fixtures.h - a small game built byte by byte and opened as the
// program's own payload, and whole install runs of it into a folder of the
// sandbox: the fixture of the tests that run the installer end to end.
#pragma once

#include "archive_fixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct FixtureFile {
    std::string name;
    Bytes content;
    uint8_t component;
    uint8_t flags;     // 0 stored, ENTRY_FLAG_DEFLATE, ENTRY_FLAG_CHUNKED
    Bytes stored = {}; // what the archive holds, when not made from content
};

// The demo game: programs, the world server's files, documents and assets.
std::vector<FixtureFile> GameFiles();

// The info file's lines for a file of the release: its name and the digest
// of what was written.
std::string Listed(const std::string &name, const Bytes &content);
std::string Listed(const FixtureFile &f);

// The archive of the files (in the order given). sizesUnsaid: the header
// claims no bytes, so no space check can stop the run (as when another
// program fills the drive while the run goes). build: the release's build
// number.
Bytes GameArchive(const std::vector<FixtureFile> &files, int corruptCrcAt = -1, bool sizesUnsaid = false,
                  uint32_t build = 27);
// Opens a payload of those files as the program's own.
void OpenGame(const std::vector<FixtureFile> &files, int corruptCrcAt = -1, bool sizesUnsaid = false,
              uint32_t build = 27);

// The whole file at path, or "<missing>".
std::string Read(const std::string &path);
// folder\name with "\" between all parts.
std::string Join(const std::string &folder, std::string name);

// Every file and folder below folder, links not followed: "a/b.txt" with its
// bytes, "a/" for a folder.
typedef std::map<std::string, std::string> FolderTree;
FolderTree TreeOf(const std::string &folder);
// Adds a file and every folder on its way.
void AddToTree(FolderTree *tree, const std::string &name, const std::string &content);
// Shows where two trees differ, one line a name.
std::string TreeDifference(const FolderTree &want, const FolderTree &got);
std::string Text(const Bytes &bytes);

// A fresh setup state and install record for each test, and a folder of its
// own ("<sandbox>\Games <n>\Velm") that Run installs the open payload into.
class InstallRun : public ::testing::Test {
  protected:
    std::string folder;

    void SetUp() override;
    void TearDown() override;
    bool Run(bool server = true, bool desktop = true, bool startMenu = true, bool uninstaller = true);
#ifndef _WIN32
    // Run (world server and uninstaller, no links) in a child process that
    // VELM_INSTALL_FAULT cuts off at point: its exit status (9 when it was
    // cut off there), or -1 when it did not end by itself.
    int RunCutOffAt(const char *point);
#endif
    std::string ShellFolder(int kind);
    // The link path actually written for a ".lnk" (a desktop entry on Linux).
    std::string LinkPath(const std::string &lnk);
};
