// access_tree.cpp - see access_tree.h.
#include "ui/access_tree.h"

#include "ui/input.h"
#include "ui/scale.h"
#include "ui/theme.h"

#include <cmath>
#include <cstdio>

UiAccessTree UiAccessFrame = {};
bool UiAccessAlways = false;

static bool building = false;
static int hush = 0;
static uint32_t pageNumber = 1;

bool UiAccessBuilding(void) { return building; }

void UiAccessBeginFrame(void) {
    building = UiAccessAlways || PlatformAccessibilityWanted();
    hush = 0;
    UiAccessFrame.count = 0;
    UiAccessFrame.overflowed = false;
    UiAccessFrame.page = pageNumber;
}

void UiAccessEndFrame(void) {
    if (!building) return;
    PlatformAccessibilityPublish(UiAccessFrame.nodes, UiAccessFrame.count, UiAccessFrame.page,
                                 UiAccessFrame.pageName);
}

void UiAccessNewPage(void) {
    pageNumber++;
    if (pageNumber == 0) pageNumber = 1; // 0 is never a page: a press asked on none
    UiAccessFrame.page = pageNumber;
}

// A logical coordinate in window pixels.
static int Pixels(float v) { return (int)floorf(v * UiScale + 0.5f); }

int UiAccessAdd(PlatformAccessRole role, Rectangle bounds, uint32_t state, int action, const char *name,
                const char *value, const char *description) {
    if (!building) return -1;
    if (UiAccessFrame.count == PLATFORM_ACCESS_NODES_MAX) {
        UiAccessFrame.overflowed = true;
        return -1;
    }
    PlatformAccessNode *node = &UiAccessFrame.nodes[UiAccessFrame.count];
    node->role = role;
    node->state = state;
    node->x = Pixels(bounds.x);
    node->y = Pixels(bounds.y);
    node->width = Pixels(bounds.x + bounds.width) - node->x;
    node->height = Pixels(bounds.y + bounds.height) - node->y;
    node->action = action;
    snprintf(node->name, sizeof node->name, "%s", name != nullptr ? name : "");
    snprintf(node->value, sizeof node->value, "%s", value != nullptr ? value : "");
    snprintf(node->description, sizeof node->description, "%s", description != nullptr ? description : "");
    return UiAccessFrame.count++;
}

// Whether text holds a letter or a digit (any byte of a UTF-8 sequence counts).
static bool HasWords(const char *text) {
    for (const unsigned char *p = (const unsigned char *)text; *p != 0; p++)
        if ((*p >= '0' && *p <= '9') || (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || *p >= 0x80)
            return true;
    return false;
}

static void AddText(PlatformAccessRole role, const char *text, Rectangle bounds) {
    if (!building || hush > 0 || text == nullptr || !HasWords(text)) return;
    UiAccessAdd(role, bounds, 0, -1, text, nullptr, nullptr);
}

void UiAccessText(const char *text, Rectangle bounds) { AddText(PLATFORM_ACCESS_TEXT, text, bounds); }

void UiAccessHeading(const char *text, Rectangle bounds) { AddText(PLATFORM_ACCESS_HEADING, text, bounds); }

bool UiAccessTakesText(void) { return building && hush == 0; }

void UiAccessHush(bool on) {
    hush += on ? 1 : -1;
    if (hush < 0) hush = 0;
}

void UiAccessDescribeLast(const char *description) {
    if (!building || UiAccessFrame.count == 0 || description == nullptr) return;
    PlatformAccessNode *node = &UiAccessFrame.nodes[UiAccessFrame.count - 1];
    snprintf(node->description, sizeof node->description, "%s", description);
}

void UiAccessMarkDefault(void) {
    if (!building) return;
    for (int i = UiAccessFrame.count - 1; i >= 0; i--)
        if (UiAccessFrame.nodes[i].role == PLATFORM_ACCESS_BUTTON) {
            UiAccessFrame.nodes[i].state |= PLATFORM_ACCESS_DEFAULT;
            return;
        }
}

void UiAccessPageName(const char *name) {
    if (!building) return;
    snprintf(UiAccessFrame.pageName, sizeof UiAccessFrame.pageName, "%s", name != nullptr ? name : "");
}

bool UiAccessPressed(int action) {
    return action >= 0 && UiFrameInput.accessAction == action && UiFrameInput.accessPage == pageNumber;
}
