// wide_text.cpp - see wide_text.h.
#include "engine/wide_text.h"

// Converts between UTF-8 and UTF-16 into the caller's buffer, emptied first so that a failure
// leaves no partial text.
bool Utf8ToWide(const char *text, WideChar *out, int capacity) {
    if (out == nullptr || capacity <= 0) return false;
    out[0] = 0;
    if (text == nullptr || text[0] == 0) return true;
    // A buffer too small also gives 0, so the ANSI attempt runs then too.
    if (PlatformUtf8ToWide(text, -1, out, capacity) == 0 &&
        PlatformAnsiToWide(text, -1, out, capacity) == 0) {
        out[0] = 0;
        return false;
    }
    out[capacity - 1] = 0;
    return true;
}

bool WideToUtf8(const WideChar *text, char *out, int capacity) {
    if (out == nullptr || capacity <= 0) return false;
    out[0] = 0;
    if (text == nullptr || text[0] == 0) return true;
    // With -1 the count includes the terminator, so 0 means failure.
    if (PlatformWideToUtf8(text, -1, out, capacity) == 0) {
        out[0] = 0;
        return false;
    }
    out[capacity - 1] = 0;
    return true;
}
