// ui_widgets_test.cpp - the toolkit's logic that needs no window: the text
// field's character filters, the focus rule of the frame hooks and the code
// points baked into every font.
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
