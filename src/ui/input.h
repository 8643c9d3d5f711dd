// input.h - the mouse and keyboard as events. raylib reads them once a frame
// as states, so a button pressed and released between two frames, or a key
// tapped twice, is seen once or not at all at a low frame rate. The window's
// callbacks queue every button change, key press (repeats included) and
// typed character; each frame takes the queue in order into a UiInput.
//
// An event that would change the left button a second time in one frame, or
// a button change that would come after keys in the same frame (or keys after
// a button change), waits for the next frame: a quick click becomes a press
// in one frame and a release in the next, at the place where it happened,
// and text typed after a click goes where the click put the focus.
//
// Without the callbacks (a window that did not install them) a frame falls
// back to raylib's states.
//
// A screen reader's press of a control (ui/access_tree.h) comes in the same
// way: one a frame, from the platform layer or UiQueueAccessPress, as the
// control's focus number and the page its list showed. Main thread only.
#pragma once

#include <raylib.h>

#include <cstdint>

#define UI_INPUT_EVENTS_MAX 64

typedef enum { UI_EVENT_KEY = 0, UI_EVENT_CHAR = 1 } UiInputEventKind;

// One key press (or repeat) or one typed character, in the order they came.
typedef struct UiInputEvent {
    UiInputEventKind kind;
    int code; // raylib key code (KEY_...) or Unicode code point
    bool shift;
    bool control;
    bool repeat; // a key held down, repeating (never a character)
} UiInputEvent;

// What one frame sees.
typedef struct UiInput {
    Vector2 position;  // where the button changed in this frame, else the cursor
    bool leftDown;     // the left button after this frame's changes
    bool leftPressed;  // went down in this frame
    bool leftReleased; // went up in this frame
    double changeTime; // when the button changed in this frame (seconds, GetTime's clock)
    int eventCount;
    UiInputEvent events[UI_INPUT_EVENTS_MAX];
    int accessAction;    // the focus number of the control a screen reader pressed, or -1
    uint32_t accessPage; // the number of the page whose list it pressed it on
} UiInput;

// Chains the queue's callbacks in front of raylib's on the current window.
// After InitWindow; harmless to call twice.
void UiInstallInputCallbacks(void);
// Takes this frame's share of the queue (or raylib's states) into input.
void UiTakeInput(UiInput *input);
// A screen reader's press for the next frame (the platform layer's come
// the same way); a later one replaces one not yet taken.
void UiQueueAccessPress(int action, uint32_t page);
// Whether input holds a press (or repeat) of key.
bool UiInputHasKey(const UiInput *input, int key);
