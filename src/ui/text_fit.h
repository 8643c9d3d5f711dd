// text_fit.h - a text shortened to the width it is drawn in: a path keeps
// its start (the drive) and its end (the folder or file name) with "…"
// between them, so a long path stays inside its card and still says where
// it is.
//
// Measured with the font and size it is drawn in (MeasureTextEx, no
// spacing), so the answer holds for that font only. Main thread only, after
// the fonts are loaded.
#pragma once

#include <raylib.h>

// The ellipsis put in place of the middle: U+2026 in UTF-8 (one of the
// fonts' code points).
#define UI_ELLIPSIS "\xE2\x80\xA6"

// text into out (capacity bytes, always terminated) as it fits width when
// drawn with font at size: the whole text when it fits (width and out),
// else as many of its first and last characters as fit around UI_ELLIPSIS,
// the end keeping half of them (the odd one goes to the start). Cuts fall
// between UTF-8 characters only. When not even one character on either side
// fits, out holds UI_ELLIPSIS alone (or nothing, below 4 bytes). True when
// the text was shortened.
bool UiFitTextMiddle(const Font *font, float size, const char *text, float width, char *out, int capacity);

// text into out (capacity bytes, always terminated) with every word (a run
// between blanks or line feeds) wider than width shortened in its middle by
// UiFitTextMiddle, the rest as it is: for a text that is wrapped to width,
// where a path would stand alone past the edge. True when a word was
// shortened; a text that does not fit out ends where it stops fitting.
bool UiFitLongWordsMiddle(const Font *font, float size, const char *text, float width, char *out,
                          int capacity);
