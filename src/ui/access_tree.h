// access_tree.h - what the frame shows, as a screen reader is told it: the
// toolkit's widgets and texts add a node each while they draw (role, name,
// value, state, rectangle in window pixels, and the focus number a press
// acts on), in the order they are drawn, which is the page's reading order.
// At the end of the frame the list goes to the platform layer
// (PlatformAccessibilityPublish), which answers the system's questions from
// it; a press a client asks for comes back through the input layer
// (UiFrameInput.accessAction) and the widget with that focus number acts on
// it in the next frame as on a click.
//
// The list is built only while a client listens (PlatformAccessibilityWanted)
// or a test asks for it (UiAccessAlways); otherwise every call here returns
// at once. Fixed-size arrays, names and values cut to their buffers. Main
// thread only.
#pragma once

#include "platform/platform.h"

#include <raylib.h>

#include <cstdint>

typedef struct UiAccessTree {
    int count;
    bool overflowed; // more nodes came than the list holds; the last were dropped
    uint32_t page;   // the number of the page being drawn (UiNewPage counts them)
    char pageName[PLATFORM_ACCESS_PAGE_BYTES];
    PlatformAccessNode nodes[PLATFORM_ACCESS_NODES_MAX];
} UiAccessTree;

// This frame's list (the last frame's once it has ended).
extern UiAccessTree UiAccessFrame;
// Build the list whether or not a client listens (tests). None in the program.
extern bool UiAccessAlways;

// Whether this frame builds the list.
bool UiAccessBuilding(void);
// The frame's hooks: UiBeginFrame starts an empty list, UiEndFrame hands it
// to the platform layer, UiNewPage gives the next page its number.
void UiAccessBeginFrame(void);
void UiAccessEndFrame(void);
void UiAccessNewPage(void);

// Adds a node; bounds in logical units (ui/scale.h), stored in window
// pixels. name, value and description may be none. Returns its index, or
// -1 when nothing was added (no list is built, or it is full).
int UiAccessAdd(PlatformAccessRole role, Rectangle bounds, uint32_t state, int action, const char *name,
                const char *value, const char *description);
// A line of text or a heading: nothing while the toolkit draws a widget's
// own texts (UiAccessHush), nor for a text with no letter or digit in it
// (separators and ornaments).
void UiAccessText(const char *text, Rectangle bounds);
void UiAccessHeading(const char *text, Rectangle bounds);
// Whether a text drawn now would add a node (the list is built and not
// hushed): the one question to ask before measuring it.
bool UiAccessTakesText(void);
// While on, texts add no node: a widget's label is its node's name, not a
// text of its own. Calls nest.
void UiAccessHush(bool on);
// The description of the last node added (the current step, ...).
void UiAccessDescribeLast(const char *description);
// The last button added is the page's default (UiDefaultAction calls it).
void UiAccessMarkDefault(void);
// The page's name, which the client is described by (the current step).
void UiAccessPageName(const char *name);

// This frame's input holds a client's press of the control with focus
// number action, asked on the list of this page.
bool UiAccessPressed(int action);
