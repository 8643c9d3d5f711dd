// text_edit.h - the editing rules of the single-line text field, apart from
// any window: the caret and the selection, moving, typing, deleting, select
// all, copy, cut and paste. The widget (UiTextField) turns this frame's keys
// and characters into these calls and draws the result.
//
// The selection is the bytes between field->anchor and field->caret; none
// when they are equal. Every call first clamps both into the text. Typed
// and pasted bytes pass the field's filter one by one (UiCharAllowed), and
// the text never grows past its limit: a typed or pasted text that would not
// fit is refused whole, never cut (a cut folder names another folder), and
// the field says so in tooLong until its text next changes. Main thread
// only, like the widgets.
#pragma once

#include "platform/limits.h"

// Character filter of an editable text field.
typedef enum {
    TEXT_FILTER_ANY = 0,
    TEXT_FILTER_NAME = 1,
    TEXT_FILTER_DIGITS = 2,
    TEXT_FILTER_HOST = 3,
    TEXT_FILTER_PATH = 4,
} TextFilter;

// An editable single-line text.
typedef struct TextField {
    char text[TEXT_FIELD_SIZE]; // UTF-8, NUL-terminated
    int maxLength;
    TextFilter filter;
    bool masked;
    const char *label;
    const char *placeholder;
    int caret;  // byte index of the caret in text
    int anchor; // the other end of the selection; the caret's index when none
    // The last typed or pasted text would have passed the limit and was
    // refused whole; cleared by the next edit that changes the text (and by
    // whoever puts a new text in).
    bool tooLong;
} TextField;

typedef enum {
    TEXT_MOVE_LEFT = 0,
    TEXT_MOVE_RIGHT = 1,
    TEXT_MOVE_HOME = 2,
    TEXT_MOVE_END = 3,
} TextMove;

// The most bytes the field's text holds: maxLength when 1 .. TEXT_FIELD_SIZE - 1,
// else TEXT_FIELD_SIZE - 1.
int TextEditLimit(const TextField *field);
// Both ends into 0..length of the text.
void TextEditClamp(TextField *field);
// Selection start and end (start <= end); false when nothing is selected.
bool TextEditSelection(const TextField *field, int *start, int *end);

// Moves the caret; extend (Shift) keeps the anchor, else the selection ends.
// Left or Right with a selection and without extend goes to its edge.
void TextEditMove(TextField *field, TextMove move, bool extend);
// The caret at index (a click), ending any selection.
void TextEditPlaceCaret(TextField *field, int index);
void TextEditSelectAll(TextField *field);

// Types or pastes text: its allowed bytes replace the selection (or go in at
// the caret). True when the text changed; text with no allowed byte changes
// nothing, not even the selection. When the allowed bytes would not fit under
// the limit (in place of the selection) nothing changes either, and tooLong
// is set.
bool TextEditInsert(TextField *field, const char *text);
// Backspace and Delete: the selection, else the byte before (after) the caret.
bool TextEditBackspace(TextField *field);
bool TextEditDelete(TextField *field);
// The selected bytes into out (capacity bytes, always terminated); empty
// for a masked field or without a selection. False when nothing was copied.
bool TextEditCopy(const TextField *field, char *out, int capacity);

// What one key press did (TextEditKey).
typedef enum {
    TEXT_KEY_IGNORED = 0,   // not an editing key
    TEXT_KEY_HANDLED = 1,   // moved, selected or edited
    TEXT_KEY_COPIED = 2,    // copied holds what goes to the clipboard (Ctrl+C, Ctrl+X)
    TEXT_KEY_SUBMITTED = 3, // Enter
    TEXT_KEY_REFUSED = 4,   // Ctrl+V with a text that does not fit: nothing changed, tooLong set
} TextKeyResult;

// One key press (raylib key code) with its modifiers: Left, Right, Home, End
// (Shift selects), Backspace, Delete, Ctrl+A, Ctrl+C, Ctrl+X, Ctrl+V (from
// clipboard, which may be none) and Enter.
TextKeyResult TextEditKey(TextField *field, int key, bool shift, bool control, const char *clipboard,
                          char *copied, int copiedCapacity);

// Width of the first bytes of text as drawn, for TextEditIndexAt.
typedef float (*TextMeasure)(const char *text, int bytes, void *user);
// The caret index nearest to x (from the text's left edge).
int TextEditIndexAt(const char *text, float x, TextMeasure measure, void *user);
