// platform_test.cpp - the platform layer keeps Windows meaning on both
// sides. The same cases run natively (posix layer) and under Wine (the real
// Win32 calls), so a difference between the two shows up as a failure here.
#include "platform/platform.h"
#include "test_sandbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <cstdlib>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

// Checks the platform layer against Windows behaviour: text conversion, full paths, files and
// their error codes, threads, the registry and shortcuts. Paths are written the Windows way on
// both systems and go through Wide and W into the calls; on Linux some results are then looked at
// again with plain POSIX calls. File tests work inside the sandbox folder, and the Linux drive
// tests depend on environment variables that name the drives' folders. Calls report failure by
// their return value and PlatformLastError, so tests reset that code first where an old one could
// pass for the new.
static const WideChar *W(const std::u16string &s) { return (const WideChar *)s.c_str(); }

// The resolved path, or a text no path can equal, so a failure shows up in the caller's
// comparison.
static std::string FullPath(const std::string &path) {
    WideChar out[600];
    uint32_t n = PlatformGetFullPathName(W(Wide(path)), out, 600);
    // Zero is a failure; 600 or more is the size that would have been needed, with nothing usable
    // in the buffer.
    if (n == 0 || n >= 600) return "<failed>";
    return Narrow(std::u16string((const char16_t *)out));
}

// ---------------------------------------------------------------------------
// Text conversion
// ---------------------------------------------------------------------------
TEST(Conversion, Utf8RoundTripsThroughUtf16) {
    const char *cases[] = {"", "C:\\Games\\Velm", "Grüße aus Köln", "日本語のフォルダ",
                           "emoji \xF0\x9F\x8C\x85 sun"};
    for (const char *text : cases) {
        WideChar wide[64];
        char back[128];
        // A length of -1 means up to and including the terminator. Even the empty text therefore
        // converts to one unit, and zero is left to mean failure.
        ASSERT_GT(PlatformUtf8ToWide(text, -1, wide, 64), 0) << text;
        ASSERT_GT(PlatformWideToUtf8(wide, -1, back, 128), 0) << text;
        EXPECT_STREQ(back, text);
    }
    WideChar wide[8];
    ASSERT_EQ(PlatformUtf8ToWide("\xF0\x9F\x8C\x85", -1, wide, 8), 3); // a surrogate pair and the terminator
    // The character is U+1F305. Less 0x10000 that is 0xF305; its upper ten bits, 0x3C, go on top
    // of 0xD800 and its lower ten, 0x305, on top of 0xDC00.
    EXPECT_EQ(wide[0], 0xD83C);
    EXPECT_EQ(wide[1], 0xDF05);
}

TEST(Conversion, StrictUtf8RejectsBadBytesSoTheAnsiPageCanTakeOver) {
    // In order: a lead byte with nothing after it, a lead byte followed by a plain character, an
    // overlong form of a slash, an encoded surrogate half, and a value above U+10FFFF.
    const char *bad[] = {"caf\xE9", "\xC3\x28", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"};
    for (const char *text : bad) {
        WideChar wide[16] = {'x'};
        EXPECT_EQ(PlatformUtf8ToWide(text, -1, wide, 16), 0) << text;
        EXPECT_EQ(PlatformLastError(), (uint32_t)PLATFORM_ERROR_NO_UNICODE_TRANSLATION);
    }
    WideChar wide[16];
    // Six characters and the terminator. This is the same kind of text that the strict conversion
    // above refuses.
    ASSERT_EQ(PlatformAnsiToWide("caf\xE9 \x80", -1, wide, 16), 7);
    EXPECT_EQ(wide[3], 0x00E9);
    EXPECT_EQ(wide[5], 0x20AC); // Windows-1252: 0x80 is the euro sign
}

TEST(Conversion, TooSmallBufferFailsInsteadOfCutting) {
    WideChar wide[4];
    EXPECT_EQ(PlatformUtf8ToWide("abcd", -1, wide, 4), 0); // needs 5 units
    EXPECT_EQ(PlatformLastError(), (uint32_t)PLATFORM_ERROR_INSUFFICIENT_BUFFER);
    // The exact fit: three letters and the terminator fill all four units.
    EXPECT_EQ(PlatformUtf8ToWide("abc", -1, wide, 4), 4);
    char narrow[4];
    // The letter takes two bytes in UTF-8, so 3 is an exact fit. Two of them need 5 bytes and fail
    // with 4.
    EXPECT_EQ(PlatformWideToUtf8(W(u"é"), -1, narrow, 3), 3);
    EXPECT_EQ(PlatformWideToUtf8(W(u"éé"), -1, narrow, 4), 0);
}

// ---------------------------------------------------------------------------
// Full paths, as GetFullPathNameW resolves them
// ---------------------------------------------------------------------------
TEST(FullPath, FoldsDotsAndSeparatorsLikeWindows) {
    // Besides the dots, these fix smaller rules: a separator at the end stays, doubled ones become
    // one, a dot at the end of a name is dropped, and a share's root can't be left either. In the
    // D: case two steps up reach the root and the third changes nothing.
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"C:\\a\\..\\b\\c.txt", "C:\\b\\c.txt"},
        {"C:\\Games\\Velm\\", "C:\\Games\\Velm\\"},
        {"C:/Games/./Velm", "C:\\Games\\Velm"},
        {"C:\\a\\\\b", "C:\\a\\b"},
        {"C:\\a\\b\\..", "C:\\a"},
        {"C:\\..\\..\\x", "C:\\x"}, // never above the drive root
        {"C:\\", "C:\\"},
        {"C:\\a.", "C:\\a"},
        {"D:\\x\\y\\..\\..\\..", "D:\\"},
        {"\\\\server\\share\\x\\..\\y", "\\\\server\\share\\y"},
    };
    for (const Case &c : cases) EXPECT_EQ(FullPath(c.in), c.out) << c.in;
}

// The expected values are built from wherever the test happens to run, so no folder has to be
// assumed.
TEST(FullPath, RelativeAndRootedPathsFollowTheCurrentFolder) {
    std::string cwd = FullPath(".");
    ASSERT_GE(cwd.size(), 3u);
    ASSERT_EQ(cwd[1], ':');
    std::string base = cwd.size() == 3 ? cwd : cwd + "\\";
    EXPECT_EQ(FullPath("Games"), base + "Games");
    EXPECT_EQ(FullPath("a\\..\\Games\\Velm"), base + "Games\\Velm");
    // A path with a leading backslash takes only the drive from the current folder, not its
    // folders.
    EXPECT_EQ(FullPath("\\x\\y"), cwd.substr(0, 2) + "\\x\\y");
}

// The result has two meanings: on success the length without the terminator, on a short buffer the
// size needed with it. Callers must compare it with their buffer's size before using the text.
TEST(FullPath, ReportsTheSizeNeededWhenTheBufferIsShort) {
    WideChar out[8];
    uint32_t n = PlatformGetFullPathName(W(u"C:\\Games\\Velm"), out, 8);
    EXPECT_EQ(n, 14u); // 13 units and the terminator
}

// ---------------------------------------------------------------------------
// Files and folders
// ---------------------------------------------------------------------------
class Files : public ::testing::Test {
  protected:
    // Joined with a backslash on Linux too, where the posix layer maps the path to a real one.
    std::string Path(const std::string &name) { return std::string(SandboxFolder()) + "\\" + name; }
};

TEST_F(Files, WritesReadsAndOverwrites) {
    std::string file = Path("hello.txt");
    ASSERT_TRUE(WriteTestFile(file, "first version, long"));
    // Shorter than the first text on purpose of the comparison below: without truncation the tail
    // of the first version would still follow "second".
    ASSERT_TRUE(WriteTestFile(file, "second")); // CREATE_ALWAYS truncates
    std::string content;
    ASSERT_TRUE(ReadTestFile(file, &content));
    EXPECT_EQ(content, "second");
    EXPECT_TRUE(IsFile(file));
    EXPECT_FALSE(IsFolder(file));
    ASSERT_TRUE(WriteTestFile(file, ""));
    // content still holds "second" from before, so this also shows that reading an empty file
    // empties the string.
    ASSERT_TRUE(ReadTestFile(file, &content));
    EXPECT_EQ(content, "");
    EXPECT_TRUE(PlatformDeleteFile(W(Wide(file))));
    EXPECT_FALSE(IsFile(file));
}

TEST_F(Files, NonAsciiNamesWork) {
    // Covers letters from Latin-1 and from beyond it, in a folder's name and in a file's.
    std::string folder = Path("Spiele Ä 日本");
    ASSERT_TRUE(PlatformCreateDirectory(W(Wide(folder))));
    ASSERT_TRUE(WriteTestFile(folder + "\\größe.txt", "ok"));
    std::string content;
    ASSERT_TRUE(ReadTestFile(folder + "\\größe.txt", &content));
    EXPECT_EQ(content, "ok");
}

// The main distinction is between a missing last name, FILE_NOT_FOUND, and a missing folder on the
// way to it, PATH_NOT_FOUND. Callers can tell from it whether a folder has to be created first.
TEST_F(Files, ErrorCodesMatchWindows) {
    std::string folder = Path("codes");
    ASSERT_TRUE(PlatformCreateDirectory(W(Wide(folder))));
    ASSERT_TRUE(WriteTestFile(folder + "\\f.txt", "x"));

    // Converted once up here because the lambdas below capture these strings by reference and run
    // later in the loop.
    std::u16string f = Wide(folder), missingFile = Wide(folder + "\\missing.txt"),
                   deep = Wide(folder + "\\no\\sub"), deepFile = Wide(folder + "\\no\\f.txt");
    auto opened = [](const std::u16string &path) {
        PlatformFile h = PlatformCreateFile(W(path), PLATFORM_CREATE_ALWAYS);
        // Also runs with a null handle after a refused create. The loop reads the error after this
        // call, so closing nothing has to leave the last error as it was.
        PlatformCloseFile(h);
        return h != nullptr;
    };
    struct Case {
        const char *what;
        std::function<bool()> call;
        uint32_t error;
    } cases[] = {
        {"create existing folder", [&] { return PlatformCreateDirectory(W(f)); },
         PLATFORM_ERROR_ALREADY_EXISTS},
        {"create folder under a missing one", [&] { return PlatformCreateDirectory(W(deep)); },
         PLATFORM_ERROR_PATH_NOT_FOUND},
        {"remove non-empty folder", [&] { return PlatformRemoveDirectory(W(f)); },
         PLATFORM_ERROR_DIR_NOT_EMPTY},
        {"delete a folder as a file", [&] { return PlatformDeleteFile(W(f)); }, PLATFORM_ERROR_ACCESS_DENIED},
        {"delete a missing file", [&] { return PlatformDeleteFile(W(missingFile)); },
         PLATFORM_ERROR_FILE_NOT_FOUND},
        {"write into a missing folder", [&] { return opened(deepFile); }, PLATFORM_ERROR_PATH_NOT_FOUND},
        {"write over a folder", [&] { return opened(f); }, PLATFORM_ERROR_ACCESS_DENIED},
        {"attributes of a missing file",
         [&] { return PlatformGetFileAttributes(W(missingFile)) != PLATFORM_INVALID_ATTRIBUTES; },
         PLATFORM_ERROR_FILE_NOT_FOUND},
        {"attributes under a missing folder",
         [&] { return PlatformGetFileAttributes(W(deepFile)) != PLATFORM_INVALID_ATTRIBUTES; },
         PLATFORM_ERROR_PATH_NOT_FOUND},
    };
    for (const Case &c : cases) {
        // Cleared so that a call which fails without setting a code can't pass on the code of the
        // case before.
        PlatformSetLastError(0);
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(PlatformLastError(), c.error) << c.what;
    }
    EXPECT_EQ(PlatformGetFileAttributes(W(u"Q:\\nowhere")), PLATFORM_INVALID_ATTRIBUTES); // a missing drive

    // The file goes first: a folder that still holds something can't be removed, as the case above
    // shows.
    ASSERT_TRUE(PlatformDeleteFile(W(Wide(folder + "\\f.txt"))));
    EXPECT_TRUE(PlatformRemoveDirectory(W(Wide(folder))));
    EXPECT_FALSE(IsFolder(folder));
}

TEST_F(Files, AFileHeldWithoutSharingIsInUse) {
    std::string file = Path("held.bin");
    // An open for writing shares with nobody, not even with the process that holds it, so the
    // calls below fail although they come from the same thread.
    PlatformFile held = PlatformCreateFile(W(Wide(file)), PLATFORM_CREATE_ALWAYS);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(PlatformCreateFile(W(Wide(file)), PLATFORM_CREATE_ALWAYS), nullptr);
    EXPECT_EQ(PlatformLastError(), (uint32_t)PLATFORM_ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(PlatformDeleteFile(W(Wide(file))));
    EXPECT_EQ(PlatformLastError(), (uint32_t)PLATFORM_ERROR_SHARING_VIOLATION);
    PlatformCloseFile(held);
    // The refusal ends with the handle: once it is closed the same call succeeds.
    PlatformFile again = PlatformCreateFile(W(Wide(file)), PLATFORM_CREATE_ALWAYS);
    EXPECT_NE(again, nullptr);
    PlatformCloseFile(again);
}

TEST_F(Files, ProbeFileIsExclusiveAndLeavesNothingBehind) {
    std::string probe = Path(".__velm_probe_1.tmp");
    PlatformFile f = PlatformCreateFile(W(Wide(probe)), PLATFORM_CREATE_NEW_PROBE);
    ASSERT_NE(f, nullptr);
    PlatformCloseFile(f);
    // Closing the probe removes it, with no delete call needed.
    EXPECT_FALSE(IsFile(probe));
    // A file that already has the probe's name makes the probe fail instead of being overwritten.
    ASSERT_TRUE(WriteTestFile(probe, "left over"));
    EXPECT_EQ(PlatformCreateFile(W(Wide(probe)), PLATFORM_CREATE_NEW_PROBE), nullptr);
    EXPECT_EQ(PlatformLastError(), (uint32_t)PLATFORM_ERROR_FILE_EXISTS);
}

TEST_F(Files, LargeWritesArriveWhole) {
    std::string data(5 * 1024 * 1024 + 7, '\0');
    // i * 31 alone repeats after 256 bytes, so blocks of 8 KiB would look alike. Adding i >> 13
    // shifts the pattern by one from each such block to the next, and a block lost or written
    // twice shows up.
    for (size_t i = 0; i < data.size(); i++) data[i] = (char)(i * 31 + (i >> 13));
    ASSERT_TRUE(WriteTestFile(Path("big.bin"), data));
    std::string back;
    ASSERT_TRUE(ReadTestFile(Path("big.bin"), &back));
    // Compared inside EXPECT_TRUE so that a failure doesn't print two texts of 5 MiB.
    EXPECT_TRUE(back == data);
}

// ---------------------------------------------------------------------------
// Files opened for reading by positions
// ---------------------------------------------------------------------------
// Bytes that differ from one position to the next, so a read at the wrong
// offset never matches by chance.
static unsigned char PatternByte(uint64_t position) {
    uint64_t x = position * 0x9E3779B97F4A7C15ull;
    // The shifts bind before the xor, and the cast keeps the low eight bits of the mixture.
    return (unsigned char)(x >> 56 ^ x >> 29);
}

// The same bytes as PatternByte gives for positions 0 up to size, so a file written from this can
// be checked at any offset without keeping a copy.
static std::string PatternText(size_t size) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; i++) text[i] = (char)PatternByte(i);
    return text;
}

// What one reader needs. Both readers share the file and the counter and differ in the seed, which
// gives each its own series of offsets.
struct PositionalReads {
    PlatformFile file;
    // Must not be zero, since offsets are taken modulo this size.
    uint64_t fileSize;
    uint32_t seed;
    std::atomic<int> *wrong; // reads that failed or gave other bytes
};

// Many reads of varied sizes at scattered offsets, all inside the file.
static unsigned long ReadScattered(void *p) {
    PositionalReads *r = (PositionalReads *)p;
    std::vector<unsigned char> buffer(65536);
    uint32_t state = r->seed;
    for (int i = 0; i < 300; i++) {
        // Unsigned arithmetic wraps at 32 bits, so a given seed repeats the same reads in each run
        // and a failure can be reproduced.
        state = state * 1664525u + 1013904223u;
        // Shifting left by 7 in 64 bits spreads the values well beyond the file's 3 MiB; the
        // remainder then brings them back below fileSize.
        uint64_t offset = ((uint64_t)state << 7 ^ state >> 9) % r->fileSize;
        state = state * 1664525u + 1013904223u;
        // Between 1 and 65536 bytes, the latter being exactly the buffer's size.
        uint32_t size = 1 + (state >> 8) % 65536u;
        // Cuts a read that would cross the end. The offset lies below fileSize, so at least one
        // byte remains: ten bytes before the end, a size of 500 becomes 10.
        if (offset + size > r->fileSize) size = (uint32_t)(r->fileSize - offset);
        bool same = PlatformReadFileAt(r->file, offset, buffer.data(), size);
        for (uint32_t k = 0; same && k < size; k++) same = buffer[k] == PatternByte(offset + k);
        // Counted rather than asserted, because this also runs on the second thread; the test
        // looks at the total once both are done.
        if (!same) r->wrong->fetch_add(1);
    }
    return 0;
}

// Both threads use one handle. That works only if each read carries its own offset and doesn't
// depend on a current position the other thread could move.
TEST_F(Files, ReadsAtOffsetsFromTwoThreadsAtOnce) {
    const uint64_t size = 3 * 1024 * 1024 + 5;
    std::string file = Path("positions.bin");
    ASSERT_TRUE(WriteTestFile(file, PatternText(size)));
    PlatformFile f = PlatformOpenFileReadOnly(W(Wide(file)));
    ASSERT_NE(f, nullptr) << PlatformLastError();
    uint64_t reported = 0;
    ASSERT_TRUE(PlatformGetFileSize(f, &reported));
    EXPECT_EQ(reported, size);

    std::atomic<int> wrong{0};
    PositionalReads first{f, size, 1, &wrong}, second{f, size, 2, &wrong};
    PlatformThread other = PlatformCreateThread(ReadScattered, &second);
    ASSERT_NE(other, nullptr);
    // The test's own thread is the other reader, running while the second one does.
    ReadScattered(&first);
    // first, second and wrong live on this stack, so the thread has to finish before they and the
    // file go away.
    EXPECT_TRUE(PlatformWaitThread(other, 60000));
    PlatformCloseThread(other);
    EXPECT_EQ(wrong.load(), 0);

    std::string whole(size, '\0'); // the whole file in one read, after all the others
    ASSERT_TRUE(PlatformReadFileAt(f, 0, whole.data(), (uint32_t)size));
    EXPECT_TRUE(whole == PatternText(size));
    PlatformCloseFile(f);
}

// A read is all or nothing: asking for more bytes than the file has from that offset is an error,
// not a shorter read.
TEST_F(Files, AReadReachingPastTheEndFails) {
    const uint64_t size = 4096 + 17;
    std::string file = Path("short.bin");
    ASSERT_TRUE(WriteTestFile(file, PatternText(size)));
    PlatformFile f = PlatformOpenFileReadOnly(W(Wide(file)));
    ASSERT_NE(f, nullptr);
    struct Case {
        uint64_t offset;
        uint32_t size;
        bool whole; // all size bytes are there
    } cases[] = {
        {0, (uint32_t)size, true},
        {size - 1, 1, true},
        {size, 0, true}, // nothing asked: nothing missing
        {0, (uint32_t)size + 1, false},
        {size - 3, 4, false}, // the last three bytes and one more
        {size, 1, false},
        {size + 4096, 1, false},
        {UINT64_MAX - 2, 4, false}, // an offset no file reaches, nor can it wrap round
    };
    for (const Case &c : cases) {
        // One byte more than asked for, so the case of size 0 still passes a pointer to real
        // storage.
        std::string buffer(c.size + 1, '\0');
        PlatformSetLastError(0);
        EXPECT_EQ(PlatformReadFileAt(f, c.offset, buffer.data(), c.size), c.whole)
            << c.offset << "+" << c.size;
        // The last case would wrap in a simple sum: UINT64_MAX - 2 plus 4 gives 1, which looks
        // like a position well inside the file. It has to end in HANDLE_EOF like the others.
        if (c.whole)
            EXPECT_EQ(buffer.substr(0, c.size), PatternText(size).substr(c.offset, c.size)) << c.offset;
        else
            EXPECT_EQ(PlatformLastError(), (uint32_t)PLATFORM_ERROR_HANDLE_EOF) << c.offset << "+" << c.size;
    }
    PlatformCloseFile(f);
    char byte;
    // A null file is refused with an error code of its own instead of being used.
    EXPECT_FALSE(PlatformReadFileAt(nullptr, 0, &byte, 1));
    EXPECT_EQ(PlatformLastError(), (uint32_t)PLATFORM_ERROR_INVALID_HANDLE);
}

// Whatever isn't a plain file is refused with a code that tells why: ACCESS_DENIED for folders,
// pipes and devices, REPARSE_POINT for links. A link isn't followed, even when its target could be
// opened.
TEST_F(Files, ReadOnlyOpeningTakesOnlyAPlainFile) {
    std::string folder = Path("plain-only");
    ASSERT_TRUE(PlatformCreateDirectory(W(Wide(folder))));
    ASSERT_TRUE(PlatformCreateDirectory(W(Wide(folder + "\\sub"))));
    ASSERT_TRUE(WriteTestFile(folder + "\\target.txt", "behind the link"));
    // Links as either side makes them; one this system cannot make is left out.
    bool windowsLink = MakeTestLink(folder + "\\windows-link.txt", folder + "\\target.txt", false);
    // Making links can depend on the system and on rights, so the result is kept and decides below
    // whether the case runs.
    bool unixLink = MakeUnixTestLink(folder + "\\unix-link.txt", folder + "\\target.txt");
    bool unixFolderLink = MakeUnixTestLink(folder + "\\unix-folder-link", folder + "\\sub");
    struct Case {
        std::string path;
        bool present; // the case can be made here
        uint32_t error;
    } cases[] = {
        {folder + "\\missing.txt", true, PLATFORM_ERROR_FILE_NOT_FOUND},
        {folder + "\\no\\missing.txt", true, PLATFORM_ERROR_PATH_NOT_FOUND},
        {folder + "\\target.txt\\x", true, PLATFORM_ERROR_PATH_NOT_FOUND}, // a file is no folder
        {folder + "\\sub", true, PLATFORM_ERROR_ACCESS_DENIED},
        {folder + "\\sub\\", true, PLATFORM_ERROR_ACCESS_DENIED},
        {"C:\\", true, PLATFORM_ERROR_ACCESS_DENIED},
        {folder + "\\windows-link.txt", windowsLink, PLATFORM_ERROR_REPARSE_POINT},
        {folder + "\\unix-link.txt", unixLink, PLATFORM_ERROR_REPARSE_POINT},
        {folder + "\\unix-folder-link", unixFolderLink, PLATFORM_ERROR_REPARSE_POINT},
    };
    for (const Case &c : cases) {
        if (!c.present) {
            // Printed so that a run with fewer cases can be told from a full one.
            printf("left out, no such link can be made here: %s\n", c.path.c_str());
            continue;
        }
        PlatformSetLastError(0);
        PlatformFile f = PlatformOpenFileReadOnly(W(Wide(c.path)));
        EXPECT_EQ(f, nullptr) << c.path;
        // Takes the null of a refused open as well, and must not disturb the error read on the
        // next line.
        PlatformCloseFile(f);
        EXPECT_EQ(PlatformLastError(), c.error) << c.path;
    }
#ifndef _WIN32
    // A pipe or a device is refused at once: a reader never waits for a
    // writer that may never come.
    std::string fifo = folder + "\\pipe";
    // mkfifo knows nothing of drive letters, so the path is first translated to the one the posix
    // layer uses.
    char posixFifo[4096];
    ASSERT_TRUE(PlatformRuntimePath(fifo.c_str(), posixFifo, sizeof posixFifo));
    ASSERT_EQ(mkfifo(posixFifo, 0666), 0);
    for (const std::string &path : {fifo, std::string("Z:\\dev\\null")}) {
        EXPECT_EQ(PlatformOpenFileReadOnly(W(Wide(path))), nullptr) << path;
        EXPECT_EQ(PlatformLastError(), (uint32_t)PLATFORM_ERROR_ACCESS_DENIED) << path;
    }
#endif
    // The target itself still opens, so the refusals above came from the links and not from the
    // file behind them.
    PlatformFile f = PlatformOpenFileReadOnly(W(Wide(folder + "\\target.txt")));
    ASSERT_NE(f, nullptr);
    // Exactly the 15 characters written, without a terminator; the string below is therefore built
    // with its length.
    char text[15];
    EXPECT_TRUE(PlatformReadFileAt(f, 0, text, sizeof text));
    EXPECT_EQ(std::string(text, sizeof text), "behind the link");
    PlatformCloseFile(f);
}

// What stands at a path, told without reading it or waiting on it: a pipe
// or a device is something else (under Wine a Unix one too), a link is
// itself.
TEST_F(Files, PathKindsTellFilesFromEverythingElse) {
    std::string folder = Path("kinds");
    ASSERT_TRUE(PlatformCreateDirectory(W(Wide(folder))));
    ASSERT_TRUE(WriteTestFile(folder + "\\file.txt", "x"));
    // Where no link can be made nothing stands at that path, and the case then expects NONE
    // instead of LINK.
    bool linked = MakeTestLink(folder + "\\link.txt", folder + "\\file.txt", false);
    struct Case {
        std::string path;
        PlatformPathKind kind;
    } cases[] = {
        {folder + "\\file.txt", PLATFORM_PATH_FILE},
        {folder, PLATFORM_PATH_FOLDER},
        {folder + "\\missing.txt", PLATFORM_PATH_NONE},
        {folder + "\\no\\missing.txt", PLATFORM_PATH_NONE},
        {"Z:\\dev\\null", PLATFORM_PATH_OTHER},
        {folder + "\\link.txt", linked ? PLATFORM_PATH_LINK : PLATFORM_PATH_NONE},
    };
    // A missing folder on the way counts as NONE too, just like a missing file; this call doesn't
    // tell the two apart.
    for (const Case &c : cases) EXPECT_EQ(PlatformGetPathKind(W(Wide(c.path))), c.kind) << c.path;
#ifndef _WIN32
    char posixFifo[4096];
    ASSERT_TRUE(PlatformRuntimePath((folder + "\\pipe").c_str(), posixFifo, sizeof posixFifo));
    // An open of a pipe without a writer could block, so this call returning at all shows that the
    // kind is found without opening it for reading in the usual way.
    ASSERT_EQ(mkfifo(posixFifo, 0666), 0);
    EXPECT_EQ(PlatformGetPathKind(W(Wide(folder + "\\pipe"))), PLATFORM_PATH_OTHER);
#endif
}

// Any number of readers may hold a file together, but no writer and no delete gets in until the
// last has closed. This keeps what was checked once the same for later reads.
TEST_F(Files, AFileOpenForReadingKeepsWritersOut) {
    std::string file = Path("read-only.bin");
    std::u16string wide = Wide(file);
    ASSERT_TRUE(WriteTestFile(file, "as it was"));
    PlatformFile reader = PlatformOpenFileReadOnly(W(wide));
    ASSERT_NE(reader, nullptr);
    PlatformFile second = PlatformOpenFileReadOnly(W(wide)); // readers share
    EXPECT_NE(second, nullptr);

    struct Case {
        const char *what;
        std::function<bool()> call;
    } writers[] = {
        {"create over it",
         [&] {
             // CREATE_ALWAYS would empty the file, so the refusal has to come before anything is
             // cut.
             PlatformFile w = PlatformCreateFile(W(wide), PLATFORM_CREATE_ALWAYS);
             PlatformCloseFile(w);
             return w != nullptr;
         }},
        {"probe it for writing", [&] { return PlatformProbeFileWritable(W(wide)); }},
        {"delete it", [&] { return PlatformDeleteFile(W(wide)); }},
    };
    for (const Case &c : writers) {
        PlatformSetLastError(0);
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(PlatformLastError(), (uint32_t)PLATFORM_ERROR_SHARING_VIOLATION) << c.what;
    }
    char text[9];
    // Read after the three attempts: the content is untouched and the second handle still works.
    EXPECT_TRUE(PlatformReadFileAt(second, 0, text, sizeof text));
    EXPECT_EQ(std::string(text, sizeof text), "as it was");
    // Both readers have to close before the writer below can open the file; one left open would be
    // enough to refuse it.
    PlatformCloseFile(second);
    PlatformCloseFile(reader);

    // Once it is closed a writer may come; while that one holds the file,
    // reading it is refused.
    PlatformFile writer = PlatformCreateFile(W(wide), PLATFORM_CREATE_ALWAYS);
    ASSERT_NE(writer, nullptr);
    // The rule also holds the other way round: a reader doesn't get in while a writer has the
    // file.
    PlatformSetLastError(0);
    EXPECT_EQ(PlatformOpenFileReadOnly(W(wide)), nullptr);
    EXPECT_EQ(PlatformLastError(), (uint32_t)PLATFORM_ERROR_SHARING_VIOLATION);
    PlatformCloseFile(writer);
}

TEST(Volume, FreeSpaceOfAnExistingFolder) {
    uint64_t freeBytes = 0, total = 0;
    ASSERT_TRUE(PlatformGetDiskFreeSpace(W(Wide(SandboxFolder())), &freeBytes, &total));
    EXPECT_GT(total, 0u);
    EXPECT_LE(freeBytes, total);
    // Both outputs are optional, and a drive's root is accepted like a folder.
    EXPECT_TRUE(PlatformGetDiskFreeSpace(W(u"C:\\"), nullptr, nullptr));
    // A missing folder fails even though its drive exists; a caller has to ask about a folder that
    // is already there.
    EXPECT_FALSE(
        PlatformGetDiskFreeSpace(W(Wide(std::string(SandboxFolder()) + "\\missing")), &freeBytes, &total));
}

// The allocation unit of the test drive: what the system reports for it
// (natively statvfs's; under Wine a whole number of sectors), the same for
// a folder still to be made below it, and none for a drive that is not there.
TEST(Volume, AllocationUnitOfTheTestDrive) {
    std::string sandbox = SandboxFolder();
    uint32_t unit = 0;
    ASSERT_TRUE(PlatformGetAllocationUnit(W(Wide(sandbox)), &unit));
    EXPECT_GE(unit, 512u);
    EXPECT_EQ(unit % 512, 0u);
#ifndef _WIN32
    struct statvfs vfs; // of drive C:'s folder, which holds the sandbox
    ASSERT_EQ(statvfs(getenv("VELM_DRIVE_C"), &vfs), 0);
    EXPECT_EQ(unit, (uint32_t)(vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize));
#endif
    uint32_t below = 0;
    EXPECT_TRUE(PlatformGetAllocationUnit(W(Wide(sandbox + "\\not\\made\\yet")), &below));
    EXPECT_EQ(below, unit);
    uint32_t root = 0;
    EXPECT_TRUE(PlatformGetAllocationUnit(W(u"C:\\"), &root));
    EXPECT_GE(root, 512u);
    uint32_t untouched = 7;
    EXPECT_FALSE(PlatformGetAllocationUnit(W(u"Q:\\no such drive"), &untouched));
    EXPECT_EQ(untouched, 7u);
    EXPECT_FALSE(PlatformGetAllocationUnit(W(Wide(sandbox)), nullptr));
}

TEST(Program, WindowsFolderModulePathAndKnownFolders) {
    WideChar windows[260];
    uint32_t n = PlatformGetWindowsDirectory(windows, 260);
    ASSERT_GE(n, 3u);
    EXPECT_EQ(windows[1], ':');
    // The path has at least three characters, as checked above, and needs a terminator too, so
    // three units are too few. Zero is returned, not a shortened path.
    EXPECT_EQ(PlatformGetWindowsDirectory(windows, 3), 0u);

    WideChar module[600];
    ASSERT_GT(PlatformGetModulePath(module, 600), 0u);
    std::string path = Narrow(std::u16string((const char16_t *)module));
    // Depends on the test program keeping platform_test in its file name.
    EXPECT_NE(path.find("platform_test"), std::string::npos) << path;
    EXPECT_TRUE(IsFile(path)) << path;
    char ansi[600];
    EXPECT_GT(PlatformGetModulePathAnsi(ansi, 600), 0u);
    EXPECT_EQ(PlatformGetModulePath(module, 4), 0u); // does not fit: no cut path

    PlatformKnownFolder kinds[] = {PLATFORM_FOLDER_DESKTOP, PLATFORM_FOLDER_PROGRAMS,
                                   PLATFORM_FOLDER_LOCAL_APPDATA, PLATFORM_FOLDER_PROGRAM_FILES};
    for (PlatformKnownFolder kind : kinds) {
        WideChar folder[260];
        // 260 units are enough for each of the four folders here; the four units further down are
        // not, and the call then fails.
        ASSERT_TRUE(PlatformGetKnownFolder(kind, folder, 260)) << kind;
        EXPECT_EQ(folder[1], ':') << kind;
    }
    WideChar tiny[4];
    EXPECT_FALSE(PlatformGetKnownFolder(PLATFORM_FOLDER_PROGRAM_FILES, tiny, 4));
}

TEST(Program, MissingResourceIsReported) {
    const unsigned char *data = nullptr;
    uint64_t size = 0;
    EXPECT_FALSE(PlatformFindRcdata(4242, &data, &size));
    // Still null after the failed lookup, so a caller can't pick up a stray pointer.
    EXPECT_EQ(data, nullptr);
    EXPECT_FALSE(PlatformFindRcdata(201, nullptr, &size));
    // This program carries no payload: neither resource lies in its file.
    for (int number : {4242, 201}) {
        uint64_t offset = 7;
        // Reset for each number, so the code checked below was set by this very call.
        PlatformSetLastError(0);
        EXPECT_FALSE(PlatformFindRcdataInFile(number, &offset, &size)) << number;
        EXPECT_EQ(PlatformLastError(), (uint32_t)PLATFORM_ERROR_RESOURCE_DATA_NOT_FOUND) << number;
    }
}

// The program can read its own file while it runs, which is how data inside it can be reached, and
// holding it open keeps writers away.
TEST(Program, ItsOwnFileOpensForReadingAndStaysAsItIs) {
    PlatformFile program = PlatformOpenProgramFile();
    ASSERT_NE(program, nullptr) << PlatformLastError();
    uint64_t size = 0;
    ASSERT_TRUE(PlatformGetFileSize(program, &size));
    char start[4] = {};
    ASSERT_TRUE(PlatformReadFileAt(program, 0, start, sizeof start));
#ifdef _WIN32
    EXPECT_EQ(std::string(start, 2), "MZ");
#else
    // Written in octal because such an escape ends after three digits. In hexadecimal the E after
    // it would be read as one more digit.
    EXPECT_EQ(std::string(start, 4), "\177ELF");
#endif
    // The same file as its path names: as large, and not to be written
    // while it is open (only probed, never opened for writing here).
    WideChar module[600];
    ASSERT_GT(PlatformGetModulePath(module, 600), 0u);
    PlatformFile byPath = PlatformOpenFileReadOnly(module);
    ASSERT_NE(byPath, nullptr) << PlatformLastError();
    uint64_t sizeByPath = 0;
    EXPECT_TRUE(PlatformGetFileSize(byPath, &sizeByPath));
    EXPECT_EQ(sizeByPath, size);
    // Closed first, so the handle from PlatformOpenProgramFile is the one still held when the file
    // is probed for writing.
    PlatformCloseFile(byPath);
    EXPECT_FALSE(PlatformProbeFileWritable(module));
    EXPECT_EQ(PlatformLastError(), (uint32_t)PLATFORM_ERROR_SHARING_VIOLATION);
    PlatformCloseFile(program);
}

// ---------------------------------------------------------------------------
// Threads and the lock
// ---------------------------------------------------------------------------
struct Counter {
    // Guards value. The timeout test leaves it null, since its thread looks at nothing but the
    // gate.
    PlatformLock lock;
    long value;
    // Read and set without the lock, therefore atomic.
    std::atomic<int> gate;
};

// Adds 20000 to value, a plain long: two threads adding without the lock would lose counts.
// Entering twice also tests that the owner doesn't block itself.
static unsigned long CountUp(void *p) {
    Counter *c = (Counter *)p;
    for (int i = 0; i < 20000; i++) {
        PlatformEnterLock(c->lock);
        PlatformEnterLock(c->lock); // a critical section may be entered again by its owner
        c->value++;
        // Each enter needs its own leave. With just one, this thread would keep the lock and the
        // others would wait forever.
        PlatformLeaveLock(c->lock);
        PlatformLeaveLock(c->lock);
    }
    return 0;
}

// Stays alive until the test opens the gate, sleeping a millisecond between looks so that it
// doesn't keep a processor busy.
static unsigned long WaitForGate(void *p) {
    Counter *c = (Counter *)p;
    while (c->gate.load() == 0) PlatformSleep(1);
    return 0;
}

TEST(Threads, LockKeepsCountsExactAcrossThreads) {
    Counter c{PlatformCreateLock(), 0, {0}};
    ASSERT_NE(c.lock, nullptr);
    PlatformThread a = PlatformCreateThread(CountUp, &c);
    PlatformThread b = PlatformCreateThread(CountUp, &c);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The calling thread counts as the third, which makes 3 * 20000 = 60000.
    CountUp(&c);
    EXPECT_TRUE(PlatformWaitThread(a, 10000));
    EXPECT_TRUE(PlatformWaitThread(b, 10000));
    PlatformCloseThread(a);
    PlatformCloseThread(b);
    EXPECT_EQ(c.value, 60000);
    // Destroyed only after both threads have been waited for, because they use it until their last
    // round.
    PlatformDestroyLock(c.lock);
    PlatformEnterLock(nullptr); // none is ignored
    PlatformLeaveLock(nullptr);
    PlatformDestroyLock(nullptr);
}

TEST(Threads, WaitTimesOutWhileTheThreadRuns) {
    Counter c{nullptr, 0, {0}};
    PlatformThread t = PlatformCreateThread(WaitForGate, &c);
    ASSERT_NE(t, nullptr);
    // A timeout returns false and leaves the thread and its handle as they are, so the same handle
    // can be waited for again.
    EXPECT_FALSE(PlatformWaitThread(t, 20));
    // Has to come before the second wait: the thread ends only once the gate is open.
    c.gate = 1;
    EXPECT_TRUE(PlatformWaitThread(t, 10000));
    PlatformCloseThread(t);
}

// Two threads passing a turn back and forth: each waits under the lock
// until the turn is its own, so a lost wake would hang the test.
struct Turns {
    PlatformLock lock;
    // Goes with lock: a waiter gives the lock up while it sleeps and holds it again when the wait
    // returns.
    PlatformSignal changed;
    int turn; // 0: the caller's, 1: the thread's
    // Changed by both threads, but only while holding the lock, so it needs no atomic.
    int passes;
};

// The thread's half of the game: waits for turn 1, hands back 0. The turn is tested in a loop,
// since a wake only says that something changed and not that the turn is this thread's.
static unsigned long TakeTurns(void *p) {
    Turns *t = (Turns *)p;
    for (int i = 0; i < 2000; i++) {
        PlatformEnterLock(t->lock);
        while (t->turn != 1) PlatformWaitSignal(t->changed, t->lock);
        t->turn = 0;
        t->passes++;
        // Woken while the lock is still held; the other side can go on only after the leave on the
        // next line, and then sees the new turn.
        PlatformWakeAll(t->changed);
        PlatformLeaveLock(t->lock);
    }
    return 0;
}

// The turn starts at 0, so the caller goes first and sets it to 1; the thread answers by setting
// 0. Each side passes 2000 times, 4000 together, and neither can go twice in a row.
TEST(Threads, ASignalHandsTheTurnOverUnderTheLock) {
    Turns t{PlatformCreateLock(), PlatformCreateSignal(), 0, 0};
    ASSERT_NE(t.lock, nullptr);
    ASSERT_NE(t.changed, nullptr);
    PlatformThread other = PlatformCreateThread(TakeTurns, &t);
    ASSERT_NE(other, nullptr);
    for (int i = 0; i < 2000; i++) {
        PlatformEnterLock(t.lock);
        while (t.turn != 0) PlatformWaitSignal(t.changed, t.lock);
        t.turn = 1;
        t.passes++;
        PlatformWakeAll(t.changed);
        PlatformLeaveLock(t.lock);
    }
    // The caller's last pass leaves one turn to the thread, so it may still be running here.
    EXPECT_TRUE(PlatformWaitThread(other, 20000));
    PlatformCloseThread(other);
    EXPECT_EQ(t.passes, 4000);
    PlatformDestroySignal(t.changed);
    PlatformDestroyLock(t.lock);
    PlatformDestroySignal(nullptr);
}

// ---------------------------------------------------------------------------
// Registry and shortcuts
// ---------------------------------------------------------------------------
TEST(Registry, WritesValuesIntoAUserKey) {
    PlatformRegistryKey key = PlatformRegistryCreateUserKey(W(u"Software\\VelmTests\\Key"));
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(PlatformRegistrySetString(key, W(u"Name"), W(u"Velm (PRE-ALPHA)")));
    // A null text is stored as an empty value, not refused: the file on Linux shows the line
    // "Empty=".
    EXPECT_TRUE(PlatformRegistrySetString(key, W(u"Empty"), nullptr));
    EXPECT_TRUE(PlatformRegistrySetDword(key, W(u"Size"), 4800));
    // Writes Name a second time. The new text replaces the old one in its first place, so the
    // value still stands before Empty and Size below.
    EXPECT_TRUE(PlatformRegistrySetString(key, W(u"Name"), W(u"Velm (ALPHA)")));
    PlatformRegistryClose(key);
#ifndef _WIN32
    // Linux keeps the key as name=value lines in first-write order.
    std::string file =
        std::string(getenv("XDG_CONFIG_HOME")) + "/velm/registry/HKCU/Software/VelmTests/Key.reg";
    FILE *f = fopen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr) << file;
    char text[256] = {0};
    // One byte less than the array, and the exact count is used to build the string for
    // comparison.
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    EXPECT_EQ(std::string(text, n), "Name=Velm (ALPHA)\nEmpty=\nSize=4800\n");
    // A key path with dots could lead out of the registry's folder on Linux, so it gets no key at
    // all.
    EXPECT_EQ(PlatformRegistryCreateUserKey(W(u"Software\\..\\..\\escape")), nullptr);
#endif
}

TEST(Shortcut, SavesALinkToTheTarget) {
    std::string folder = std::string(SandboxFolder()) + "\\links";
    ASSERT_TRUE(PlatformCreateDirectory(W(Wide(folder))));
    std::string target = std::string(SandboxFolder()) + "\\game.exe";
    ASSERT_TRUE(WriteTestFile(target, "MZ"));
    WideChar written[600];
    // The path asked for and the path made can differ, so the call reports the real one in
    // written: on Linux Velm.lnk becomes Velm.desktop. Later steps must use that one.
    ASSERT_TRUE(PlatformCreateShortcut(W(Wide(folder + "\\Velm.lnk")), W(Wide(target)), nullptr,
                                       W(Wide(SandboxFolder())), W(u"Play Velm"), W(Wide(target)), written,
                                       600));
    std::string link = Narrow(std::u16string((const char16_t *)written));
    EXPECT_TRUE(IsFile(link)) << link;
#ifndef _WIN32
    EXPECT_EQ(link, folder + "\\Velm.desktop");
    std::string content;
    ASSERT_TRUE(ReadTestFile(link, &content));
    EXPECT_NE(content.find("Type=Application\n"), std::string::npos);
    EXPECT_NE(content.find("Comment=Play Velm\n"), std::string::npos);
    // The desktop file holds the target as a Unix path in quotes, not the Windows path passed in;
    // the working folder below is likewise an absolute Unix path.
    EXPECT_NE(content.find("/game.exe\""), std::string::npos);
    EXPECT_NE(content.find("\nPath=/"), std::string::npos);
#else
    EXPECT_EQ(link, folder + "\\Velm.lnk");
#endif
}

#ifndef _WIN32
// ---------------------------------------------------------------------------
// The Linux drive map
// ---------------------------------------------------------------------------
TEST(DriveMap, DrivesAreFoldersAndDotsCannotLeaveThem) {
    std::string driveC = getenv("VELM_DRIVE_C");
    // Both steps up are dropped at the drive's root, so this writes C:\escape.txt. Opening it
    // below through the folder in VELM_DRIVE_C proves that it stayed inside.
    ASSERT_TRUE(WriteTestFile("C:\\..\\..\\escape.txt", "inside"));
    FILE *f = fopen((driveC + "/escape.txt").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    fclose(f);

    WideChar cwd[600];
    ASSERT_GT(PlatformGetFullPathName(W(u"."), cwd, 600), 0u);
    char posixCwd[4096];
    ASSERT_NE(getcwd(posixCwd, sizeof posixCwd), nullptr);
    // Drive Z stands for the root of the Unix file system, so a current folder of /tmp/x has to
    // come out as Z:\tmp\x.
    std::string expected = std::string("Z:") + posixCwd;
    for (char &c : expected)
        if (c == '/') c = '\\';
    EXPECT_EQ(Narrow(std::u16string((const char16_t *)cwd)), expected);

    // Copied into a string before the variable is removed, as the pointer from getenv may not
    // outlive that.
    std::string driveD = getenv("VELM_DRIVE_D");
    unsetenv("VELM_DRIVE_D");
    // Without its variable drive D does not exist, and a folder on it fails like one under a
    // missing folder.
    EXPECT_FALSE(PlatformCreateDirectory(W(u"D:\\x")));
    EXPECT_EQ(PlatformLastError(), (uint32_t)PLATFORM_ERROR_PATH_NOT_FOUND);
    // Put back because the environment belongs to the whole process and later tests may use the
    // drive.
    setenv("VELM_DRIVE_D", driveD.c_str(), 1);
}
#endif

// The font folder is C:\Windows\Fonts as a path the C runtime opens: a file
// written there by its Windows path reads back through it.
TEST(Program, FontFolderOpensWhatCWindowsFontsHolds) {
    // The results are ignored: either folder may exist already, and a real failure shows when the
    // file is written.
    PlatformCreateDirectory(W(u"C:\\Windows"));
    PlatformCreateDirectory(W(u"C:\\Windows\\Fonts"));
    // The process number keeps the name apart from real fonts and from another test program
    // running at the same time.
    const std::string name = "velm-font-probe-" + std::to_string(PlatformProcessId()) + ".ttf";
    ASSERT_TRUE(WriteTestFile("C:\\Windows\\Fonts\\" + name, "probe"));

    char folder[600];
    uint32_t n = PlatformGetFontFolder(folder, sizeof folder);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(n, strlen(folder));
    // The folder ends in a slash, so a file name can be appended directly, as the fopen below
    // does.
    EXPECT_EQ(folder[n - 1], '/') << folder;
    FILE *f = fopen((std::string(folder) + name).c_str(), "rb");
    ASSERT_NE(f, nullptr) << folder << name;
    char bytes[8] = {};
    // Asks for eight bytes and gets the five of "probe"; the zeros left in the array then end the
    // text for the comparison.
    EXPECT_EQ(fread(bytes, 1, sizeof bytes, f), 5u);
    fclose(f);
    EXPECT_STREQ(bytes, "probe");
    PlatformDeleteFile(W(Wide("C:\\Windows\\Fonts\\" + name)));

    // Starts with a text, so the check below shows that a failed call empties the buffer rather
    // than leaving old content to be used as a path.
    char small[4] = "x";
    EXPECT_EQ(PlatformGetFontFolder(small, sizeof small), 0u); // does not fit: no cut path
    EXPECT_STREQ(small, "");
}
