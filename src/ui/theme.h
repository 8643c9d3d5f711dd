// theme.h - the wizard's palette and its immediate-mode widget toolkit.
//
// Every widget is one function called every frame between BeginDrawing and
// EndDrawing: it decides hover, press and click from this frame's input,
// draws, and returns what happened. The caller owns all state (a check box
// toggles the caller's bool). A click is a left-button release with the
// cursor inside the rectangle the widget was given; a press alone never
// activates anything.
//
// Each interactive widget also has a ...With form that takes the pointer
// state explicitly; the plain form passes UiGetPointer(). Main thread only.
//
// The keyboard: the controls that can take the focus (chips, check boxes,
// enabled buttons, text fields) are numbered in the order a page calls them,
// which is the page's reading order. Tab and Shift+Tab move the focus ring
// to the next or previous one at the end of the frame; Enter or Space
// activates the control that has it (in a text field Space is typed and
// Enter submits); a left press takes the ring away unless it lands on a text
// field. Input comes from UiFrameInput (ui/input.h), every click and key.
//
// Screen readers: while the frame's accessibility list is built
// (ui/access_tree.h), each control adds its node as it is drawn, and every
// text and panel title its own (a control's label is only its node's name);
// a control a screen reader pressed acts as on a click.
#pragma once

#include "ui/input.h"
#include "ui/text_edit.h"

#include <raylib.h>

// ---------------------------------------------------------------------------
// Palette
// ---------------------------------------------------------------------------
inline constexpr Color ThemeText = {250, 244, 226, 255};       // main light text
inline constexpr Color ThemeTextDim = {170, 164, 150, 255};    // secondary text, disabled labels
inline constexpr Color ThemeGold = {222, 184, 84, 255};        // frames, borders, ornament lines
inline constexpr Color ThemeGoldBright = {255, 222, 128, 255}; // ticks, selection, titles, diamonds
inline constexpr Color ThemeGoldDark = {168, 124, 38, 255};    // primary button border and diamonds
inline constexpr Color ThemeInk = {58, 38, 10, 255};           // label of the enabled primary button
inline constexpr Color ThemeSuccess = {170, 240, 170, 255};
inline constexpr Color ThemeError = {255, 140, 120, 255};
inline constexpr Color ThemeInfo = {130, 170, 255, 255};
inline constexpr Color ThemeWell = {8, 10, 32, 230};            // inset square of the check box
inline constexpr Color ThemeFocusDark = {12, 10, 28, 255};      // focus ring, the band next to the control
inline constexpr Color ThemeFocusBright = {255, 248, 228, 255}; // focus ring, the band outside it
inline constexpr Color ThemePlate = {10, 12, 34, 235};          // the dark plate under a label on a bar

// ---------------------------------------------------------------------------
// Toolkit state
// ---------------------------------------------------------------------------
// Set when a widget that keeps keyboard focus alive (the primary button, the
// text field) takes a left press in this frame; cleared by UiBeginFrame.
extern bool UiPressTaken;
// The text field that has keyboard focus, or none.
extern TextField *UiFocusedField;
// The number of the control with the focus ring in the page's order, or -1.
extern int UiFocusIndex;
// The ring is never drawn (the walkthrough's pictures stay as they are).
extern bool UiFocusRingHidden;
// This frame's mouse and keyboard, taken by UiBeginFrame.
extern UiInput UiFrameInput;

// The left button and the cursor as one frame sees them.
typedef struct UiPointer {
    Vector2 position;
    bool down;     // IsMouseButtonDown
    bool pressed;  // IsMouseButtonPressed: went down in this frame
    bool released; // IsMouseButtonReleased: went up in this frame
} UiPointer;

// This frame's pointer; a press that began before the page was shown
// (UiNewPage) is neither pressed nor released in it.
UiPointer UiGetPointer(void);

// Takes this frame's input into UiFrameInput and clears UiPressTaken. First
// thing in every frame.
void UiBeginFrame(void);
// A left press in this frame that no focus-keeping widget took clears
// UiFocusedField, and one that no text field took clears UiFocusIndex; then
// this frame's Tab presses move the ring. After the page is drawn, before
// EndDrawing.
void UiEndFrame(void);
void UiEndFrameWith(bool leftPressed);
// No ring and no focused field.
void UiClearFocus(void);
// A new page is drawn from the next frame: no ring and no focused field, and
// a press acts only on the page it began on. A left press that began before
// the page was first shown (the button still down now, or a press in the
// next frame's input, which came while the last page was on the screen)
// clicks nothing on it, and neither do that frame's keys; nor does a press
// within UI_DOUBLE_CLICK_SECONDS and UI_DOUBLE_CLICK_DISTANCE of the click
// that led to the page (its double-click's second click). So a double-click
// never lands on the next page's control in the same place. Key repeats (a
// held key) never activate anything.
#define UI_DOUBLE_CLICK_SECONDS 0.5 // Windows' default double-click time
#define UI_DOUBLE_CLICK_DISTANCE 4  // and its default distance, in logical pixels each way
void UiNewPage(void);
// A key press that may act (activate a control, submit a field, run the
// default action): no repeat, and after the page was shown.
bool UiKeyActs(const UiInputEvent *event);
// Enter in this frame with no ring and no focused field: the page's main
// action, when it is enabled. Called right after that action's button, it
// marks the button as the page's default in the accessibility list.
bool UiDefaultAction(void);
// The next focus number for a control; true when that control has the ring
// (for widgets beyond the toolkit's).
bool UiTakeFocusSlot(int *index);
// The ring around bounds (nothing when hidden): a dark band next to the
// control and a bright band outside it, 2 pixels each, so that it stands
// out at least 3:1 against a gold button inside it and a dark panel
// around it.
void UiFocusRing(Rectangle bounds, float roundness);
// Enter or Space pressed in this frame (a focused control's activation).
bool UiActivateKeyPressed(void);
// Escape pressed in this frame, as UiKeyActs takes a key: the page's way
// out (Quit, Cancel, or No on a question).
bool UiEscapePressed(void);

// Told every text the toolkit draws (its box as measured where it is drawn,
// shadow included, and its colour) and every panel and card (no colour):
// how a test checks that texts stay inside their surfaces and stand out
// from what is behind them. None in the program.
typedef enum { UI_PROBE_TEXT = 0, UI_PROBE_SURFACE = 1 } UiProbeKind;
typedef void (*UiLayoutProbe)(UiProbeKind kind, Rectangle box, const char *text, Color color);
extern UiLayoutProbe UiProbe;

// ---------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------
// Page-font text at the font's size (UiFontSize), the origin rounded, with a shadow
// one pixel down and right at 0.72 of the colour's alpha.
void UiShadowText(const Font *font, const char *text, float x, float y, Color color);
// The same centred on cx; y is the top of the text.
void UiShadowTextCentered(const Font *font, const char *text, float cx, float y, Color color);

// Called for each line UiWrapText lays out, top to bottom.
typedef void (*UiLineSink)(const char *line, float x, float y, void *user);

// Breaks text into lines no wider than bounds->width (measured with font at
// its size): words split at spaces, at most 159 bytes a word (longer
// runs become several words), at most 319 bytes a line; a line feed ends a
// line, even an empty one. A word wider than the width stands alone. Hands
// each line to sink at (bounds->x, y) and returns the y below the last one.
float UiWrapText(const Font *font, float lineHeight, const char *text, const Rectangle *bounds,
                 UiLineSink sink, void *user);
// UiWrapText drawing each line with UiShadowText. The height is not used.
float UiWrappedText(const Font *font, float lineHeight, const char *text, const Rectangle *bounds,
                    Color color);

// A diamond bullet, a bold title and a wrapped description; returns the y
// below the description.
float UiBulletItem(float x, float y, float width, const char *title, const char *description);

// Widget-font text (FontWidget or FontWidgetBold), always at size 11.
void UiWidgetText(const char *text, float x, float y, Color color);
void UiWidgetTextShadow(const char *text, float x, float y, Color color);
void UiWidgetTextBoldShadow(const char *text, float x, float y, Color color);

// ---------------------------------------------------------------------------
// Controls
// ---------------------------------------------------------------------------
// A check box row (pages use 36 pixels of height). Toggles *value on a
// click unless disabled; true in the frame it toggled. description may be
// none or empty.
bool UiCheckBox(const Rectangle *row, bool *value, const char *label, const char *description, bool disabled);
bool UiCheckBoxWith(const Rectangle *row, bool *value, const char *label, const char *description,
                    bool disabled, UiPointer pointer);

// A small toggle-looking button; true when clicked. Does not keep focus.
bool UiChip(Rectangle bounds, const char *label, bool selected);
bool UiChipWith(Rectangle bounds, const char *label, bool selected, UiPointer pointer);

// The gold primary button with its breathing glow; true when clicked, never
// when disabled. A press on it keeps the text field's focus.
bool UiButton(Rectangle bounds, const char *label, bool enabled);
bool UiButtonWith(Rectangle bounds, const char *label, bool enabled, UiPointer pointer);

// A framed bar filled to fraction (clamped to 0..1) with a vertical
// gradient; label may be none. The label sits on a dark plate in the
// bar's middle, so it reads the same over the fill and over the empty bar.
void UiProgressBar(Rectangle bounds, float fraction, Color top, Color bottom, const char *label);

// A modal question over the whole window (question.cpp): the window dimmed,
// a card in its middle with the title, the wrapped text and "Yes" and "No".
// Drawn last in the frame, after the page, whose own controls the caller
// draws disabled meanwhile. Tab moves the ring between the two buttons and
// Enter or Space answers with the one it is on; Escape, and Enter with no
// ring, answer No. UI_ANSWER_NONE while it stays up.
typedef enum { UI_ANSWER_NONE = 0, UI_ANSWER_YES = 1, UI_ANSWER_NO = 2 } UiAnswer;
UiAnswer UiQuestion(const char *title, const char *text);
UiAnswer UiQuestionWith(const char *title, const char *text, UiPointer pointer);
// The card's place in a window of width x height (logical units).
Rectangle UiQuestionBounds(float width, float height);

// ---------------------------------------------------------------------------
// Surfaces and ornaments
// ---------------------------------------------------------------------------
// The large framed surface of every page; title may be none. Content starts
// about 44 pixels below the top of a titled panel.
void UiPanel(Rectangle bounds, const char *title);
void UiCard(Rectangle bounds);
// A square standing on a corner.
void UiDiamond(Vector2 centre, float radius, Color color);
// Two gold lines with a bright diamond between them and small ones at the ends.
void UiOrnamentRule(float cx, float y, float width);
// A radial glow from color at the centre to transparent at the rim.
void UiGlow(Vector2 centre, float radius, Color color);

// ---------------------------------------------------------------------------
// Text entry
// ---------------------------------------------------------------------------
// Whether a text field with that filter accepts the code point; nothing
// outside 32..126 is ever accepted.
bool UiCharAllowed(TextFilter mode, int codepoint);
// The editable single-line field (text_field.cpp); true when Enter was
// pressed while it had focus.
bool UiTextField(TextField *field, const Rectangle *bounds);
// For text fields: the field with focus number slot took this frame's left
// press (the ring goes to it), or has the keyboard focus in this frame.
void UiTextFieldTookPress(int slot);
void UiTextFieldHasFocus(int slot);
