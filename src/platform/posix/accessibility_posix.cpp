// accessibility_posix.cpp - the Linux side of what a screen reader is told
// about the window: nothing. Linux screen readers (Orca) read the desktop's
// accessibility bus (AT-SPI over D-Bus), which a program joins through a
// toolkit that speaks it, such as GTK or Qt; the wizard's window is drawn by
// raylib over GLFW, which speaks none, and this layer links no D-Bus
// library. So the window is never asked for its tree, no list is built, and
// no press ever comes.
#include "platform/posix/posix_internal.h"

void PlatformAccessibilityStart(void *) {}

void PlatformAccessibilityStop(void) {}

bool PlatformAccessibilityWanted(void) { return false; }

void PlatformAccessibilityPublish(const PlatformAccessNode *, int, uint32_t, const char *) {}

bool PlatformAccessibilityTakePress(int *, uint32_t *) { return false; }
