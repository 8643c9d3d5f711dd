// text_posix.cpp - the last error, errno as Windows error codes, and
// UTF-8, UTF-16 and the ANSI code page on Linux. The ANSI code page is
// Windows-1252, as Wine gives it for Western locales.
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>

// Keeps one last error per thread, turns error codes into text, maps errno values to Windows
// codes, and converts strings between UTF-8, UTF-16 and the ANSI code page. The three converters
// share one contract: a negative input length means the input ends at its first zero, the result
// counts the units written including the terminator, and 0 means failure. On failure they set the
// last error and, where the buffer has room, leave an empty string. On success they leave the last
// error as it was, so it tells something only after a 0. UTF-8 input passes through DecodeUtf8 one
// character at a time.
static thread_local uint32_t lastError = 0;

uint32_t PlatformLastError(void) { return lastError; }
void PlatformSetLastError(uint32_t code) { lastError = code; }

// Windows' own English texts for the codes this layer sets, and for the
// ones a program on Windows meets beside them.
static const struct {
    uint32_t code;
    const char *text;
} ErrorTexts[] = {
    {PLATFORM_ERROR_SUCCESS, "The operation completed successfully"},
    {PLATFORM_ERROR_FILE_NOT_FOUND, "The system cannot find the file specified"},
    {PLATFORM_ERROR_PATH_NOT_FOUND, "The system cannot find the path specified"},
    {PLATFORM_ERROR_ACCESS_DENIED, "Access is denied"},
    {PLATFORM_ERROR_INVALID_HANDLE, "The handle is invalid"},
    {PLATFORM_ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command"},
    {PLATFORM_ERROR_INVALID_DRIVE, "The system cannot find the drive specified"},
    {PLATFORM_ERROR_WRITE_PROTECT, "The media is write protected"},
    {PLATFORM_ERROR_SHARING_VIOLATION,
     "The process cannot access the file because it is being used by another process"},
    {PLATFORM_ERROR_HANDLE_EOF, "Reached the end of the file"},
    {PLATFORM_ERROR_HANDLE_DISK_FULL, "The disk is full"},
    {PLATFORM_ERROR_BAD_NETPATH, "The network path was not found"},
    {PLATFORM_ERROR_FILE_EXISTS, "The file exists"},
    {PLATFORM_ERROR_INVALID_PARAMETER, "The parameter is incorrect"},
    {PLATFORM_ERROR_DISK_FULL, "There is not enough space on the disk"},
    {PLATFORM_ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small"},
    {PLATFORM_ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect"},
    {PLATFORM_ERROR_DIR_NOT_EMPTY, "The directory is not empty"},
    {PLATFORM_ERROR_DIRECTORY, "The directory name is invalid"},
    {PLATFORM_ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists"},
    {PLATFORM_ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long"},
    {PLATFORM_ERROR_NO_UNICODE_TRANSLATION,
     "No mapping for the Unicode character exists in the target multi-byte code page"},
    {PLATFORM_ERROR_CANCELLED, "The operation was canceled by the user"},
    {PLATFORM_ERROR_CANT_ACCESS_FILE, "The file cannot be accessed by the system"},
};

// Searches ErrorTexts from the top and falls back to the bare number, so code 9999 without an
// entry gives "Windows error 9999". snprintf cuts a long text to fit and still terminates it. The
// thread's last error is neither read nor changed.
void PlatformErrorText(uint32_t code, char *out, int capacity) {
    if (out == nullptr || capacity <= 0) return;
    for (const auto &entry : ErrorTexts)
        if (entry.code == code) {
            snprintf(out, (size_t)capacity, "%s", entry.text);
            return;
        }
    snprintf(out, (size_t)capacity, "Windows error %lu", (unsigned long)code);
}

// Counts 16-bit units, not characters: a surrogate pair counts as 2. The terminator is left out,
// and null counts as empty.
int PlatformWideLength(const WideChar *text) {
    int n = 0;
    if (text == nullptr) return 0;
    while (text[n] != 0) n++;
    return n;
}

// Has no null check, unlike PlatformWideLength; both callers reject a null input before they get
// here.
static int StrLength(const char *text) {
    int n = 0;
    while (text[n] != 0) n++;
    return n;
}

// Decodes one code point of well-formed UTF-8 (no overlongs, no surrogates,
// at most U+10FFFF); returns its byte length or 0 when malformed.
static int DecodeUtf8(const unsigned char *s, int available, uint32_t *codePoint) {
    unsigned char c = s[0];
    if (c < 0x80) {
        *codePoint = c;
        return 1;
    }
    // The lead byte gives the sequence length and its own payload bits. minimum is the smallest
    // code point that needs that many bytes, kept for the overlong test below.
    int length;
    uint32_t value, minimum;
    if ((c & 0xE0) == 0xC0) {
        length = 2, value = c & 0x1F, minimum = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        length = 3, value = c & 0x0F, minimum = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        length = 4, value = c & 0x07, minimum = 0x10000;
    } else {
        // Reached by a stray continuation byte (0x80 to 0xBF) and by 0xF8 and above, neither of
        // which can start a character.
        return 0;
    }
    // Must come before the loop, which would otherwise read past the end of input cut off in the
    // middle of a character.
    if (length > available) return 0;
    // Each continuation byte adds six bits. For E2 82 AC the value goes from 0x2 to 0x82 to
    // 0x20AC, the euro sign.
    for (int i = 1; i < length; i++) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        value = (value << 6) | (s[i] & 0x3F);
    }
    // C0 80 decodes to 0, below the two-byte minimum of 0x80, so this overlong zero is refused. ED
    // A0 80 gives 0xD800 and is refused as a surrogate.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *codePoint = value;
    return length;
}

// Empties the output even when part of it is already written, so a caller never sees half a
// conversion. The guard is needed because the converters also come here with a null buffer or no
// capacity. The result is 0 so that they can return this call directly.
static int Fail(WideChar *out, int capacity, uint32_t code) {
    if (out != nullptr && capacity > 0) out[0] = 0;
    lastError = code;
    return 0;
}

// Strict: a single malformed sequence fails the whole conversion. With an explicit length a zero
// byte is converted like any other character and does not end the input. Empty input succeeds and
// returns 1, for the terminator alone.
int PlatformUtf8ToWide(const char *in, int inLength, WideChar *out, int capacity) {
    if (in == nullptr || out == nullptr || capacity <= 0)
        return Fail(out, capacity, PLATFORM_ERROR_INVALID_PARAMETER);
    int length = inLength < 0 ? StrLength(in) : inLength;
    const unsigned char *s = (const unsigned char *)in;
    int written = 0;
    for (int i = 0; i < length;) {
        uint32_t cp;
        int n = DecodeUtf8(s + i, length - i, &cp);
        if (n == 0) return Fail(out, capacity, PLATFORM_ERROR_NO_UNICODE_TRANSLATION);
        int units = cp >= 0x10000 ? 2 : 1;
        // The >= keeps one unit free for the terminator: two ASCII letters need a capacity of 3. A
        // pair is checked as a whole, so it is never split.
        if (written + units >= capacity) return Fail(out, capacity, PLATFORM_ERROR_INSUFFICIENT_BUFFER);
        if (units == 2) {
            // Splits the 20 bits left after the subtraction into two halves of ten. U+1F600
            // becomes 0xF600, which gives 0xD83D and then 0xDC00 + 0x200 = 0xDE00.
            cp -= 0x10000;
            out[written++] = (WideChar)(0xD800 + (cp >> 10));
            out[written++] = (WideChar)(0xDC00 + (cp & 0x3FF));
        } else {
            out[written++] = (WideChar)cp;
        }
        i += n;
    }
    out[written] = 0;
    return written + 1;
}

// Windows-1252 code points of bytes 0x80..0x9F; the rest equal Latin-1.
static const uint16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

int PlatformAnsiToWide(const char *in, int inLength, WideChar *out, int capacity) {
    if (in == nullptr || out == nullptr || capacity <= 0)
        return Fail(out, capacity, PLATFORM_ERROR_INVALID_PARAMETER);
    int length = inLength < 0 ? StrLength(in) : inLength;
    // Each byte becomes exactly one unit, so a single test before the loop covers the whole text
    // and its terminator.
    if (length >= capacity) return Fail(out, capacity, PLATFORM_ERROR_INSUFFICIENT_BUFFER);
    for (int i = 0; i < length; i++) {
        unsigned char c = (unsigned char)in[i];
        // Byte 0x80 takes entry 0, the euro sign 0x20AC, and 0x9F takes entry 31, 0x0178. Each
        // byte has a mapping, so this conversion cannot fail over its content.
        out[i] = (c >= 0x80 && c < 0xA0) ? (WideChar)Cp1252High[c - 0x80] : (WideChar)c;
    }
    out[length] = 0;
    return length + 1;
}

// Unlike the UTF-8 decoder, this never fails over content, since unpaired surrogates are replaced.
// Only bad arguments or a short buffer return 0. Fail takes a wide buffer, so the same steps are
// written out here.
int PlatformWideToUtf8(const WideChar *in, int inLength, char *out, int capacity) {
    if (in == nullptr || out == nullptr || capacity <= 0) {
        if (out != nullptr && capacity > 0) out[0] = 0;
        lastError = PLATFORM_ERROR_INVALID_PARAMETER;
        return 0;
    }
    int length = inLength < 0 ? PlatformWideLength(in) : inLength;
    int written = 0;
    for (int i = 0; i < length; i++) {
        uint32_t cp = in[i];
        // i + 1 < length is tested before the next unit is read, so a high surrogate at the very
        // end counts as a lone one.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            // Undoes the split in PlatformUtf8ToWide: 0xD83D and 0xDE00 give 0x10000 + 0xF400 +
            // 0x200 = 0x1F600. The extra i++ then steps over the low half, which would otherwise
            // be taken for a lone surrogate.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            i++;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD; // a lone surrogate, as WideCharToMultiByte replaces it
        }
        unsigned char bytes[4];
        int n;
        // The ranges match the minimum values in DecodeUtf8, so each code point gets its shortest
        // form. U+20AC takes three bytes, E2 82 AC, and U+1F600 takes four, F0 9F 98 80.
        if (cp < 0x80) {
            bytes[0] = (unsigned char)cp, n = 1;
        } else if (cp < 0x800) {
            bytes[0] = (unsigned char)(0xC0 | (cp >> 6)), bytes[1] = (unsigned char)(0x80 | (cp & 0x3F)),
            n = 2;
        } else if (cp < 0x10000) {
            bytes[0] = (unsigned char)(0xE0 | (cp >> 12)),
            bytes[1] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
            bytes[2] = (unsigned char)(0x80 | (cp & 0x3F)), n = 3;
        } else {
            bytes[0] = (unsigned char)(0xF0 | (cp >> 18)),
            bytes[1] = (unsigned char)(0x80 | ((cp >> 12) & 0x3F));
            bytes[2] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F)),
            bytes[3] = (unsigned char)(0x80 | (cp & 0x3F));
            n = 4;
        }
        // Tests the whole character before any of its bytes are stored, again with one place kept
        // for the terminator.
        if (written + n >= capacity) {
            out[0] = 0;
            lastError = PLATFORM_ERROR_INSUFFICIENT_BUFFER;
            return 0;
        }
        for (int k = 0; k < n; k++) out[written++] = (char)bytes[k];
    }
    out[written] = 0;
    return written + 1;
}

// Only translates; callers hand the result to PlatformSetLastError themselves. Several errno
// values share one code, so the original cannot be recovered from it.
uint32_t PosixErrorFromErrno(int error) {
    switch (error) {
    case 0:
        return PLATFORM_ERROR_SUCCESS;
    case ENOENT:
        return PLATFORM_ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return PLATFORM_ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return PLATFORM_ERROR_ACCESS_DENIED; // a read-only medium refuses like a protected folder
    case EEXIST:
        return PLATFORM_ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
        return PLATFORM_ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
        return PLATFORM_ERROR_DISK_FULL;
    case ENAMETOOLONG:
        return PLATFORM_ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM:
        return PLATFORM_ERROR_NOT_ENOUGH_MEMORY;
    // On Linux this is the same number as EAGAIN, so adding a case for EAGAIN would not compile.
    case EWOULDBLOCK:
    case ETXTBSY: // a running program, which Windows refuses as a file in use
        return PLATFORM_ERROR_SHARING_VIOLATION;
    case ELOOP: // a link where no link may be followed
        return PLATFORM_ERROR_ACCESS_DENIED;
    case EBADF:
        return PLATFORM_ERROR_INVALID_HANDLE;
    // An errno without a case of its own ends up here, so this code does not prove that an
    // argument was wrong.
    default:
        return PLATFORM_ERROR_INVALID_PARAMETER;
    }
}
