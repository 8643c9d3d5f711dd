// ui_text_edit_test.cpp - the folder field's editing rules without a window:
// caret moves, selection, typing, deleting and the clipboard keys, each case
// written as the text before and after with "|" for the caret and "[" for
// the other end of a selection; then the caret a click places.
#include "ui/text_edit.h"

#include <gtest/gtest.h>
#include <raylib.h>

#include <cstring>
#include <string>

namespace {

// "ab[cd|" -> text "abcd", anchor 2, caret 4.
TextField Field(const char *marked, int maxLength = 240, TextFilter filter = TEXT_FILTER_PATH) {
    TextField field = {};
    field.maxLength = maxLength;
    field.filter = filter;
    int n = 0, anchor = -1;
    for (const char *p = marked; *p != 0; p++) {
        if (*p == '|')
            field.caret = n;
        else if (*p == '[')
            anchor = n;
        else
            field.text[n++] = *p;
    }
    field.text[n] = 0;
    field.anchor = anchor >= 0 ? anchor : field.caret;
    return field;
}

std::string Marked(const TextField &field) {
    std::string out;
    int length = (int)strlen(field.text);
    for (int i = 0; i <= length; i++) {
        if (i == field.anchor && field.anchor != field.caret) out += '[';
        if (i == field.caret) out += '|';
        if (i < length) out += field.text[i];
    }
    return out;
}

const int CTRL = 1, SHIFT = 2;

TEST(TextEditKey, MovesSelectsAndEditsAtTheCaret) {
    struct Case {
        const char *before;
        int key;
        int mods;
        const char *after;
    };
    const Case cases[] = {
        // moving, and the ends of the text
        {"C:\\Ga|mes", KEY_LEFT, 0, "C:\\G|ames"},
        {"|C:\\Games", KEY_LEFT, 0, "|C:\\Games"},
        {"C:\\Ga|mes", KEY_RIGHT, 0, "C:\\Gam|es"},
        {"C:\\Games|", KEY_RIGHT, 0, "C:\\Games|"},
        {"C:\\Ga|mes", KEY_HOME, 0, "|C:\\Games"},
        {"C:\\Ga|mes", KEY_END, 0, "C:\\Games|"},
        // Shift selects; an arrow without it ends the selection at its edge
        {"C:\\Ga|mes", KEY_LEFT, SHIFT, "C:\\G|a[mes"},
        {"C:\\G|a[mes", KEY_RIGHT, SHIFT, "C:\\Ga|mes"},
        {"C:\\Ga|mes", KEY_END, SHIFT, "C:\\Ga[mes|"},
        {"C:\\Ga|mes", KEY_HOME, SHIFT, "|C:\\Ga[mes"},
        {"C:[\\Ga|mes", KEY_LEFT, 0, "C:|\\Games"},
        {"C:[\\Ga|mes", KEY_RIGHT, 0, "C:\\Ga|mes"},
        {"C:|\\Ga[mes", KEY_HOME, 0, "|C:\\Games"},
        // Backspace and Delete: a byte at the caret, or the selection
        {"C:\\Ga|mes", KEY_BACKSPACE, 0, "C:\\G|mes"},
        {"|C:\\Games", KEY_BACKSPACE, 0, "|C:\\Games"},
        {"C:\\Ga|mes", KEY_DELETE, 0, "C:\\Ga|es"},
        {"C:\\Games|", KEY_DELETE, 0, "C:\\Games|"},
        {"C:[\\Ga|mes", KEY_BACKSPACE, 0, "C:|mes"},
        {"C:|\\Ga[mes", KEY_DELETE, 0, "C:|mes"},
        {"", KEY_BACKSPACE, 0, "|"},
        // Ctrl+A; letters without Ctrl are not keys here (they come as characters)
        {"C:\\Ga|mes", KEY_A, CTRL, "[C:\\Games|"},
        {"C:\\Ga|mes", KEY_A, 0, "C:\\Ga|mes"},
        {"C:\\Ga|mes", KEY_TAB, 0, "C:\\Ga|mes"},
        // a caret outside the text (99 below) is brought back to the end first
        {"C:\\Games", KEY_LEFT, 0, "C:\\Game|s"},
    };
    for (const Case &c : cases) {
        TextField field = Field(c.before);
        if (strcmp(c.before, "C:\\Games") == 0) field.caret = field.anchor = 99;
        char copied[64] = "";
        TextEditKey(&field, c.key, (c.mods & SHIFT) != 0, (c.mods & CTRL) != 0, nullptr, copied,
                    sizeof copied);
        EXPECT_EQ(Marked(field), c.after) << c.before << ", key " << c.key << ", mods " << c.mods;
    }
}

TEST(TextEditInsert, ReplacesTheSelectionWithAllowedBytesOrRefusesThemWhole) {
    struct Case {
        const char *before;
        int maxLength;
        const char *typed;
        const char *after;
        bool changed, tooLong;
    };
    const Case cases[] = {
        {"C:\\|Velm", 240, "Games\\", "C:\\Games\\|Velm", true, false},
        {"[C:\\Games\\Velm|", 240, "D:\\Velm", "D:\\Velm|", true, false},
        {"C:\\[Games|\\Velm", 240, "x", "C:\\x|\\Velm", true, false},
        // the path filter drops "*<>?| one by one; nothing allowed changes nothing
        {"C:\\|", 240, "a?b|c*d<e>f\"", "C:\\abcdef|", true, false},
        {"[C:\\Games|", 240, "?|", "[C:\\Games|", false, false},
        {"C:\\|", 240, "caf\xC3\xA9", "C:\\caf|", true, false},
        // the limit: what fits goes in whole, exactly up to it ...
        {"abc|def", 8, "12", "abc12|def", true, false},
        {"ab[cd|", 4, "xy", "abxy|", true, false},
        {"abc|", 4, "?d?", "abcd|", true, false}, // the dropped bytes take no room
        // ... and a text that would pass it is refused whole: nothing cut, the
        // selection kept, the field told why
        {"abc|def", 8, "123", "abc|def", false, true},
        {"abcd|", 4, "x", "abcd|", false, true},
        {"ab[cd|", 4, "xyz", "ab[cd|", false, true},
        {"a[bcd|", 4, "?", "a[bcd|", false, false},
        // an unknown limit is the buffer's
        {"|", 0, "abc", "abc|", true, false},
    };
    for (const Case &c : cases) {
        TextField field = Field(c.before, c.maxLength);
        EXPECT_EQ(TextEditInsert(&field, c.typed), c.changed) << c.before << " + " << c.typed;
        EXPECT_EQ(Marked(field), c.after) << c.before << " + " << c.typed;
        EXPECT_EQ(field.tooLong, c.tooLong) << c.before << " + " << c.typed;
    }
    // A full-length field: 259 bytes go in; a clipboard of 400 is refused,
    // also where the buffer would hold its first 259.
    TextField field = Field("|", 300);
    EXPECT_EQ(TextEditLimit(&field), 259);
    std::string clip(400, 'v');
    EXPECT_FALSE(TextEditInsert(&field, clip.c_str()));
    EXPECT_STREQ(field.text, "");
    EXPECT_TRUE(field.tooLong);
    EXPECT_TRUE(TextEditInsert(&field, clip.substr(0, 259).c_str()));
    EXPECT_EQ(strlen(field.text), 259u);
    EXPECT_FALSE(field.tooLong);
}

// Once set, tooLong stays while the text stays and goes with the next edit
// that changes it.
TEST(TextEditInsert, TooLongLastsUntilTheTextChanges) {
    struct Case {
        int key;
        int mods;
        const char *clipboard;
        TextKeyResult result;
        bool tooLong;
    };
    const Case cases[] = {
        {KEY_V, 1, "xyz", TEXT_KEY_REFUSED, true}, // Ctrl+V of a text that does not fit
        {KEY_LEFT, 0, nullptr, TEXT_KEY_HANDLED, true},
        {KEY_A, 1, nullptr, TEXT_KEY_HANDLED, true},
        {KEY_C, 1, nullptr, TEXT_KEY_COPIED, true},
        {KEY_V, 1, "?", TEXT_KEY_HANDLED, true}, // nothing allowed: nothing changes
        {KEY_BACKSPACE, 0, nullptr, TEXT_KEY_HANDLED, false},
    };
    TextField field = Field("abc|", 4);
    for (const Case &c : cases) {
        char copied[16] = "";
        EXPECT_EQ(TextEditKey(&field, c.key, false, c.mods != 0, c.clipboard, copied, sizeof copied),
                  c.result)
            << "key " << c.key;
        EXPECT_EQ(field.tooLong, c.tooLong) << "key " << c.key;
    }
    EXPECT_STREQ(field.text, "");
    field.tooLong = true;
    EXPECT_TRUE(TextEditInsert(&field, "ab"));
    EXPECT_FALSE(field.tooLong);
}

TEST(TextEditKey, ClipboardKeys) {
    struct Case {
        const char *before;
        bool masked;
        int key;
        const char *clipboard;
        TextKeyResult result;
        const char *copied;
        const char *after;
    };
    const Case cases[] = {
        {"C:\\[Games|\\Velm", false, KEY_C, nullptr, TEXT_KEY_COPIED, "Games", "C:\\[Games|\\Velm"},
        {"C:\\|Games[\\Velm", false, KEY_C, nullptr, TEXT_KEY_COPIED, "Games", "C:\\|Games[\\Velm"},
        {"C:\\Games|", false, KEY_C, nullptr, TEXT_KEY_HANDLED, "", "C:\\Games|"},
        {"[1234|", true, KEY_C, nullptr, TEXT_KEY_HANDLED, "", "[1234|"}, // a masked text is never copied
        {"C:\\[Games|\\Velm", false, KEY_X, nullptr, TEXT_KEY_COPIED, "Games", "C:\\|\\Velm"},
        {"[1234|", true, KEY_X, nullptr, TEXT_KEY_HANDLED, "", "[1234|"},
        {"C:\\[Games|\\Velm", false, KEY_V, "Pro?grams", TEXT_KEY_HANDLED, "", "C:\\Programs|\\Velm"},
        {"C:\\|", false, KEY_V, nullptr, TEXT_KEY_HANDLED, "", "C:\\|"},
        {"C:\\|", false, KEY_ENTER, nullptr, TEXT_KEY_SUBMITTED, "", "C:\\|"},
        {"C:\\|", false, KEY_KP_ENTER, nullptr, TEXT_KEY_SUBMITTED, "", "C:\\|"},
        {"C:\\|", false, KEY_F, nullptr, TEXT_KEY_IGNORED, "", "C:\\|"},
    };
    for (const Case &c : cases) {
        TextField field = Field(c.before);
        field.masked = c.masked;
        char copied[64] = "";
        EXPECT_EQ(TextEditKey(&field, c.key, false, true, c.clipboard, copied, sizeof copied), c.result)
            << c.before << ", key " << c.key;
        EXPECT_STREQ(copied, c.copied) << c.before << ", key " << c.key;
        EXPECT_EQ(Marked(field), c.after) << c.before << ", key " << c.key;
    }
    // The copy is cut to the buffer it goes into.
    TextField field = Field("[C:\\Games\\Velm|");
    char small[5];
    EXPECT_TRUE(TextEditCopy(&field, small, sizeof small));
    EXPECT_STREQ(small, "C:\\G");
}

float SevenPixels(const char *, int bytes, void *) { return 7.0f * (float)bytes; }

TEST(TextEditIndexAt, TheNearestGapBetweenCharacters) {
    const struct {
        float x;
        int index;
    } cases[] = {{-20, 0}, {0, 0}, {3.4f, 0}, {3.6f, 1}, {10, 1}, {11, 2}, {34, 5}, {200, 5}};
    for (const auto &c : cases)
        EXPECT_EQ(TextEditIndexAt("Games", c.x, SevenPixels, nullptr), c.index) << c.x;
    EXPECT_EQ(TextEditIndexAt("", 50, SevenPixels, nullptr), 0);
}

} // namespace
