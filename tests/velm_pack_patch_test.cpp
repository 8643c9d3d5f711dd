// velm_pack_patch_test.cpp - patches from velm-pack: for each pair of trees
// a base payload is packed, then the patch from it to the new tree; the
// patch is opened with the setup program's reader, walked with the patch
// archive's reader and applied in memory to the base tree (every delta
// decoded with the base's file as zstd's reference), and the result must be
// the new tree byte for byte, every SHA-256 and CRC-32 as the entries say,
// with the header the full payload of the new tree carries. A base read
// through a mapping of its file is let go as it is read.
#include "engine/archive.h"
#include "engine/byte_order.h"
#include "engine/entry_reader.h"
#include "engine/patch_archive.h"
#include "engine/payload.h"
#include "engine/primitives.h"

#include "../tools/velm-pack/input_file.h"
#include "../tools/velm-pack/pack_patch.h"
#include "../tools/velm-pack/pack_payload.h"
#include "patch_fixtures.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const uint8_t TestKey[32] = {9,  8,  7,  6,  5,  4,  3,  2,  1,  0,  11, 12, 13, 14, 15, 16,
                             17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
Bytes Text(const char *text) { return Bytes(text, text + strlen(text)); }

Bytes Sha(const Bytes &bytes) {
    Bytes digest(32);
    Sha256Context sha;
    Sha256Init(&sha);
    Sha256Update(&sha, bytes.data(), bytes.size());
    Sha256Final(&sha, digest.data());
    return digest;
}

// The deciphered archive of an envelope, read through the setup program's
// reader to its end; empty when it does not check.
Bytes OpenArchive(const Bytes &envelope) {
    Payload payload;
    if (!OpenPayloadMemory(&payload, envelope.data(), envelope.size(), TestKey)) return Bytes();
    Bytes archive(payload.archiveSize);
    PayloadReader in;
    bool ok = OpenPayloadReader(&in, &payload) && ReadPayload(&in, archive.data(), archive.size()) &&
              FinishPayloadRead(&in);
    ClosePayloadReader(&in);
    ClosePayload(&payload);
    return ok ? archive : Bytes();
}

struct Applied {
    Tree tree;
    uint32_t kinds[4] = {};
    uint32_t dropped = 0;
    size_t maxFrame = 0; // the most new bytes one frame gave
};

// Applies a patch archive to the base tree in memory, checking each field
// as the setup side will; failures are test failures.
Applied Apply(const Bytes &archive, const Tree &base) {
    Applied applied;
    PatchHeader header;
    if (archive.size() < PATCH_HEADER_SIZE || !ParsePatchHeader(archive.data(), &header)) {
        ADD_FAILURE() << "no patch header";
        return applied;
    }
    applied.tree = base;
    uint64_t offset = PATCH_HEADER_SIZE;
    std::map<std::string, Bytes> written;
    std::string previous;
    for (uint32_t i = 0; i < header.manifest.entryCount; i++) {
        PatchEntry entry;
        if (!ReadPatchEntry(archive.data(), archive.size(), offset, previous.c_str(), &entry)) {
            ADD_FAILURE() << "entry " << i << " does not read";
            return applied;
        }
        previous = entry.name;
        offset = entry.nextOffset;
        applied.kinds[entry.kind]++;
        auto old = base.find(entry.name);
        bool hasBase = old != base.end();
        EXPECT_EQ(hasBase, entry.kind != PATCH_ADDED) << entry.name;
        if (hasBase && (entry.kind == PATCH_REPLACED || entry.kind == PATCH_DELTA)) {
            EXPECT_EQ(Bytes(entry.baseSha256, entry.baseSha256 + 32), Sha(old->second)) << entry.name;
            EXPECT_EQ(entry.baseSize, old->second.size()) << entry.name;
        }
        Bytes result;
        if (entry.kind == PATCH_UNCHANGED) {
            if (hasBase) result = old->second;
        } else if (entry.kind == PATCH_DELTA) {
            DeltaWalk walk;
            EXPECT_TRUE(StartDeltaWalk(&entry, &walk)) << entry.name;
            DeltaChunk chunk;
            ZSTD_DCtx *dctx = ZSTD_createDCtx();
            while (hasBase && NextDeltaChunk(&walk, &chunk)) {
                EXPECT_EQ(ZSTD_getFrameContentSize(chunk.frame, chunk.frameLength), chunk.newLength);
                Bytes out(chunk.newLength);
                ZSTD_DCtx_reset(dctx, ZSTD_reset_session_and_parameters);
                ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, PATCH_DELTA_WINDOW_LOG);
                if (chunk.baseLength > 0)
                    ZSTD_DCtx_refPrefix(dctx, old->second.data() + chunk.baseOffset, chunk.baseLength);
                size_t made =
                    ZSTD_decompressDCtx(dctx, out.data(), out.size(), chunk.frame, chunk.frameLength);
                EXPECT_FALSE(ZSTD_isError(made)) << entry.name << ": " << ZSTD_getErrorName(made);
                EXPECT_EQ(made, out.size());
                EXPECT_EQ(chunk.offset, result.size());
                result.insert(result.end(), out.begin(), out.end());
                applied.maxFrame = std::max<size_t>(applied.maxFrame, chunk.newLength);
            }
            ZSTD_freeDCtx(dctx);
        } else {
            ArchiveEntry whole;
            EXPECT_TRUE(PatchEntryAsArchiveEntry(&entry, &whole));
            uint8_t *data = nullptr;
            bool owned = false;
            EXPECT_TRUE(DecodeEntryData(&whole, &data, &owned)) << entry.name;
            if (data != nullptr) result.assign(data, data + entry.fileSize);
            if (owned) free(data);
        }
        EXPECT_EQ(result.size(), entry.fileSize) << entry.name;
        EXPECT_EQ(Crc32(result.data(), result.size()), entry.crc32) << entry.name;
        if (entry.kind != PATCH_UNCHANGED) { // an unchanged entry carries no digest: the base's file is it
            EXPECT_EQ(Sha(result), Bytes(entry.sha256, entry.sha256 + 32)) << entry.name;
        }
        written[entry.name] = result;
    }
    for (uint32_t i = 0; i < header.droppedCount; i++) {
        PatchDropped dropped;
        if (!ReadPatchDropped(archive.data(), archive.size(), offset, &dropped)) {
            ADD_FAILURE() << "dropped " << i << " does not read";
            return applied;
        }
        offset = dropped.nextOffset;
        auto old = base.find(dropped.name);
        EXPECT_TRUE(old != base.end()) << dropped.name;
        if (old != base.end()) {
            EXPECT_EQ(Sha(old->second), Bytes(dropped.baseSha256, dropped.baseSha256 + 32));
        }
        EXPECT_EQ(written.count(dropped.name), 0u) << dropped.name;
        applied.tree.erase(dropped.name);
        applied.dropped++;
    }
    EXPECT_EQ(offset, archive.size()) << "bytes after the last record";
    for (const auto &file : written) applied.tree[file.first] = file.second;
    return applied;
}

// The bytes of the mapping that starts at start resident now, from
// /proc/self/smaps; 0 when no mapping starts there.
uint64_t ResidentOf(const void *start) {
    FILE *f = fopen("/proc/self/smaps", "r");
    if (f == nullptr) return 0;
    char line[512];
    bool inside = false;
    uint64_t kib = 0;
    while (fgets(line, sizeof line, f) != nullptr) {
        uintptr_t from, to;
        if (sscanf(line, "%" SCNxPTR "-%" SCNxPTR " ", &from, &to) == 2) { // a mapping's first line
            inside = from == (uintptr_t)start;
        } else if (inside && sscanf(line, "Rss: %" SCNu64 " kB", &kib) == 1) {
            break;
        }
    }
    fclose(f);
    return kib * KiB;
}

// What a patch heard of its base's read: each time, the base's mapping is
// measured, then let go as velm-pack lets it go.
struct BaseWatch {
    const MappedFile *file;
    uint32_t calls;
    uint64_t mostResident;
};

void MeasureAndLetGo(void *user) {
    BaseWatch *watch = (BaseWatch *)user;
    watch->calls++;
    watch->mostResident = std::max(watch->mostResident, ResidentOf(watch->file->bytes));
    LetMappedPagesGo(*watch->file);
}

struct PatchCase {
    const char *what;
    Tree base, next;
    uint32_t unchanged, added, replaced, delta, dropped;
    double maxShareOfFull; // the patch's size against the full payload's (1: no bound)
};

} // namespace

TEST(PatchPack, AppliedToItsBaseGivesTheNewReleaseExactly) {
    const Bytes pack = Random(4 * MiB, 1), text = Text("The dusk realm of Velm.\n");
    const Bytes large = Random(70 * MiB, 2); // read a chunk at a time
    Bytes onePercent = pack;
    for (size_t at = 100 * KiB; at < pack.size(); at += 400 * KiB)
        onePercent = Changed(onePercent, at, 4 * KiB);
    std::vector<PatchCase> cases = {
        {"added, changed, dropped and unchanged",
         {{"a.txt", text}, {"data/pack.bin", pack}, {"old/gone.txt", text}},
         {{"a.txt", text}, {"data/pack.bin", Changed(pack, 2 * MiB, 100)}, {"new.txt", Text("new\n")}},
         1,
         1,
         0,
         1,
         1,
         0.01},
        {"bytes inserted near the start of a file many chunks long",
         {{"pack.bin", pack}},
         {{"pack.bin", Inserted(pack, 1000, Random(300, 3))}},
         0,
         0,
         0,
         1,
         0,
         0.01},
        {"a 1 % change spread over a file",
         {{"pack.bin", pack}},
         {{"pack.bin", onePercent}},
         0,
         0,
         0,
         1,
         0,
         0.05},
        {"a file becomes a folder and a folder a file",
         {{"x", text}, {"y/inner.txt", text}},
         {{"x/inner.txt", text}, {"y", text}},
         0,
         2,
         0,
         0,
         2,
         1},
        {"a file replaced by unrelated bytes goes whole",
         {{"noise.bin", Random(300 * KiB, 4)}},
         {{"noise.bin", Random(300 * KiB, 5)}},
         0,
         0,
         1,
         0,
         0,
         1.1},
        {"an emptied file and a file that was empty",
         {{"e.txt", Bytes()}, {"f.txt", text}},
         {{"e.txt", text}, {"f.txt", Bytes()}},
         0,
         0,
         2,
         0,
         0,
         1.1},
        {"identical releases: an empty patch",
         {{"a.txt", text}, {"pack.bin", pack}},
         {{"a.txt", text}, {"pack.bin", pack}},
         2,
         0,
         0,
         0,
         0,
         0.01},
        {"a large file replaced by unrelated bytes goes whole",
         {{"huge.pak", large}},
         {{"huge.pak", Random(70 * MiB, 9)}},
         0,
         0,
         1,
         0,
         0,
         1.1},
        {"files of the same size changed in their last byte alone are no longer unchanged",
         {{"huge.pak", large}, {"a.txt", text}},
         {{"huge.pak", Changed(large, large.size() - 1, 1)}, {"a.txt", Changed(text, text.size() - 1, 1)}},
         0,
         0,
         1,
         1,
         0,
         1.1},
        {"a large file read a chunk at a time, bytes inserted",
         {{"huge.pak", large}},
         {{"huge.pak", Inserted(large, 5 * MiB, Random(100, 6))}},
         0,
         0,
         0,
         1,
         0,
         0.01},
    };
    PatchSettings scale = {256 * KiB, 256 * KiB, 3, nullptr, nullptr}; // many frames on small files
    for (const PatchCase &c : cases) {
        SCOPED_TRACE(c.what);
        char pattern[] = "/tmp/velm-patch-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        fs::path root = pattern;
        WriteTree(root / "base", c.base);
        WriteTree(root / "next", c.next);
        std::string error;
        PackSummary full;
        PatchSummary summary;
        ASSERT_TRUE(PackPayloadToFile((root / "base").string(), Settings("0.3.0", 30), TestKey,
                                      (root / "base.bin").string(), &full, &error))
            << error;
        ASSERT_TRUE(PackPayloadToFile((root / "next").string(), Settings("0.3.1", 31), TestKey,
                                      (root / "full.bin").string(), &full, &error))
            << error;
        Bytes baseEnvelope = ReadBytes(root / "base.bin");
        Payload base;
        ASSERT_TRUE(OpenPayloadMemory(&base, baseEnvelope.data(), baseEnvelope.size(), TestKey));
        bool packed = PackPatchToFile((root / "next").string(), Settings("0.3.1", 31), scale, &base, TestKey,
                                      (root / "patch.bin").string(), &summary, &error);
        ClosePayload(&base);
        ASSERT_TRUE(packed) << error;
        Bytes archive = OpenArchive(ReadBytes(root / "patch.bin"));
        Bytes baseArchive = OpenArchive(baseEnvelope),
              fullArchive = OpenArchive(ReadBytes(root / "full.bin"));
        ASSERT_FALSE(archive.empty());
        // The base's identity and the full release's header, as they are.
        EXPECT_EQ(Bytes(archive.begin() + 80, archive.begin() + 112), Sha(baseArchive));
        EXPECT_EQ(Bytes(archive.begin() + 112, archive.begin() + 208),
                  Bytes(fullArchive.begin(), fullArchive.begin() + ARCHIVE_HEADER_SIZE));
        PatchHeader header;
        ASSERT_TRUE(ParsePatchHeader(archive.data(), &header));
        EXPECT_STREQ(header.baseVersionText, "0.3.0");
        EXPECT_EQ(header.baseBuildNumber, 30u);
        Applied applied = Apply(archive, c.base);
        EXPECT_TRUE(applied.tree == c.next);
        EXPECT_EQ(applied.kinds[PATCH_UNCHANGED], c.unchanged);
        EXPECT_EQ(applied.kinds[PATCH_ADDED], c.added);
        EXPECT_EQ(applied.kinds[PATCH_REPLACED], c.replaced);
        EXPECT_EQ(applied.kinds[PATCH_DELTA], c.delta);
        EXPECT_EQ(applied.dropped, c.dropped);
        EXPECT_LE(applied.maxFrame, scale.deltaChunk);
        EXPECT_EQ(summary.deltaCount, c.delta);
        EXPECT_LE((double)archive.size(), c.maxShareOfFull * (double)fullArchive.size() + 4096)
            << archive.size() << " against " << fullArchive.size();
        // No unpacked base is left beside the patch.
        size_t left = 0;
        for (const auto &item : fs::directory_iterator(root))
            left += item.path().filename().string().find(".base-") != std::string::npos;
        EXPECT_EQ(left, 0u);
        std::error_code ec;
        fs::remove_all(root, ec);
    }
}

// A patch cannot be the base of another, and a base under another key or
// damaged past its header is refused; none leaves a file or the unpacked
// base behind.
TEST(PatchPack, RefusesABaseItCannotCheck) {
    char pattern[] = "/tmp/velm-patch-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fs::path root = pattern;
    WriteTree(root / "a", {{"a.txt", Text("one\n")}});
    WriteTree(root / "b", {{"a.txt", Text("two\n")}});
    std::string error;
    PackSummary full;
    PatchSummary summary;
    ASSERT_TRUE(PackPayloadToFile((root / "a").string(), Settings("1.0", 1), TestKey,
                                  (root / "a.bin").string(), &full, &error));
    Bytes envelope = ReadBytes(root / "a.bin");
    Payload base;
    ASSERT_TRUE(OpenPayloadMemory(&base, envelope.data(), envelope.size(), TestKey));
    ASSERT_TRUE(PackPatchToFile((root / "b").string(), Settings("1.1", 2), DefaultPatchSettings(), &base,
                                TestKey, (root / "p.bin").string(), &summary, &error))
        << error;
    ClosePayload(&base);
    Bytes patch = ReadBytes(root / "p.bin");
    Bytes damaged = envelope;
    damaged.back() ^= 0x5A; // the last byte of a.txt's data
    uint8_t otherKey[32] = {};
    struct {
        const char *what;
        const Bytes &envelope;
        const uint8_t *key;
        const char *message;
    } cases[] = {
        {"a patch as the base", patch, TestKey, "the base is a patch"},
        {"another key", envelope, otherKey, "does not open under this key"},
        {"a damaged archive", damaged, TestKey, "does not decode and check"},
    };
    for (const auto &c : cases) {
        Payload opened;
        ASSERT_TRUE(OpenPayloadMemory(&opened, c.envelope.data(), c.envelope.size(), c.key)) << c.what;
        EXPECT_FALSE(PackPatchToFile((root / "b").string(), Settings("1.2", 3), DefaultPatchSettings(),
                                     &opened, c.key, (root / "q.bin").string(), &summary, &error))
            << c.what;
        ClosePayload(&opened);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        EXPECT_FALSE(fs::exists(root / "q.bin")) << c.what;
        for (const auto &item : fs::directory_iterator(root))
            EXPECT_EQ(item.path().filename().string().find(".base-"), std::string::npos) << c.what;
    }
    std::error_code ec;
    fs::remove_all(root, ec);
}

// A release of thousands of files with one changed: each file the patch
// leaves costs its 18 bytes and the end of its name the one before does not
// give, so the patch stays small beside the change.
TEST(PatchPack, EachUnchangedFileCostsAFewBytes) {
    char pattern[] = "/tmp/velm-patch-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fs::path root = pattern;
    Tree base;
    char name[80];
    for (int i = 0; i < 2000; i++) {
        snprintf(name, sizeof name, "assets/props/woodland_tree/oak_%04d.mesh", i);
        base[name] = Text(name);
    }
    Tree next = base;
    next["assets/props/woodland_tree/oak_0500.mesh"] = Text("grown\n");
    WriteTree(root / "base", base);
    WriteTree(root / "next", next);
    std::string error;
    PackSummary full;
    PatchSummary summary;
    ASSERT_TRUE(PackPayloadToFile((root / "base").string(), Settings("1.0", 1), TestKey,
                                  (root / "base.bin").string(), &full, &error))
        << error;
    Bytes envelope = ReadBytes(root / "base.bin");
    Payload payload;
    ASSERT_TRUE(OpenPayloadMemory(&payload, envelope.data(), envelope.size(), TestKey));
    ASSERT_TRUE(PackPatchToFile((root / "next").string(), Settings("1.1", 2), DefaultPatchSettings(),
                                &payload, TestKey, (root / "patch.bin").string(), &summary, &error))
        << error;
    ClosePayload(&payload);
    Bytes archive = OpenArchive(ReadBytes(root / "patch.bin"));
    EXPECT_EQ(summary.unchangedCount, 1999u);
    // 18 bytes and the last four digits and ".mesh" (at most nine bytes) a file.
    EXPECT_LE(archive.size(), PATCH_HEADER_SIZE + 1999u * 27u + 200u) << archive.size();
    Applied applied = Apply(archive, base);
    EXPECT_TRUE(applied.tree == next);
    std::error_code ec;
    fs::remove_all(root, ec);
}

// A base read through a mapping of its file, as velm-pack reads one, is
// told of the read every PATCH_BASE_READ_STEP bytes of its unpacking (the
// one pass over a version 1 envelope) and lets its pages go each time: the mapping never
// holds more than a step and the reader's read-ahead, whatever the base's
// size, and the patch is still exact.
TEST(PatchPack, AMappedBaseIsLetGoAsItIsRead) {
    char pattern[] = "/tmp/velm-patch-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fs::path root = pattern;
    // One file held whole by the patch, one read a chunk at a time.
    Tree base = {{"a.pak", Random(48 * MiB, 7)}, {"b.pak", Random(80 * MiB, 8)}, {"c.txt", Text("c\n")}};
    Tree next = base;
    next["b.pak"] = Changed(base["b.pak"], 70 * MiB, 4 * KiB);
    WriteTree(root / "base", base);
    WriteTree(root / "next", next);
    std::string error;
    PackSummary full;
    ASSERT_TRUE(PackPayloadToFile((root / "base").string(), Settings("0.4.0", 40), TestKey,
                                  (root / "base.bin").string(), &full, &error))
        << error;
    MappedFile mapped;
    ASSERT_TRUE(MapInputFile((root / "base.bin").c_str(), INPUT_NO_LINK, &mapped, nullptr, &error)) << error;
    Payload payload;
    ASSERT_TRUE(OpenPayloadMemory(&payload, mapped.bytes, mapped.size, TestKey));
    BaseWatch watch = {&mapped, 0, 0};
    PatchSettings patch = {1 * MiB, 1 * MiB, 1, MeasureAndLetGo, &watch};
    PatchSummary summary;
    bool packed = PackPatchToFile((root / "next").string(), Settings("0.4.1", 41), patch, &payload, TestKey,
                                  (root / "patch.bin").string(), &summary, &error);
    uint64_t archiveSize = payload.archiveSize;
    ClosePayload(&payload);
    uint64_t residentAfter = ResidentOf(mapped.bytes);
    UnmapInputFile(&mapped);
    ASSERT_TRUE(packed) << error;

    EXPECT_GE(watch.calls, archiveSize / PATCH_BASE_READ_STEP) << "heard too seldom";
    EXPECT_GT(watch.mostResident, 0u) << "the mapping was not measured";
    EXPECT_LE(watch.mostResident, (uint64_t)PATCH_BASE_READ_STEP + ENTRY_READER_BYTES + 16 * MiB);
    EXPECT_LE(residentAfter, 1 * MiB) << "the end of the read was kept";
    Applied applied = Apply(OpenArchive(ReadBytes(root / "patch.bin")), base);
    EXPECT_TRUE(applied.tree == next);
    EXPECT_EQ(applied.kinds[PATCH_UNCHANGED], 2u);
    EXPECT_EQ(applied.kinds[PATCH_DELTA], 1u);
    std::error_code ec;
    fs::remove_all(root, ec);
}

// The patch names its base by the SHA-256 of the base's deciphered archive
// whichever envelope carries it: version 1's own digest of it, or version
// 2's (block digests alone) digested in a pass of its own.
TEST(PatchPack, NamesItsBaseByItsArchiveDigestInEitherEnvelope) {
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        char pattern[] = "/tmp/velm-patch-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        fs::path root = pattern;
        Tree base = {{"a.txt", Text("one\n")}, {"pack.bin", Random(3 * MiB, 11)}};
        Tree next = base;
        next["pack.bin"] = Changed(base["pack.bin"], 1 * MiB, 100);
        WriteTree(root / "base", base);
        WriteTree(root / "next", next);
        PackSettings settings = Settings("1.0", 1);
        settings.archiveVersion = version;
        std::string error;
        PackSummary full;
        ASSERT_TRUE(PackPayloadToFile((root / "base").string(), settings, TestKey,
                                      (root / "base.bin").string(), &full, &error))
            << error;
        Bytes envelope = ReadBytes(root / "base.bin");
        Payload payload;
        ASSERT_TRUE(OpenPayloadMemory(&payload, envelope.data(), envelope.size(), TestKey));
        EXPECT_EQ(payload.formatVersion, (uint32_t)version);
        PatchSummary summary;
        bool packed = PackPatchToFile((root / "next").string(), Settings("1.1", 2), DefaultPatchSettings(),
                                      &payload, TestKey, (root / "patch.bin").string(), &summary, &error);
        ClosePayload(&payload);
        ASSERT_TRUE(packed) << error;
        Bytes archive = OpenArchive(ReadBytes(root / "patch.bin"));
        ASSERT_GE(archive.size(), (size_t)PATCH_HEADER_SIZE);
        EXPECT_EQ(Bytes(archive.begin() + 80, archive.begin() + 112), Sha(OpenArchive(envelope)));
        EXPECT_TRUE(Apply(archive, base).tree == next);
        std::error_code ec;
        fs::remove_all(root, ec);
    }
}
