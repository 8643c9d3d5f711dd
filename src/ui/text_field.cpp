// text_field.cpp - the editable single-line text field: this frame's keys,
// characters and clicks turned into the editing rules of text_edit.cpp, then
// the field drawn with its selection, caret and placeholder.
#include "ui/access_tree.h"
#include "ui/fonts.h"
#include "ui/scale.h"
#include "ui/shapes.h"
#include "ui/text_edit.h"
#include "ui/theme.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Width of the first bytes of the field's text as drawn (bullets when masked).
static float DisplayWidth(const char *text, int bytes, void *user) {
    const TextField *field = (const TextField *)user;
    char display[3 * 170 + 1];
    if (field->masked) {
        int bullets = bytes > 170 ? 170 : bytes;
        for (int i = 0; i < bullets; i++) memcpy(display + 3 * i, "\xE2\x80\xA2", 3);
        display[3 * bullets] = 0;
    } else {
        snprintf(display, sizeof display, "%.*s", bytes, text);
    }
    return MeasureTextEx(FontWidget, display, UiWidgetFontSize(&FontWidget), 0).x;
}

// This frame's keys and characters, in order, on the focused field; true
// when Enter was among them.
static bool EditWithFrameKeys(TextField *field) {
    bool submitted = false;
    for (int i = 0; i < UiFrameInput.eventCount; i++) {
        const UiInputEvent *event = &UiFrameInput.events[i];
        if (event->kind == UI_EVENT_CHAR) {
            if (event->code < 32 || event->code > 126) continue; // never allowed
            char typed[2] = {(char)event->code, 0};
            TextEditInsert(field, typed);
            continue;
        }
        const char *clipboard = nullptr;
        if (event->control && event->code == KEY_V) clipboard = GetClipboardText();
        char copied[TEXT_FIELD_SIZE];
        switch (
            TextEditKey(field, event->code, event->shift, event->control, clipboard, copied, sizeof copied)) {
        case TEXT_KEY_COPIED:
            SetClipboardText(copied);
            break;
        case TEXT_KEY_SUBMITTED:
            if (UiKeyActs(event)) submitted = true; // a held Enter submits once
            break;
        default:
            break;
        }
    }
    return submitted;
}

bool UiTextField(TextField *field, const Rectangle *bounds) {
    float x = bounds->x, y = bounds->y, w = bounds->width, h = bounds->height;
    UiPointer pointer = UiGetPointer();
    int slot;
    bool ringed = UiTakeFocusSlot(&slot);
    bool hovered = CheckCollisionPointRec(pointer.position, *bounds);
    TextEditClamp(field);
    // Where the text starts and how far it is scrolled: the end of a long
    // text shows, and a caret left of the shown part brings it into view.
    float visibleWidth = w - 16 - (field->filter == TEXT_FILTER_DIGITS && field->masked ? 26.0f : 0.0f);
    float textWidth = DisplayWidth(field->text, (int)strlen(field->text), field);
    float scroll = textWidth > visibleWidth ? textWidth - visibleWidth : 0.0f;
    float caretOffset = DisplayWidth(field->text, field->caret, field);
    if (caretOffset < scroll) scroll = caretOffset;
    float textX = x + 8 - scroll;

    if (hovered && pointer.pressed) {
        UiPressTaken = true;
        UiTextFieldTookPress(slot);
        UiFocusedField = field;
        TextEditPlaceCaret(field,
                           TextEditIndexAt(field->text, pointer.position.x - textX, DisplayWidth, field));
    } else if (ringed && UiFocusedField != field) {
        UiFocusedField = field; // the ring came with Tab: all of the text is selected, as on Windows
        TextEditSelectAll(field);
    }
    bool focused = UiFocusedField == field;
    bool submitted = false;
    if (focused) {
        UiTextFieldHasFocus(slot);
        submitted = EditWithFrameKeys(field);
        textWidth = DisplayWidth(field->text, (int)strlen(field->text), field);
        scroll = textWidth > visibleWidth ? textWidth - visibleWidth : 0.0f;
        caretOffset = DisplayWidth(field->text, field->caret, field);
        if (caretOffset < scroll) scroll = caretOffset;
        textX = x + 8 - scroll;
    }

    // Its label is its name; a masked text is never told.
    UiAccessAdd(PLATFORM_ACCESS_TEXT_FIELD, *bounds,
                PLATFORM_ACCESS_FOCUSABLE | (focused ? PLATFORM_ACCESS_FOCUSED : 0u), -1, field->label,
                field->masked ? nullptr : field->text, nullptr);
    UiAccessHush(true);
    if (field->label != nullptr) UiWidgetTextShadow(field->label, x + 1, y - 15, ThemeGold);
    if (focused)
        DrawRectangleRounded(Rectangle{x - 3, y - 3, w + 6, h + 6}, 0.3f, 8, Color{255, 214, 110, 40});
    DrawRectangleRounded(*bounds, 0.3f, 8, Color{6, 8, 28, 230});
    DrawRectangleGradientV((int)x + 2, (int)y + 2, (int)w - 4, (int)h / 2, Color{255, 255, 255, 14},
                           Color{255, 255, 255, 0});
    if (focused)
        UiOutline(*bounds, 0.3f, 8, 1.5f, ThemeGoldBright);
    else
        UiOutline(*bounds, 0.3f, 8, 1.0f, hovered ? ThemeGold : Fade(ThemeGold, 0.6f));

    char display[3 * 170 + 1];
    if (field->masked) {
        size_t bullets = strlen(field->text);
        if (bullets > 170) bullets = 170;
        for (size_t i = 0; i < bullets; i++) memcpy(display + 3 * i, "\xE2\x80\xA2", 3);
        display[3 * bullets] = 0;
    } else {
        snprintf(display, sizeof display, "%s", field->text);
    }
    float ty = y + (h - 11) * 0.5f - 1;

    UiBeginClip(Rectangle{(float)((int)x + 3), (float)(int)y, (float)((int)w - 6), (float)(int)h});
    if (field->text[0] == 0 && !focused && field->placeholder != nullptr) {
        UiWidgetText(field->placeholder, x + 8, ty, ThemeTextDim);
    } else {
        int start, end;
        if (focused && TextEditSelection(field, &start, &end)) {
            float sx = textX + DisplayWidth(field->text, start, field);
            float ex = textX + DisplayWidth(field->text, end, field);
            DrawRectangleRec(Rectangle{sx, y + 5, ex - sx, h - 10}, Color{222, 184, 84, 110});
        }
        DrawTextEx(FontWidget, display, Vector2{floorf(textX + 0.5f), floorf(ty + 0.5f)},
                   UiWidgetFontSize(&FontWidget), 0, ThemeText);
        if (focused && fmodf((float)GetTime(), 1.0f) < 0.55f) {
            float cx = textX + caretOffset + 1;
            UiLine(Vector2{cx, y + 5}, Vector2{cx, y + h - 5}, 1.0f, ThemeGoldBright);
        }
    }
    EndScissorMode();

    if (field->filter == TEXT_FILTER_DIGITS && field->masked && field->maxLength > 0) {
        char counter[16];
        int length = (int)strlen(field->text);
        snprintf(counter, sizeof counter, "%d/%d", length, field->maxLength);
        float cw = MeasureTextEx(FontWidget, counter, UiWidgetFontSize(&FontWidget), 0).x;
        UiWidgetText(counter, x + w - cw - 8, ty, length == field->maxLength ? ThemeSuccess : ThemeTextDim);
    }
    UiAccessHush(false);
    return submitted;
}
