// rcdata_posix.cpp - resource 201 of the Linux executable: the payload file
// linked in by the assembler as read-only data, found through two symbols.
#include <cstdint>

asm(".section .rodata\n"
    ".balign 64\n"
    ".globl velm_rcdata_201_data\n"
    "velm_rcdata_201_data:\n"
    ".incbin \"" VELM_PAYLOAD_BIN "\"\n"
    "velm_rcdata_201_end:\n"
    ".balign 8\n"
    ".globl velm_rcdata_201_size\n"
    "velm_rcdata_201_size:\n"
    ".quad velm_rcdata_201_end - velm_rcdata_201_data\n"
    ".text\n");
