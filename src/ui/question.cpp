// question.cpp - the modal question card (see theme.h): the window dimmed,
// a card with a title, a wrapped text and the two answers "Yes" and "No".
#include "ui/fonts.h"
#include "ui/scale.h"
#include "ui/text_fit.h"
#include "ui/theme.h"

#include <cmath>

#define QUESTION_WIDTH 460.0f
#define QUESTION_HEIGHT 176.0f
#define QUESTION_BUTTON_WIDTH 110.0f

Rectangle UiQuestionBounds(float width, float height) {
    float w = QUESTION_WIDTH < width - 32 ? QUESTION_WIDTH : width - 32;
    if (w < 0) w = 0;
    return Rectangle{floorf((width - w) * 0.5f), floorf((height - QUESTION_HEIGHT) * 0.5f), w,
                     QUESTION_HEIGHT};
}

UiAnswer UiQuestion(const char *title, const char *text) {
    return UiQuestionWith(title, text, UiGetPointer());
}

UiAnswer UiQuestionWith(const char *title, const char *text, UiPointer pointer) {
    float SW = UiScreenWidth(), SH = UiScreenHeight();
    DrawRectangle(0, 0, (int)ceilf(SW), (int)ceilf(SH), Color{0, 0, 0, 150});
    Rectangle card = UiQuestionBounds(SW, SH);
    UiPanel(card, nullptr);
    float x = card.x + 24, width = card.width - 48;
    // A title wider than the card is shortened, never drawn past it.
    char shown[160];
    UiFitTextMiddle(&FontBodyBold, UiFontSize(&FontBodyBold), title, width - 1, shown, sizeof shown);
    UiShadowText(&FontBodyBold, shown, x, card.y + 20, ThemeGoldBright);
    Rectangle body = {x, card.y + 48, width, 64};
    UiWrappedText(&FontBody, 18, text, &body, ThemeText);

    float by = card.y + card.height - 48;
    bool yes = UiButtonWith(
        Rectangle{card.x + card.width - 24 - 2 * QUESTION_BUTTON_WIDTH - 12, by, QUESTION_BUTTON_WIDTH, 32},
        "Yes", true, pointer);
    bool no = UiButtonWith(
        Rectangle{card.x + card.width - 24 - QUESTION_BUTTON_WIDTH, by, QUESTION_BUTTON_WIDTH, 32}, "No",
        true, pointer);
    if (yes) return UI_ANSWER_YES;
    if (no || UiEscapePressed() || UiDefaultAction()) return UI_ANSWER_NO;
    return UI_ANSWER_NONE;
}
