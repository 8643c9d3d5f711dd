// wide_text.h - texts for the wide Windows calls. Every path and text the
// program hands to a wide call goes through Utf8ToWide: UTF-8 first, the
// ANSI code page only when the UTF-8 conversion converts nothing, into a
// fixed buffer whose last unit is always 0. A text that does not fit is an
// error, never a shorter path.
#pragma once

#include "platform/platform.h"

// Converts text into out (capacity units). A none or empty text gives the
// empty text and true. False, with out empty, when the text does not fit or
// cannot be converted.
bool Utf8ToWide(const char *text, WideChar *out, int capacity);

// Converts a wide text to UTF-8 into out (capacity bytes). False, with out
// empty, when it does not fit.
bool WideToUtf8(const WideChar *text, char *out, int capacity);
