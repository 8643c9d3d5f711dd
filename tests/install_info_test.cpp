// install_info_test.cpp - the lines of the install-info file and the
// pending list: the lines the writer refuses, and which lines each reader
// hands on. (The bytes a run puts on disk: install_test.cpp.)
#include "engine/install_info.h"
#include "test_sandbox.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

// "<sandbox>\<test name>" as a folder of its own.
static std::string TestFolder() {
    std::string folder =
        std::string(SandboxFolder()) + "\\" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    EXPECT_TRUE(CreateFolderPath(folder.c_str()));
    return folder;
}

// What a reader handed on, one "<key text><value>" per line.
static void Collect(const InstallInfoLine *line, void *context) {
    std::string text(InstallInfoKeyText(line->key));
    text.append(line->value, line->length);
    ((std::vector<std::string> *)context)->push_back(text);
}

// The same, for a reader whose values end in a NUL.
static void CollectTerminated(const InstallInfoLine *line, void *context) {
    EXPECT_EQ(strlen(line->value), line->length);
    Collect(line, context);
}

// A line the writer takes is shorter than INSTALL_INFO_WRITE_LINE_SIZE with
// its line end; a longer one is left out and marks the lines failed (the
// run then fails before it writes the info file), the next still added.
TEST(InstallInfoText, ALineTooLongIsLeftOutAndMarksTheLinesFailed) {
    size_t room = INSTALL_INFO_WRITE_LINE_SIZE - 1 - (sizeof "FILE=" - 1) - 2; // the longest value
    std::string longest(room, 'a'), tooLong(room + 1, 'b');
    InstallInfoText lines = {};
    AppendInstallInfoLine(&lines, INSTALL_INFO_FILE, longest.data(), longest.size());
    EXPECT_FALSE(lines.failed);
    AppendInstallInfoLine(&lines, INSTALL_INFO_FILE, tooLong.data(), tooLong.size());
    EXPECT_TRUE(lines.failed);
    AppendInstallInfoLine(&lines, INSTALL_INFO_DIR, "C:\\Games\\Velm", 13);
    EXPECT_EQ(std::string(lines.text, lines.length), "FILE=" + longest + "\r\nDIR=C:\\Games\\Velm\r\n");
    FreeInstallInfoText(&lines);
}

// Which lines count, for each reader: the keys as written, at a line's
// start, with any line end; nothing else, and no line holding a NUL. The
// text readers take a line of any length; the line reader, from disk, none
// longer than its buffer.
TEST(InstallInfoReader, EachReaderHandsOnTheLinesOfItsKeysOnly) {
    // "FILE=" and this fill the line reader's buffer.
    std::string fill(INSTALL_INFO_LINE_SIZE - 1 - (sizeof "FILE=" - 1), 'a');
    struct Case {
        std::string line;         // as in the file, with its line end
        std::string byText;       // what the text readers hand on; "" when skipped
        std::string byLineReader; // what the line reader hands on
    } cases[] = {
        {"VERSION=Velm v1\r\n", "VERSION=Velm v1", "VERSION=Velm v1"},
        {"DIR=C:\\Games\\Velm\n", "DIR=C:\\Games\\Velm", "DIR=C:\\Games\\Velm"},
        {"FILE=a.txt\r\r\n", "FILE=a.txt", "FILE=a.txt"},
        {"FILE=\r\n", "FILE=", "FILE="},
        {"SHORTCUT=C:\\x.lnk\r\n", "SHORTCUT=C:\\x.lnk", "SHORTCUT=C:\\x.lnk"},
        {"STARTMENU_DIR=C:\\Start\\Velm\r\n", "STARTMENU_DIR=C:\\Start\\Velm",
         "STARTMENU_DIR=C:\\Start\\Velm"},
        {"FILE=" + fill + "\n", "FILE=" + fill, "FILE=" + fill}, // the line feed may follow a full buffer
        {"FILE=" + fill + "\r\n", "FILE=" + fill, ""},           // its "\r" may not
        {"file=lower.txt\r\n", "", ""},
        {" FILE=blank-first.txt\r\n", "", ""},
        {"FILES=x.txt\r\n", "", ""},
        {"UNKNOWN=1\r\n", "", ""},
        {"\r\n", "", ""},
        {std::string("FILE=c\0.txt\r\n", 13), "", ""},
        {"FILE=last-without-end.txt", "FILE=last-without-end.txt", "FILE=last-without-end.txt"},
    };
    std::string text;
    std::vector<std::string> byText, byLineReader;
    for (const Case &c : cases) {
        text += c.line;
        if (!c.byText.empty()) byText.push_back(c.byText);
        if (!c.byLineReader.empty()) byLineReader.push_back(c.byLineReader);
    }

    std::vector<std::string> handed;
    ForEachInstallInfoLine(text.data(), text.size(), Collect, &handed);
    EXPECT_EQ(handed, byText);

    handed.clear();
    std::string copy = text; // one byte more: the terminator
    CutInstallInfoLines(copy.data(), copy.size(), CollectTerminated, &handed);
    EXPECT_EQ(handed, byText);

    std::string folder = TestFolder();
    ASSERT_TRUE(WriteTestFile(folder + "\\VelmInstallInfo.txt", text));
    handed.clear();
    ReadInstallInfoLines(folder.c_str(), INSTALL_INFO_FILE_NAME, CollectTerminated, &handed);
    EXPECT_EQ(handed, byLineReader);
}

// What the writer writes, every reader reads back as it was.
TEST(InstallInfoReader, ReadsBackWhatTheWriterWrites) {
    const char *values[] = {"Velm v0.2.17 Pre-Alpha (Build 27)",
                            "C:\\Games\\Velm",
                            "assets/ui/a b.png",
                            "C:\\Users\\p\\Desktop\\Velm.lnk",
                            "C:\\Start\\Velm",
                            "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
                            "1",
                            "bin\\plugins",
                            "Velm v0.3.0 Beta (Build 30)",
                            "bin/old.dll",
                            "data\\legacy",
                            "data/shaders"};
    static_assert(sizeof values / sizeof values[0] == INSTALL_INFO_KEY_COUNT, "a value for every key");
    InstallInfoText lines = {};
    std::vector<std::string> expected;
    for (int key = 0; key < INSTALL_INFO_KEY_COUNT; key++) {
        AppendInstallInfoLine(&lines, (InstallInfoKey)key, values[key], strlen(values[key]));
        expected.push_back(std::string(InstallInfoKeyText((InstallInfoKey)key)) + values[key]);
    }
    std::vector<std::string> handed;
    ForEachInstallInfoLine(lines.text, lines.length, Collect, &handed);
    EXPECT_EQ(handed, expected);
    std::string folder = TestFolder();
    ASSERT_TRUE(
        WriteTestFile(folder + "\\VelmInstallInfo.txt.pending", std::string(lines.text, lines.length)));
    handed.clear();
    ReadInstallInfoLines(folder.c_str(), INSTALL_PENDING_FILE_NAME, CollectTerminated, &handed);
    EXPECT_EQ(handed, expected);
    FreeInstallInfoText(&lines);
}
