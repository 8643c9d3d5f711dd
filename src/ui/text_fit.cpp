// text_fit.cpp - see text_fit.h.
#include "ui/text_fit.h"

#include <cstdio>
#include <cstring>

static bool IsContinuationByte(char c) { return ((unsigned char)c & 0xC0) == 0x80; }

// Byte index where character index (0-based) of text starts; length for
// index == characters.
static size_t CharacterStart(const char *text, size_t length, int index) {
    int seen = -1;
    for (size_t i = 0; i < length; i++) {
        if (IsContinuationByte(text[i])) continue;
        if (++seen == index) return i;
    }
    return length;
}

// The first head and the last tail characters around the ellipsis into out;
// false when they do not fit out.
static bool Compose(const char *text, size_t length, int characters, int head, int tail, char *out,
                    int capacity) {
    size_t headEnd = CharacterStart(text, length, head);
    size_t tailStart = CharacterStart(text, length, characters - tail);
    size_t tailBytes = length - tailStart;
    size_t ellipsis = sizeof UI_ELLIPSIS - 1;
    if (headEnd + ellipsis + tailBytes >= (size_t)capacity) return false;
    memcpy(out, text, headEnd);
    memcpy(out + headEnd, UI_ELLIPSIS, ellipsis);
    memcpy(out + headEnd + ellipsis, text + tailStart, tailBytes);
    out[headEnd + ellipsis + tailBytes] = 0;
    return true;
}

bool UiFitTextMiddle(const Font *font, float size, const char *text, float width, char *out, int capacity) {
    if (out == nullptr || capacity <= 0) return false;
    out[0] = 0;
    if (text == nullptr) return false;
    size_t length = strlen(text);
    if (length < (size_t)capacity && MeasureTextEx(*font, text, size, 0).x <= width) {
        memcpy(out, text, length + 1);
        return false;
    }
    int characters = 0;
    for (size_t i = 0; i < length; i++)
        if (!IsContinuationByte(text[i])) characters++;
    // The widest k characters around the ellipsis that fit: more kept is
    // never narrower, so the largest k is found by halving.
    int low = 0, high = characters - 1;
    while (low < high) {
        int k = (low + high + 1) / 2;
        if (Compose(text, length, characters, k - k / 2, k / 2, out, capacity) &&
            MeasureTextEx(*font, out, size, 0).x <= width)
            low = k;
        else
            high = k - 1;
    }
    if (low < 2 || !Compose(text, length, characters, low - low / 2, low / 2, out, capacity)) {
        if (capacity > (int)(sizeof UI_ELLIPSIS - 1))
            memcpy(out, UI_ELLIPSIS, sizeof UI_ELLIPSIS);
        else
            out[0] = 0;
    }
    return true;
}

bool UiFitLongWordsMiddle(const Font *font, float size, const char *text, float width, char *out,
                          int capacity) {
    if (out == nullptr || capacity <= 0) return false;
    out[0] = 0;
    if (text == nullptr) return false;
    bool shortened = false;
    size_t used = 0;
    const char *p = text;
    while (*p != 0 && used + 1 < (size_t)capacity) {
        size_t n = strcspn(p, " \n");
        if (n == 0) {
            out[used++] = *p++; // a blank or a line feed
            continue;
        }
        char word[1024], fitted[1024];
        snprintf(word, sizeof word, "%.*s", (int)n, p);
        shortened = UiFitTextMiddle(font, size, word, width, fitted, sizeof fitted) || shortened;
        size_t length = strlen(fitted);
        if (used + length >= (size_t)capacity) break;
        memcpy(out + used, fitted, length);
        used += length;
        p += n;
    }
    out[used] = 0;
    return shortened;
}
