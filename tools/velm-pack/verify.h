// verify.h - verifying a payload, a data package or a single asset file and
// listing what it holds, the way the setup program reads it. The headers are
// tested here first, one check at a time, so a failure says which test
// failed; then every entry is decoded and its CRC-32 compared.
#pragma once

#include <cstdint>
#include <string>

// Appends the report to *report: the envelope fields (never the key), the
// digest verdict, the archive header, one line per entry, and last
// "payload OK: N entries" or "payload FAILED: <what>". True only when every
// check passed.
// The envelope may be of version 1 or 2; it is read where it lies.
bool InspectPayload(const uint8_t *envelope, uint64_t size, const uint8_t key[32], std::string *report);

// The same for a volume head and its volumes, open in order (the payload
// takes their files).
struct PayloadPart;
bool InspectVolumes(const uint8_t *head, uint64_t size, const PayloadPart *volumes, const uint8_t key[32],
                    std::string *report);

// The same for the data package at path: the header fields (never the key),
// the index verdict, one line per entry (decoded, checked against its
// CRC-32, and findable by the reader under its name), and last "package OK:
// N entries" or "package FAILED: <what>". The reader's mount table must be
// empty; the package is mounted under key while it is checked, and the
// table is emptied again.
bool InspectPackage(const char *path, const uint8_t key[32], std::string *report);

// The same for a single asset file: "asset OK: N bytes" or "asset FAILED: <what>".
bool InspectAssetFile(const uint8_t *bytes, uint64_t size, const uint8_t key[32], std::string *report);

// A payload opened under its key whose archive is a patch ("VELMPCH1"):
// the base it applies to, the release it gives, one line per entry and
// dropped file, the counts of each kind, and last "patch OK: ..." or
// "patch FAILED: <what>". Read once in order and checked on the way.
struct Payload;
bool InspectPatch(Payload *payload, std::string *report);
