// shortcuts_registration_test.cpp - the shell folders, shortcut files and
// the uninstall entry. On Linux the shortcut is a desktop entry and the key
// a text file, so there the tests also read what was written.
#include "engine/file_output.h"
#include "engine/shortcuts.h"
#include "engine/uninstall_registration.h"
#include "test_sandbox.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Drives GetShellFolder, CreateShortcut, RegisterUninstaller and SetRegistryString with
// Windows-style paths and checks what each reports against what then stands on disk. Shortcut
// tests take the written path that CreateShortcut hands back and pass it to IsFile, and off
// Windows DesktopEntry and RegistryText read the stored text for comparison. The tests share one
// sandbox folder and one uninstall key, so the shortcut tests use subfolders of their own and each
// uninstaller test starts with its own registration. The sandbox name is filled in during test
// set-up, so paths can be built inside tests but not in static initialisers.
static std::string Sandboxed(const std::string &relative) {
    return std::string(SandboxFolder()) + "\\" + relative;
}

static std::string ShellFolder(int kind) {
    char folder[600];
    if (!GetShellFolder(kind, folder, sizeof folder)) return "<none>";
    return folder;
}

// ---------------------------------------------------------------------------
// Shell folders
// ---------------------------------------------------------------------------
TEST(GetShellFolder, FindsTheDesktopAndTheProgramsFolder) {
    std::string desktop = ShellFolder(SHELL_FOLDER_DESKTOP);
    std::string programs = ShellFolder(SHELL_FOLDER_PROGRAMS);
    EXPECT_NE(desktop, "<none>");
    EXPECT_NE(programs, "<none>");
    EXPECT_NE(desktop, programs);
    EXPECT_EQ(desktop.find(':'), 1u) << desktop; // a Windows path with a drive
    EXPECT_EQ(programs.find(':'), 1u) << programs;
    EXPECT_TRUE(GetShellFolder(SHELL_FOLDER_DESKTOP, nullptr, 0)); // only asks whether it exists
}

TEST(GetShellFolder, UnknownKindsAndSmallBuffersGiveNothing) {
    // The buffer is filled with "stale" before each failing call, so an empty string afterwards
    // proves that the function cleared it and did not just leave it alone.
    char out[600] = "stale";
    EXPECT_FALSE(GetShellFolder(2, out, sizeof out));
    EXPECT_STREQ(out, "");
    strcpy(out, "stale");
    EXPECT_FALSE(GetShellFolder(-1, out, sizeof out));
    EXPECT_STREQ(out, "");

    // Exactly the folder's length plus its terminator fits; one byte less does not.
    std::string programs = ShellFolder(SHELL_FOLDER_PROGRAMS);
    // A folder of 20 bytes needs 21 with its terminator: 21 must succeed, and 20 must fail with an
    // empty result, not a path cut short.
    int exact = (int)programs.size() + 1;
    EXPECT_TRUE(GetShellFolder(SHELL_FOLDER_PROGRAMS, out, exact));
    EXPECT_EQ(std::string(out), programs);
    strcpy(out, "stale");
    EXPECT_FALSE(GetShellFolder(SHELL_FOLDER_PROGRAMS, out, exact - 1));
    EXPECT_STREQ(out, "");
}

// ---------------------------------------------------------------------------
// Shortcuts
// ---------------------------------------------------------------------------
static std::string Target(void) {
    std::string target = Sandboxed("game\\velm.exe");
    // Two bytes are enough, since the target is never run here. This is EXPECT because gtest's
    // ASSERT returns without a value and cannot stand in a function that returns a string.
    EXPECT_TRUE(WriteWholeFile(target.c_str(), "MZ", 2, nullptr, 0));
    return target;
}

#ifndef _WIN32
// "<unreadable>" fails every check that looks for a text but passes those that want a text absent,
// so a test needs at least one check of the first sort.
static std::string DesktopEntry(const std::string &written) {
    std::string content;
    if (!ReadTestFile(written, &content)) return "<unreadable>";
    return content;
}
#endif

TEST(CreateShortcut, CreatesTheMissingSubfolderInEachShellFolder) {
    std::string target = Target();
    int kinds[] = {SHELL_FOLDER_DESKTOP, SHELL_FOLDER_PROGRAMS};
    for (int kind : kinds) {
        // The process id keeps test programs that run side by side apart. The folder must be
        // missing at the start, or finding it later would not show that CreateShortcut made it.
        std::string subfolder = ShellFolder(kind) + "\\Velm Test " + std::to_string(PlatformProcessId());
        ASSERT_FALSE(IsFolder(subfolder));
        std::string link = subfolder + "\\Velm.lnk";
        char written[400];
        ASSERT_TRUE(CreateShortcut(link.c_str(), target.c_str(), "", Sandboxed("game").c_str(), "Play Velm",
                                   target.c_str(), written, sizeof written))
            << link;
        EXPECT_TRUE(IsFolder(subfolder));
        EXPECT_TRUE(IsFile(written)) << written;
#ifndef _WIN32
        // On Linux the .lnk ending is replaced by .desktop, so checks on the finished shortcut
        // have to use written and not link.
        EXPECT_EQ(std::string(written), subfolder + "\\Velm.desktop");
        std::string entry = DesktopEntry(written);
        EXPECT_NE(entry.find("Comment=Play Velm\n"), std::string::npos) << entry;
        // The leading slash shows that the Windows path was turned into a native one. The closing
        // quote directly before the line end shows that empty arguments add nothing, not even a
        // space.
        EXPECT_NE(entry.find("/game/velm.exe\"\n"), std::string::npos) << entry; // no arguments after it
        EXPECT_NE(entry.find("Icon=/"), std::string::npos) << entry;
#else
        EXPECT_EQ(std::string(written), link);
#endif
    }
}

TEST(CreateShortcut, ReplacesAnExistingShortcut) {
    std::string target = Target();
    std::string link = Sandboxed("links\\Velm World Server.lnk");
    char first[400], second[400];
    // The first shortcut carries arguments and a text that the second call leaves out or changes,
    // so anything kept from the old entry shows up below.
    ASSERT_TRUE(CreateShortcut(link.c_str(), target.c_str(), "--world", nullptr, "Old text", nullptr, first,
                               sizeof first));
    // Null and "" are mixed on purpose: for arguments, folder and icon both mean that nothing is
    // given.
    ASSERT_TRUE(CreateShortcut(link.c_str(), target.c_str(), nullptr, "", "Start local Velm World Server", "",
                               second, sizeof second));
    // The same path twice means that the second call replaced the first shortcut and did not put
    // another beside it.
    EXPECT_STREQ(first, second);
    EXPECT_TRUE(IsFile(second));
#ifndef _WIN32
    std::string entry = DesktopEntry(second);
    // This check comes first because it also proves the entry was readable; the checks for absent
    // texts below would pass on an unreadable one.
    EXPECT_NE(entry.find("Comment=Start local Velm World Server\n"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("Old text"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("--world"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("Path="), std::string::npos) << entry; // an empty folder is not set
    EXPECT_EQ(entry.find("Icon="), std::string::npos) << entry;
#endif
}

TEST(CreateShortcut, ATextThatDoesNotFitMakesNothing) {
    std::string target = Target();
    std::string longPath = Sandboxed(std::string(300, 'p'));
    std::string longText(600, 't');
    // Each row has exactly one text that is too long and a link folder of its own, so a failure
    // points to one argument and no row can find a folder left by another.
    struct Case {
        const char *name;
        std::string link, target, arguments, folder, description, icon;
    } cases[] = {
        {"link", Sandboxed("no link") + "\\" + std::string(300, 'l') + ".lnk", target, "", "", "", ""},
        {"target", Sandboxed("no target\\Velm.lnk"), longPath, "", "", "", ""},
        {"arguments", Sandboxed("no arguments\\Velm.lnk"), target, longText, "", "", ""},
        {"folder", Sandboxed("no folder\\Velm.lnk"), target, "", longPath, "", ""},
        {"description", Sandboxed("no description\\Velm.lnk"), target, "", "", std::string(256, 'd'), ""},
        {"icon", Sandboxed("no icon\\Velm.lnk"), target, "", "", "", longPath},
    };
    for (const Case &c : cases) {
        char written[400] = "stale";
        EXPECT_FALSE(CreateShortcut(c.link.c_str(), c.target.c_str(), c.arguments.c_str(), c.folder.c_str(),
                                    c.description.c_str(), c.icon.c_str(), written, sizeof written))
            << c.name;
        EXPECT_STREQ(written, "") << c.name;
        // Cutting at the last backslash leaves the shortcut's folder: "no icon\\Velm.lnk" becomes
        // "no icon". That folder must not remain either, so a refused shortcut leaves no empty
        // subfolder behind.
        std::string linkFolder = c.link.substr(0, c.link.rfind('\\'));
        EXPECT_FALSE(IsFolder(linkFolder)) << c.name;
    }
    // The largest texts that fit.
    std::string link = Sandboxed("largest\\Velm.lnk");
    char written[400];
    // A description of 255 characters fits here while 256 was refused above, which pins that limit
    // exactly. Arguments fit at 511 and were refused at 600.
    EXPECT_TRUE(CreateShortcut(link.c_str(), target.c_str(), std::string(511, 'a').c_str(), nullptr,
                               std::string(255, 'd').c_str(), nullptr, written, sizeof written));
    // A shortcut needs a path of its own: both an empty and a null link are refused, the latter
    // also without a buffer for the written path.
    EXPECT_FALSE(
        CreateShortcut("", target.c_str(), nullptr, nullptr, nullptr, nullptr, written, sizeof written));
    EXPECT_FALSE(CreateShortcut(nullptr, target.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0));
}

TEST(CreateShortcut, AWrittenPathTheCallerCannotHoldIsNotLeftBehind) {
    std::string target = Target();
    std::string link = Sandboxed("recorded\\Uninstall Velm.lnk");
    char written[400];
    ASSERT_TRUE(CreateShortcut(link.c_str(), target.c_str(), nullptr, nullptr, "Uninstall Velm", nullptr,
                               written, sizeof written));
    // Copied because the calls below overwrite or clear written, while the file still has to be
    // looked up by its old name.
    std::string path = written;
    int exact = (int)path.size() + 1;

    // The buffer is one byte short of the path and its terminator. The call fails, and the
    // shortcut is gone afterwards even though the first call had already put one there: a file
    // whose path the caller never received must not stay.
    EXPECT_FALSE(CreateShortcut(link.c_str(), target.c_str(), nullptr, nullptr, "Uninstall Velm", nullptr,
                                written, exact - 1));
    EXPECT_STREQ(written, "");
    EXPECT_FALSE(IsFile(path));

    EXPECT_TRUE(CreateShortcut(link.c_str(), target.c_str(), nullptr, nullptr, "Uninstall Velm", nullptr,
                               written, exact));
    EXPECT_EQ(std::string(written), path);
    EXPECT_TRUE(IsFile(path));

    // Without a place for it, the path is not asked for.
    EXPECT_TRUE(CreateShortcut(link.c_str(), target.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_TRUE(IsFile(path));
}

// ---------------------------------------------------------------------------
// Uninstaller registration
// ---------------------------------------------------------------------------
#ifndef _WIN32
// The key's text file: "name=value" lines in first-write order.
static std::string RegistryText(const char *key) {
    // The key "Software\\VelmTests\\Strings" is read from
    // velm/registry/HKCU/Software/VelmTests/Strings.reg below XDG_CONFIG_HOME. The sandbox sets
    // that variable, and a null from getenv must not reach std::string, so call this from within
    // tests only.
    std::string path = std::string(getenv("XDG_CONFIG_HOME")) + "/velm/registry/HKCU/" + key + ".reg";
    for (char &c : path)
        if (c == '\\') c = '/';
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return "<missing>";
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    fclose(f);
    return text;
}
#endif

TEST(RegisterUninstaller, WritesTheTenValuesAndReplacesAnEarlierRegistration) {
    ASSERT_TRUE(RegisterUninstaller("C:\\Games\\Velm", "Velm (ALPHA)", "0.2.17 (Build 27)", "Velm Project",
                                    "C:\\Games\\Velm\\VelmUninstall.exe", "C:\\Games\\Velm\\VelmLauncher.exe",
                                    123456));
#ifndef _WIN32
    // The whole text is compared, so an extra value, a doubled line or another order fails as well
    // as a wrong value.
    EXPECT_EQ(RegistryText(UNINSTALL_KEY),
              "DisplayName=Velm (ALPHA)\n"
              "DisplayVersion=0.2.17 (Build 27)\n"
              "Publisher=Velm Project\n"
              "InstallLocation=C:\\Games\\Velm\n"
              "UninstallString=\"C:\\Games\\Velm\\VelmUninstall.exe\"\n"
              "QuietUninstallString=\"C:\\Games\\Velm\\VelmUninstall.exe\" --silent\n"
              "DisplayIcon=C:\\Games\\Velm\\VelmLauncher.exe\n"
              "EstimatedSize=123456\n"
              "NoModify=1\n"
              "NoRepair=1\n");
#endif

    // Again into another folder with spaces, an empty publisher and no icon:
    // every value is replaced, none is left out.
    ASSERT_TRUE(RegisterUninstaller("D:\\My Games\\Velm", "Velm (BETA)", "0.3.0 (Build 31)", "",
                                    "D:\\My Games\\Velm\\VelmUninstall.exe", nullptr, 0));
#ifndef _WIN32
    // The values keep their places when they are replaced. A null icon is stored as an empty
    // value, and a size of 0 is stored as 4800.
    EXPECT_EQ(RegistryText(UNINSTALL_KEY),
              "DisplayName=Velm (BETA)\n"
              "DisplayVersion=0.3.0 (Build 31)\n"
              "Publisher=\n"
              "InstallLocation=D:\\My Games\\Velm\n"
              "UninstallString=\"D:\\My Games\\Velm\\VelmUninstall.exe\"\n"
              "QuietUninstallString=\"D:\\My Games\\Velm\\VelmUninstall.exe\" --silent\n"
              "DisplayIcon=\n"
              "EstimatedSize=4800\n"
              "NoModify=1\n"
              "NoRepair=1\n");
#endif
}

// The size is reduced to 32 bits: 4294967301 is 4294967296 + 5 and is stored as 5. The 4800 stands
// in only when the full 64-bit size is 0, since 4294967296 also reduces to 0 but is stored as "0".
TEST(RegisterUninstaller, EstimatedSizeIsTheKibModuloTwoToThe32) {
    struct Case {
        uint64_t sizeKiB;
        const char *stored;
    } cases[] = {
        {0, "4800"}, {1, "1"}, {4294967295ull, "4294967295"}, {4294967296ull, "0"}, {4294967301ull, "5"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(RegisterUninstaller("C:\\Games\\Velm", "Velm", "1", "Velm Project", "C:\\u.exe",
                                        "C:\\i.exe", c.sizeKiB));
#ifndef _WIN32
        // The line ends on both sides make the match exact. Without the last one, the row for 1
        // would also accept a stored 123456.
        std::string line = std::string("\nEstimatedSize=") + c.stored + "\n";
        EXPECT_NE(RegistryText(UNINSTALL_KEY).find(line), std::string::npos) << c.sizeKiB;
#endif
    }
}

TEST(RegisterUninstaller, TextsThatDoNotFitLeaveTheEarlierRegistration) {
    // The calls below use version "2", size 20 and mostly another folder, so even one value
    // written before a refusal would change the text.
    ASSERT_TRUE(RegisterUninstaller("C:\\Games\\Velm", "Velm", "1", "Velm Project", "C:\\Games\\Velm\\u.exe",
                                    "C:\\Games\\Velm\\i.exe", 10));
#ifndef _WIN32
    std::string before = RegistryText(UNINSTALL_KEY);
#endif
    std::string longPath = "C:\\" + std::string(520, 'x');
    // 283 UTF-16 units convert, but quoted it takes 565 bytes: more than the command's 559.
    std::string longCommandPath = "C:\\";
    // Each round adds one character of two UTF-8 bytes but one UTF-16 unit: 3 + 280 = 283 units,
    // and 3 + 560 = 563 bytes, or 565 with the two quotes.
    for (int i = 0; i < 280; i++) longCommandPath += "\xC3\xA9";
    const char *folder = "C:\\Other";
    struct Case {
        const char *name;
        // These pointers borrow from longPath and longCommandPath, which must stay unchanged until
        // the loop is done.
        const char *installFolder, *uninstaller, *icon;
    } cases[] = {
        {"install folder", longPath.c_str(), "C:\\u.exe", "C:\\i.exe"},
        {"uninstaller", folder, longPath.c_str(), "C:\\i.exe"},
        {"uninstall commands", folder, longCommandPath.c_str(), "C:\\i.exe"},
        {"icon", folder, "C:\\u.exe", longPath.c_str()},
    };
    for (const Case &c : cases) {
        EXPECT_FALSE(
            RegisterUninstaller(c.installFolder, "Velm", "2", "Velm Project", c.uninstaller, c.icon, 20))
            << c.name;
#ifndef _WIN32
        EXPECT_EQ(RegistryText(UNINSTALL_KEY), before) << c.name;
#endif
    }
}

TEST(SetRegistryString, StoresTextsWholeOrNotAtAll) {
    // A u"" literal is UTF-16 on both platforms, whereas wchar_t has 32 bits on Linux, so L""
    // would not do here.
    PlatformRegistryKey key =
        PlatformRegistryCreateUserKey((const WideChar *)u"Software\\VelmTests\\Strings");
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(SetRegistryString(key, "Empty", nullptr));
    // The e is written as \x65 because a hex escape takes in every hex digit that follows: a plain
    // e after \x9F would become part of it.
    EXPECT_TRUE(SetRegistryString(key, "Text", "Gr\xC3\xBC\xC3\x9F\x65 \xE4\xB8\x96\xE7\x95\x8C"));
    // 512 characters are refused and 511 are stored, so the limit is 512 with the terminator.
    EXPECT_FALSE(SetRegistryString(key, "TooLong", std::string(512, 'x').c_str()));
    EXPECT_TRUE(SetRegistryString(key, "Longest", std::string(511, 'y').c_str()));
    PlatformRegistryClose(key);
    EXPECT_FALSE(SetRegistryString(nullptr, "Name", "text"));
#ifndef _WIN32
    // TooLong has no line at all: a refused text is neither cut to fit nor stored as an empty
    // value.
    EXPECT_EQ(RegistryText("Software\\VelmTests\\Strings"),
              "Empty=\nText=Gr\xC3\xBC\xC3\x9F\x65 \xE4\xB8\x96\xE7\x95\x8C\nLongest=" +
                  std::string(511, 'y') + "\n");
#endif
}
