// rcdata_posix.cpp - the Linux executable's resources: resource 201 (the
// payload file) and the image of icon 101 (256 x 256 RGBA), each linked in
// by the assembler as read-only data and found through two symbols. The
// payload has a section of its own, .velm_rcdata_201, holding exactly its
// bytes: velm-pack inspect finds it there by name, also in a stripped
// program.
#include <cstdint>

asm(".section .velm_rcdata_201,\"a\",@progbits\n"
    ".balign 64\n"
    ".globl velm_rcdata_201_data\n"
    "velm_rcdata_201_data:\n"
    ".incbin \"" VELM_PAYLOAD_BIN "\"\n"
    "velm_rcdata_201_end:\n"
    ".section .rodata\n"
    ".balign 8\n"
    ".globl velm_rcdata_201_size\n"
    "velm_rcdata_201_size:\n"
    ".quad velm_rcdata_201_end - velm_rcdata_201_data\n"
    ".balign 16\n"
    ".globl velm_icon_101_rgba\n"
    "velm_icon_101_rgba:\n"
    ".incbin \"" VELM_ICON_RGBA "\"\n"
    "velm_icon_101_end:\n"
    ".balign 8\n"
    ".globl velm_icon_101_size\n"
    "velm_icon_101_size:\n"
    ".quad velm_icon_101_end - velm_icon_101_rgba\n"
    ".text\n");
