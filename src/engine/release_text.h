// release_text.h - the release this build carries, as the window title,
// --help, the header's fallback (no payload open) and both programs' logs
// name it.
#pragma once

#define VELM_RELEASE_TEXT "v0.2.17 Pre-Alpha (Build 27)"
