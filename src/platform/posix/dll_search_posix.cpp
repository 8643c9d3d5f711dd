// dll_search_posix.cpp - nothing to restrict: the Linux loader never looks in the program's own folder.
#include "platform/platform.h"

void PlatformRestrictDllSearch(void) {}
