// release_text.cpp - the release this build carries (SetupReleaseText):
// the build's settings VELM_RELEASE_VERSION, VELM_RELEASE_STAGE and
// VELM_RELEASE_BUILD, which CMakeLists.txt writes into velm_release_text.h
// as a C string. Only this file reads that header, so a build configured
// with another release compiles this file again and nothing else.
#include "setup/setup.h"

#include "velm_release_text.h" // generated, in the build's generated folder

const char *SetupReleaseText(void) { return VELM_RELEASE_TEXT; }
