// program_payload.cpp - the PE resource directory walk and the ELF section
// lookup behind FindProgramPayload. Nothing read from the file is trusted:
// each field is tested against the bytes there are before it is used.
#include "program_payload.h"

#include "engine/byte_order.h"
#include "engine/payload.h"

#include <cstring>

// Locates a payload inside a program image held in memory and reports its place, without copying
// or changing the image. ProgramKindOf looks at the leading bytes, and FindProgramPayload hands
// the image to the walk for that format: the resource tree of a PE file or the section headers of
// an ELF file. Both walks test ranges with Inside and end through Refuse, which sets the message.
// Headers are followed in order, as the fields tested first bound the later reads.
#define RT_RCDATA_TYPE 10

// Each test looks at size first, so an empty file with null bytes gives PROGRAM_NONE without a
// read. Two bytes are enough for PROGRAM_WINDOWS: a file that starts "MZ" but has no PE header is
// refused later, by FindPeResource.
ProgramKind ProgramKindOf(const uint8_t *bytes, uint64_t size) {
    if (size >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') return PROGRAM_WINDOWS;
    // The literal is split because a hex escape takes in the hex digits that follow: in "\x7fELF"
    // the E would become part of the escape.
    if (size >= 4 && memcmp(bytes,
                            "\x7f"
                            "ELF",
                            4) == 0)
        return PROGRAM_LINUX;
    return PROGRAM_NONE;
}

// True when [offset, offset + length) lies inside size bytes.
static bool Inside(uint64_t offset, uint64_t length, uint64_t size) {
    // Subtracting after the first test avoids the wrap that offset + length could have. With size
    // 16, offset 10 and length 6 pass (6 <= 6), while length 7 fails. An empty range at the very
    // end (offset 16, length 0) passes.
    return offset <= size && length <= size - offset;
}

static bool Refuse(std::string *error, const char *what) {
    *error = what;
    return false;
}

// ---------------------------------------------------------------------------
// Windows: DOS header -> PE header -> the resource data directory -> type 10,
// name 201, its first language -> the data entry.
// ---------------------------------------------------------------------------
struct PeSection {
    uint32_t virtualAddress, rawSize, rawOffset;
};

// A borrowed view of the file for RvaToOffset. The section table must already be known to lie
// inside size, since the lookup reads its headers without testing them again.
struct PeImage {
    const uint8_t *bytes;
    uint64_t size;
    uint64_t sectionTable;
    uint32_t sectionCount;
};

// The file offset of length bytes at rva, when one section holds them all
// in its raw data and the raw data lies in the file.
static bool RvaToOffset(const PeImage &pe, uint32_t rva, uint64_t length, uint64_t *offset) {
    for (uint32_t i = 0; i < pe.sectionCount; i++) {
        // The raw size decides, not the size in memory, since bytes past the raw data are not in
        // the file. A section at 0x3000 with 0x400 raw bytes at file offset 0x1200 puts rva 0x3010
        // at 0x1210.
        const uint8_t *s = pe.bytes + pe.sectionTable + 40ull * i;
        PeSection section = {Read32(s + 12), Read32(s + 16), Read32(s + 20)};
        if (rva < section.virtualAddress) continue;
        uint64_t into = (uint64_t)rva - section.virtualAddress;
        if (!Inside(into, length, section.rawSize)) continue;
        uint64_t at = (uint64_t)section.rawOffset + into;
        // The first section that covers the range decides: when its raw data runs past the file,
        // later sections are not tried.
        if (!Inside(at, length, pe.size)) return false;
        *offset = at;
        return true;
    }
    return false;
}

// In the resource directory at base (size bytes of it, from the file),
// the entry of the directory at dirOffset whose numeric id is id: its
// OffsetToData word. 0 = not found.
static bool FindResourceEntry(const uint8_t *base, uint64_t size, uint64_t dirOffset, uint32_t id, bool first,
                              uint32_t *target, std::string *error) {
    // A broken directory gives false with a message, a missing id gives true with *target 0, so
    // callers must test both. Offsets here count from base, not from the start of the file.
    if (!Inside(dirOffset, 16, size)) return Refuse(error, "a resource directory lies outside the resources");
    // The 16-byte directory header ends in two 16-bit counts, for entries named by strings and
    // entries named by ids. Both kinds are walked, and the product below cannot wrap: at most
    // 131070 entries, 1048560 bytes.
    uint64_t named = Read16(base + dirOffset + 12), numbered = Read16(base + dirOffset + 14);
    uint64_t count = named + numbered;
    if (!Inside(dirOffset + 16, count * 8, size))
        return Refuse(error, "a resource directory's entries run past the resources");
    for (uint64_t i = 0; i < count; i++) {
        const uint8_t *entry = base + dirOffset + 16 + 8 * i;
        uint32_t name = Read32(entry);
        // The high bit marks a name that is a string, so the other bits are no id: 0x0000000A
        // matches id 10, 0x8000000A does not. With first set, id is ignored and entry 0 is taken.
        if (!first && ((name & 0x80000000u) != 0 || name != id)) continue;
        *target = Read32(entry + 4);
        return true;
    }
    *target = 0;
    return true;
}

static bool FindPeResource(const uint8_t *bytes, uint64_t size, uint64_t *offset, uint64_t *length,
                           std::string *error) {
    if (size < 64) return Refuse(error, "the file is too short for a DOS header");
    uint64_t pe = Read32(bytes + 0x3C);
    if (!Inside(pe, 24, size) || memcmp(bytes + pe, "PE\0\0", 4) != 0)
        return Refuse(error, "no PE header where the DOS header points");
    uint32_t sectionCount = Read16(bytes + pe + 6);
    uint64_t optionalSize = Read16(bytes + pe + 20);
    uint64_t optional = pe + 24;
    if (!Inside(optional, optionalSize, size) || optionalSize < 2)
        return Refuse(error, "the optional header runs past the end of the file");
    uint16_t magic = Read16(bytes + optional);
    uint64_t countAt, directories;
    if (magic == 0x20B) { // PE32+
        countAt = 108;
        directories = 112;
    } else if (magic == 0x10B) { // PE32
        countAt = 92;
        directories = 96;
    } else {
        return Refuse(error, "the optional header is neither PE32 nor PE32+");
    }
    // The size is tested before the count is read. Resources are the third directory, so the count
    // must be over 2. In PE32+ its entry starts at 112 + 16 = 128, and the optional header must
    // hold at least 112 + 24 = 136 bytes.
    if (optionalSize < countAt + 4 || Read32(bytes + optional + countAt) <= 2 ||
        optionalSize < directories + 3 * 8)
        return Refuse(error, "the program has no resource directory");
    uint32_t resourceRva = Read32(bytes + optional + directories + 16);
    uint32_t resourceSize = Read32(bytes + optional + directories + 20);
    if (resourceRva == 0 || resourceSize == 0) return Refuse(error, "the program has no resources");
    uint64_t sectionTable = optional + optionalSize;
    if (!Inside(sectionTable, 40ull * sectionCount, size))
        return Refuse(error, "the section table runs past the end of the file");
    PeImage image = {bytes, size, sectionTable, sectionCount};
    uint64_t resources = 0;
    // One section must hold the complete resource tree; from here on, offsets in the tree are
    // tested against resourceSize.
    if (!RvaToOffset(image, resourceRva, resourceSize, &resources))
        return Refuse(error, "the resource directory lies outside the file's sections");
    const uint8_t *base = bytes + resources;

    // Type RT_RCDATA, then name 201: both subdirectories; then the first
    // language: a data entry.
    uint32_t target = 0;
    if (!FindResourceEntry(base, resourceSize, 0, RT_RCDATA_TYPE, false, &target, error)) return false;
    if (target == 0) return Refuse(error, "the program has no RT_RCDATA resources (no resource 201)");
    // The high bit tells a subdirectory from a data entry; the other 31 bits are its offset from
    // base.
    if ((target & 0x80000000u) == 0) return Refuse(error, "the RT_RCDATA resources are not a directory");
    if (!FindResourceEntry(base, resourceSize, target & 0x7FFFFFFFu, PAYLOAD_RESOURCE_NUMBER, false, &target,
                           error))
        return false;
    if (target == 0) return Refuse(error, "the program has no resource 201");
    if ((target & 0x80000000u) == 0) return Refuse(error, "resource 201 is not a directory of languages");
    if (!FindResourceEntry(base, resourceSize, target & 0x7FFFFFFFu, 0, true, &target, error)) return false;
    if (target == 0) return Refuse(error, "resource 201 has no language entry");
    if ((target & 0x80000000u) != 0) return Refuse(error, "resource 201's language entry is a directory");
    if (!Inside(target, 16, resourceSize))
        return Refuse(error, "resource 201's data entry lies outside the resources");
    // Unlike the offsets in the tree, the data entry's first word is an rva, so it needs the
    // section table again to become a file offset.
    uint32_t dataRva = Read32(base + target);
    uint32_t dataSize = Read32(base + target + 4);
    if (dataSize == 0) return Refuse(error, "resource 201 is empty: the program was built without a payload");
    if (!RvaToOffset(image, dataRva, dataSize, offset))
        return Refuse(error, "resource 201 runs past the end of its section or the file");
    *length = dataSize;
    return true;
}

// ---------------------------------------------------------------------------
// Linux: a 64-bit little-endian ELF file's section headers, by name.
// ---------------------------------------------------------------------------
static bool FindElfSection(const uint8_t *bytes, uint64_t size, uint64_t *offset, uint64_t *length,
                           std::string *error) {
    if (size < 64) return Refuse(error, "the file is too short for an ELF header");
    if (bytes[4] != 2 || bytes[5] != 1) return Refuse(error, "not a 64-bit little-endian ELF program");
    uint64_t table = Read64(bytes + 0x28);
    uint64_t entrySize = Read16(bytes + 0x3A), count = Read16(bytes + 0x3C), names = Read16(bytes + 0x3E);
    if (table == 0 || count == 0) return Refuse(error, "the program has no section headers");
    // The walk steps by 64 bytes, so another entry size is refused rather than followed.
    if (entrySize != 64 || !Inside(table, count * 64, size))
        return Refuse(error, "the section headers run past the end of the file");
    // Must come before nameHeader is formed: an index below count keeps that header inside the
    // table tested above.
    if (names >= count) return Refuse(error, "the section name table is missing");
    const uint8_t *nameHeader = bytes + table + 64 * names;
    uint64_t nameOffset = Read64(nameHeader + 24), nameSize = Read64(nameHeader + 32);
    if (!Inside(nameOffset, nameSize, size))
        return Refuse(error, "the section name table runs past the end of the file");
    static const char wanted[] = PROGRAM_PAYLOAD_SECTION;
    for (uint64_t i = 0; i < count; i++) {
        const uint8_t *header = bytes + table + 64 * i;
        uint64_t name = Read32(header);
        // sizeof wanted counts the closing NUL, 17 bytes together, so a longer name such as
        // .velm_rcdata_2010 does not match. A name that does not fit in the name table skips its
        // section instead of refusing the file.
        if (!Inside(name, sizeof wanted, nameSize) ||
            memcmp(bytes + nameOffset + name, wanted, sizeof wanted) != 0)
            continue;
        if (Read32(header + 4) != 1) // SHT_PROGBITS: the bytes are in the file
            return Refuse(error, "the section " PROGRAM_PAYLOAD_SECTION " holds no bytes in the file");
        uint64_t at = Read64(header + 24), bytesHeld = Read64(header + 32);
        if (!Inside(at, bytesHeld, size))
            return Refuse(error, "the section " PROGRAM_PAYLOAD_SECTION " runs past the end of the file");
        if (bytesHeld == 0) return Refuse(error, "the section " PROGRAM_PAYLOAD_SECTION " is empty");
        *offset = at;
        *length = bytesHeld;
        return true;
    }
    return Refuse(error, "the program has no section " PROGRAM_PAYLOAD_SECTION " (no payload)");
}

// The walks do not test the leading magic again; they rely on the kind chosen here.
bool FindProgramPayload(const uint8_t *bytes, uint64_t size, uint64_t *offset, uint64_t *length,
                        std::string *error) {
    switch (ProgramKindOf(bytes, size)) {
    case PROGRAM_WINDOWS:
        return FindPeResource(bytes, size, offset, length, error);
    case PROGRAM_LINUX:
        return FindElfSection(bytes, size, offset, length, error);
    default:
        return Refuse(error, "not a Windows or Linux program");
    }
}
