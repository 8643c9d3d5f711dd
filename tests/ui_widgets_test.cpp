// ui_widgets_test.cpp - the toolkit's logic that needs no window: the text
// field's character filters, the focus rule of the frame hooks, the focus
// ring's walk with Tab and Shift+Tab, the code points baked into every
// font, and a text shortened in its middle to a width.
#include "ui/fonts.h"
#include "ui/text_fit.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(UiCharAllowed, EachFilterAcceptsExactlyItsCharacters) {
    struct Case {
        TextFilter mode;
        const char *accepted; // every other printable ASCII character is refused
    };
    std::string printable;
    for (int c = 32; c <= 126; c++) printable += (char)c;
    const Case cases[] = {
        {TEXT_FILTER_ANY, printable.c_str()},
        {(TextFilter)7, printable.c_str()}, // an unknown mode filters like ANY
        {TEXT_FILTER_NAME, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"},
        {TEXT_FILTER_DIGITS, "0123456789"},
        {TEXT_FILTER_HOST, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.:"},
        {TEXT_FILTER_PATH, " !#$%&'()+,-./0123456789:;=@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
                           "abcdefghijklmnopqrstuvwxyz{}~"},
    };
    for (const Case &c : cases) {
        std::string accepted = c.accepted;
        for (int code = 32; code <= 126; code++) {
            bool expected = accepted.find((char)code) != std::string::npos;
            EXPECT_EQ(UiCharAllowed(c.mode, code), expected)
                << "mode " << c.mode << ", character '" << (char)code << "'";
        }
    }
}

TEST(UiCharAllowed, NothingOutsidePrintableAsciiInAnyMode) {
    const int outside[] = {-1, 0, 9, 10, 13, 31, 127, 128, 0xA9, 0xE9, 0x2022, 0x10FFFF};
    for (int mode = TEXT_FILTER_ANY; mode <= TEXT_FILTER_PATH; mode++)
        for (int code : outside) EXPECT_FALSE(UiCharAllowed((TextFilter)mode, code)) << mode << " " << code;
}

TEST(UiCharAllowed, PathRefusesWildcardsAndQuotesButKeepsSeparators) {
    for (char c : std::string("\"*<>?|")) EXPECT_FALSE(UiCharAllowed(TEXT_FILTER_PATH, c)) << c;
    for (char c : std::string(":\\/ .")) EXPECT_TRUE(UiCharAllowed(TEXT_FILTER_PATH, c)) << c;
}

// The focus rule on its own: a press that no focus-keeping widget took drops
// the focus; the flag lives for one frame only.
TEST(UiFrameHooks, UntakenPressDropsFocusAndTakenFlagLastsOneFrame) {
    TextField field = {};
    UiFocusedField = &field;

    UiBeginFrame();
    UiEndFrameWith(false); // no press: focus stays
    EXPECT_EQ(UiFocusedField, &field);

    UiBeginFrame();
    UiPressTaken = true; // what the button or the field does when pressed
    UiEndFrameWith(true);
    EXPECT_EQ(UiFocusedField, &field);

    UiBeginFrame(); // the next frame's press was not taken
    EXPECT_FALSE(UiPressTaken);
    UiEndFrameWith(true);
    EXPECT_EQ(UiFocusedField, nullptr);
}

// One frame of a page with `slots` focusable controls and these keys ("T"
// Tab, "S" Shift+Tab, "E" Enter), a left press or not; whether the frame saw
// the page's default action.
bool FocusFrame(int slots, const char *keys, bool leftPressed = false) {
    UiBeginFrame();
    for (const char *k = keys; *k != 0; k++)
        UiFrameInput.events[UiFrameInput.eventCount++] =
            UiInputEvent{UI_EVENT_KEY, *k == 'E' ? KEY_ENTER : KEY_TAB, *k == 'S', false, false};
    bool action = UiDefaultAction();
    for (int i = 0; i < slots; i++) {
        int slot;
        UiTakeFocusSlot(&slot);
        EXPECT_EQ(slot, i);
    }
    UiEndFrameWith(leftPressed);
    return action;
}

TEST(UiFocusRing, TabAndShiftTabWalkThePageOrderAndWrap) {
    struct Case {
        const char *keys; // one frame each, comma between frames
        int slots;
        int ring; // afterwards
    };
    const Case cases[] =
        {
            {"T", 4, 0},   {"S", 4, 3},  {"T,T,T", 4, 2},   {"T,T,T,T,T", 4, 0},
            {"T,S", 4, 3}, {"TT", 4, 1}, {"T,S,S", 4, 2},   {"S,T", 4, 0},
            {"T", 0, -1},  {"", 4, -1},  {"T,T,T,T", 3, 0}, // a page with fewer controls: the ring past its
                                                            // end is dropped first
        };
    for (const Case &c : cases) {
        UiClearFocus();
        std::string keys = c.keys;
        size_t from = 0;
        do {
            size_t comma = keys.find(',', from);
            std::string frame =
                keys.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
            FocusFrame(c.slots, frame.c_str());
            from = comma == std::string::npos ? keys.size() + 1 : comma + 1;
        } while (from <= keys.size());
        EXPECT_EQ(UiFocusIndex, c.ring) << c.keys << " over " << c.slots;
    }
    UiClearFocus();
}

TEST(UiFocusRing, EnterIsTheDefaultActionOnlyWithNothingFocused) {
    UiClearFocus();
    EXPECT_TRUE(FocusFrame(3, "E"));
    EXPECT_FALSE(FocusFrame(3, ""));
    FocusFrame(3, "T");
    EXPECT_FALSE(FocusFrame(3, "E")) << "Enter belongs to the control with the ring";
    FocusFrame(3, "", true); // a left press anywhere but on a text field takes the ring away
    EXPECT_EQ(UiFocusIndex, -1);
    EXPECT_TRUE(FocusFrame(3, "E"));
    TextField field = {};
    UiFocusedField = &field;
    EXPECT_FALSE(FocusFrame(3, "E")) << "Enter belongs to the focused field";
    UiClearFocus();
}

// A press acts only on the page it began on. Each case: how the last page's
// frame ended (the button still down, or released: the click that changed
// the page), then what the new page's frames see, one letter a frame, step
// seconds apart ("p" the left button goes down where the last click was,
// "P" down 40 pixels away, "r" it comes up, "-" nothing, "E" Enter, "R" a
// repeat of Enter); and what acts, frame by frame
// ("c" a click: a release the widgets see, "a" the default action).
TEST(UiNewPage, APressOrKeyFromBeforeThePageActsOnNothingThere) {
    struct Case {
        const char *what;
        bool downAtStart; // the button went down on the last page
        bool clicked;     // the last page's frame ended with a release
        double step;
        const char *frames;
        const char *acts;
    };
    const Case cases[] = {
        {"a second click pressed before the page was shown", false, true, 0.02, "pr", "--"},
        {"a double-click's second click, after the page was shown", false, true, 0.04, "-pr", "---"},
        {"a click once the double-click time has passed", false, true, 0.3, "-pr", "--c"},
        {"a quick click elsewhere", false, true, 0.04, "-Pr", "--c"},
        {"a press held over from the last page", true, false, 0.3, "-r", "--"},
        {"a click on a page no click led to", false, false, 0.02, "-pr", "--c"},
        {"the second click ignored, the next one clicks", false, false, 0.3, "prpr", "---c"},
        {"Enter before the page was shown, then after", false, false, 0.3, "EE", "-a"},
        {"a held Enter's repeats", false, false, 0.3, "-RRR", "----"},
    };
    double now = 100;
    for (const Case &c : cases) {
        now += 10;
        // The last page's frame, then the page changes at its end.
        UiBeginFrame();
        UiFrameInput = UiInput{};
        UiFrameInput.leftDown = c.downAtStart;
        UiFrameInput.leftReleased = c.clicked;
        UiFrameInput.changeTime = now;
        UiEndFrameWith(false);
        UiNewPage();
        bool down = c.downAtStart;
        std::string acts;
        for (const char *f = c.frames; *f != 0; f++) {
            now += c.step;
            UiBeginFrame();
            UiFrameInput = UiInput{};
            UiFrameInput.changeTime = now;
            if (*f == 'p' || *f == 'P') down = UiFrameInput.leftPressed = true;
            if (*f == 'P') UiFrameInput.position = Vector2{40, 0};
            if (*f == 'r') {
                down = false;
                UiFrameInput.leftReleased = true;
            }
            UiFrameInput.leftDown = down;
            if (*f == 'E' || *f == 'R')
                UiFrameInput.events[UiFrameInput.eventCount++] =
                    UiInputEvent{UI_EVENT_KEY, KEY_ENTER, false, false, *f == 'R'};
            UiPointer pointer = UiGetPointer();
            acts += pointer.released ? 'c' : UiDefaultAction() ? 'a' : '-';
            EXPECT_FALSE(pointer.pressed && *f != 'p' && *f != 'P') << c.what;
            UiEndFrameWith(pointer.pressed);
        }
        EXPECT_EQ(acts, c.acts) << c.what;
    }
    UiClearFocus();
}

TEST(UiFontCodepoints, AsciiThenFourSignsThenLatin1ThenTheEllipsisInThatOrder) {
    std::vector<int> expected;
    for (int c = 0x20; c <= 0x7E; c++) expected.push_back(c);
    for (int c : {0xB7, 0x2022, 0x2014, 0xA9}) expected.push_back(c);
    for (int c = 0xC0; c <= 0xFF; c++) expected.push_back(c);
    expected.push_back(0x2026);
    ASSERT_EQ(expected.size(), (size_t)UI_FONT_CODEPOINT_COUNT);
    ASSERT_EQ(UI_FONT_CODEPOINT_COUNT, 164);
    for (int i = 0; i < UI_FONT_CODEPOINT_COUNT; i++)
        EXPECT_EQ(UiFontCodepoints[i], expected[i]) << "index " << i;
}

// A font without a texture whose every character (the ellipsis too) is 10
// units wide at size 10: widths are counted characters.
struct TenUnitFont {
    std::vector<GlyphInfo> glyphs;
    std::vector<Rectangle> recs;
    Font font = {};
    TenUnitFont() {
        for (int i = 0; i < UI_FONT_CODEPOINT_COUNT; i++) {
            GlyphInfo glyph = {};
            glyph.value = UiFontCodepoints[i];
            glyph.advanceX = 10;
            glyphs.push_back(glyph);
            recs.push_back(Rectangle{0, 0, 10, 10});
        }
        font.texture.id = 1; // never drawn: MeasureTextEx only wants one named
        font.baseSize = 10;
        font.glyphCount = UI_FONT_CODEPOINT_COUNT;
        font.glyphs = glyphs.data();
        font.recs = recs.data();
    }
};

TEST(UiFitTextMiddle, KeepsTheStartAndTheEndAroundAnEllipsis) {
    TenUnitFont ten;
    const std::string E = UI_ELLIPSIS;
    struct Case {
        const char *text;
        float width;
        int capacity;
        std::string shown;
        bool shortened;
    };
    const Case cases[] = {
        {"C:\\Games\\Velm", 130, 64, "C:\\Games\\Velm", false},       // 13 characters: fits exactly
        {"C:\\Games\\Velm", 129, 64, "C:\\Gam" + E + "\\Velm", true}, // 11 of 13 kept
        {"C:\\Games\\Velm", 60, 64, "C:\\" + E + "lm", true},         // 5 kept: the odd one at the start
        {"abcdef", 30, 64, "a" + E + "f", true},
        {"abcdef", 29, 64, E, true}, // not one character on either side
        {"", 0, 64, "", false},
        // Characters of more than one byte are never split.
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 40, 64, "\xC3\xA9\xC3\xA9" + E + "\xC3\xA9", true},
        // The buffer bounds it too: 10 bytes hold 6 characters around the ellipsis.
        {"abcdefghijklmnop", 1000, 10, "abc" + E + "nop", true},
        {"abcdef", 1000, 3, "", true},
    };
    for (const Case &c : cases) {
        char out[64];
        memset(out, 'x', sizeof out);
        EXPECT_EQ(UiFitTextMiddle(&ten.font, 10, c.text, c.width, out, c.capacity), c.shortened) << c.text;
        EXPECT_EQ(std::string(out), c.shown) << c.text << " in " << c.width;
        EXPECT_LE(MeasureTextEx(ten.font, out, 10, 0).x, c.width) << c.text << " in " << c.width;
    }
    // A long path keeps its drive and its last folder.
    std::string path = "C:\\Games";
    for (int i = 0; i < 20; i++) path += "\\VeryLongFolderName" + std::to_string(i);
    char out[600];
    ASSERT_TRUE(UiFitTextMiddle(&ten.font, 10, path.c_str(), 400, out, sizeof out));
    EXPECT_EQ(std::string(out), "C:\\Games\\VeryLongFol" + E + "eryLongFolderName19"); // 20 + 1 + 19
}

// Only the words wider than the width are shortened: a wrapped error keeps
// its words and its path stays within the line.
TEST(UiFitLongWordsMiddle, ShortensOnlyTheWordsWiderThanTheWidth) {
    TenUnitFont ten;
    const std::string E = UI_ELLIPSIS;
    struct Case {
        const char *text;
        std::string shown;
        bool shortened;
    } cases[] = {
        {"Could not create: C:\\Games\\Velm", "Could not create: C:\\G" + E + "Velm", true},
        {"short words only", "short words only", false},
        {"two\nlines abcdefghijk", "two\nlines abcd" + E + "hijk", true},
        {"", "", false},
    };
    for (const Case &c : cases) {
        char out[128];
        EXPECT_EQ(UiFitLongWordsMiddle(&ten.font, 10, c.text, 90, out, sizeof out), c.shortened) << c.text;
        EXPECT_EQ(std::string(out), c.shown) << c.text;
    }
}

} // namespace
