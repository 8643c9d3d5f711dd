// desktop_entry_test.cpp - the Linux shortcut, a freedesktop desktop entry,
// carries any install folder exactly: a table of folders whose names hold
// what a desktop entry or a shell gives meaning to ('%', '$', '`', '"', '\',
// spaces, quotes, line breaks), each read back by a reader that undoes the
// entry's escapes and splits Exec as the desktop-entry format says, and, where
// GLib's gio is installed, started through it.
#include "platform/platform.h"
#include "test_sandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const WideChar *W(const std::u16string &s) { return (const WideChar *)s.c_str(); }

// The escapes every string value takes: \s \n \t \r \\.
std::string UnescapeValue(const std::string &value, bool *ok) {
    std::string out;
    for (size_t i = 0; i < value.size(); i++) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        if (++i == value.size()) {
            *ok = false;
            break;
        }
        switch (value[i]) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            out += '\\', out += value[i]; // left for Exec's own quoting
        }
    }
    return out;
}

// Exec after the value's escapes: arguments separated by spaces, double
// quotes group, and inside them a backslash takes the next '"', '`', '$' or
// '\' literally; then "%%" is a '%' (field codes come after quoting). Any
// other '%', a reserved character outside quotes or a stray backslash fails.
std::vector<std::string> SplitExec(const std::string &exec, bool *ok) {
    std::vector<std::string> args;
    std::string arg;
    bool inArg = false, quoted = false;
    for (size_t i = 0; i < exec.size(); i++) {
        char c = exec[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\') {
                char next = i + 1 < exec.size() ? exec[i + 1] : 0;
                if (next != '"' && next != '`' && next != '$' && next != '\\') *ok = false;
                arg += next;
                i++;
            } else {
                arg += c;
            }
        } else if (c == ' ') {
            if (inArg) args.push_back(arg), arg.clear(), inArg = false;
        } else if (c == '"') {
            quoted = inArg = true;
        } else {
            if (std::string("\t\n'\\><~|&;$*?#()`").find(c) != std::string::npos) *ok = false;
            arg += c;
            inArg = true;
        }
    }
    if (quoted) *ok = false;
    if (inArg) args.push_back(arg);
    for (std::string &a : args) {
        std::string out;
        for (size_t i = 0; i < a.size(); i++) {
            if (a[i] == '%') {
                if (i + 1 < a.size() && a[i + 1] == '%')
                    i++;
                else
                    *ok = false;
            }
            out += a[i];
        }
        a = out;
    }
    return args;
}

// The entry's keys and unescaped values; a line that is neither the group
// header nor key=value fails.
std::map<std::string, std::string> ReadEntry(const std::string &content, bool *ok) {
    std::map<std::string, std::string> keys;
    size_t start = 0;
    bool first = true;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(start, end - start);
        start = end + 1;
        if (first) {
            if (line != "[Desktop Entry]") *ok = false;
            first = false;
            continue;
        }
        size_t equals = line.find('=');
        if (equals == std::string::npos || line.find('\r') != std::string::npos) {
            *ok = false;
            continue;
        }
        std::string key = line.substr(0, equals);
        if (keys.count(key) != 0) *ok = false;
        keys[key] = UnescapeValue(line.substr(equals + 1), ok);
    }
    return keys;
}

std::string Posix(const std::string &driveRoot, const std::string &rest) {
    std::string path = driveRoot;
    for (char c : rest) path += c == '\\' ? '/' : c;
    return path;
}

bool WritePosixFile(const std::string &path, const std::string &content, mode_t mode) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = fwrite(content.data(), 1, content.size(), f) == content.size();
    ok = fclose(f) == 0 && ok;
    return ok && chmod(path.c_str(), mode) == 0;
}

std::string ReadPosixFile(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return "";
    std::string content;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) content.append(buffer, n);
    fclose(f);
    return content;
}

// A shell-quoted word for the stand-in game's script.
std::string ShellWord(const std::string &text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace

TEST(DesktopEntry, AnyFolderComesBackExactlyFromExecPathAndIcon) {
    // Drive Q: is a Linux folder whose own name holds what a Windows name
    // cannot: a double quote, a backslash, a tab, line breaks.
    std::string root = std::string(getenv("HOME")) + "/q \"dq\" back\\slash \ttab\nnew\rret";
    ASSERT_EQ(mkdir(root.c_str(), 0777), 0);
    setenv("VELM_DRIVE_Q", root.c_str(), 1);
    std::string driveC = getenv("VELM_DRIVE_C");
    const bool haveGio = access("/usr/bin/gio", X_OK) == 0;

    struct Case {
        const char *folder;    // the install folder, a Windows path
        const char *link;      // the shortcut's file name, without ".lnk"
        const char *arguments; // a Windows command line, or null
        std::vector<std::string> expectedArguments;
    } cases[] = {
        {"C:\\Games\\Velm 100% done", "Velm", nullptr, {}},
        {"C:\\Games\\%f %u %% %%%", "Velm %f", nullptr, {}},
        {"C:\\Games\\$HOME ${PATH} $(id)", "Velm $HOME", nullptr, {}},
        {"C:\\Games\\`touch pwned`", "Velm `x`", nullptr, {}},
        {"C:\\Games\\it's; a & b ~c #d (e) [f] {g} !h @i ^j =k +l ,m", "it's", nullptr, {}},
        {"C:\\Games\\ lead  two  spaces", " Velm ", nullptr, {}},
        {"C:\\Spiele\\Gr\xC3\xBC\xC3\x9F"
         "e \xE6\x97\xA5\xE6\x9C\xAC",
         "Velm",
         nullptr,
         {}},
        {"Q:\\Velm", "Velm", nullptr, {}},
        {"C:\\Games\\Velm $x",
         "Velm",
         "--dir \"C:\\Games\\100% $x\" plain",
         {"--dir", "C:\\Games\\100% $x", "plain"}},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder);
        std::string folder = c.folder;
        bool onQ = folder[0] == 'Q';
        std::string posixFolder = Posix(onQ ? root : driveC, folder.substr(2));
        // The folder chain.
        for (size_t i = 3; i <= folder.size(); i++)
            if (i == folder.size() || folder[i] == '\\')
                PlatformCreateDirectory(W(Wide(folder.substr(0, i))));
        ASSERT_TRUE(IsFolder(folder));
        std::string target = folder + "\\velm.exe", icon = folder + "\\velm.ico";
        std::string posixTarget = posixFolder + "/velm.exe";
        std::string log = std::string(getenv("HOME")) + "/started-" + std::to_string(index++) + ".log";
        // The stand-in game notes how it was started.
        ASSERT_TRUE(WritePosixFile(
            posixTarget, "#!/bin/sh\n{ printf '%s\\n' \"$0\" \"$@\"; pwd; } > " + ShellWord(log) + "\n",
            0755));

        std::string link = folder + "\\" + c.link + ".lnk";
        WideChar written[600];
        ASSERT_TRUE(PlatformCreateShortcut(W(Wide(link)), W(Wide(target)),
                                           c.arguments != nullptr ? W(Wide(c.arguments)) : nullptr,
                                           W(Wide(folder)), W(u"Play Velm"), W(Wide(icon)), written, 600));
        std::string entryPath = posixFolder + "/" + c.link + ".desktop";
        std::string content = ReadPosixFile(entryPath);
        ASSERT_FALSE(content.empty()) << entryPath;

        bool ok = true;
        std::map<std::string, std::string> keys = ReadEntry(content, &ok);
        EXPECT_TRUE(ok) << content;
        std::vector<std::string> names;
        for (const auto &key : keys) names.push_back(key.first);
        EXPECT_EQ(names, (std::vector<std::string>{"Comment", "Exec", "Icon", "Name", "Path", "Type"}))
            << content;
        EXPECT_EQ(keys["Name"], c.link);
        EXPECT_EQ(keys["Path"], posixFolder);
        EXPECT_EQ(keys["Icon"], posixFolder + "/velm.ico");
        std::vector<std::string> expected = {posixTarget};
        expected.insert(expected.end(), c.expectedArguments.begin(), c.expectedArguments.end());
        bool execOk = true;
        EXPECT_EQ(SplitExec(keys["Exec"], &execOk), expected) << content;
        EXPECT_TRUE(execOk) << content;

        // GLib's reader starts the same program with the same arguments in
        // the same folder. Not for a '%' in the program's path: GLib 2.74
        // looks for the program before it turns "%%" into '%', so it finds
        // none and refuses the entry whatever is written there.
        if (haveGio && posixTarget.find('%') == std::string::npos) {
            std::string command = "/usr/bin/gio launch " + ShellWord(entryPath) + " >/dev/null 2>&1";
            EXPECT_EQ(system(command.c_str()), 0) << content;
            std::string started;
            for (int wait = 0; wait < 100 && started.empty(); wait++) {
                usleep(50 * 1000);
                started = ReadPosixFile(log);
            }
            std::string want;
            for (const std::string &arg : expected) want += arg + "\n";
            want += posixFolder + "\n";
            EXPECT_EQ(started, want) << content;
        }
    }
    unsetenv("VELM_DRIVE_Q");
}

TEST(DesktopEntry, AFolderWithAControlCharacterNoEntryCanCarryIsRefused) {
    std::string root = std::string(getenv("HOME")) + "/r \x01 bell";
    ASSERT_EQ(mkdir(root.c_str(), 0777), 0);
    setenv("VELM_DRIVE_R", root.c_str(), 1);
    ASSERT_TRUE(WritePosixFile(root + "/velm.exe", "#!/bin/sh\n", 0755));
    WideChar written[600] = {'x', 0};
    EXPECT_FALSE(PlatformCreateShortcut(W(u"R:\\Velm.lnk"), W(u"R:\\velm.exe"), nullptr, W(u"R:\\"), nullptr,
                                        nullptr, written, 600));
    EXPECT_NE(access((root + "/Velm.desktop").c_str(), F_OK), 0) << "a broken entry was written";
    unsetenv("VELM_DRIVE_R");
}
