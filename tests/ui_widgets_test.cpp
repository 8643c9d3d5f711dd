// ui_widgets_test.cpp - the toolkit's logic that needs no window: the text
// field's character filters, the focus rule of the frame hooks, the focus
// ring's walk with Tab and Shift+Tab, and the code points baked into every
// font.
#include "ui/fonts.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <string>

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
            UiInputEvent{UI_EVENT_KEY, *k == 'E' ? KEY_ENTER : KEY_TAB, *k == 'S', false};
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

TEST(UiFontCodepoints, AsciiThenFourSignsThenLatin1InThatOrder) {
    std::vector<int> expected;
    for (int c = 0x20; c <= 0x7E; c++) expected.push_back(c);
    for (int c : {0xB7, 0x2022, 0x2014, 0xA9}) expected.push_back(c);
    for (int c = 0xC0; c <= 0xFF; c++) expected.push_back(c);
    ASSERT_EQ(expected.size(), (size_t)UI_FONT_CODEPOINT_COUNT);
    ASSERT_EQ(UI_FONT_CODEPOINT_COUNT, 163);
    for (int i = 0; i < UI_FONT_CODEPOINT_COUNT; i++)
        EXPECT_EQ(UiFontCodepoints[i], expected[i]) << "index " << i;
}

} // namespace
