// install_cleanup_test.cpp - what an update does with the files an earlier
// install left: which listed files go by the rule of lists written before
// installs recorded digests (asset files and the two documents), which
// folders go, that every kind of line end reads the same, and that no line
// of a list - however it is formed, however long, whatever stands in its
// way - makes the run act outside the folder or through a link. Each case
// is a hand-made earlier install and a release that updates it.
#include "engine/file_output.h"
#include "engine/install.h"
#include "engine/install_info.h"
#include "engine/payload.h"
#include "install_fixtures.h"
#include "setup/setup.h"
#include "test_sandbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The release that updates: one program and no asset, so every other file
// the earlier install listed is the earlier install's alone.
std::vector<FixtureFile> NextRelease() { return {{"velm.exe", TextBytes("MZ velm client 2"), 0, 0}}; }

class EarlierFiles : public InstallRun {
  protected:
    std::string At(const std::string &relative) const { return Join(folder, relative); }
    // A file below the folder, the folders on its way made.
    void Put(const std::string &relative, const std::string &content = "x") const {
        std::string path = At(relative);
        ASSERT_TRUE(WriteWholeFile(path.c_str(), content.data(), content.size(), nullptr, 0)) << path;
    }
    // The earlier install's info file, as installs wrote it before they
    // recorded digests: its header, then the lines given.
    void List(const std::string &lines) const {
        Put(INSTALL_INFO_FILE_NAME,
            "VERSION=Velm v0.2.16 Pre-Alpha (Build 26)\r\nDIR=" + folder + "\r\n" + lines);
    }
    // Installs the release over the folder, with the uninstaller.
    bool Update(const std::vector<FixtureFile> &release = NextRelease()) {
        OpenGame(release);
        bool ok = Run(true, false, false, true);
        ReleasePayload();
        return ok;
    }
    std::string Info() const { return Read(At(INSTALL_INFO_FILE_NAME)); }
};

TEST_F(EarlierFiles, OnlyListedAssetsAndTheTwoDocumentsGo) {
    struct Case {
        const char *line;
        const char *file; // on disk, below the folder
        bool goes;
    } cases[] = {
        {"FILE=assets/ui/fonts/a.ttf", "assets\\ui\\fonts\\a.ttf", true},
        {"FILE=assets\\trees\\oak.png", "assets\\trees\\oak.png", true},
        {"FILE=ASSETS/Food/BREAD.PNG", "ASSETS\\Food\\BREAD.PNG", true},
        {"FILE=Assets\\audio/mixed.ogg", "Assets\\audio\\mixed.ogg", true},
        {"FILE=readme.MD", "readme.MD", true},
        {"FILE=VERSION.TXT", "VERSION.TXT", true},
        {"FILE=velm.exe", "velm.exe", false}, // the release's again
        {"FILE=VelmUninstall.exe", "VelmUninstall.exe", false},
        {"FILE=docs/README.md", "docs\\README.md", false},
        {"FILE=README.md.bak", "README.md.bak", false},
        {"FILE=assetsX/tree.png", "assetsX\\tree.png", false},
        {"file=assets/small-prefix.png", "assets\\small-prefix.png", false},
        {"File=assets/mixed-prefix.png", "assets\\mixed-prefix.png", false},
        {" FILE=assets/blank-first.png", "assets\\blank-first.png", false},
        {"SHORTCUT=assets/shortcut.png", "assets\\shortcut.png", false},
        {"", "assets\\never-listed.png", false},
    };
    std::string lines;
    for (const Case &c : cases) {
        Put(c.file);
        if (c.line[0] != 0) lines += std::string(c.line) + "\r\n";
    }
    List(lines);

    ASSERT_TRUE(Update()) << Install.error;

    // What stays and was listed is listed again, for the uninstaller.
    std::string info = Info();
    for (const Case &c : cases) {
        EXPECT_EQ(IsFile(At(c.file)), !c.goes) << c.line;
        if (strncmp(c.line, "FILE=", 5) == 0) {
            EXPECT_EQ(info.find(std::string(c.line) + "\r\n") != std::string::npos, !c.goes) << c.line;
        }
    }
    EXPECT_EQ(Read(At("velm.exe")), "MZ velm client 2");
}

TEST_F(EarlierFiles, LineEndsOfEveryKindReadTheSame) {
    const char *names[] = {"lf.png", "crlf.png", "two-cr.png", "last-without-end.png"};
    for (const char *name : names) Put(std::string("assets\\") + name);
    List("FILE=assets/lf.png\nFILE=assets/crlf.png\r\nFILE=assets/two-cr.png\r\r\nFILE=assets/"
         "last-without-end.png");

    ASSERT_TRUE(Update()) << Install.error;

    for (const char *name : names) EXPECT_FALSE(IsFile(At(std::string("assets\\") + name))) << name;
    EXPECT_FALSE(IsFolder(At("assets")));
}

// A pending list of the earlier kind (no journal) that a run left behind:
// its files are the earlier install's too, by the same rule, and it gives
// way to the run's own journal.
TEST_F(EarlierFiles, APendingListOfTheEarlierKindCountsToo) {
    for (const char *f : {"assets\\ui\\a.png", "assets\\trees\\b.png", "tools\\old.exe"}) Put(f);
    List("FILE=assets/ui/a.png\r\n");
    std::string cut(INSTALL_INFO_LINE_SIZE + 10, 'c'); // an overlong line names nothing that is there
    Put(INSTALL_PENDING_FILE_NAME,
        "VERSION=Velm v0.2.16 Pre-Alpha (Build 26)\r\nDIR=" + folder +
            "\r\nFILE=assets/trees/b.png\r\nFILE=tools/old.exe\r\nSHORTCUT=C:\\x.lnk\r\n"
            "STARTMENU_DIR=C:\\Start\\Velm\r\nFILE=assets/" +
            cut + "\r\n");

    ASSERT_TRUE(Update()) << Install.error;

    EXPECT_FALSE(IsFile(At("assets\\ui\\a.png")));
    EXPECT_FALSE(IsFile(At("assets\\trees\\b.png")));
    EXPECT_TRUE(IsFile(At("tools\\old.exe")));
    EXPECT_FALSE(IsFile(At(INSTALL_PENDING_FILE_NAME)));
    std::string info = Info();
    EXPECT_NE(info.find("FILE=tools/old.exe\r\n"), std::string::npos) << info;
    EXPECT_EQ(info.find("b.png"), std::string::npos) << info;
    EXPECT_EQ(info.find(cut), std::string::npos) << info;
}

TEST_F(EarlierFiles, AFileTheListDidNotNameKeepsItsFolderAndParents) {
    const char *listed[] = {"assets/props/woodland_tree/tree.png", "assets/props/rock.png",
                            "assets/trees/oak.png", "assets/ui/fonts/a.ttf", "assets/ui/frame.png"};
    std::string lines;
    for (const char *path : listed) {
        Put(path);
        lines += std::string("FILE=") + path + "\r\n";
    }
    Put("assets\\props\\woodland_tree\\mine.png"); // added by the player
    List(lines);

    ASSERT_TRUE(Update()) << Install.error;

    EXPECT_TRUE(IsFile(At("assets\\props\\woodland_tree\\mine.png")));
    EXPECT_TRUE(IsFolder(At("assets\\props")));
    EXPECT_TRUE(IsFolder(At("assets")));
    EXPECT_FALSE(IsFile(At("assets\\props\\rock.png")));
    EXPECT_FALSE(IsFolder(At("assets\\trees")));
    EXPECT_FALSE(IsFolder(At("assets\\ui")));
    EXPECT_TRUE(IsFolder(folder));
}

TEST_F(EarlierFiles, TrailingSeparatorsNameTheSameFolder) {
    std::string base = folder;
    for (const char *suffix : {"\\", "/", "\\\\//", "/\\"}) {
        SCOPED_TRACE(suffix);
        Put("assets\\audio\\theme.ogg");
        List("FILE=assets/audio/theme.ogg\r\n");
        folder = base + suffix;
        bool ok = Update();
        folder = base;
        ASSERT_TRUE(ok) << Install.error;
        EXPECT_FALSE(IsFile(At("assets\\audio\\theme.ogg")));
        EXPECT_FALSE(IsFolder(At("assets")));
        EXPECT_NE(Info().find("\r\nDIR=" + base + "\r\n"), std::string::npos);
    }
}

// Lines that would leave the folder, each also with the digest of the file
// it aims at, as a list of the present kind would record it: neither kind
// makes the run remove it, or anything else, or list it again.
TEST_F(EarlierFiles, NoListedPathIsActedOnOutsideTheFolder) {
    std::string base = folder;
    int n = 0;
    for (bool withDigests : {false, true}) {
        SCOPED_TRACE(withDigests ? "with digests" : "without digests");
        folder = base + " " + std::to_string(++n) + "\\Velm";
        std::string root = folder.substr(0, folder.rfind('\\'));
        std::string victim = root + "\\victim.txt"; // beside the install folder
        ASSERT_TRUE(WriteTestFile(victim, "theirs") ||
                    (CreateFolderPath(root.c_str()) && WriteTestFile(victim, "theirs")));
        Put("notes.txt", "theirs");
        Put("assets\\ok.png", "theirs");
        const std::string hostile[] = {
            "assets/../../victim.txt",
            "assets\\..\\..\\victim.txt",
            "assets/sub/../../../victim.txt",
            "assets/.. /../victim.txt",
            "assets/. ./../victim.txt",
            "assets/../notes.txt",
            "assets/.../notes.txt",
            "assets:..\\..\\victim.txt",
            "assets/x:y",
            victim,
            "C:" + victim.substr(2),
            "\\\\?\\" + victim,
            "\\\\localhost\\share\\victim.txt",
            "//localhost/share/victim.txt",
            "/assets/../victim.txt",
            "\\assets\\ok.png",
        };
        std::string lines;
        for (const std::string &path : hostile)
            lines += withDigests ? Listed(path, TextBytes("theirs")) : "FILE=" + path + "\r\n";
        lines += withDigests ? Listed("assets/ok.png", TextBytes("theirs")) : "FILE=assets/ok.png\r\n";
        List(lines);

        ASSERT_TRUE(Update()) << Install.error;

        EXPECT_EQ(Read(victim), "theirs");
        EXPECT_EQ(Read(At("notes.txt")), "theirs");
        EXPECT_FALSE(IsFile(At("assets\\ok.png"))); // the list itself was read
        std::string info = Info();
        EXPECT_EQ(info.find("victim"), std::string::npos) << info;
        EXPECT_EQ(info.find("notes.txt"), std::string::npos) << info;
    }
}

TEST_F(EarlierFiles, AFolderWithANonAsciiName) {
    folder = std::string(SandboxFolder()) +
             "\\Spiele \xE2\x80\x93 Velm \xC3\x9Cn\xC3\xAF\x63\xC3\xB8\x64\xC3\xA9 "
             "\xE4\xB8\x96\xE7\x95\x8C";
    Put("assets\\food\\p\xC3\xA4in.png");
    Put("README.md");
    Put("docs\\\xC3\xBC"
        "ber.txt");
    List("FILE=assets/food/p\xC3\xA4in.png\r\nFILE=README.md\r\nFILE=docs/\xC3\xBC"
         "ber.txt\r\n");

    ASSERT_TRUE(Update()) << Install.error;

    EXPECT_FALSE(IsFile(At("assets\\food\\p\xC3\xA4in.png")));
    EXPECT_FALSE(IsFile(At("README.md")));
    EXPECT_FALSE(IsFolder(At("assets")));
    EXPECT_TRUE(IsFile(At("docs\\\xC3\xBC"
                          "ber.txt")));
    EXPECT_NE(Info().find("FILE=docs/\xC3\xBC"
                          "ber.txt\r\n"),
              std::string::npos);
    EXPECT_EQ(Read(At("velm.exe")), "MZ velm client 2");
}

// An install without the uninstaller leaves only the version file: the
// empty asset folders go, every file stays.
TEST_F(EarlierFiles, WithoutAListOnlyEmptyAssetFoldersGo) {
    Put("velm_version.txt", "build=26\r\nversion=v0.2.16 Pre-Alpha (Build 26)\r\n");
    ASSERT_TRUE(CreateFolderPath(At("assets\\ui\\fonts").c_str()));
    ASSERT_TRUE(CreateFolderPath(At("assets\\enemies").c_str()));
    Put("assets\\wardrobe\\hat.png");

    ASSERT_TRUE(Update()) << Install.error;

    EXPECT_FALSE(IsFolder(At("assets\\ui")));
    EXPECT_FALSE(IsFolder(At("assets\\enemies")));
    EXPECT_TRUE(IsFile(At("assets\\wardrobe\\hat.png")));
}

// Pads folder with short parts to exactly length bytes.
std::string FolderOfLength(const std::string &folder, size_t length) {
    std::string path = folder;
    while (path.size() + 14 < length) path += "\\component";
    path += "\\";
    while (path.size() < length) path += "f";
    return path;
}

TEST_F(EarlierFiles, PathsThatDoNotFitAreNotCut) {
    std::string root = folder.substr(0, folder.rfind('\\'));
    // "<folder>\assets\props\woodland_tree" takes 267 bytes here; cut to
    // 259 it would name the empty folder "woodl", which must stay.
    folder = FolderOfLength(root, 240);
    ASSERT_EQ(folder.size(), 240u);
    ASSERT_TRUE(CreateFolderPath(At("assets\\props\\woodl").c_str()));
    ASSERT_TRUE(CreateFolderPath(At("assets\\trees").c_str()));
    List("");
    ASSERT_TRUE(Update()) << Install.error;
    EXPECT_TRUE(IsFolder(At("assets\\props\\woodl")));
    EXPECT_FALSE(IsFolder(At("assets\\trees"))); // 253 bytes: fits, so removed

    // The longest folder a run takes, 259 bytes, is updated whole. A longer
    // text is refused whole where the program takes it, even when only
    // trailing separators make it that long: never updated as its first 259
    // bytes, which here are a folder with an install of its own.
    folder = FolderOfLength(root + "\\long", 259);
    Put("README.md");
    List("FILE=README.md\r\n");
    for (const std::string &text : {folder + "\\tail", folder + "\\", folder + "\\\\//"}) {
        const char *argv[] = {"VelmSetup.exe", "--install", text.c_str(), "--silent"};
        CommandLine cmd = {};
        ParseCommandLine(4, (char **)argv, &cmd);
        ChooseInstallFolder(&cmd);
        EXPECT_TRUE(cmd.folderTooLong) << text;
        EXPECT_NE(std::string(::Setup.InstallFolderField.text), folder) << text;
    }
    EXPECT_TRUE(IsFile(At("README.md")));
    ASSERT_TRUE(Update()) << Install.error;
    EXPECT_FALSE(IsFile(At("README.md")));
    EXPECT_EQ(Read(At("velm.exe")), "MZ velm client 2");
}

#ifndef _WIN32
// A line longer than the line reader's buffer would arrive in pieces. With
// a folder as short as "D:\V" the first piece of this line, read alone,
// names a file that is there, and the last piece of another reads as a
// line of its own: neither is a path of the list.
TEST_F(EarlierFiles, NoPieceOfAnOverlongLineIsAPath) {
    std::string euros =
        "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2"
        "\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"; // ten euro signs, 30 bytes
    std::string cut = "assets/";
    for (int i = 0; i < 18; i++) cut += euros + "/";
    cut += euros.substr(0, 27) + "ab";
    ASSERT_EQ(cut.size(), (size_t)INSTALL_INFO_LINE_SIZE - 1 - 5); // fills the buffer after "FILE="
    std::string cutOnDisk = cut;
    for (char &c : cutOnDisk)
        if (c == '/') c = '\\';
    std::string filler(INSTALL_INFO_LINE_SIZE - 1 - (sizeof "FILE=assets/" - 1), 'x');

    folder = "D:\\V";
    ASSERT_TRUE(CreateFolderPath(folder.c_str()));
    // Longer than WriteWholeFile takes as UTF-8: made level by level.
    for (size_t at = cutOnDisk.find('\\'); at != std::string::npos; at = cutOnDisk.find('\\', at + 1))
        PlatformCreateDirectory((const WideChar *)Wide(At(cutOnDisk.substr(0, at))).c_str());
    ASSERT_TRUE(WriteTestFile(At(cutOnDisk), "x"));
    Put("assets\\tail.png");
    Put("assets\\whole.png");
    List("FILE=" + cut + "cdef.png\r\nFILE=assets/" + filler +
         "FILE=assets/tail.png\r\nFILE=assets/whole.png\r\n");

    ASSERT_TRUE(Update()) << Install.error;

    EXPECT_TRUE(IsFile(At(cutOnDisk)));
    EXPECT_TRUE(IsFile(At("assets\\tail.png")));
    EXPECT_FALSE(IsFile(At("assets\\whole.png")));
}
#endif

// A linked asset folder, a listed file behind it (with the digest of what
// is there, as if it were ours), an asset folder's name in what it leads
// to, and a link where a listed document was: the update acts on none of
// what they lead to. The link in the document's place is replaced when the
// release brings the document, else left as it is, and listed no more.
TEST_F(EarlierFiles, NothingIsDoneThroughALink) {
    std::string base = folder.substr(0, folder.rfind('\\'));
    int n = 0;
    for (bool shipsReadme : {false, true}) {
        SCOPED_TRACE(shipsReadme ? "the release brings README.md" : "the release has no README.md");
        std::string home = base + " links " + std::to_string(++n);
        folder = home + "\\Velm";
        std::string outside = home + "\\Outside";
        ASSERT_TRUE(CreateFolderPath(folder.c_str()) && CreateFolderPath((outside + "\\props").c_str()));
        ASSERT_TRUE(WriteTestFile(outside + "\\x.doc", "theirs"));
        ASSERT_TRUE(WriteTestFile(outside + "\\readme.txt", "their readme"));
        List(Listed("assets/x.doc", TextBytes("theirs")) + "FILE=assets/props/y\r\nFILE=README.md\r\n");
        if (!MakeTestLink(At("assets"), outside, true)) GTEST_SKIP() << "links cannot be made here";
        ASSERT_TRUE(MakeTestLink(At("README.md"), outside + "\\readme.txt", false));
        std::vector<FixtureFile> release = NextRelease();
        if (shipsReadme) release.push_back({"README.md", TextBytes("# Velm 2\n"), 0, 0});

        ASSERT_TRUE(Update(release)) << Install.error;

        EXPECT_EQ(Read(outside + "\\x.doc"), "theirs");
        EXPECT_TRUE(IsFolder(outside + "\\props"));
        EXPECT_EQ(Read(outside + "\\readme.txt"), "their readme");
        EXPECT_TRUE(IsLink(At("assets"))); // a linked asset folder stays as it is
        EXPECT_EQ(IsLink(At("README.md")), !shipsReadme);
        if (shipsReadme) {
            EXPECT_EQ(Read(At("README.md")), "# Velm 2\n");
        }
        std::string info = Info();
        EXPECT_EQ(info.find("x.doc"), std::string::npos) << info;
        EXPECT_EQ(info.find("FILE=README.md\r\n") != std::string::npos, shipsReadme) << info;
    }
}

} // namespace
