// inspect.h - verifying a payload file and listing what it holds, through the
// setup program's own reader. The envelope header is tested here first, one
// check at a time, so a failure says which test failed; then the reader
// opens the payload and every entry is decoded and its CRC-32 compared.
#pragma once

#include <cstdint>
#include <string>

// Appends the report to *report: the envelope fields (never the key), the
// digest verdict, the archive header, one line per entry, and last
// "payload OK: N entries" or "payload FAILED: <what>". True only when every
// check passed.
bool InspectPayload(const uint8_t *envelope, uint64_t size, const uint8_t key[32], std::string *report);
