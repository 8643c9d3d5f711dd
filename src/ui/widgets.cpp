// widgets.cpp - see theme.h.
#include "ui/theme.h"

#include "ui/access_tree.h"
#include "ui/fonts.h"
#include "ui/scale.h"
#include "ui/shapes.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Draws the text, controls and panels of an immediate-mode user interface and turns one frame's
// input snapshot into clicks, key actions and focus moves. UiBeginFrame takes the input and resets
// the per-frame counts. Controls drawn after it take focus numbers in drawing order, test the
// pointer and keys, and describe themselves to the accessibility list. UiEndFrameWith then settles
// which press was taken and where Tab moves the ring. The statics below carry the rules for
// presses and clicks across frames and page changes.
bool UiPressTaken = false;
TextField *UiFocusedField = nullptr;
int UiFocusIndex = -1;
bool UiFocusRingHidden = false;
UiInput UiFrameInput = {};
UiLayoutProbe UiProbe = nullptr;

// Focus numbers handed out in this frame, and the focused field's number.
static int focusSlots = 0;
// Stays -1 until a field reports itself through UiTextFieldHasFocus in this frame.
static int focusedFieldSlot = -1;
// A text field took this frame's left press (the ring goes to it).
static bool pressTakenByField = false;
// A press acts only on the page it began on: the current page has ended a
// frame (it is on the screen), this frame's input came before that, and the
// left button went down before it (its release is no click). The last
// release, and the one before the page began (a click that led to it).
static bool pageShown = true;
static bool frameBeforePage = false;
static bool stalePress = false;
// The start values lie far in the past, so the first press cannot pass for the second half of a
// double click.
static double lastReleaseTime = -1e9, pageClickTime = -1e9;
static Vector2 lastReleasePosition = {}, pageClickPosition = {};

// Both limits count bytes without the terminator; the buffers in UiWrapText add one for it.
#define UI_WRAP_LINE_MAX 319
#define UI_WRAP_WORD_MAX 159

// ---------------------------------------------------------------------------
// Frame and input
// ---------------------------------------------------------------------------
// A press in a frame whose input came before the page was shown began
// before the page; one soon after the click that led to the page, where it
// was, is that click's double.
static void NoteStalePress(void) {
    // This only sets stalePress and never clears it, so UiGetPointer and UiEndFrameWith can both
    // call it in one frame with the same result.
    if (!UiFrameInput.leftPressed) return;
    double sinceClick = UiFrameInput.changeTime - pageClickTime;
    bool samePlace = fabsf(UiFrameInput.position.x - pageClickPosition.x) <= UI_DOUBLE_CLICK_DISTANCE &&
                     fabsf(UiFrameInput.position.y - pageClickPosition.y) <= UI_DOUBLE_CLICK_DISTANCE;
    // All three tests must hold. The distance is checked on each axis by itself, so the accepted
    // area is a square around the earlier click.
    bool doubleClick = samePlace && sinceClick >= 0 && sinceClick < UI_DOUBLE_CLICK_SECONDS;
    if (frameBeforePage || doubleClick) stalePress = true;
}

// A stale press loses its pressed and released edges, while down passes through as it is. A
// control may therefore look held but will not act.
UiPointer UiGetPointer(void) {
    NoteStalePress();
    UiPointer pointer;
    pointer.position = UiFrameInput.position;
    pointer.down = UiFrameInput.leftDown;
    pointer.pressed = UiFrameInput.leftPressed && !stalePress;
    pointer.released = UiFrameInput.leftReleased && !stalePress;
    return pointer;
}

void UiBeginFrame(void) {
    UiTakeInput(&UiFrameInput);
    UiAccessBeginFrame();
    // This is true when UiNewPage ran after the last UiEndFrameWith. The flag must be worked out
    // here, because the end of the frame sets pageShown again.
    frameBeforePage = !pageShown;
    UiPressTaken = false;
    pressTakenByField = false;
    focusSlots = 0;
    focusedFieldSlot = -1;
}

void UiEndFrame(void) { UiEndFrameWith(UiFrameInput.leftPressed); }

// The argument decides only whether focus is dropped. The stale press and release bookkeeping
// still reads UiFrameInput, so a caller can pass false to keep the focus through a press.
void UiEndFrameWith(bool leftPressed) {
    UiAccessEndFrame(); // the list as the frame drew it, before Tab moves the ring
    // Repeated here for frames in which no control asked for the pointer; otherwise a stale press
    // could go unnoticed and its later release would count as a click.
    NoteStalePress();
    // A release is noted even when it was stale. UiNewPage copies these values, so it sees this
    // frame's release only if it runs after this point.
    if (UiFrameInput.leftReleased) {
        lastReleaseTime = UiFrameInput.changeTime;
        lastReleasePosition = UiFrameInput.position;
    }
    // Cleared only after the controls have been drawn, so they still see the stale state in the
    // frame of the release itself.
    if (UiFrameInput.leftReleased || !UiFrameInput.leftDown) stalePress = false; // the next press is fresh
    pageShown = true; // the frame is shown once it ends
    // Two separate rules: a press that nothing took ends text entry, while the ring goes after a
    // press that no text field took. Clicking a button thus keeps the focused field but removes
    // the ring.
    if (leftPressed && !UiPressTaken) UiFocusedField = nullptr;
    if (leftPressed && !pressTakenByField) UiFocusIndex = -1;
    // Valid numbers run from 0 to focusSlots - 1. When the frame drew fewer controls than before,
    // a ring past the end is dropped.
    if (UiFocusIndex >= focusSlots) UiFocusIndex = -1;
    // Each Tab event moves the ring one step, so two in one frame move it two. With three slots,
    // Shift+Tab from 0 gives (0 + 3 - 1) % 3 = 2, and Tab from 2 wraps to 0.
    for (int i = 0; i < UiFrameInput.eventCount; i++) {
        const UiInputEvent *event = &UiFrameInput.events[i];
        // The test for zero slots also guards the remainder operations below against division by
        // zero.
        if (event->kind != UI_EVENT_KEY || event->code != KEY_TAB || focusSlots == 0) continue;
        // The ring's place comes first, then the focused field's. With neither, Tab enters at the
        // first control and Shift+Tab at the last.
        int from = UiFocusIndex >= 0 ? UiFocusIndex : UiFocusedField != nullptr ? focusedFieldSlot : -1;
        if (event->shift)
            UiFocusIndex = from < 0 ? focusSlots - 1 : (from + focusSlots - 1) % focusSlots;
        else
            UiFocusIndex = from < 0 ? 0 : (from + 1) % focusSlots;
        UiFocusedField = nullptr; // a field the ring lands on takes the focus when it is drawn
    }
}

void UiClearFocus(void) {
    UiFocusIndex = -1;
    UiFocusedField = nullptr;
}

// Focus numbers belong to the controls of one page, so none may carry over to the next.
void UiNewPage(void) {
    UiClearFocus();
    UiAccessNewPage();
    pageShown = false;
    frameBeforePage = true;
    // A button still held from the old page must not click something on the new one when it is let
    // go.
    if (UiFrameInput.leftDown) stalePress = true;
    pageClickTime = lastReleaseTime;
    pageClickPosition = lastReleasePosition;
}

// Held-down repeats are refused, and so are keys from a frame whose input came before the page was
// shown. One Enter then cannot run through several pages.
bool UiKeyActs(const UiInputEvent *event) {
    return event->kind == UI_EVENT_KEY && !event->repeat && !frameBeforePage;
}

// One of the keys, pressed in this frame (no repeat) after the page was shown.
static bool ActingKey(int first, int second, int third) {
    // Events are read but not used up, so two callers in the same frame can both act on one key.
    // Callers with fewer than three keys pass one of them twice or more.
    for (int i = 0; i < UiFrameInput.eventCount; i++) {
        const UiInputEvent *event = &UiFrameInput.events[i];
        if (UiKeyActs(event) && (event->code == first || event->code == second || event->code == third))
            return true;
    }
    return false;
}

// The mark is made before the focus test, so the list learns of the default action even in frames
// where Enter belongs to a focused control or field.
bool UiDefaultAction(void) {
    UiAccessMarkDefault();
    if (UiFocusIndex >= 0 || UiFocusedField != nullptr) return false;
    return ActingKey(KEY_ENTER, KEY_KP_ENTER, KEY_ENTER);
}

// This does not look at focus itself; the controls here call it only once they know they hold the
// ring.
bool UiActivateKeyPressed(void) { return ActingKey(KEY_ENTER, KEY_KP_ENTER, KEY_SPACE); }

bool UiEscapePressed(void) { return ActingKey(KEY_ESCAPE, KEY_ESCAPE, KEY_ESCAPE); }

// Numbers follow drawing order and start again at 0 each frame. The ring stays on the same control
// only while the controls before it keep taking the same number of slots.
bool UiTakeFocusSlot(int *index) {
    *index = focusSlots++;
    return *index == UiFocusIndex;
}

// Moves the ring to the field and stops UiEndFrameWith from removing it. UiPressTaken is not
// touched here, and it is the flag that keeps UiFocusedField.
void UiTextFieldTookPress(int slot) {
    pressTakenByField = true;
    UiFocusIndex = slot;
}

// Has to be reported again in each frame, since UiBeginFrame resets it. Tab starts from this
// number when no ring is set.
void UiTextFieldHasFocus(int slot) { focusedFieldSlot = slot; }

void UiFocusRing(Rectangle bounds, float roundness) {
    if (UiFocusRingHidden) return;
    // The dark band parts the bright one from a gold control; the bright
    // one stands out from the dark panels.
    // (Each band is drawn just outside the rectangle it is given.)
    UiOutline(bounds, roundness, 8, 2.0f, ThemeFocusDark);
    // Growing the rectangle by the dark band's width puts the bright band right outside it: 100 by
    // 20 at (10, 10) becomes 104 by 24 at (8, 8).
    Rectangle outer = {bounds.x - 2, bounds.y - 2, bounds.width + 4, bounds.height + 4};
    UiOutline(outer, roundness, 8, 2.0f, ThemeFocusBright);
}

static bool Hovers(UiPointer pointer, Rectangle bounds) {
    return CheckCollisionPointRec(pointer.position, bounds);
}

// floor(v + 0.5): -2.5 becomes -2, 2.5 becomes 3. Under a scale that is not
// whole, the nearest whole pixel then, where a glyph's texels meet pixels.
static float RoundCoordinate(float v) {
    // With UiScale 1.5, 3.2 first becomes 3, then 4.5 pixels, which rounds to 5, and 5 / 1.5 gives
    // 3.33 in layout units. The result need not be whole, but it falls on a pixel.
    float rounded = floorf(v + 0.5f);
    if (UiScale == 1.0f) return rounded;
    return floorf(rounded * UiScale + 0.5f) / UiScale;
}

static Color WithAlpha(Color color, unsigned char alpha) {
    color.a = alpha;
    return color;
}

// ---------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------
// Tells the probe about a text drawn at (x, y) in font at size, with its shadow.
static void ProbeText(const Font *font, float size, const char *text, float x, float y, float shadow,
                      Color color) {
    // Leaving early spares the text measurement when no probe is set.
    if (UiProbe == nullptr) return;
    Vector2 m = MeasureTextEx(*font, text, size, 0);
    UiProbe(UI_PROBE_TEXT, Rectangle{x, y, m.x + shadow, m.y + shadow}, text, color);
}

// A text drawn at (x, y) in font at size, told to the accessibility list: a
// heading in the heading and display fonts, else a line of text.
static void TellText(const Font *font, float size, const char *text, float x, float y) {
    if (!UiAccessTakesText()) return;
    Vector2 m = MeasureTextEx(*font, text, size, 0);
    Rectangle bounds = {x, y, m.x, m.y};
    // Fonts are told apart by address, so a copy of the heading font would be reported as plain
    // text.
    if (font == &FontHeading || font == &FontDisplay)
        UiAccessHeading(text, bounds);
    else
        UiAccessText(text, bounds);
}

// The position is rounded once and the shadow is placed one layout unit from the rounded point.
// Probe, list and drawing all get that same point.
void UiShadowText(const Font *font, const char *text, float x, float y, Color color) {
    float px = RoundCoordinate(x), py = RoundCoordinate(y);
    float size = UiFontSize(font);
    ProbeText(font, size, text, px, py, 1, color);
    TellText(font, size, text, px, py);
    // The shadow's alpha follows the text's, so both fade together: 255 gives 183.
    Color shadow = {0, 0, 0, (unsigned char)(color.a * 0.72f)};
    DrawTextEx(*font, text, Vector2{px + 1, py + 1}, size, 0, shadow);
    DrawTextEx(*font, text, Vector2{px, py}, size, 0, color);
}

// Only x is centred; y remains the top of the text. UiShadowText does the rounding, after the half
// width has been taken off.
void UiShadowTextCentered(const Font *font, const char *text, float cx, float y, Color color) {
    float w = MeasureTextEx(*font, text, UiFontSize(font), 0).x;
    UiShadowText(font, text, cx - w * 0.5f, y, color);
}

// Unlike UiShadowText, this takes its size from UiWidgetFontSize and rounds the shadow's position
// by itself. At scale 1.5 and x = 3 the text lands on pixel 5 and the shadow on pixel 6, a gap of
// one whole pixel.
static void WidgetShadowText(const Font *font, const char *text, float x, float y, Color color) {
    ProbeText(font, UiWidgetFontSize(font), text, RoundCoordinate(x), RoundCoordinate(y), 1, color);
    TellText(font, UiWidgetFontSize(font), text, RoundCoordinate(x), RoundCoordinate(y));
    Color shadow = {0, 0, 0, (unsigned char)(color.a * 0.75f)};
    DrawTextEx(*font, text, Vector2{RoundCoordinate(x + 1.0f), RoundCoordinate(y + 1.0f)},
               UiWidgetFontSize(font), 0, shadow);
    DrawTextEx(*font, text, Vector2{RoundCoordinate(x), RoundCoordinate(y)}, UiWidgetFontSize(font), 0,
               color);
}

// The probe gets a shadow of 0, so the reported rectangle is just the text's own size.
void UiWidgetText(const char *text, float x, float y, Color color) {
    ProbeText(&FontWidget, UiWidgetFontSize(&FontWidget), text, RoundCoordinate(x), RoundCoordinate(y), 0,
              color);
    TellText(&FontWidget, UiWidgetFontSize(&FontWidget), text, RoundCoordinate(x), RoundCoordinate(y));
    DrawTextEx(FontWidget, text, Vector2{RoundCoordinate(x), RoundCoordinate(y)},
               UiWidgetFontSize(&FontWidget), 0, color);
}

void UiWidgetTextShadow(const char *text, float x, float y, Color color) {
    WidgetShadowText(&FontWidget, text, x, y, color);
}

void UiWidgetTextBoldShadow(const char *text, float x, float y, Color color) {
    WidgetShadowText(&FontWidgetBold, text, x, y, color);
}

static float TextWidth(const Font *font, const char *text) {
    return MeasureTextEx(*font, text, UiFontSize(font), 0).x;
}

// Copies at most limit bytes of text into out (capacity limit + 1) and terminates it.
static void CopyCut(char *out, const char *text, size_t length, size_t limit) {
    if (length > limit) length = limit;
    memcpy(out, text, length);
    out[length] = 0;
}

// Fills each line with as many words as fit and returns the y below the last one. Of the bounds
// only x, y and width are read, so text may run past the height. An empty text calls no sink and
// returns bounds->y. The line given to the sink is a local buffer that is reused, so a sink must
// copy what it wants to keep.
float UiWrapText(const Font *font, float lineHeight, const char *text, const Rectangle *bounds,
                 UiLineSink sink, void *user) {
    char line[UI_WRAP_LINE_MAX + 1] = "";
    char word[UI_WRAP_WORD_MAX + 1];
    // Room for the longest line, a space, the longest word and the terminator: 319 + 1 + 159 + 1 =
    // 480 bytes.
    char candidate[UI_WRAP_LINE_MAX + 1 + UI_WRAP_WORD_MAX + 1];
    float y = bounds->y;
    const char *p = text;
    while (*p != 0) {
        while (*p == ' ') p++;
        // The count stops at UI_WRAP_WORD_MAX, so a longer run is taken in pieces and cannot
        // overflow the word buffer.
        size_t wordLength = 0;
        while (p[wordLength] != 0 && p[wordLength] != ' ' && p[wordLength] != '\n' &&
               wordLength < UI_WRAP_WORD_MAX)
            wordLength++;
        CopyCut(word, p, wordLength, UI_WRAP_WORD_MAX);
        p += wordLength;
        // The length is zero after trailing spaces or right before a newline; the line is then
        // left as it was.
        if (wordLength > 0) {
            size_t lineLength = strlen(line);
            memcpy(candidate, line, lineLength);
            size_t n = lineLength;
            if (lineLength > 0) candidate[n++] = ' ';
            memcpy(candidate + n, word, wordLength + 1);
            // The first word of a line is accepted even when it is too wide. Otherwise an empty
            // line would be sent out ahead of it.
            if (lineLength > 0 && TextWidth(font, candidate) > bounds->width) {
                sink(line, bounds->x, y, user);
                y += lineHeight;
                CopyCut(line, word, wordLength, UI_WRAP_LINE_MAX);
            } else {
                CopyCut(line, candidate, strlen(candidate), UI_WRAP_LINE_MAX);
            }
        }
        // A newline sends the line even if it is empty, so "a\n\nb" gives three lines with a blank
        // one between. "a\n" gives just one, because the line is empty again at the end.
        if (*p == '\n') {
            sink(line, bounds->x, y, user);
            y += lineHeight;
            p++;
            line[0] = 0;
        }
    }
    if (line[0] != 0) {
        sink(line, bounds->x, y, user);
        y += lineHeight;
    }
    return y;
}

// Carries font and colour through the untyped user pointer of UiWrapText to DrawShadowLine. It
// lives on the caller's stack, which is enough because the sink runs only during that call.
typedef struct ShadowLineSink {
    const Font *font;
    Color color;
} ShadowLineSink;

static void DrawShadowLine(const char *line, float x, float y, void *user) {
    const ShadowLineSink *target = (const ShadowLineSink *)user;
    UiShadowText(target->font, line, x, y, target->color);
}

// A paragraph is one text for a screen reader, not a node a line.
float UiWrappedText(const Font *font, float lineHeight, const char *text, const Rectangle *bounds,
                    Color color) {
    ShadowLineSink target = {font, color};
    // Asked before the list is hushed, so the answer reflects the caller's state and not the hush
    // set here for the single lines.
    bool tell = UiAccessTakesText();
    UiAccessHush(true);
    float bottom = UiWrapText(font, lineHeight, text, bounds, DrawShadowLine, &target);
    UiAccessHush(false);
    // The height is what was really drawn, not the height given: three lines of 16 make 48.
    if (tell) UiAccessText(text, Rectangle{bounds->x, bounds->y, bounds->width, bottom - bounds->y});
    return bottom;
}

// Returns the bottom of the description, from which a caller can place the next item. The text is
// indented by 18 and stops 4 short of the right edge. The height of 60 has no effect, since
// wrapping does not read it.
float UiBulletItem(float x, float y, float width, const char *title, const char *description) {
    UiDiamond(Vector2{x + 6, y + 8}, 4.5f, ThemeGoldBright);
    UiShadowText(&FontBodyBold, title, x + 18, y + 1, ThemeGoldBright);
    Rectangle bounds = {x + 18, y + 18, width - 22, 60};
    return UiWrappedText(&FontBody, 16, description, &bounds, ThemeText);
}

// ---------------------------------------------------------------------------
// Controls
// ---------------------------------------------------------------------------
bool UiCheckBox(const Rectangle *row, bool *value, const char *label, const char *description,
                bool disabled) {
    return UiCheckBoxWith(row, value, label, description, disabled, UiGetPointer());
}

// The value is flipped before anything is drawn or reported, so the picture and the list show the
// new state in the same frame. The result is true only in the frame of the change.
bool UiCheckBoxWith(const Rectangle *row, bool *value, const char *label, const char *description,
                    bool disabled, UiPointer pointer) {
    bool hovered = false, toggled = false, focused = false;
    int slot = -1;
    // A disabled box takes no focus number, so Tab passes over it and its slot remains -1 in the
    // list.
    if (!disabled) {
        focused = UiTakeFocusSlot(&slot);
        hovered = Hovers(pointer, *row);
        // Three ways to toggle: a release over the row, an activating key while the ring is here,
        // or a press through the accessibility list. They are joined by "or", so two at once still
        // flip the value once.
        if ((hovered && pointer.released) || (focused && UiActivateKeyPressed()) || UiAccessPressed(slot)) {
            *value = !*value;
            toggled = true;
        }
    }
    UiAccessAdd(PLATFORM_ACCESS_CHECK_BOX, *row,
                (disabled ? PLATFORM_ACCESS_DISABLED : PLATFORM_ACCESS_FOCUSABLE) |
                    (focused ? PLATFORM_ACCESS_FOCUSED : 0u) | (*value ? PLATFORM_ACCESS_CHECKED : 0u),
                slot, label, nullptr, description);
    // Label and description are already in the entry just added; without the hush, drawing them
    // would list them again as separate texts.
    UiAccessHush(true);
    if (focused) UiFocusRing(*row, 0.16f);
    if (hovered) DrawRectangleRounded(*row, 0.16f, 6, Color{255, 224, 140, 18});
    Rectangle box = {row->x + 6, row->y + 7, 18, 18};
    DrawRectangleRounded(box, 0.25f, 4, ThemeWell);
    // The order sets the priority: disabled hides the checked colour, and checked hides the hover
    // colour.
    Color border = disabled  ? ThemeTextDim
                   : *value  ? ThemeGoldBright
                   : hovered ? ThemeGold
                             : Fade(ThemeGold, 0.55f);
    UiOutline(box, 0.25f, 4, *value ? 1.5f : 1.0f, border);
    if (*value) UiDiamond(Vector2{row->x + 15, row->y + 16}, 5.5f, disabled ? ThemeTextDim : ThemeGoldBright);
    UiShadowText(&FontBodyBold, label, row->x + 32, row->y + 3, disabled ? ThemeTextDim : ThemeText);
    if (description != nullptr && description[0] != 0)
        UiShadowText(&FontSmall, description, row->x + 32, row->y + 19, ThemeTextDim);
    UiAccessHush(false);
    return toggled;
}

bool UiChip(Rectangle bounds, const char *label, bool selected) {
    return UiChipWith(bounds, label, selected, UiGetPointer());
}

// The chip does not change its own selection. It reports the click, and its look changes once the
// caller passes another value for selected.
bool UiChipWith(Rectangle bounds, const char *label, bool selected, UiPointer pointer) {
    int slot;
    bool focused = UiTakeFocusSlot(&slot);
    bool hovered = Hovers(pointer, bounds);
    bool clicked =
        (hovered && pointer.released) || (focused && UiActivateKeyPressed()) || UiAccessPressed(slot);
    UiAccessAdd(PLATFORM_ACCESS_BUTTON, bounds,
                PLATFORM_ACCESS_FOCUSABLE | (focused ? PLATFORM_ACCESS_FOCUSED : 0u) |
                    (selected ? PLATFORM_ACCESS_CHECKED : 0u),
                slot, label, nullptr, nullptr);
    if (focused) UiFocusRing(bounds, 0.35f);
    Color fill = selected  ? Color{168, 128, 44, 190}
                 : hovered ? Color{68, 66, 120, 180}
                           : Color{24, 26, 62, 200};
    DrawRectangleRounded(bounds, 0.35f, 6, fill);
    if (selected)
        UiOutline(bounds, 0.35f, 6, 1.5f, ThemeGoldBright);
    else
        UiOutline(bounds, 0.35f, 6, 1.0f, hovered ? ThemeGold : Fade(ThemeGold, 0.5f));
    Color text = selected ? ThemeText : hovered ? ThemeGoldBright : ThemeTextDim;
    UiAccessHush(true);
    // The vertical centring reckons with a text height of 12, so a chip 24 high starts its label 6
    // below its top.
    UiShadowTextCentered(&FontSmallBold, label, bounds.x + bounds.width * 0.5f,
                         bounds.y + (bounds.height - 12) * 0.5f, text);
    UiAccessHush(false);
    return clicked;
}

bool UiButton(Rectangle bounds, const char *label, bool enabled) {
    return UiButtonWith(bounds, label, enabled, UiGetPointer());
}

// A click counts on release, while the pressed look follows the button being held. The controls'
// usual order applies: take the slot, decide the click, report to the list, then draw.
bool UiButtonWith(Rectangle bounds, const char *label, bool enabled, UiPointer pointer) {
    int slot = -1;
    // The short circuit matters: a disabled button must not use up a focus number, and its slot
    // stays -1.
    bool focused = enabled && UiTakeFocusSlot(&slot);
    bool hovered = enabled && Hovers(pointer, bounds);
    bool pressed = hovered && pointer.down;
    // The enabled test keeps the slot of -1 from being asked about.
    bool clicked = (hovered && pointer.released) || (focused && UiActivateKeyPressed()) ||
                   (enabled && UiAccessPressed(slot));
    UiAccessAdd(PLATFORM_ACCESS_BUTTON, bounds,
                (enabled ? PLATFORM_ACCESS_FOCUSABLE : PLATFORM_ACCESS_DISABLED) |
                    (focused ? PLATFORM_ACCESS_FOCUSED : 0u),
                slot, label, nullptr, nullptr);
    float x = bounds.x, y = bounds.y, width = bounds.width, height = bounds.height;
    if (hovered) {
        // Marks the press as taken, so UiEndFrameWith leaves the focused text field alone when a
        // button is clicked.
        if (pointer.pressed) UiPressTaken = true;
        float t = (float)GetTime();
        float s = sinf(5.0f * t);
        // The glow pulses with the sine, about once in 1.26 seconds. Alpha lies between 6.8 and 34
        // for the inner ring and is divided by i for the outer ones, so it never leaves the range
        // of a byte.
        for (int i = 1; i <= 3; i++) {
            float grow = 2.0f * (float)i;
            Rectangle ring = {x - grow, y - grow, width + 2 * grow, height + 2 * grow};
            DrawRectangleRounded(ring, 0.45f, 8,
                                 Color{255, 214, 110, (unsigned char)((20.4f + 13.6f * s) / i)});
        }
    }
    if (focused) UiFocusRing(bounds, 0.45f);
    Color fill, top, border, text;
    if (!enabled) {
        fill = Color{54, 52, 64, 255};
        top = Color{84, 82, 94, 255};
        border = Color{104, 102, 114, 255};
        text = Color{206, 204, 212, 255};
    } else if (pressed) {
        fill = Color{250, 226, 160, 255};
        top = Color{214, 172, 86, 255};
        border = ThemeGoldDark;
        text = ThemeInk;
    } else if (hovered) {
        fill = Color{244, 206, 116, 255};
        top = Color{255, 252, 236, 255};
        border = ThemeGoldBright;
        text = ThemeInk;
    } else {
        fill = Color{218, 178, 92, 255};
        top = Color{255, 244, 214, 255};
        border = ThemeGoldDark;
        text = ThemeInk;
    }
    DrawRectangleRounded(Rectangle{x + 1, y + 3, width, height}, 0.45f, 8, Color{0, 0, 0, 80});
    DrawRectangleRounded(bounds, 0.45f, 8, fill);
    // The gradient is a plain rectangle, so it is drawn inset to let the rounded fill show around
    // it.
    DrawRectangleGradientV((int)x + 3, (int)y + 2, (int)width - 6, (int)height - 4, top, fill);
    UiLine(Vector2{x + 6, y + 2.5f}, Vector2{x + width - 6, y + 2.5f}, 1,
           Fade(WHITE, enabled ? 0.7f : 0.25f));
    UiOutline(bounds, 0.45f, 8, 1.5f, border);
    if (enabled) {
        Color diamond = Fade(ThemeGoldDark, 0.9f);
        DrawPoly(Vector2{x + 9, y + height * 0.5f}, 4, 3, 0, diamond);
        DrawPoly(Vector2{x + width - 9, y + height * 0.5f}, 4, 3, 0, diamond);
    }
    Vector2 m = MeasureTextEx(FontWidgetBold, label, UiWidgetFontSize(&FontWidgetBold), 0);
    // The label moves one unit right and down while held, in step with the pressed colours.
    float offset = pressed ? 1.0f : 0.0f;
    Vector2 origin = {RoundCoordinate(x + (width - m.x) * 0.5f + offset),
                      RoundCoordinate(y + (height - m.y) * 0.5f + offset)};
    // The probe is told directly and the text drawn without TellText, so no hush is needed; the
    // list already has the label from UiAccessAdd.
    ProbeText(&FontWidgetBold, UiWidgetFontSize(&FontWidgetBold), label, origin.x, origin.y, 0, text);
    DrawTextEx(FontWidgetBold, label, origin, UiWidgetFontSize(&FontWidgetBold), 0, text);
    return clicked;
}

void UiProgressBar(Rectangle bounds, float fraction, Color top, Color bottom, const char *label) {
    DrawRectangleRec(bounds, Color{6, 8, 24, 220});
    float t = fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
    // A NaN fails both comparisons above and would pass through the clamp, so it is turned into an
    // empty bar before any conversion to int.
    if (std::isnan(fraction)) t = 0;
    // The text is made only while the list is being built. It is rounded to the nearest whole:
    // 0.456 gives "46%". The longest, "100%", fits easily in the 8 bytes.
    if (UiAccessBuilding()) {
        char percent[8];
        snprintf(percent, sizeof percent, "%d%%", (int)(t * 100.0f + 0.5f));
        UiAccessAdd(PLATFORM_ACCESS_PROGRESS_BAR, bounds, 0, -1, nullptr, percent, nullptr);
    }
    // The fill lies inside a frame one unit thick on each side. A bar 202 wide at one half gets
    // 100 units of fill.
    float fill = (bounds.width - 2) * t;
    if (fill > 0) {
        int ix = (int)bounds.x + 1, iy = (int)bounds.y + 1, iw = (int)fill, ih = (int)bounds.height - 2;
        DrawRectangleGradientV(ix, iy, iw, ih, top, bottom);
        DrawRectangle(ix, iy, iw, 1, Fade(WHITE, 0.45f));
        // The bright edge is 2 wide and straddles the end of the fill; a full bar has no edge to
        // show.
        if (t < 1) DrawRectangle((int)(bounds.x + 1 + fill) - 1, iy, 2, ih, Fade(WHITE, 0.6f));
    }
    DrawRectangleLinesEx(bounds, 1, Fade(ThemeGold, 0.9f));
    if (label != nullptr) {
        Vector2 m = MeasureTextEx(FontWidget, label, UiWidgetFontSize(&FontWidget), 0);
        // The plate starts 7 left of the label and is 15 wider than it: 7 on each side and 1 for
        // the shadow.
        float lx = bounds.x + (bounds.width - m.x) * 0.5f, ly = bounds.y + (bounds.height - m.y) * 0.5f;
        // The plate holds the label and its shadow, inside the bar's frame.
        Rectangle plate = {floorf(lx) - 7, bounds.y + 2, m.x + 15, bounds.height - 4};
        DrawRectangleRounded(plate, 0.5f, 6, ThemePlate);
        // The list entry above carries the percentage, so the drawn label is kept out of it.
        UiAccessHush(true);
        UiWidgetTextShadow(label, lx, ly, ThemeText);
        UiAccessHush(false);
    }
}

// ---------------------------------------------------------------------------
// Surfaces and ornaments
// ---------------------------------------------------------------------------
void UiPanel(Rectangle bounds, const char *title) {
    // The probe hears of the surface before the title is drawn, so it can relate the texts that
    // follow to the panel beneath them.
    if (UiProbe != nullptr) UiProbe(UI_PROBE_SURFACE, bounds, title, Color{});
    float x = bounds.x, y = bounds.y, width = bounds.width, height = bounds.height;
    DrawRectangleRounded(Rectangle{x + 4, y + 6, width, height}, 0.04f, 6, Color{0, 0, 0, 90});
    DrawRectangleRounded(bounds, 0.04f, 6, Color{16, 18, 48, 228});
    // The sheen covers the upper 45 percent and fades to the panel's own colour at zero alpha, so
    // its lower end leaves no visible seam.
    DrawRectangleGradientV((int)x + 2, (int)y + 2, (int)width - 4, (int)(height * 0.45f),
                           Color{90, 80, 150, 70}, Color{16, 18, 48, 0});
    UiOutline(bounds, 0.04f, 6, 1.5f, ThemeGold);
    UiOutline(Rectangle{x + 4, y + 4, width - 8, height - 8}, 0.04f, 6, 1.0f, Fade(ThemeGold, 0.3f));
    UiDiamond(Vector2{x + 4, y + 4}, 4, ThemeGoldBright);
    UiDiamond(Vector2{x + width - 4, y + 4}, 4, ThemeGoldBright);
    UiDiamond(Vector2{x + 4, y + height - 4}, 4, ThemeGoldBright);
    UiDiamond(Vector2{x + width - 4, y + height - 4}, 4, ThemeGoldBright);
    if (title != nullptr) {
        float cx = x + width * 0.5f;
        Vector2 m = MeasureTextEx(FontWidgetBold, title, UiWidgetFontSize(&FontWidgetBold), 0);
        // Told by hand because TellText would report the bold widget font as plain text. The hush
        // then keeps the drawing from adding it a second time.
        UiAccessHeading(title, Rectangle{cx - m.x * 0.5f, y + 12, m.x, m.y});
        UiAccessHush(true);
        UiWidgetTextBoldShadow(title, cx - m.x * 0.5f, y + 12, ThemeGoldBright);
        UiAccessHush(false);
        UiOrnamentRule(cx, y + 31, width * 0.62f);
    }
}

void UiCard(Rectangle bounds) {
    if (UiProbe != nullptr) UiProbe(UI_PROBE_SURFACE, bounds, nullptr, Color{});
    DrawRectangleRounded(bounds, 0.08f, 6, Color{12, 14, 40, 190});
    UiOutline(bounds, 0.08f, 6, 1.0f, Fade(ThemeGold, 0.75f));
}

// A polygon of four sides with no rotation has its corners on the axes. The radius is half the
// diagonal, so 4.5 makes a diamond 9 wide.
void UiDiamond(Vector2 centre, float radius, Color color) { DrawPoly(centre, 4, radius, 0, color); }

// The two lines stop 8 from the centre, and the middle diamond has a radius of 4, which leaves a
// gap of 4 on each side.
void UiOrnamentRule(float cx, float y, float width) {
    float h = width * 0.5f;
    Color c = Fade(ThemeGold, 0.55f);
    UiLine(Vector2{cx - h, y}, Vector2{cx - 8, y}, 1, c);
    UiLine(Vector2{cx + 8, y}, Vector2{cx + h, y}, 1, c);
    UiDiamond(Vector2{cx, y}, 4, ThemeGoldBright);
    UiDiamond(Vector2{cx - h, y}, 2, ThemeGold);
    UiDiamond(Vector2{cx + h, y}, 2, ThemeGold);
}

void UiGlow(Vector2 centre, float radius, Color color) {
    // The outer colour is the same one with zero alpha, so the glow fades without shifting its
    // hue. The centre is cut to whole coordinates.
    UiGradientCircle(Vector2{(float)(int)centre.x, (float)(int)centre.y}, radius, color, WithAlpha(color, 0));
}

// ---------------------------------------------------------------------------
// Text entry
// ---------------------------------------------------------------------------
static bool IsAsciiLetterOrDigit(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool UiCharAllowed(TextFilter mode, int codepoint) {
    int c = codepoint;
    // Applies to every filter: control characters and anything beyond printable ASCII are refused.
    // It also keeps 0 away from strchr below, which would match the string's terminator.
    if (c < 32 || c > 126) return false;
    switch (mode) {
    case TEXT_FILTER_NAME:
        return IsAsciiLetterOrDigit(c) || c == '_';
    case TEXT_FILTER_DIGITS:
        return c >= '0' && c <= '9';
    case TEXT_FILTER_HOST:
        return IsAsciiLetterOrDigit(c) || c == '-' || c == '.' || c == ':';
    case TEXT_FILTER_PATH:
        // A list of refused characters, unlike the name, digit and host filters, which list the
        // allowed ones. Slashes, backslashes, colons and spaces pass.
        return strchr("\"*<>?|", c) == nullptr;
    case TEXT_FILTER_ANY:
    default:
        return true;
    }
}
