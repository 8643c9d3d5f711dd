// verify_payload.cpp - the envelope checks in the reader's order, the digest over a
// streamed decipherment, then the archive walk with the setup program's
// reader, decoder and checksum.
#include "bytes_and_text.h"
#include "verify.h"

#include "engine/archive.h"
#include "engine/entry_reader.h"
#include "engine/payload.h"
#include "engine/primitives.h"

#include <cstdlib>
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

// Checks an enciphered payload and writes a text report, with a false result and one "payload
// FAILED" line as soon as a check settles the matter. InspectPayload takes a whole envelope in
// memory and InspectVolumes a head with its volumes. Format version 1 in memory is hashed here
// before the engine opens it; version 2 and volumes go through VerifyOpened. The routes share the
// globals EmbeddedPayload and Manifest, so an old payload is released before a new one is opened,
// and InspectOpened runs only after VerifyEmbeddedPayload has succeeded. Archives that begin with
// the patch magic branch off to InspectPatch instead of the entry walk.
static bool Fail(std::string *report, const std::string &what) {
    Add(report, "payload FAILED: %s\n", what.c_str());
    return false;
}

// Deciphers the archive a piece at a time into scratch memory: its SHA-256
// and its first bytes, without a second copy of the whole archive.
static void DigestArchive(const uint8_t *envelope, uint64_t payloadSize, const uint8_t key[32],
                          uint8_t digest[32], uint8_t head[ARCHIVE_HEADER_SIZE]) {
    ChaCha20Context cipher;
    ChaCha20Init(&cipher, key, envelope + 16, 1);
    Sha256Context sha;
    Sha256Init(&sha);
    std::vector<uint8_t> piece(1u << 20);
    // The cipher and hash states carry over from piece to piece, so the pieces must run in order
    // without gaps. A payloadSize of 2500000 gives two pieces of 1048576 bytes and a last one of
    // 402848.
    for (uint64_t done = 0; done < payloadSize;) {
        uint64_t n = std::min<uint64_t>(piece.size(), payloadSize - done);
        // Deciphering works in place and the envelope is const, hence the copy. The digest covers
        // the deciphered bytes, so the hash must come after the cipher.
        memcpy(piece.data(), envelope + ENVELOPE_HEADER_SIZE + done, (size_t)n);
        ChaCha20Xor(&cipher, piece.data(), n);
        Sha256Update(&sha, piece.data(), n);
        if (done == 0) memcpy(head, piece.data(), ARCHIVE_HEADER_SIZE); // payloadSize >= 96
        done += n;
    }
    Sha256Final(&sha, digest);
    // The volatile pointer keeps the compiler from dropping these writes, which it could otherwise
    // do because cipher is not read again.
    volatile uint8_t *v = (volatile uint8_t *)&cipher; // the state holds the key
    for (size_t i = 0; i < sizeof cipher; i++) v[i] = 0;
}

// Chunked is tested first, so an entry with both bits set is named "chunked". Bits other than
// these two do not change the name.
static const char *FlagsName(uint8_t flags) {
    if (flags & ENTRY_FLAG_CHUNKED) return "chunked";
    if (flags & ENTRY_FLAG_DEFLATE) return "deflate";
    return "stored";
}

// One line of the report's table. Rows are collected before printing because the name column's
// width depends on the longest name.
struct EntryRow {
    uint32_t index;
    std::string name;
    std::string component;
    std::string flags;
    uint64_t fileSize, storedSize;
    uint32_t crc32;
    // Also tested by the walk: any text other than "ok" counts the entry as failed, so the wording
    // here and that test must change together.
    std::string verdict;
};

// Changes the letters A to Z only, so "Data/A.txt" becomes "data/a.txt"; other bytes, including
// those of multi-byte UTF-8 characters, pass through as they are.
static std::string AsciiLower(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
    return text;
}

// Walks the open archive (EmbeddedPayload, Manifest) through the setup
// program's read-ahead, a piece at a time; appends the entry table and
// returns the failures found. The walk ends at the first entry that fails.
static std::vector<std::string> WalkEntries(std::string *report) {
    std::vector<std::string> failures;
    std::vector<EntryRow> rows;
    // The lowered name and the entry's position in rows, kept for the search for duplicates after
    // the walk.
    std::vector<std::pair<std::string, uint32_t>> names;
    // offset is where the next entry should begin: just past the archive header at first, then
    // each finished entry's nextOffset. Error messages and the check for trailing bytes rely on
    // it.
    uint64_t offset = ARCHIVE_HEADER_SIZE, clientBytes = 0, serverBytes = 0;
    uint32_t failedEntries = 0;
    // Set when the walk did not cover the whole archive, which makes the byte totals and the name
    // list incomplete.
    bool walkBroken = false;
    EntryReader reader;
    StartEntryReader(&reader, &EmbeddedPayload, Manifest.entryCount, nullptr, nullptr);
    DecodedEntry piece;
    while (NextDecodedEntry(&reader, &piece)) {
        const ArchiveEntry &entry = piece.entry;
        // The walk needs no decoded bytes, so the piece is given back here, ahead of every
        // continue and break. The code below still reads the state, index, lastPart and entry
        // fields, so the release must leave them intact.
        ReleaseDecodedEntry(&piece);
        // In these two states the entry gets no row, since its own fields cannot be relied on; the
        // message gives the offset reached by the entries before it.
        if (piece.state == ENTRY_CORRUPT || piece.state == ENTRY_UNREADABLE) {
            char what[200];
            snprintf(what, sizeof what,
                     piece.state == ENTRY_CORRUPT
                         ? "entry %u at offset %" PRIu64
                           " is corrupt (bounds or name); the archive cannot be walked further"
                         : "entry %u at offset %" PRIu64
                           " cannot be read; the archive cannot be walked further",
                     piece.index, offset);
            failures.push_back(what);
            walkBroken = true;
            break;
        }
        // An entry may arrive in several parts. Sound parts before the last are skipped, so an
        // entry of three parts makes one row and is summed once. A failed part goes on to the row
        // at once, even if it is not the last.
        if (piece.state == ENTRY_READY && !piece.lastPart) continue;
        EntryRow row;
        row.index = piece.index;
        row.name = entry.name;
        // Any component other than the server's counts as client below; a nonzero one shows its
        // number so that it stands out in the table.
        row.component = entry.component == COMPONENT_WORLD_SERVER ? "server"
                        : entry.component == 0                    ? "client"
                                               : "client(" + std::to_string(entry.component) + ")";
        row.flags = FlagsName(entry.flags);
        // FlagsName gives a single name, so the raw number is added where the value holds more
        // than the chunked bit.
        if (entry.flags > ENTRY_FLAG_CHUNKED) row.flags += "(" + std::to_string(entry.flags) + ")";
        row.fileSize = entry.fileSize;
        row.storedSize = entry.storedSize;
        row.crc32 = entry.crc32;
        row.verdict = piece.state == ENTRY_READY ? "ok"
                      : piece.state == ENTRY_CRC_MISMATCH
                          ? "crc32 mismatch"
                          : std::string("decoding failed (") + FlagsName(entry.flags) + " data)";
        // Rises to 1 at most, because the loop ends at the first entry that is not ready.
        if (row.verdict != "ok") failedEntries++;
        (entry.component == COMPONENT_WORLD_SERVER ? serverBytes : clientBytes) += entry.fileSize;
        // Must come before the row is pushed: rows.size() is then the position the row is about to
        // take.
        names.push_back({AsciiLower(row.name), (uint32_t)rows.size()});
        rows.push_back(row);
        offset = entry.nextOffset;
        if (piece.state != ENTRY_READY) {
            walkBroken = true; // nothing after a failed entry is read
            break;
        }
    }
    StopEntryReader(&reader);
    uint64_t archiveSize = EmbeddedPayload.archiveSize;
    // The reader can also stop without handing over a failed entry. With one row per entry, 9 rows
    // against an entryCount of 10 shows that the archive ended early.
    if (!walkBroken && rows.size() != Manifest.entryCount) {
        failures.push_back("the archive ends after " + std::to_string(rows.size()) + " of its " +
                           std::to_string(Manifest.entryCount) + " entries");
        walkBroken = true;
    }

    // Starts at the length of the heading "name", so the column is never narrower than its title.
    size_t nameWidth = 4;
    for (const EntryRow &row : rows) nameWidth = std::max(nameWidth, row.name.size());
    Add(report, "%5s  %-*s  %-9s  %-8s  %10s  %10s  %-8s  %s\n", "index", (int)nameWidth, "name", "component",
        "flags", "fileSize", "storedSize", "crc32", "verdict");
    for (const EntryRow &row : rows) {
        Add(report, "%5u  %-*s  %-9s  %-8s  %10" PRIu64 "  %10" PRIu64 "  %08x  %s\n", row.index,
            (int)nameWidth, row.name.c_str(), row.component.c_str(), row.flags.c_str(), row.fileSize,
            row.storedSize, row.crc32, row.verdict.c_str());
    }

    if (failedEntries > 0) {
        failures.insert(failures.begin(), std::to_string(failedEntries) + " of " +
                                              std::to_string(Manifest.entryCount) +
                                              " entries failed to decode or check");
    }
    // After a broken walk the totals and names cover only part of the archive, and the comparisons
    // below would report differences that are mere consequences.
    if (walkBroken) return failures;
    // The last entry must end exactly at the archive's end: with an archiveSize of 5000 and a last
    // nextOffset of 4990, 10 bytes are reported.
    if (offset != archiveSize) {
        failures.push_back(std::to_string(archiveSize - offset) + " bytes follow the last of the " +
                           std::to_string(Manifest.entryCount) + " entries");
    }
    // The totals add up fileSize, not storedSize, so the header must give the unpacked sizes.
    if (clientBytes != Manifest.clientBytes) {
        failures.push_back("the header's clientBytes " + std::to_string(Manifest.clientBytes) +
                           " differs from the entries' " + std::to_string(clientBytes));
    }
    if (serverBytes != Manifest.serverBytes) {
        failures.push_back("the header's serverBytes " + std::to_string(Manifest.serverBytes) +
                           " differs from the entries' " + std::to_string(serverBytes));
    }
    // Sorting puts equal names side by side, so comparing neighbours is enough. Ties sort by row:
    // equal names in rows 2, 5 and 9 are reported as 2 and 5, then 5 and 9.
    std::sort(names.begin(), names.end());
    for (size_t i = 1; i < names.size(); i++) {
        if (names[i].first == names[i - 1].first) {
            failures.push_back("entries " + std::to_string(names[i - 1].second) + " and " +
                               std::to_string(names[i].second) + " install to the same file (\"" +
                               rows[names[i].second].name + "\")");
        }
    }
    return failures;
}

// The archive header and the walk, on EmbeddedPayload once verified.
static bool InspectOpened(std::string *report) {
    Add(report, "archive: magic VELMPAK%u, header words %u.%u.%u, stage %u \"%s\", build %u\n",
        EmbeddedPayload.archiveVersion, Manifest.headerWords[0], Manifest.headerWords[1],
        Manifest.headerWords[2], Manifest.stageIndex, Manifest.stageText, Manifest.buildNumber);
    Add(report,
        "archive: version text \"%s\", %u entries, %" PRIu64 " client + %" PRIu64 " server bytes, %" PRIu64
        " bytes in all\n",
        Manifest.versionText, Manifest.entryCount, Manifest.clientBytes, Manifest.serverBytes,
        EmbeddedPayload.archiveSize);
    // Copied because the closing line is printed after ReleasePayload, and so does not depend on
    // what the release does to Manifest.
    uint32_t entryCount = Manifest.entryCount;
    std::vector<std::string> failures = WalkEntries(report);
    // The walk reads through EmbeddedPayload, so the release has to wait until it has returned.
    ReleasePayload();
    if (!failures.empty()) {
        // The first failure becomes the verdict and the others get lines of their own ahead of it.
        // Three failures give two "problem" lines, then a verdict ending in "(and 2 more
        // problems)".
        std::string what = failures[0];
        if (failures.size() > 1) what += " (and " + std::to_string(failures.size() - 1) + " more problems)";
        for (size_t i = 1; i < failures.size(); i++) Add(report, "problem: %s\n", failures[i].c_str());
        return Fail(report, what);
    }
    Add(report, "payload OK: %u entries\n", entryCount);
    return true;
}

// Version 2 and volumes: the setup program's own checks on the opened
// payload (EmbeddedPayload), then the walk.
static bool VerifyOpened(std::string *report) {
    // Read now because the mismatch branch releases the payload before it picks its message.
    bool version2 = EmbeddedPayload.formatVersion == 2;
    uint8_t magic[8] = {};
    // The size test comes first so that the peek never asks for bytes past the end of a tiny
    // archive.
    if (EmbeddedPayload.archiveSize >= 8 && PeekPayload(&EmbeddedPayload, 0, magic, 8) &&
        memcmp(magic, "VELMPCH1", 8) == 0) {
        bool ok = InspectPatch(&EmbeddedPayload, report);
        ReleasePayload();
        return ok;
    }
    if (!VerifyEmbeddedPayload(nullptr, nullptr)) {
        ReleasePayload();
        Add(report, "digest: MISMATCH\n");
        return Fail(report, version2 ? "a block does not match its digest: a wrong key or a damaged payload"
                                     : "the digest does not match: a wrong key or a damaged payload");
    }
    if (version2)
        Add(report, "digest: ok (%u blocks of %u bytes, block table SHA-256 %s)\n",
            EmbeddedPayload.blockCount, EmbeddedPayload.blockSize, Hex(EmbeddedPayload.digest, 32).c_str());
    else
        Add(report, "digest: ok (SHA-256 %s)\n", Hex(EmbeddedPayload.digest, 32).c_str());
    return InspectOpened(report);
}

// No count is passed with volumes; the number comes from the head, which therefore has to be read
// before the volumes are opened.
bool InspectVolumes(const uint8_t *head, uint64_t size, const PayloadPart *volumes, const uint8_t key[32],
                    std::string *report) {
    VolumeHead read;
    if (!ReadVolumeHead(head, size, &read))
        return Fail(report, "the volume head is not sound (count, sizes or base name)");
    Add(report, "head: %u volumes \"%s-1.bin\" ... of %" PRIu64 " bytes, %" PRIu64 " archive bytes\n",
        read.count, read.base, read.volumeSize, read.archiveBytes);
    ReleasePayload();
    if (!OpenPayloadWithVolumes(&EmbeddedPayload, &read, volumes, key))
        return Fail(report, "the envelope header in the head does not match its volumes");
    Add(report, "envelope: format version %u, build %u, payloadSize %" PRIu64 "\n",
        EmbeddedPayload.formatVersion, Read32(read.envelopeHeader + 12), EmbeddedPayload.archiveSize);
    return VerifyOpened(report);
}

bool InspectPayload(const uint8_t *envelope, uint64_t size, const uint8_t key[32], std::string *report) {
    // The envelope header, one test at a time, in the reader's order.
    if (size < ENVELOPE_HEADER_SIZE) {
        Add(report, "envelope: %" PRIu64 " bytes\n", size);
        return Fail(report, "the file is too short for the 68-byte envelope header (" + std::to_string(size) +
                                " bytes)");
    }
    // The size test above makes these fixed offsets readable: magic at 0, version at 8, build at
    // 12, nonce at 16, payloadSize at 28 and digest at 36, whose 32 bytes end at 68. The values
    // are printed before they are judged, so a refused file still shows what it held.
    std::string magic = Printable(envelope, 8);
    uint32_t formatVersion = Read32(envelope + 8);
    uint64_t payloadSize = Read64(envelope + 28);
    Add(report,
        "envelope: magic %s, format version %u, build %u, payloadSize %" PRIu64 " of %" PRIu64 " bytes\n",
        magic.c_str(), formatVersion, Read32(envelope + 12), payloadSize, size);
    Add(report, "envelope: nonce %s\n", Hex(envelope + 16, 12).c_str());
    if (memcmp(envelope, "VELMEPK1", 8) != 0) return Fail(report, "the envelope magic is not VELMEPK1");
    if (formatVersion == 2) {
        ReleasePayload();
        if (!OpenPayloadMemory(&EmbeddedPayload, envelope, size, key))
            return Fail(report, "the envelope format version is 2 and its sizes or block table do not match");
        return VerifyOpened(report);
    }
    if (formatVersion != 1)
        return Fail(report,
                    "the envelope format version is " + std::to_string(formatVersion) + ", not 1 or 2");
    // DigestArchive copies a full archive header out of its first piece, so a smaller payload must
    // be turned away before the call.
    if (payloadSize < ARCHIVE_HEADER_SIZE)
        return Fail(report,
                    "payloadSize " + std::to_string(payloadSize) + " is below the 96-byte archive header");
    // The subtraction cannot wrap, as size is at least the header's length here. Equality also
    // keeps DigestArchive within the buffer: a file of 1068 bytes must state 1000.
    if (payloadSize != size - ENVELOPE_HEADER_SIZE) {
        return Fail(report, "payloadSize " + std::to_string(payloadSize) + " does not match the " +
                                std::to_string(size - ENVELOPE_HEADER_SIZE) +
                                " bytes after the envelope header");
    }

    uint8_t digest[32], head[ARCHIVE_HEADER_SIZE];
    DigestArchive(envelope, payloadSize, key, digest, head);
    // A wrong key deciphers to noise, so the magic in head means nothing until the digest agrees.
    if (memcmp(digest, envelope + 36, 32) != 0) {
        Add(report, "digest: MISMATCH (SHA-256 of the deciphered archive %s)\n", Hex(digest, 32).c_str());
        return Fail(report, "the digest does not match: a wrong key or a damaged payload");
    }
    Add(report, "digest: ok (SHA-256 %s)\n", Hex(digest, 32).c_str());
    if (memcmp(head, "VELMPCH1", 8) == 0) {
        ReleasePayload();
        if (!OpenPayloadMemory(&EmbeddedPayload, envelope, size, key))
            return Fail(report, "the setup program's reader refused the payload");
        bool ok = InspectPatch(&EmbeddedPayload, report);
        ReleasePayload();
        return ok;
    }
    if (memcmp(head, "VELMPAK1", 8) != 0)
        return Fail(report, "the archive magic is \"" + Printable(head, 8) + "\", not VELMPAK1");

    // Now the setup program's own reader, on the bytes where they are.
    ReleasePayload();
    // Verification runs only if the opening succeeded; either failure leads to the same release
    // and message.
    if (!OpenPayloadMemory(&EmbeddedPayload, envelope, size, key) ||
        !VerifyEmbeddedPayload(nullptr, nullptr)) {
        ReleasePayload();
        return Fail(report, "the setup program's reader refused the payload");
    }
    return InspectOpened(report);
}
