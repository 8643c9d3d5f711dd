// deflate_fuzz.cpp - arbitrary bytes as a raw DEFLATE stream: the checker
// must never read outside them, and whatever it accepts must decode through
// raylib's decoder to exactly the size it promised.
#include "engine/archive.h"
#include "engine/deflate_check.h"

#include <raylib.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool quiet = (SetTraceLogLevel(LOG_NONE), true);
    (void)quiet;
    uint64_t expected = 0;
    if (!DeflateStreamCheck(data, size, DEFLATE_MAX_OUTPUT, &expected)) return 0;
    if (expected > DEFLATE_MAX_OUTPUT || size > 0x7FFFFFFF) abort();
    int decoded = 0;
    unsigned char *out = DecompressData(data, (int)size, &decoded);
    if (out == nullptr || decoded < 0 || (uint64_t)decoded != expected) abort();
    MemFree(out);
    return 0;
}
