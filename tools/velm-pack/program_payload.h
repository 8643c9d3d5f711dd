// program_payload.h - finding the payload inside a built setup program, so a
// studio checks what it ships rather than the file it packed:
// - VelmSetup.exe carries it as resource 201 (RT_RCDATA), found through the
//   PE image's resource directory;
// - velm-setup carries it in its own section, .velm_rcdata_201, which a
//   stripped program keeps (src/platform/posix/rcdata_posix.cpp).
// Every offset and size read from the file is checked against the file
// before it is followed.
#pragma once

#include <cstdint>
#include <string>

enum ProgramKind { PROGRAM_NONE, PROGRAM_WINDOWS, PROGRAM_LINUX };

// PROGRAM_WINDOWS for bytes that start "MZ", PROGRAM_LINUX for an ELF file,
// else PROGRAM_NONE.
ProgramKind ProgramKindOf(const uint8_t *bytes, uint64_t size);

// Finds the payload in a program of that kind: its offset and size in the
// file. False with *error set ("resource 201 is empty", "... runs past the
// end of the file") when the program carries none or its headers do not
// hold together.
bool FindProgramPayload(const uint8_t *bytes, uint64_t size, uint64_t *offset, uint64_t *length,
                        std::string *error);

#define PROGRAM_PAYLOAD_SECTION ".velm_rcdata_201"
