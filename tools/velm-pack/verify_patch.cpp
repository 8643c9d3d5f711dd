// verify_patch.cpp - a patch as inspect shows it: its base, the new
// release's header, one line per entry and dropped file, the counts of each
// kind and their bytes. The archive is read once, in order, through the
// setup program's reader (version 1's whole digest is compared at the
// end, version 2's blocks as they come), and every field is tested by the
// patch archive's own reader; delta tables are walked to their frames,
// which only the base's bytes can decode.
#include "bytes_and_text.h"
#include "pack_payload.h"
#include "verify.h"

#include "engine/patch_archive.h"
#include "engine/payload.h"

#include <cinttypes>
#include <string>
#include <vector>

// Walks an opened patch from front to back and reports its header, entries and dropped files,
// without needing the base files. All reads go through one PayloadReader that only moves forward,
// so each part has to be consumed to its exact length before the next can be read. The first
// structural problem stops the walk but is held back until the digest has been judged, because a
// wrong key or damage explains it better. Totals gathered on the way are compared with the header
// last.
static bool Failed(std::string *report, const std::string &what) {
    Add(report, "patch FAILED: %s\n", what.c_str());
    return false;
}

// Whatever is not one of the three kinds tested is shown as delta, so a new kind needs its own
// case here.
static const char *KindName(uint8_t kind) {
    return kind == PATCH_UNCHANGED  ? "unchanged"
           : kind == PATCH_ADDED    ? "added"
           : kind == PATCH_REPLACED ? "replaced"
                                    : "delta";
}

// Reads a delta table's chunk headers from the reader and passes over
// their frames: every chunk sound and the table exactly its stored size.
static bool WalkDeltaTable(PayloadReader *in, const PatchEntry *entry, uint32_t *chunks) {
    uint8_t field[PATCH_DELTA_CHUNK_FIXED_SIZE];
    if (!ReadPayload(in, field, 4)) return false;
    uint32_t count = Read32(field);
    // Used counts stored bytes, beginning with the 4 of the chunk count; filled counts the bytes
    // of the new file that the chunks would give.
    uint64_t used = 4, filled = 0;
    for (uint32_t i = 0; i < count; i++) {
        DeltaChunk chunk;
        // The order matters: the room left in the entry is tested before the read, so a bad count
        // cannot run on into the next entry, and only bytes really read are parsed.
        if (entry->storedSize - used < PATCH_DELTA_CHUNK_FIXED_SIZE ||
            !ReadPayload(in, field, PATCH_DELTA_CHUNK_FIXED_SIZE) ||
            !ParseDeltaChunkHeader(field, entry->baseSize, &chunk))
            return false;
        used += PATCH_DELTA_CHUNK_FIXED_SIZE;
        if (entry->storedSize - used < chunk.frameLength || !SkipPayload(in, chunk.frameLength)) return false;
        used += chunk.frameLength;
        filled += chunk.newLength;
    }
    *chunks = count;
    // Both sums must come out exactly. Two chunks with frames of 100 and 50 bytes need a
    // storedSize of 4 + 150 plus two fixed headers, and their new lengths must add up to the file
    // size.
    return used == entry->storedSize && filled == entry->fileSize;
}

bool InspectPatch(Payload *payload, std::string *report) {
    PayloadReader in;
    if (!OpenPayloadReader(&in, payload)) return Failed(report, "out of memory for the reader");
    uint8_t fixed[PATCH_HEADER_SIZE];
    PatchHeader header;
    // Nothing can be listed without the header, so this failure returns at once, without a digest
    // verdict.
    if (payload->archiveSize < PATCH_HEADER_SIZE || !ReadPayload(&in, fixed, sizeof fixed) ||
        !ParsePatchHeader(fixed, &header)) {
        ClosePayloadReader(&in);
        return Failed(report, "the patch header does not hold together");
    }
    const PayloadManifest &m = header.manifest;
    Add(report, "patch: base \"%s\" %s (Build %u), stage %u, %u entries, archive SHA-256 %s\n",
        header.baseVersionText, header.baseStageText, header.baseBuildNumber, header.baseStageIndex,
        header.baseEntryCount, Hex(header.baseArchiveDigest, 32).c_str());
    Add(report,
        "patch: gives VELMPAK%u, header words %u.%u.%u, stage %u \"%s\", build %u, version text \"%s\", %u "
        "entries, %" PRIu64 " client + %" PRIu64 " server bytes\n",
        header.archiveVersion, m.headerWords[0], m.headerWords[1], m.headerWords[2], m.stageIndex,
        m.stageText, m.buildNumber, m.versionText, m.entryCount, m.clientBytes, m.serverBytes);
    // A non-empty problem ends both loops and skips the later tests, so the first one found is the
    // one reported.
    std::string problem, previous;
    // Indexed by entry kind, so the PATCH_ kind values must stay below 4.
    uint32_t counts[4] = {}, droppedCount = 0;
    uint64_t bytes[4] = {}, client = 0, server = 0;
    uint8_t name[ARCHIVE_MAX_NAME];
    for (uint32_t i = 0; problem.empty() && i < m.entryCount; i++) {
        uint8_t part[PATCH_ENTRY_FIXED_SIZE];
        PatchEntry entry;
        // Each step gives the length of the next: the first 4 bytes tell the size of the fixed
        // part, and the parsed fixed part tells how many name bytes follow. The name is taken with
        // the previous entry's name at hand, so that must be the full name of the entry just
        // before.
        if (!ReadPayload(&in, part, 4) || !ReadPayload(&in, part + 4, PatchEntryFixedSize(part) - 4) ||
            !ParsePatchEntryHeader(part, &entry) || !ReadPayload(&in, name, PatchEntryNameBytes(&entry)) ||
            !TakePatchEntryName(&entry, previous.c_str(), name)) {
            problem = "entry " + std::to_string(i + 1) + " does not hold together";
            break;
        }
        // Names must rise strictly in byte order, which also refuses duplicates: "Z.txt" may come
        // before "a.txt", but a second "a.txt" fails.
        if (i > 0 && std::string(entry.name) <= previous) {
            problem = "entry " + std::to_string(i + 1) + " is out of name order";
            break;
        }
        previous = entry.name;
        uint32_t chunks = 0;
        bool sound = entry.kind == PATCH_DELTA ? WalkDeltaTable(&in, &entry, &chunks)
                                               : SkipPayload(&in, entry.storedSize);
        // With no flags set, an added or replaced file lies in the patch as it is, so its two
        // sizes must agree.
        if (sound && entry.kind != PATCH_DELTA && entry.kind != PATCH_UNCHANGED && entry.flags == 0)
            sound = entry.storedSize == entry.fileSize;
        if (!sound) {
            problem = "the data of " + Quoted(entry.name) + " does not hold together";
            break;
        }
        counts[entry.kind]++;
        // Two different sums are kept: bytes held in the patch by kind, and full file sizes by
        // component. A replaced client file of 1000 bytes stored in 300 adds 300 here and 1000 to
        // client. Unchanged files count towards the second sum too, since the header's totals
        // cover the whole new release.
        bytes[entry.kind] += entry.storedSize;
        (entry.component == COMPONENT_WORLD_SERVER ? server : client) += entry.fileSize;
        Add(report, "entry %u: %-9s %s, %" PRIu64 " bytes, %" PRIu64 " in the patch", i + 1,
            KindName(entry.kind), Quoted(entry.name).c_str(), entry.fileSize, entry.storedSize);
        if (entry.kind == PATCH_DELTA) Add(report, " (%u frames)", chunks);
        Add(report, "\n");
    }
    for (uint32_t i = 0; problem.empty() && i < header.droppedCount; i++) {
        uint8_t part[PATCH_DROPPED_FIXED_SIZE];
        PatchDropped dropped;
        if (!ReadPayload(&in, part, sizeof part) || !ParsePatchDroppedHeader(part, &dropped) ||
            !ReadPayload(&in, name, dropped.nameLength) || !TakePatchDroppedName(&dropped, name)) {
            problem = "dropped file " + std::to_string(i + 1) + " does not hold together";
            break;
        }
        droppedCount++;
        Add(report, "dropped: %s, %" PRIu64 " bytes in the base\n", Quoted(dropped.name).c_str(),
            dropped.baseSize);
    }
    // The walk must end exactly at the archive's end.
    if (problem.empty() && in.position != payload->archiveSize)
        problem = "bytes follow the last dropped file";
    // Called even when the walk stopped early, and a mismatch is reported in place of the problem
    // found. The reader is closed before either return.
    bool sound = FinishPayloadRead(&in);
    ClosePayloadReader(&in);
    if (!sound) {
        Add(report, "digest: MISMATCH\n");
        return Failed(report, "the patch does not match its digest: a wrong key or a damaged payload");
    }
    Add(report, "digest: ok\n");
    // Compared only when the digest holds and the walk was complete, as partial sums would never
    // match.
    if (problem.empty() && (client != m.clientBytes || server != m.serverBytes))
        problem = "the entries' sizes do not add up to the header's client and server bytes";
    if (!problem.empty()) return Failed(report, problem);
    Add(report,
        "patch: %u unchanged, %u added (%" PRIu64 " bytes), %u replaced (%" PRIu64
        " bytes), %u delta (%" PRIu64 " bytes), %u dropped; %" PRIu64 " bytes in all\n",
        counts[PATCH_UNCHANGED], counts[PATCH_ADDED], bytes[PATCH_ADDED], counts[PATCH_REPLACED],
        bytes[PATCH_REPLACED], counts[PATCH_DELTA], bytes[PATCH_DELTA], droppedCount, payload->archiveSize);
    Add(report, "patch OK: %u entries, %u dropped\n", m.entryCount, droppedCount);
    return true;
}
