// file_output_test.cpp - writing whole files and creating folder chains:
// contents, the error texts a user reads, which folders get made, and paths
// that must be refused rather than shortened.
#include "engine/file_output.h"
#include "test_sandbox.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

// A path inside this program's sandbox folder.
static std::string Sandboxed(const std::string &relative) {
    // The two parts are joined as given, so forward slashes in relative stay forward slashes; the
    // separator tests below count on that.
    return std::string(SandboxFolder()) + "\\" + relative;
}

// A file that cannot be read gives a marker text rather than an empty string, so a missing file
// cannot pass for an emptied one.
static std::string ReadBack(const std::string &path) {
    std::string content;
    if (!ReadTestFile(path, &content)) return "<unreadable>";
    return content;
}

// A path of exactly length bytes: folder, then short components, then a name.
static std::string PathOfLength(const std::string &folder, size_t length) {
    // The loop stops with 5 to 14 bytes left, so after the backslash there is always room for a
    // name of 4 to 13 letters. With a 40-byte folder and length 511, 46 components bring the path
    // to 500 bytes, the backslash makes 501 and ten letters fill the rest. The folder must be well
    // shorter than length, since nothing here cuts it.
    std::string path = folder;
    while (path.size() + 14 < length) path += "\\component";
    path += "\\";
    while (path.size() < length) path += "f";
    return path;
}

// ---------------------------------------------------------------------------
// WriteWholeFile
// ---------------------------------------------------------------------------
TEST(WriteWholeFile, CreatesOverwritesAndEmpties) {
    std::string path = Sandboxed("write\\new folder\\file.bin");
    // The buffer starts with text in it, so the empty string expected below shows that a
    // successful write clears the error rather than leaving it alone.
    char error[256] = "stale";
    ASSERT_TRUE(WriteWholeFile(path.c_str(), "hello world", 11, error, sizeof error));
    EXPECT_STREQ(error, "");
    EXPECT_EQ(ReadBack(path), "hello world");

    ASSERT_TRUE(
        WriteWholeFile(path.c_str(), "hi", 2, error, sizeof error)); // shorter: nothing of the old tail
    EXPECT_EQ(ReadBack(path), "hi");

    // Null data is accepted when the size is 0, and the existing file is cut to nothing. Null with
    // a size above 0 is an error, tested further down.
    ASSERT_TRUE(WriteWholeFile(path.c_str(), nullptr, 0, error, sizeof error));
    EXPECT_TRUE(IsFile(path));
    EXPECT_EQ(ReadBack(path), "");

    std::string fresh = Sandboxed("write\\empty.txt");
    // The error buffer is optional: null with capacity 0 must work as well.
    ASSERT_TRUE(WriteWholeFile(fresh.c_str(), "", 0, nullptr, 0));
    EXPECT_TRUE(IsFile(fresh));
    EXPECT_EQ(ReadBack(fresh), "");
}

TEST(WriteWholeFile, WritesMoreThanOnePiece) {
    // Three bytes over one piece, so the last write is a short one.
    std::vector<unsigned char> data(FILE_OUTPUT_PIECE_SIZE + 3);
    // The first term repeats every 256 bytes, so on its own it could not tell one piece from
    // another. The second adds 1 for each MiB: byte 0 is 0, while byte 1048576 is 1. A piece that
    // is repeated or taken from the wrong offset there shows up.
    for (size_t i = 0; i < data.size(); i++) data[i] = (unsigned char)(i * 31 + (i >> 20));
    std::string path = Sandboxed("large\\payload.bin");
    char error[256];
    ASSERT_TRUE(WriteWholeFile(path.c_str(), data.data(), data.size(), error, sizeof error)) << error;
    std::string back = ReadBack(path);
    ASSERT_EQ(back.size(), data.size());
    // Compared to a plain bool, so a mismatch does not print both buffers in full.
    EXPECT_TRUE(back.compare(0, back.size(), (const char *)data.data(), data.size()) == 0);
}

TEST(WriteWholeFile, FileHeldOpenIsReportedInUseWithThePathAsPassed) {
    std::string path = Sandboxed("held\\velm_server.exe");
    // This write also makes the "held" folder before the platform call below opens the file in it.
    ASSERT_TRUE(WriteWholeFile(path.c_str(), "MZ", 2, nullptr, 0));
    PlatformFile holder = PlatformCreateFile((const WideChar *)Wide(path).c_str(), PLATFORM_CREATE_ALWAYS);
    ASSERT_NE(holder, nullptr);

    char error[512];
    EXPECT_FALSE(WriteWholeFile(path.c_str(), "new", 3, error, sizeof error));
    EXPECT_EQ(std::string(error), "File is in use (close Velm/Server first): " + path);

    // Room for 15 characters and the terminator, which is exactly "File is in use " with its
    // trailing blank.
    char shortError[16];
    EXPECT_FALSE(WriteWholeFile(path.c_str(), "new", 3, shortError, sizeof shortError));
    EXPECT_STREQ(shortError, "File is in use "); // cut to the capacity, still terminated
    EXPECT_FALSE(WriteWholeFile(path.c_str(), "new", 3, nullptr, 0));

    // The file has to be let go before the last write, which shows that the earlier failures came
    // from the open handle alone.
    PlatformCloseFile(holder);
    EXPECT_TRUE(WriteWholeFile(path.c_str(), "new", 3, error, sizeof error)) << error;
    EXPECT_EQ(ReadBack(path), "new");
}

TEST(WriteWholeFile, OpenFailuresNameTheirCause) {
    std::string folder = Sandboxed("a folder");
    // The folder must exist first; otherwise the write would simply create a file of that name.
    ASSERT_TRUE(CreateFolderPath(folder.c_str()));
    char error[256];

    EXPECT_FALSE(WriteWholeFile(folder.c_str(), "x", 1, error, sizeof error)); // a folder is no file
    EXPECT_STREQ(error, "Access denied (try another folder or run as Administrator)");

    // The case relies on no drive Q: being present. Natively the code is fixed at 3; on Windows
    // only the start and the end of the text are checked, so the code itself may differ.
    EXPECT_FALSE(WriteWholeFile("Q:\\Games\\Velm\\velm.exe", "x", 1, error, sizeof error)); // a missing drive
#ifndef _WIN32
    EXPECT_STREQ(error, "Cannot write file (Windows error 3): Q:\\Games\\Velm\\velm.exe");
#else
    EXPECT_EQ(std::string(error).rfind("Cannot write file (Windows error ", 0), 0u) << error;
    EXPECT_NE(std::string(error).find("): Q:\\Games\\Velm\\velm.exe"), std::string::npos) << error;
#endif

    EXPECT_FALSE(WriteWholeFile("", "x", 1, error, sizeof error));
    EXPECT_EQ(std::string(error).rfind("Cannot write file (Windows error ", 0), 0u) << error;
    // With an empty path the text stops at the closing parenthesis, without the colon and path
    // that follow it elsewhere.
    EXPECT_EQ(error[strlen(error) - 1], ')') << error; // no path to name

    std::string noData = Sandboxed("no-data.bin");
    // Null data with a size above 0 is refused as Windows error 87, invalid parameter, and no file
    // may be left behind.
    EXPECT_FALSE(WriteWholeFile(noData.c_str(), nullptr, 5, error, sizeof error));
    EXPECT_EQ(std::string(error), "Cannot write file (Windows error 87): " + noData);
    EXPECT_FALSE(IsFile(noData));
}

TEST(DescribeOpenFailure, NamesTheFileAndAFullDisk) {
    // The codes are passed in directly, so a full disk needs no real one. Both disk-full codes
    // share one text, and access denied is the only row that leaves out the path.
    const char *path = "C:\\Games\\Velm\\data\\x.bin";
    struct {
        uint32_t code;
        const char *text;
    } cases[] = {
        {PLATFORM_ERROR_PATH_NOT_FOUND, "Cannot write file (Windows error 3): C:\\Games\\Velm\\data\\x.bin"},
        {PLATFORM_ERROR_INVALID_HANDLE, "Cannot write file (Windows error 6): C:\\Games\\Velm\\data\\x.bin"},
        {PLATFORM_ERROR_FILE_EXISTS, "Cannot write file (Windows error 80): C:\\Games\\Velm\\data\\x.bin"},
        {PLATFORM_ERROR_DISK_FULL, "Cannot write file: The disk is full: C:\\Games\\Velm\\data\\x.bin"},
        {PLATFORM_ERROR_HANDLE_DISK_FULL,
         "Cannot write file: The disk is full: C:\\Games\\Velm\\data\\x.bin"},
        {PLATFORM_ERROR_SHARING_VIOLATION,
         "File is in use (close Velm/Server first): C:\\Games\\Velm\\data\\x.bin"},
        {PLATFORM_ERROR_ACCESS_DENIED, "Access denied (try another folder or run as Administrator)"},
    };
    for (const auto &c : cases) {
        char error[256];
        DescribeOpenFailure(c.code, path, error, sizeof error);
        EXPECT_STREQ(error, c.text) << c.code;
    }
}

TEST(WriteWholeFile, FoldersComeFromTheLastBackslashElseTheLastSlash) {
    // Only forward slashes: they separate the folders.
    std::string forward = Sandboxed("forward/a/b/file.txt");
    // The sandbox prefix is converted too. A single backslash left in it would count as the last
    // one, and the folders after it would not be made.
    for (char &c : forward)
        if (c == '\\') c = '/';
    char error[256];
    ASSERT_TRUE(WriteWholeFile(forward.c_str(), "f", 1, error, sizeof error)) << error;
    EXPECT_EQ(ReadBack(Sandboxed("forward\\a\\b\\file.txt")), "f");

    // Mixed: the folders end at the last backslash; the slashes after it
    // are not made into folders, so the file cannot be created.
    std::string mixed = Sandboxed("mixed\\x/y/file.txt");
    EXPECT_FALSE(WriteWholeFile(mixed.c_str(), "m", 1, error, sizeof error));
    EXPECT_EQ(std::string(error), "Cannot write file (Windows error 3): " + mixed);
    // The part up to the last backslash is made before the open fails, so "mixed" stays although
    // no file was written.
    EXPECT_TRUE(IsFolder(Sandboxed("mixed")));
    EXPECT_FALSE(IsFolder(Sandboxed("mixed\\x")));
}

TEST(WriteWholeFile, PathsThatDoNotFitAreRefusedWhole) {
    char error[2048];
    // 511 UTF-16 units is the most the conversion holds.
    std::string longest = PathOfLength(Sandboxed("fits"), 511);
    // Guards the helper: a path of another length would not test the limit.
    ASSERT_EQ(longest.size(), 511u);
    EXPECT_TRUE(WriteWholeFile(longest.c_str(), "ok", 2, error, sizeof error)) << error;
    EXPECT_EQ(ReadBack(longest), "ok");

    // One byte past the limit. The whole path is refused before a folder is made, and the error
    // still names it in full.
    std::string tooLong = PathOfLength(Sandboxed("too long"), 512);
    EXPECT_FALSE(WriteWholeFile(tooLong.c_str(), "x", 1, error, sizeof error));
    EXPECT_EQ(std::string(error), "Path too long: " + tooLong);
    EXPECT_FALSE(IsFolder(Sandboxed("too long")));

    // Few UTF-16 units, but its folder takes more than 511 bytes as UTF-8.
    std::string wide = Sandboxed("wide");
    // Each round adds a backslash and ten two-byte letters: 21 bytes as UTF-8 but 11 UTF-16 units.
    // After 24 rounds that is 504 bytes against 264 units.
    for (int i = 0; i < 24; i++)
        wide += "\\\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
    wide += "\\file.txt";
    // Makes sure the UTF-16 limit is not what refuses this path, leaving the byte length of its
    // folder as the cause.
    ASSERT_LT(Wide(wide).size(), 511u);
    EXPECT_FALSE(WriteWholeFile(wide.c_str(), "x", 1, error, sizeof error));
    EXPECT_EQ(std::string(error), "Path too long: " + wide);
    EXPECT_FALSE(IsFolder(Sandboxed("wide")));
}

// ---------------------------------------------------------------------------
// CreateFolderPath
// ---------------------------------------------------------------------------
TEST(CreateFolderPath, CreatesEveryMissingFolderAndAgreesWhenItExists) {
    std::string deep = Sandboxed("deep\\one\\two\\three");
    ASSERT_TRUE(CreateFolderPath(deep.c_str()));
    EXPECT_TRUE(IsFolder(Sandboxed("deep")));
    EXPECT_TRUE(IsFolder(Sandboxed("deep\\one\\two")));
    EXPECT_TRUE(IsFolder(deep));
    // A second call on a chain that is already there also counts as success.
    EXPECT_TRUE(CreateFolderPath(deep.c_str()));

    // Cleaned first: quotes, blanks, forward slashes and trailing separators.
    std::string messy = "  \"" + Sandboxed("messy/a/b//") + "\"\t";
    ASSERT_TRUE(CreateFolderPath(messy.c_str()));
    EXPECT_TRUE(IsFolder(Sandboxed("messy\\a\\b")));
}

TEST(CreateFolderPath, RefusesFilesEmptyTextsMissingDrivesAndLongPaths) {
    std::string file = Sandboxed("plain.txt");
    ASSERT_TRUE(WriteTestFile(file, "x"));
    // In order: a file where the folder should be, a folder below a file, no text, only blanks,
    // and a missing drive.
    const std::string refused[] = {file, file + "\\below", "", "   ", "Q:\\Games\\Velm"};
    for (const std::string &path : refused) EXPECT_FALSE(CreateFolderPath(path.c_str())) << path;
    EXPECT_FALSE(CreateFolderPath(nullptr));

    std::string longest = PathOfLength(Sandboxed("long ok"), 511);
    EXPECT_TRUE(CreateFolderPath(longest.c_str()));
    EXPECT_TRUE(IsFolder(longest));

    // Cut to 511 bytes this would be a folder path that can be made.
    std::string tooLong = PathOfLength(Sandboxed("long cut"), 600);
    EXPECT_FALSE(CreateFolderPath(tooLong.c_str()));
    // Checks the first folder of the chain, so a partly made chain would be noticed too.
    EXPECT_FALSE(IsFolder(Sandboxed("long cut")));
}
