// patch_apply_test.cpp - patches applied by the install run: a release
// packed whole and installed, the next release packed as a patch against
// it and run over that install. The folder must then be what a whole
// install of the next release leaves, byte for byte (its info file
// included); a folder the patch cannot apply to must be left as it was.
#include "install_fixtures.h"
#include "patch_fixtures.h"
#include "engine/install.h"
#include "engine/install_info.h"
#include "engine/payload.h"
#include "setup/location.h"
#include "setup/pages.h"
#include "setup/setup.h"
#include "test_sandbox.h"
#include "../tools/velm-pack/pack_patch.h"
#include "../tools/velm-pack/pack_payload.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

Bytes Words(const char *text) { return Bytes(text, text + strlen(text)); }

// The payloads of one case, packed in a folder of their own under /tmp.
struct Packed {
    fs::path root;
    Bytes base, full, patch; // envelopes
};

// A whole payload of tree as release version (build).
Bytes PackWhole(const Tree &tree, const char *version, uint32_t build) {
    char pattern[] = "/tmp/velm-patch-apply.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return Bytes();
    fs::path root = pattern;
    WriteTree(root / "tree", tree);
    std::string error;
    PackSummary summary;
    EXPECT_TRUE(PackPayloadToFile((root / "tree").string(), Settings(version, build), TestKey,
                                  (root / "whole.bin").string(), &summary, &error))
        << error;
    Bytes envelope = ReadBytes(root / "whole.bin");
    std::error_code ec;
    fs::remove_all(root, ec);
    return envelope;
}

Packed PackReleases(const Tree &base, const Tree &next) {
    Packed packed;
    char pattern[] = "/tmp/velm-patch-apply.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        ADD_FAILURE() << "no temporary folder";
        return packed;
    }
    packed.root = pattern;
    WriteTree(packed.root / "base", base);
    WriteTree(packed.root / "next", next);
    std::string error;
    PackSummary summary;
    EXPECT_TRUE(PackPayloadToFile((packed.root / "base").string(), Settings("0.3.0", 30), TestKey,
                                  (packed.root / "base.bin").string(), &summary, &error))
        << error;
    EXPECT_TRUE(PackPayloadToFile((packed.root / "next").string(), Settings("0.3.1", 31), TestKey,
                                  (packed.root / "full.bin").string(), &summary, &error))
        << error;
    packed.base = ReadBytes(packed.root / "base.bin");
    packed.full = ReadBytes(packed.root / "full.bin");
    Payload payload;
    EXPECT_TRUE(OpenPayloadMemory(&payload, packed.base.data(), packed.base.size(), TestKey));
    PatchSummary patched;
    PatchSettings scale = {256 * KiB, 256 * KiB, 3, nullptr, nullptr}; // many frames on small files
    EXPECT_TRUE(PackPatchToFile((packed.root / "next").string(), Settings("0.3.1", 31), scale, &payload,
                                TestKey, (packed.root / "patch.bin").string(), &patched, &error))
        << error;
    ClosePayload(&payload);
    packed.patch = ReadBytes(packed.root / "patch.bin");
    std::error_code ec;
    fs::remove_all(packed.root, ec);
    return packed;
}

// Opens an envelope as the program's own payload.
void Carry(const Bytes &envelope) {
    static Bytes held; // read where it lies for as long as the payload is open
    ReleasePayload();
    held = envelope;
    ASSERT_TRUE(OpenPayloadBytes(held.data(), held.size(), TestKey));
    ::Setup.payloadReady = true;
}

// The tree of folder with every mention of folder in its info file written
// as "<folder>", so two installs into different folders compare.
FolderTree Normalized(const std::string &folder) {
    FolderTree tree = TreeOf(folder);
    auto info = tree.find(INSTALL_INFO_FILE_NAME);
    if (info != tree.end()) {
        for (size_t at; (at = info->second.find(folder)) != std::string::npos;)
            info->second.replace(at, folder.size(), "<folder>");
    }
    return tree;
}

class PatchRun : public InstallRun {
  protected:
    // Release 1 installed whole into folder, then its tree.
    void InstallBase(const Packed &packed) {
        Carry(packed.base);
        ASSERT_TRUE(Run(true, false, false, true)) << Install.error;
    }
    // What a whole install of the next release into a folder of its own leaves.
    FolderTree WholeInstall(const Packed &packed) {
        std::string mine = folder;
        folder += " whole";
        Carry(packed.full);
        EXPECT_TRUE(Run(true, false, false, true)) << Install.error;
        FolderTree tree = Normalized(folder);
        folder = mine;
        return tree;
    }
    bool Patch(const Packed &packed) {
        Carry(packed.patch);
        return Run(true, false, false, true);
    }
};

const Bytes &Pack() {
    static const Bytes pack = Random(3 * MiB, 1);
    return pack;
}

// Release 1 of the game the cases start from.
Tree BaseRelease() {
    return {{"velm.exe", Words("the game, build 30")},
            {"velm_server.exe", Words("the world server")},
            {"data/pack.bin", Pack()},
            {"data/keep.bin", Random(20 * KiB, 2)},
            {"old/gone.txt", Words("dropped by release 2")},
            {"readme.txt", Words("Velm 0.3.0\n")}};
}

} // namespace

// Each case: release 2 against release 1, applied as a patch; the folder
// ends as a whole install of release 2 leaves it.
TEST_F(PatchRun, APatchEndsAsAWholeInstallOfTheNewRelease) {
    struct Case {
        const char *what;
        Tree next;
    } cases[] = {
        {"added, changed in place, dropped and unchanged",
         {{"velm.exe", Words("the game, build 31")},
          {"velm_server.exe", Words("the world server")},
          {"data/pack.bin", Changed(Pack(), MiB, 3000)},
          {"data/keep.bin", Random(20 * KiB, 2)},
          {"data/new/map.bin", Random(5 * KiB, 3)},
          {"readme.txt", Words("Velm 0.3.1\n")}}},
        {"bytes inserted and removed inside a large file",
         {{"velm.exe", Words("the game, build 30")},
          {"velm_server.exe", Words("the world server")},
          {"data/pack.bin", Inserted(Bytes(Pack().begin() + 4096, Pack().end()), 2 * MiB, Random(700, 4))},
          {"data/keep.bin", Random(20 * KiB, 2)},
          {"old/gone.txt", Words("dropped by release 2")},
          {"readme.txt", Words("Velm 0.3.0\n")}}},
        {"a file becomes a folder, a file becomes empty",
         {{"velm.exe", Words("the game, build 31")},
          {"velm_server.exe", Words("the world server")},
          {"data/pack.bin", Pack()},
          {"data/keep.bin", Bytes()},
          {"readme.txt/en.txt", Words("Velm 0.3.1\n")}}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        folder = std::string(SandboxFolder()) + "\\Patched " + std::to_string(++n) + "\\Velm";
        Packed packed = PackReleases(BaseRelease(), c.next);
        ASSERT_FALSE(packed.patch.empty());
        FolderTree whole = WholeInstall(packed);
        InstallBase(packed);
        ASSERT_TRUE(Patch(packed)) << Install.error;
        EXPECT_FALSE(Install.nothingToDo);
        EXPECT_EQ(TreeDifference(whole, Normalized(folder)), "");
        // The same patch again: nothing to do, nothing touched.
        FolderTree after = TreeOf(folder);
        ASSERT_TRUE(Patch(packed)) << Install.error;
        EXPECT_TRUE(Install.nothingToDo);
        EXPECT_EQ(TreeDifference(after, TreeOf(folder)), "");
        ReleasePayload();
    }
}

// A folder the patch cannot apply to is refused before anything is
// written, with a text that says why.
TEST_F(PatchRun, AFolderThatDoesNotHoldTheBaseIsRefusedAndLeftAsItWas) {
    Tree next = BaseRelease();
    next["velm.exe"] = Words("the game, build 31");
    next["data/pack.bin"] = Changed(Pack(), 100, 50);
    next.erase("old/gone.txt");
    Packed packed = PackReleases(BaseRelease(), next);
    ASSERT_FALSE(packed.patch.empty());
    struct Case {
        const char *what;
        bool installBase;
        const char *change; // a file of the install changed (or, with "-", deleted) first
        std::string error;  // what the refusal says, after the folder's own text
    } cases[] = {
        {"an empty folder", false, "",
         "This update needs Velm 0.3.0 (Build 30); the folder holds no installation of Velm: "},
        {"a file the patch changes, changed by the player", true, "data/pack.bin",
         "This update needs the files of Velm 0.3.0 (Build 30) as they were installed; this one has "
         "changed: "},
        {"a file the patch leaves, deleted", true, "-data/keep.bin",
         "This update needs the files of Velm 0.3.0 (Build 30) as they were installed; this one is "
         "missing: "},
        {"a file the patch drops, changed by the player", true, "old/gone.txt",
         "This update needs the files of Velm 0.3.0 (Build 30) as they were installed; this one has "
         "changed: "},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        folder = std::string(SandboxFolder()) + "\\Refused " + std::to_string(++n) + "\\Velm";
        std::string named = folder;
        if (c.installBase) {
            InstallBase(packed);
            std::string name = c.change[0] == '-' ? c.change + 1 : c.change;
            named = Join(folder, name);
            if (c.change[0] == '-')
                ASSERT_EQ(PlatformDeleteFile((const WideChar *)Wide(named).c_str()), true);
            else
                ASSERT_TRUE(WriteTestFile(named, "the player's own bytes"));
        }
        FolderTree before = TreeOf(folder);
        EXPECT_FALSE(Patch(packed));
        EXPECT_EQ(std::string(Install.error), c.error + named);
        EXPECT_EQ(TreeDifference(before, TreeOf(folder)), "");
        ReleasePayload();
    }
    // Another release in the folder, and the new one with a file the patch
    // does not ship whole damaged: neither is the base.
    folder = std::string(SandboxFolder()) + "\\Refused other\\Velm";
    Carry(PackWhole(BaseRelease(), "0.2.9", 29));
    ASSERT_TRUE(Run(true, false, false, true)) << Install.error;
    FolderTree before = TreeOf(folder);
    EXPECT_FALSE(Patch(packed));
    EXPECT_EQ(std::string(Install.error),
              "This update needs Velm 0.3.0 (Build 30); the folder holds Velm 0.2.9 (Build 29): " + folder);
    EXPECT_EQ(TreeDifference(before, TreeOf(folder)), "");
    ReleasePayload();
}

// A run cut off at any point, or cancelled, leaves release 1 or release 2
// whole once the next run of the patch has settled it.
TEST_F(PatchRun, ACutOffOrCancelledPatchIsSettledByTheNextRun) {
#ifndef VELM_FAULT_INJECTION
    GTEST_SKIP() << "this tree cannot cut a run off (VELM_FAULT_INJECTION)";
#endif
    Tree next = BaseRelease();
    next["velm.exe"] = Words("the game, build 31");
    next["data/pack.bin"] = Inserted(Pack(), MiB, Random(999, 5));
    next["data/added.bin"] = Random(3000, 6);
    next.erase("old/gone.txt");
    Packed packed = PackReleases(BaseRelease(), next);
    ASSERT_FALSE(packed.patch.empty());
    FolderTree whole = WholeInstall(packed);
    int n = 0;
    for (const char *point : {"planned", "half-written", "written", "committed", "moving", "cancel"}) {
        SCOPED_TRACE(point);
        folder = std::string(SandboxFolder()) + "\\Cut patch " + std::to_string(++n) + "\\Velm";
        InstallBase(packed);
        FolderTree base = TreeOf(folder);
        if (strcmp(point, "cancel") == 0) {
            // Cancel once the first file is staged: the run undoes itself.
            Carry(packed.patch);
            Install.stopRequested = false;
            Install.error[0] = 0;
            snprintf(Install.job.folder, sizeof Install.job.folder, "%s", folder.c_str());
            Install.job.payload = &EmbeddedPayload;
            Install.job.installServer = Install.job.registerUninstaller = true;
            Install.job.desktopShortcut = Install.job.startMenuShortcuts = false;
            Install.job.stepDelayMs = 400;
            bool ran = true;
            std::thread worker([&] { ran = RunInstall(&Install); });
            for (int waited = 0; waited < 30000; waited += 5) {
                bool staged = false;
                for (const auto &[name, content] : TreeOf(folder))
                    staged = staged || name.find(INSTALL_STAGED_SUFFIX) != std::string::npos;
                if (staged) break;
                SleepMs(5);
            }
            Install.stopRequested = true; // as the wizard's Cancel asks it
            worker.join();
            Install.stopRequested = false;
            EXPECT_FALSE(ran);
            EXPECT_STREQ(Install.error, INSTALL_STOPPED_TEXT);
            EXPECT_EQ(TreeDifference(base, TreeOf(folder)), "");
        } else {
            Carry(packed.patch);
            int status = RunCutOffAt(point);
            ASSERT_NE(status, -1);
            EXPECT_EQ(status, 9) << "the run was not cut off";
        }
        // The next run of the patch ends with release 2, exactly.
        ASSERT_TRUE(Patch(packed)) << Install.error;
        EXPECT_EQ(TreeDifference(whole, Normalized(folder)), "");
        ReleasePayload();
    }
}

// The wizard's location page over each kind of folder: what it says, and
// whether Update is on.
TEST_F(PatchRun, TheLocationPageSaysWhetherTheUpdateCanGoIn) {
    Tree next = BaseRelease();
    next["velm.exe"] = Words("the game, build 31");
    next["data/pack.bin"] = Changed(Pack(), 100, 50);
    Packed packed = PackReleases(BaseRelease(), next);
    ASSERT_FALSE(packed.patch.empty());
    enum { EMPTY, BASE, BASE_FILE_GONE, BASE_FILE_GROWN, UPDATED, OTHER };
    const std::string missing =
        "This update needs the files of Velm 0.3.0 (Build 30) as they were installed; this one is missing: ";
    const std::string grown =
        "This update needs the files of Velm 0.3.0 (Build 30) as they were installed; this one has changed: ";
    struct Case {
        const char *what;
        int folder;
        bool enabled;
    } cases[] = {
        {"no install", EMPTY, false},
        {"the base", BASE, true},
        {"a base file gone", BASE_FILE_GONE, false},
        {"a base file grown", BASE_FILE_GROWN, false},
        {"the new release", UPDATED, false},
        {"another release", OTHER, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        folder = std::string(SandboxFolder()) + "\\Location " + std::to_string(++n) + "\\Velm";
        std::string want;
        if (c.folder == EMPTY) {
            want = "This update needs Velm 0.3.0 (Build 30); the folder holds no installation of Velm: " +
                   folder;
        } else if (c.folder == OTHER) {
            Carry(PackWhole(BaseRelease(), "0.2.9", 29));
            ASSERT_TRUE(Run(true, false, false, true)) << Install.error;
            want =
                "This update needs Velm 0.3.0 (Build 30); the folder holds Velm 0.2.9 (Build 29): " + folder;
        } else {
            InstallBase(packed);
            want = "Velm 0.3.0 (Build 30) is installed here - Install updates it to Velm 0.3.1 (Build 31).";
        }
        if (c.folder == BASE_FILE_GONE) {
            ASSERT_TRUE(PlatformDeleteFile((const WideChar *)Wide(Join(folder, "data/keep.bin")).c_str()));
            want = missing + Join(folder, "data/keep.bin");
        } else if (c.folder == BASE_FILE_GROWN) {
            ASSERT_TRUE(WriteTestFile(Join(folder, "data/pack.bin"), "a player's pack"));
            want = grown + Join(folder, "data/pack.bin");
        } else if (c.folder == UPDATED) {
            ASSERT_TRUE(Patch(packed)) << Install.error;
            want = "Velm 0.3.1 (Build 31) is already installed here - there is nothing to update.";
        }
        Carry(packed.patch);
        snprintf(::Setup.InstallFolderField.text, sizeof ::Setup.InstallFolderField.text, "%s",
                 folder.c_str());
        AssessInstallLocation(true);
        EXPECT_EQ(std::string(LocationVerdictOf().text), want);
        EXPECT_EQ(InstallButtonEnabled(), c.enabled);
        EXPECT_STREQ(InstallButtonLabel(), "Update Velm  >");
        ReleasePayload();
    }
}
