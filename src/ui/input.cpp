// input.cpp - see input.h. One of the two files of the program that talk to
// GLFW directly (scale.cpp asks it for the content scale): raylib keeps only
// the state of each button and key at the end of a frame, and the events
// behind it are reachable only through GLFW's callbacks. raylib's own
// callbacks are called after ours, so everything it reads (the close button,
// the cursor, the window) works as before. Positions are in logical units.
#include "ui/input.h"

#include "platform/platform.h"
#include "ui/scale.h"

#include <GLFW/glfw3.h>

#define QUEUE_MAX 256

typedef enum { QUEUED_BUTTON, QUEUED_KEY, QUEUED_CHAR } QueuedKind;

typedef struct QueuedEvent {
    QueuedKind kind;
    int code;    // key code, code point, or 1/0 for the left button down/up
    int mods;    // GLFW_MOD_... at the time
    Vector2 at;  // the cursor at the time (buttons)
    double time; // when it came (buttons), seconds on GLFW's clock, which is raylib's
    bool repeat; // a key's repeat
} QueuedEvent;

// A ring of events between frames; the newest are dropped when it is full.
static QueuedEvent queue[QUEUE_MAX];
static int queueHead = 0, queueCount = 0;
static bool installed = false;
static bool leftDown = false;

// A screen reader's press not yet taken by a frame.
static bool accessPending = false;
static int accessAction = -1;
static uint32_t accessPage = 0;

static GLFWmousebuttonfun chainedButton = nullptr;
static GLFWkeyfun chainedKey = nullptr;
static GLFWcharfun chainedChar = nullptr;

// The cursor in logical units (ui/scale.h).
static Vector2 Logical(Vector2 pixels) { return Vector2{pixels.x / UiScale, pixels.y / UiScale}; }

static void Push(QueuedEvent event) {
    if (queueCount == QUEUE_MAX) return;
    queue[(queueHead + queueCount) % QUEUE_MAX] = event;
    queueCount++;
}

static void OnButton(GLFWwindow *window, int button, int action, int mods) {
    if (button == GLFW_MOUSE_BUTTON_LEFT && (action == GLFW_PRESS || action == GLFW_RELEASE)) {
        double x = 0, y = 0;
        glfwGetCursorPos(window, &x, &y);
        Push(QueuedEvent{QUEUED_BUTTON, action == GLFW_PRESS ? 1 : 0, mods,
                         Logical(Vector2{(float)x, (float)y}), glfwGetTime(), false});
    }
    if (chainedButton != nullptr) chainedButton(window, button, action, mods);
}

static void OnKey(GLFWwindow *window, int key, int scancode, int action, int mods) {
    if (key != GLFW_KEY_UNKNOWN && (action == GLFW_PRESS || action == GLFW_REPEAT))
        Push(QueuedEvent{QUEUED_KEY, key, mods, Vector2{0, 0}, 0.0, action == GLFW_REPEAT});
    if (chainedKey != nullptr) chainedKey(window, key, scancode, action, mods);
}

static void OnChar(GLFWwindow *window, unsigned int codepoint) {
    Push(QueuedEvent{QUEUED_CHAR, (int)codepoint, 0, Vector2{0, 0}, 0.0, false});
    if (chainedChar != nullptr) chainedChar(window, codepoint);
}

void UiInstallInputCallbacks(void) {
    GLFWwindow *window = glfwGetCurrentContext();
    if (window == nullptr || installed) return;
    chainedButton = glfwSetMouseButtonCallback(window, OnButton);
    chainedKey = glfwSetKeyCallback(window, OnKey);
    chainedChar = glfwSetCharCallback(window, OnChar);
    installed = true;
    leftDown = glfwGetMouseButton(window, GLFW_MOUSE_BUTTON_LEFT) == GLFW_PRESS;
}

static void AddEvent(UiInput *input, UiInputEventKind kind, int code, bool shift, bool control, bool repeat) {
    if (input->eventCount == UI_INPUT_EVENTS_MAX) return;
    input->events[input->eventCount++] = UiInputEvent{kind, code, shift, control, repeat};
}

// raylib's view of this frame, for windows without the callbacks.
static void TakeRaylibStates(UiInput *input) {
    input->position = Logical(GetMousePosition());
    input->leftDown = IsMouseButtonDown(MOUSE_BUTTON_LEFT);
    input->leftPressed = IsMouseButtonPressed(MOUSE_BUTTON_LEFT);
    input->leftReleased = IsMouseButtonReleased(MOUSE_BUTTON_LEFT);
    input->changeTime = GetTime();
    bool shift = IsKeyDown(KEY_LEFT_SHIFT) || IsKeyDown(KEY_RIGHT_SHIFT);
    bool control = IsKeyDown(KEY_LEFT_CONTROL) || IsKeyDown(KEY_RIGHT_CONTROL);
    for (int key = GetKeyPressed(); key != 0; key = GetKeyPressed())
        AddEvent(input, UI_EVENT_KEY, key, shift, control, false);
    for (int c = GetCharPressed(); c != 0; c = GetCharPressed())
        AddEvent(input, UI_EVENT_CHAR, c, shift, control, false);
}

void UiQueueAccessPress(int action, uint32_t page) {
    accessPending = true;
    accessAction = action;
    accessPage = page;
}

// This frame's screen-reader press: one asked through the platform layer
// since the last frame, else one queued here.
static void TakeAccessPress(UiInput *input) {
    int action = -1;
    uint32_t page = 0;
    if (PlatformAccessibilityTakePress(&action, &page)) UiQueueAccessPress(action, page);
    input->accessAction = accessPending ? accessAction : -1;
    input->accessPage = accessPending ? accessPage : 0;
    accessPending = false;
}

void UiTakeInput(UiInput *input) {
    *input = UiInput{};
    TakeAccessPress(input);
    if (!installed) {
        TakeRaylibStates(input);
        return;
    }
    input->position = Logical(GetMousePosition());
    bool buttonChanged = false;
    while (queueCount > 0) {
        const QueuedEvent *event = &queue[queueHead];
        if (event->kind == QUEUED_BUTTON) {
            bool down = event->code != 0;
            if (buttonChanged || input->eventCount > 0) break;
            if (down == leftDown) { // a change raylib's window already had (focus, start-up)
                queueHead = (queueHead + 1) % QUEUE_MAX;
                queueCount--;
                continue;
            }
            leftDown = down;
            input->position = event->at;
            input->leftPressed = down;
            input->leftReleased = !down;
            input->changeTime = event->time;
            buttonChanged = true;
        } else {
            if (buttonChanged || input->eventCount == UI_INPUT_EVENTS_MAX) break;
            bool shift = (event->mods & GLFW_MOD_SHIFT) != 0, control = (event->mods & GLFW_MOD_CONTROL) != 0;
            // GLFW's key codes are raylib's.
            AddEvent(input, event->kind == QUEUED_KEY ? UI_EVENT_KEY : UI_EVENT_CHAR, event->code, shift,
                     control, event->repeat);
        }
        queueHead = (queueHead + 1) % QUEUE_MAX;
        queueCount--;
    }
    input->leftDown = leftDown;
}

bool UiInputHasKey(const UiInput *input, int key) {
    for (int i = 0; i < input->eventCount; i++)
        if (input->events[i].kind == UI_EVENT_KEY && input->events[i].code == key) return true;
    return false;
}
