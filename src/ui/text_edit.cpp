// text_edit.cpp - see text_edit.h.
#include "ui/text_edit.h"

#include "ui/theme.h"

#include <raylib.h>

#include <cstdio>
#include <cstring>

// Edits a single line of text in place, inside the field's own fixed buffer, and keeps no state
// anywhere else. TextEditKey maps a key press to a move, a deletion, a copy or a paste, while
// typed characters come in through TextEditInsert; both insertion routes end in Insert. Removed
// bytes go through RemoveRange, which trusts its indices, so the editing calls clamp caret and
// anchor before they work out a range.
int TextEditLimit(const TextField *field) {
    // One byte of the buffer stays reserved for the terminator.
    const int most = TEXT_FIELD_SIZE - 1;
    return field->maxLength >= 1 && field->maxLength <= most ? field->maxLength : most;
}

void TextEditClamp(TextField *field) {
    int length = (int)strlen(field->text);
    if (field->caret < 0) field->caret = 0;
    if (field->caret > length) field->caret = length;
    if (field->anchor < 0) field->anchor = 0;
    if (field->anchor > length) field->anchor = length;
}

bool TextEditSelection(const TextField *field, int *start, int *end) {
    int a = field->anchor, c = field->caret;
    *start = a < c ? a : c;
    *end = a < c ? c : a;
    return *start != *end;
}

// Removes bytes start..end and puts the caret there.
static void RemoveRange(TextField *field, int start, int end) {
    // The ranges can overlap, hence memmove; the extra byte carries the terminator along, so the
    // shortened text stays terminated.
    memmove(field->text + start, field->text + end, strlen(field->text + end) + 1);
    field->caret = field->anchor = start;
    field->tooLong = false;
}

void TextEditMove(TextField *field, TextMove move, bool extend) {
    TextEditClamp(field);
    int length = (int)strlen(field->text), start, end;
    bool selected = TextEditSelection(field, &start, &end);
    int caret = field->caret;
    switch (move) {
    case TEXT_MOVE_LEFT:
        // With bytes 2..5 selected, a plain Left lands on 2 wherever the caret was; with Shift, or
        // without a selection, it steps one byte and stops at 0.
        caret = selected && !extend ? start : caret > 0 ? caret - 1 : 0;
        break;
    case TEXT_MOVE_RIGHT:
        caret = selected && !extend ? end : caret < length ? caret + 1 : length;
        break;
    case TEXT_MOVE_HOME:
        caret = 0;
        break;
    case TEXT_MOVE_END:
        caret = length;
        break;
    }
    field->caret = caret;
    if (!extend) field->anchor = caret;
}

// The index may lie outside the text, because the clamp after the assignment pulls both ends back
// together.
void TextEditPlaceCaret(TextField *field, int index) {
    field->caret = field->anchor = index;
    TextEditClamp(field);
}

void TextEditSelectAll(TextField *field) {
    field->anchor = 0;
    field->caret = (int)strlen(field->text);
}

// Keeps a refusal apart from a text with nothing to insert: TextEditInsert reports both as false,
// but TextEditKey must tell the caller of a refused paste.
typedef enum { INSERT_UNCHANGED = 0, INSERT_CHANGED = 1, INSERT_REFUSED = 2 } InsertResult;

static InsertResult Insert(TextField *field, const char *text) {
    if (text == nullptr) return INSERT_UNCHANGED;
    TextEditClamp(field);
    // Every allowed byte is counted, also past the buffer: a text that does
    // not fit is refused whole, never cut to what does.
    size_t count = 0;
    for (const char *p = text; *p != 0; p++)
        if (UiCharAllowed(field->filter, (unsigned char)*p)) count++;
    if (count == 0) return INSERT_UNCHANGED;
    int start, end;
    TextEditSelection(field, &start, &end);
    // The selection is about to be replaced, so its bytes don't count. With a limit of 8, 6 bytes
    // of text and 2 selected, 4 are kept: 4 new bytes fit, 5 are refused. The test comes before
    // any removal, so a refusal leaves text and selection intact.
    size_t kept = strlen(field->text) - (size_t)(end - start);
    if (kept + count > (size_t)TextEditLimit(field)) {
        field->tooLong = true;
        return INSERT_REFUSED;
    }
    if (start != end) RemoveRange(field, start, end);
    // Read only now, since RemoveRange has shortened the text and moved the caret.
    int length = (int)strlen(field->text), caret = field->caret;
    // Opens a gap of count bytes, moving the tail and its terminator. In "abcd" with the caret at
    // 1 and 2 new bytes, 4 bytes move from index 1 to 3. The loop below must apply the same filter
    // as the count, or it would not fill the gap exactly.
    memmove(field->text + caret + count, field->text + caret, (size_t)(length - caret) + 1);
    char *out = field->text + caret;
    for (const char *p = text; *p != 0; p++)
        if (UiCharAllowed(field->filter, (unsigned char)*p)) *out++ = *p;
    field->caret = field->anchor = caret + (int)count;
    field->tooLong = false;
    return INSERT_CHANGED;
}

bool TextEditInsert(TextField *field, const char *text) { return Insert(field, text) == INSERT_CHANGED; }

bool TextEditBackspace(TextField *field) {
    TextEditClamp(field);
    int start, end;
    if (TextEditSelection(field, &start, &end)) {
        RemoveRange(field, start, end);
        return true;
    }
    if (field->caret == 0) return false;
    RemoveRange(field, field->caret - 1, field->caret);
    return true;
}

bool TextEditDelete(TextField *field) {
    TextEditClamp(field);
    int start, end;
    if (TextEditSelection(field, &start, &end)) {
        RemoveRange(field, start, end);
        return true;
    }
    // A caret on the terminator is at the end of the text, with nothing after it to delete.
    if (field->text[field->caret] == 0) return false;
    RemoveRange(field, field->caret, field->caret + 1);
    return true;
}

bool TextEditCopy(const TextField *field, char *out, int capacity) {
    if (out == nullptr || capacity <= 0) return false;
    out[0] = 0;
    // The field is const here, so the clamping is done on a copy.
    TextField clamped = *field;
    TextEditClamp(&clamped);
    int start, end;
    if (field->masked || !TextEditSelection(&clamped, &start, &end)) return false;
    snprintf(out, (size_t)capacity, "%.*s", end - start, field->text + start);
    return true;
}

TextKeyResult TextEditKey(TextField *field, int key, bool shift, bool control, const char *clipboard,
                          char *copied, int copiedCapacity) {
    switch (key) {
    case KEY_LEFT:
        TextEditMove(field, TEXT_MOVE_LEFT, shift);
        return TEXT_KEY_HANDLED;
    case KEY_RIGHT:
        TextEditMove(field, TEXT_MOVE_RIGHT, shift);
        return TEXT_KEY_HANDLED;
    case KEY_HOME:
        TextEditMove(field, TEXT_MOVE_HOME, shift);
        return TEXT_KEY_HANDLED;
    case KEY_END:
        TextEditMove(field, TEXT_MOVE_END, shift);
        return TEXT_KEY_HANDLED;
    case KEY_BACKSPACE:
        TextEditBackspace(field);
        return TEXT_KEY_HANDLED;
    case KEY_DELETE:
        TextEditDelete(field);
        return TEXT_KEY_HANDLED;
    case KEY_ENTER:
    case KEY_KP_ENTER:
        return TEXT_KEY_SUBMITTED;
    default:
        break;
    }
    // Without Ctrl a letter key is left alone; its character arrives separately through
    // TextEditInsert.
    if (!control) return TEXT_KEY_IGNORED;
    switch (key) {
    case KEY_A:
        TextEditSelectAll(field);
        return TEXT_KEY_HANDLED;
    case KEY_C:
        return TextEditCopy(field, copied, copiedCapacity) ? TEXT_KEY_COPIED : TEXT_KEY_HANDLED;
    case KEY_X:
        // Copying comes first and guards the deletion: for a masked field or an empty selection it
        // fails, and going on to TextEditBackspace could delete the byte before the caret.
        if (!TextEditCopy(field, copied, copiedCapacity)) return TEXT_KEY_HANDLED;
        TextEditBackspace(field);
        return TEXT_KEY_COPIED;
    case KEY_V:
        return Insert(field, clipboard) == INSERT_REFUSED ? TEXT_KEY_REFUSED : TEXT_KEY_HANDLED;
    default:
        return TEXT_KEY_IGNORED;
    }
}

int TextEditIndexAt(const char *text, float x, TextMeasure measure, void *user) {
    int length = (int)strlen(text);
    float previous = 0;
    for (int i = 1; i <= length; i++) {
        float width = measure(text, i, user);
        // The boundary is the middle of each byte's drawn width. With prefix widths 10 and 20, x =
        // 14 is below 15 and gives index 1, while x = 16 gives 2; an x left of the text gives 0.
        if (x < (previous + width) * 0.5f) return i - 1;
        previous = width;
    }
    return length;
}
