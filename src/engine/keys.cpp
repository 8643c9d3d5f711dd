// keys.cpp - the key files, embedded by the assembler as they are (no copy of
// a key is ever generated into the build tree) and decoded on demand.
#include "engine/keys.h"

#include <cstring>

#if defined(_WIN32)
#define VELM_RODATA ".section .rdata,\"dr\"\n"
#else
#define VELM_RODATA ".section .rodata\n"
#endif

// .incbin copies the file's bytes without ending them, so the zero byte after them is what stops
// DecodeKeyText. The closing .text puts the assembler back in the code section for whatever
// follows.
#define VELM_EMBED_TEXT(symbol, path)                                                                        \
    asm(VELM_RODATA ".balign 16\n"                                                                           \
                    ".globl " #symbol "\n" #symbol ":\n"                                                     \
                    ".incbin \"" path "\"\n"                                                                 \
                    ".byte 0\n"                                                                              \
                    ".text\n")

VELM_EMBED_TEXT(velm_payload_key_text, VELM_PAYLOAD_KEY_FILE);
VELM_EMBED_TEXT(velm_package_key_text, VELM_PACKAGE_KEY_FILE);

extern "C" const char velm_payload_key_text[];
extern "C" const char velm_package_key_text[];

static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The key is built in a local array and copied over only after the whole text has passed, so a
// failed decode leaves out as it was.
bool DecodeKeyText(const char *text, uint8_t out[32]) {
    if (text == nullptr || out == nullptr) return false;
    while (IsBlank(*text)) text++;
    uint8_t key[32];
    for (int i = 0; i < 32; i++) {
        // The low digit is read only when the high one is valid, so text that ends early stops at
        // its zero byte. "7f" gives 7 * 16 + 15 = 127.
        int high = HexValue(text[2 * i]), low = high < 0 ? -1 : HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        key[i] = (uint8_t)(high * 16 + low);
    }
    // A line break at the end of the key file passes here; a 65th digit does not.
    for (const char *rest = text + 64; *rest != 0; rest++)
        if (!IsBlank(*rest)) return false;
    memcpy(out, key, sizeof key);
    // Volatile writes keep the compiler from dropping the clearing of an array that is about to go
    // out of scope.
    volatile uint8_t *v = key;
    for (size_t i = 0; i < sizeof key; i++) v[i] = 0;
    return true;
}

bool PayloadKey(uint8_t out[32]) { return DecodeKeyText(velm_payload_key_text, out); }
bool PackageKey(uint8_t out[32]) { return DecodeKeyText(velm_package_key_text, out); }
