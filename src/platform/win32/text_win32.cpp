// text_win32.cpp - the last error, and UTF-8, UTF-16 and the ANSI code page
// through MultiByteToWideChar and WideCharToMultiByte.
#include "platform/win32/win32_internal.h"

#include <cstring>

// Answers what Windows would treat as a size query or reject: no room at all, no input, and an empty
// explicit input (an empty string). Returns -1 when the conversion itself has to run.
template <typename In, typename Unit>
static int CheckConversion(const In *in, int inLength, Unit *out, int capacity) {
    if (out == nullptr || capacity <= 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    out[0] = 0;
    if (in == nullptr || inLength < -1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return inLength == 0 ? 1 : -1;
}

// Turns the result of MultiByteToWideChar / WideCharToMultiByte into "units written including the
// terminator". With an explicit input length Windows writes no terminator, so one is added here and the
// conversion fails when there is no room left for it.
// CheckConversion has already made sure out holds at least one unit.
template <typename Unit> static int FinishConversion(int converted, int inLength, Unit *out, int capacity) {
    if (converted > 0 && inLength == -1) return converted;
    if (converted <= 0 || converted >= capacity) {
        if (converted > 0) SetLastError(ERROR_INSUFFICIENT_BUFFER);
        out[0] = 0;
        return 0;
    }
    out[converted] = 0;
    return converted + 1;
}

uint32_t PlatformLastError(void) { return GetLastError(); }
void PlatformSetLastError(uint32_t code) { SetLastError(code); }

void PlatformErrorText(uint32_t code, char *out, int capacity) {
    if (out == nullptr || capacity <= 0) return;
    out[0] = 0;
    wchar_t text[512];
    DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
    DWORD n = FormatMessageW(flags, nullptr, code, 0, text, 512, nullptr);
    if (n > 0 && n < 512 && WideCharToMultiByte(CP_UTF8, 0, text, -1, out, capacity, nullptr, nullptr) > 0) {
        // The message ends in a period and blanks (a line break without the
        // width mask): one line, no closing period.
        size_t length = strlen(out);
        while (length > 0 && (out[length - 1] == ' ' || out[length - 1] == '\r' || out[length - 1] == '\n' ||
                              out[length - 1] == '.'))
            out[--length] = 0;
        if (length > 0) return;
    }
    snprintf(out, (size_t)capacity, "Windows error %lu", (unsigned long)code);
}

int PlatformUtf8ToWide(const char *in, int inLength, WideChar *out, int capacity) {
    int early = CheckConversion(in, inLength, out, capacity);
    if (early >= 0) return early;
    int converted = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, in, inLength, AsWin(out), capacity);
    return FinishConversion(converted, inLength, out, capacity);
}

int PlatformAnsiToWide(const char *in, int inLength, WideChar *out, int capacity) {
    int early = CheckConversion(in, inLength, out, capacity);
    if (early >= 0) return early;
    int converted = MultiByteToWideChar(CP_ACP, 0, in, inLength, AsWin(out), capacity);
    return FinishConversion(converted, inLength, out, capacity);
}

int PlatformWideToUtf8(const WideChar *in, int inLength, char *out, int capacity) {
    int early = CheckConversion(in, inLength, out, capacity);
    if (early >= 0) return early;
    int converted = WideCharToMultiByte(CP_UTF8, 0, AsWin(in), inLength, out, capacity, nullptr, nullptr);
    return FinishConversion(converted, inLength, out, capacity);
}

int PlatformWideLength(const WideChar *text) {
    if (text == nullptr) return 0;
    int length = 0;
    while (text[length] != 0) length++;
    return length;
}
