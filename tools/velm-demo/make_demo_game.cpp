// make_demo_game.cpp - writes the demo game tree that stands in for a real
// Velm build: the three executables, the read-me, the version file and the
// asset folders, with the mix of content a game ships (code, text and JSON,
// already-compressed audio and textures, meshes and PCM that compress
// partly). Every file comes from a fixed-seed generator keyed by its name,
// so each run writes the same bytes.
//
//   make_demo_game <out folder> [--large | --realistic | --studio <size>] [--programs <file>]
//
// The default tree is about 5 MB. --large adds about 225 MiB of big files
// (an 80 MiB audio bank, mixed texture and mesh packs) for benchmarks.
// --realistic writes instead a tree shaped like a shipped game, for
// benchmarks: 10,000 small files in nested folders with log-normal sizes
// from 40 bytes to 1 MiB (a third text, a third already compressed, a third
// structured binary), the four programs, and four big files (packs of 90 and
// 70 MiB, a 40 MiB video, a 24 MiB library), about 350 MB in all.
// --studio <size> writes instead a game as a studio has it, of exactly that
// many bytes (6G, 1536M, at least 64M): one pack file of three quarters of
// it, a few files of hundreds of MB, 3,000 small files in nested folders,
// nearly all incompressible; large files are written in pieces, so 6 GiB
// takes seconds and little memory.
// --programs writes that file's bytes as VelmLauncher.exe, velm.exe and
// velm_server.exe in place of their filler (the build passes launch_log, so
// the installed programs really start); every other file stays as
// generated. The tree holds no VelmUninstall.exe: velm-pack adds our
// uninstaller, as it does for a studio's game folder. The file is read whole before anything is written.
//
// The out folder is created when missing. A folder that is not empty is
// only written into when it is a previous demo tree: its VERSION.txt is the
// demo's, and everything in it is a folder or a file this program writes.
// Files of the other variant (default or --large; a studio game's medium
// files of another size) are then removed, the rest overwritten; nothing
// else is ever touched.
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

typedef std::vector<uint8_t> Bytes;

#define MIB (1024u * 1024u)

static const char VersionText[] = "0.2.17 Pre-Alpha (Build 27)\n";

// ---------------------------------------------------------------------------
// The generator: xoshiro256** seeded through splitmix64 from the file name.
// ---------------------------------------------------------------------------
struct Rng {
    uint64_t s[4];
};

static uint64_t SplitMix(uint64_t *x) {
    uint64_t z = (*x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

static Rng SeedFor(const char *name) {
    uint64_t x = 0x56454C4D44454D4Full; // fixed seed, then the name's bytes
    for (const char *p = name; *p != 0; p++) x = (x ^ (uint8_t)*p) * 0x100000001B3ull;
    Rng rng;
    for (int i = 0; i < 4; i++) rng.s[i] = SplitMix(&x);
    return rng;
}

static uint64_t Rotl(uint64_t v, int k) { return (v << k) | (v >> (64 - k)); }

static uint64_t Next(Rng *r) {
    uint64_t result = Rotl(r->s[1] * 5, 7) * 9, t = r->s[1] << 17;
    r->s[2] ^= r->s[0];
    r->s[3] ^= r->s[1];
    r->s[1] ^= r->s[2];
    r->s[0] ^= r->s[3];
    r->s[2] ^= t;
    r->s[3] = Rotl(r->s[3], 45);
    return result;
}

static uint32_t Below(Rng *r, uint32_t n) { return (uint32_t)(Next(r) % n); }

static void Put(Bytes *out, const void *data, size_t n) {
    if (n == 0) return;
    size_t at = out->size();
    out->resize(at + n);
    memcpy(out->data() + at, data, n);
}
static void PutText(Bytes *out, const std::string &text) { Put(out, text.data(), text.size()); }
static void Put16(Bytes *out, uint32_t v) {
    uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
    Put(out, b, 2);
}
static void Put32(Bytes *out, uint32_t v) {
    uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    Put(out, b, 4);
}
static void PutFloat(Bytes *out, float f) {
    uint32_t v;
    memcpy(&v, &f, 4);
    Put32(out, v);
}

static void PutRandom(Bytes *out, Rng *r, size_t n) {
    size_t at = out->size();
    out->resize(at + n);
    for (size_t i = 0; i < n; i += 8) {
        uint64_t v = Next(r);
        memcpy(out->data() + at + i, &v, n - i < 8 ? n - i : 8);
    }
}

static std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
static std::string Format(const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// ---------------------------------------------------------------------------
// Content kinds.
// ---------------------------------------------------------------------------
static const char *const Words[] = {
    "wolf",   "goblin", "archer", "oak",     "birch",  "pine",  "willow",   "lantern", "barrel", "crate",
    "tunic",  "cloak",  "boots",  "bread",   "apple",  "stew",  "ember",    "dusk",    "moss",   "stone",
    "iron",   "silver", "copper", "village", "well",   "stall", "forest",   "glade",   "river",  "bridge",
    "shield", "sword",  "bow",    "arrow",   "potion", "herb",  "mushroom", "fox",     "raven",  "boar"};
static const int WordCount = sizeof Words / sizeof Words[0];

static const char *Word(Rng *r) { return Words[Below(r, WordCount)]; }

// x86-64-looking machine code: functions with prologues, common moves and
// calls into a fixed set of targets, int3 padding between them.
static void PutCode(Bytes *out, Rng *r, size_t size) {
    static const uint8_t ops[][5] = {{3, 0x48, 0x89, 0xC1},
                                     {3, 0x48, 0x8B, 0xCB},
                                     {4, 0x48, 0x8D, 0x4C, 0x24},
                                     {3, 0x48, 0x85, 0xC0},
                                     {2, 0x74, 0x00},
                                     {2, 0x75, 0x00},
                                     {3, 0x0F, 0xB6, 0xC0},
                                     {2, 0x33, 0xC0},
                                     {3, 0x48, 0x8B, 0x03},
                                     {4, 0x48, 0x8B, 0x43, 0x08},
                                     {4, 0x89, 0x44, 0x24, 0x20},
                                     {2, 0x8B, 0xD8}};
    uint32_t targets[64];
    for (uint32_t &t : targets) t = (uint32_t)Next(r) & 0x000FFFF0;
    size_t end = out->size() + size;
    while (out->size() + 64 < end) {
        static const uint8_t prologue[] = {0x48, 0x89, 0x5C, 0x24, 0x08, 0x57, 0x48, 0x83, 0xEC, 0x20};
        Put(out, prologue, sizeof prologue);
        uint32_t body = 4 + Below(r, 24);
        for (uint32_t i = 0; i < body && out->size() + 32 < end; i++) {
            uint32_t pick = Below(r, 16);
            if (pick < 12) {
                Put(out, ops[pick] + 1, ops[pick][0]);
                if (ops[pick][0] == 2 && (ops[pick][1] == 0x74 || ops[pick][1] == 0x75))
                    (*out)[out->size() - 1] = (uint8_t)(Below(r, 40) + 4);
            } else if (pick < 14) {
                out->push_back(0xE8); // call rel32
                Put32(out, targets[Below(r, 64)] - (uint32_t)out->size());
            } else {
                static const uint8_t load[] = {0x48, 0x8B, 0x05}; // mov rax, [rip+disp32]
                Put(out, load, 3);
                Put32(out, (uint32_t)Next(r) & 0xFFFF);
            }
        }
        static const uint8_t epilogue[] = {0x48, 0x8B, 0x5C, 0x24, 0x30, 0x48, 0x83, 0xC4, 0x20, 0x5F, 0xC3};
        Put(out, epilogue, sizeof epilogue);
        while (out->size() % 16 != 0) out->push_back(0xCC);
    }
    while (out->size() < end) out->push_back(0xCC);
}

// A PE image: DOS header and stub, COFF and section headers, then .text
// (code), .rdata (imports and strings) and .data (tables and zeros).
static Bytes MakeExecutable(Rng *r, size_t size, const char *product) {
    Bytes out;
    uint8_t dos[64] = {'M', 'Z', 0x90, 0, 3, 0, 0, 0, 4, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0xB8};
    dos[0x18] = 0x40;
    dos[0x3C] = 0x80; // e_lfanew
    Put(&out, dos, sizeof dos);
    static const uint8_t stub[] = {0x0E, 0x1F, 0xBA, 0x0E, 0x00, 0xB4, 0x09,
                                   0xCD, 0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21};
    Put(&out, stub, sizeof stub);
    PutText(&out, "This program cannot be run in DOS mode.\r\r\n$");
    out.resize(0x80, 0);
    PutText(&out, std::string("PE\0\0", 4));
    Put16(&out, 0x8664); // machine: x64
    Put16(&out, 4);      // sections
    Put32(&out, 0x6650A1C3);
    Put32(&out, 0);
    Put32(&out, 0);
    Put16(&out, 240); // optional header size
    Put16(&out, 0x0022);
    Put16(&out, 0x020B); // PE32+
    out.resize(0x188, 0);
    size_t code = size * 6 / 10, rdata = size * 3 / 10;
    const char *sections[4] = {".text", ".rdata", ".data", ".rsrc"};
    size_t sizes[4] = {code, rdata, size - code - rdata - 0x400, 0};
    uint32_t offset = 0x400;
    for (int i = 0; i < 4; i++) {
        char name[8] = {0};
        memcpy(name, sections[i], strlen(sections[i]));
        Put(&out, name, 8);
        Put32(&out, (uint32_t)sizes[i]);
        Put32(&out, 0x1000 + offset);
        Put32(&out, (uint32_t)sizes[i]);
        Put32(&out, offset);
        out.resize(out.size() + 12, 0);
        Put32(&out, i == 0 ? 0x60000020 : 0x40000040);
        offset += (uint32_t)sizes[i];
    }
    out.resize(0x400, 0);
    PutCode(&out, r, code);

    size_t rdataEnd = out.size() + rdata;
    static const char *const imports[] = {"KERNEL32.dll", "CreateFileW",    "ReadFile",     "WriteFile",
                                          "CloseHandle",  "GetLastError",   "VirtualAlloc", "Sleep",
                                          "USER32.dll",   "MessageBoxW",    "GetCursorPos", "GDI32.dll",
                                          "opengl32.dll", "wglMakeCurrent", "WS2_32.dll",   "WSAStartup"};
    for (const char *name : imports) {
        Put16(&out, Below(r, 800));
        PutText(&out, name);
        out.push_back(0);
    }
    while (out.size() + 96 < rdataEnd) {
        uint32_t pick = Below(r, 4);
        std::string text;
        if (pick == 0)
            text = Format("%s: %s_%s not found in region %u", product, Word(r), Word(r), Below(r, 64));
        else if (pick == 1)
            text = Format("assets/%s/%s_%s.json", Word(r), Word(r), Word(r));
        else if (pick == 2)
            text = Format("Failed to load %s texture (%u)", Word(r), Below(r, 4096));
        else
            text = Format("%s::Update%s", Word(r), Word(r));
        PutText(&out, text);
        out.push_back(0);
        if (Below(r, 3) == 0) PutRandom(&out, r, 8 * (1 + Below(r, 4))); // constants, tables
    }
    while (out.size() < rdataEnd) out.push_back(0);
    while (out.size() < size) {
        if (Below(r, 4) == 0)
            PutRandom(&out, r, 64);
        else
            out.resize(out.size() + 64, 0);
    }
    out.resize(size);
    return out;
}

// Game data as JSON: creatures, items, recipes, layouts.
static Bytes MakeJson(Rng *r, size_t size) {
    std::string text = "{\n  \"schema\": 3,\n  \"entries\": [\n";
    uint32_t id = 0;
    while (text.size() + 256 < size) {
        text += Format("    {\"id\": \"%s_%s_%u\", \"name\": \"%s %s\", \"level\": %u, \"health\": %u,\n",
                       Word(r), Word(r), id++, Word(r), Word(r), 1 + Below(r, 60), 20 + Below(r, 900));
        text += Format("     \"drops\": [\"%s\", \"%s\"], \"weight\": %.2f, \"spawn\": [%d, %d, %d]},\n",
                       Word(r), Word(r), Below(r, 10000) / 100.0, (int)Below(r, 4000) - 2000,
                       (int)Below(r, 200), (int)Below(r, 4000) - 2000);
    }
    text += "    {\"id\": \"end\"}\n  ]\n}\n";
    while (text.size() < size) text += ' ';
    text.resize(size);
    return Bytes(text.begin(), text.end());
}

// A PNG signature and header chunk, then DEFLATE-like noise: a texture
// that is already compressed.
static Bytes MakePng(Rng *r, size_t size) {
    Bytes out;
    static const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                        0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    Put(&out, signature, sizeof signature);
    PutRandom(&out, r, size > out.size() ? size - out.size() : 0);
    out.resize(size);
    return out;
}

// Ogg pages: a short header every 4 KiB, compressed audio between.
static Bytes MakeOgg(Rng *r, size_t size) {
    Bytes out;
    uint32_t page = 0;
    while (out.size() < size) {
        PutText(&out, std::string("OggS\0\0", 6));
        Put32(&out, page * 1024);
        Put32(&out, 0);
        Put32(&out, 0x5E1A);
        Put32(&out, page++);
        PutRandom(&out, r, 4096 - 22);
    }
    out.resize(size);
    return out;
}

// 16-bit PCM: a few tones and a little noise, which compresses partly.
static Bytes MakeWav(Rng *r, size_t size) {
    Bytes out;
    PutText(&out, "RIFF");
    Put32(&out, (uint32_t)size - 8);
    PutText(&out, "WAVEfmt ");
    Put32(&out, 16);
    Put16(&out, 1);
    Put16(&out, 1);
    Put32(&out, 44100);
    Put32(&out, 88200);
    Put16(&out, 2);
    Put16(&out, 16);
    PutText(&out, "data");
    Put32(&out, (uint32_t)size - 44);
    double f1 = 110 + Below(r, 400), f2 = 220 + Below(r, 800);
    for (uint32_t i = 0; out.size() < size; i++) {
        double t = i / 44100.0, envelope = std::exp(-3.0 * std::fmod(t, 0.7));
        int sample =
            (int)(9000 * envelope * (std::sin(6.2831853 * f1 * t) + 0.5 * std::sin(6.2831853 * f2 * t)));
        sample += (int)Below(r, 16) - 8;
        Put16(&out, (uint16_t)(int16_t)sample);
    }
    out.resize(size);
    return out;
}

// A mesh: a small header, vertices on a smooth surface (position, normal,
// uv) and a regular triangle list.
static Bytes MakeMesh(Rng *r, size_t size) {
    Bytes out;
    PutText(&out, "VMSH");
    Put32(&out, 2);
    uint32_t vertices = (uint32_t)(size * 2 / 3 / 32);
    Put32(&out, vertices);
    Put32(&out, 0);
    float radius = 0.5f + Below(r, 100) / 40.0f;
    for (uint32_t i = 0; i < vertices && out.size() + 32 <= size; i++) {
        float u = (float)(i % 64) / 63.0f, v = (float)(i / 64) / 63.0f;
        float a = u * 6.2831853f, h = v * 4.0f;
        float x = radius * std::cos(a) * (1.0f - 0.2f * v), z = radius * std::sin(a) * (1.0f - 0.2f * v);
        PutFloat(&out, x);
        PutFloat(&out, h);
        PutFloat(&out, z);
        PutFloat(&out, std::cos(a));
        PutFloat(&out, 0.0f);
        PutFloat(&out, std::sin(a));
        PutFloat(&out, u);
        PutFloat(&out, v);
    }
    for (uint32_t i = 0; out.size() + 12 <= size; i++) {
        uint32_t base = (i / 2) % (vertices > 65 ? vertices - 65 : 1);
        Put32(&out, base);
        Put32(&out, base + (i % 2 ? 65 : 1));
        Put32(&out, base + 64);
    }
    out.resize(size, 0);
    return out;
}

// A TrueType-like font: the table directory, then glyph outlines of small
// coordinates, which compress partly.
static Bytes MakeFont(Rng *r, size_t size) {
    Bytes out;
    static const uint8_t header[] = {0, 1, 0, 0, 0, 12, 0, 128, 0, 3, 0, 32};
    Put(&out, header, sizeof header);
    static const char *const tables[] = {"OS/2", "cmap", "cvt ", "fpgm", "glyf", "head",
                                         "hhea", "hmtx", "loca", "maxp", "name", "post"};
    for (const char *tag : tables) {
        Put(&out, tag, 4);
        Put32(&out, (uint32_t)Next(r));
        Put32(&out, Below(r, (uint32_t)size));
        Put32(&out, Below(r, 65536));
    }
    while (out.size() < size) {
        Put16(&out, 1 + Below(r, 3)); // contours
        uint32_t points = 8 + Below(r, 24);
        for (uint32_t i = 0; i < points; i++) out.push_back((uint8_t)(Below(r, 2) ? 0x01 : 0x33));
        for (uint32_t i = 0; i < points; i++) out.push_back((uint8_t)Below(r, 96));
    }
    out.resize(size);
    return out;
}

// A prefab: nested placement records as text.
static Bytes MakePrefab(Rng *r, size_t size) {
    std::string text = "prefab {\n  version 4\n";
    while (text.size() + 200 < size) {
        text += Format("  node \"%s_%s\" {\n    mesh \"assets/props/%s.mesh\"\n", Word(r), Word(r), Word(r));
        text += Format("    position %.3f %.3f %.3f\n    rotation 0 %u 0\n    scale 1 1 1\n  }\n",
                       Below(r, 20000) / 1000.0 - 10, Below(r, 3000) / 1000.0, Below(r, 20000) / 1000.0 - 10,
                       Below(r, 360));
    }
    text += "}\n";
    while (text.size() < size) text += '\n';
    text.resize(size);
    return Bytes(text.begin(), text.end());
}

// A sound bank: 1 MiB blocks, seven in ten compressed music, the rest
// PCM-like blocks that compress partly.
static Bytes MakeBank(Rng *r, size_t size) {
    Bytes out;
    PutText(&out, "VBNK");
    Put32(&out, (uint32_t)(size / MIB));
    while (out.size() < size) {
        size_t block = size - out.size() < MIB ? size - out.size() : MIB;
        if (Below(r, 10) < 7) {
            PutRandom(&out, r, block);
        } else {
            Bytes pcm = MakeWav(r, block);
            Put(&out, pcm.data(), pcm.size());
        }
    }
    out.resize(size);
    return out;
}

// A pack of alternating 4 MiB stretches: compressed textures, then meshes.
static Bytes MakeMixedPack(Rng *r, size_t size) {
    Bytes out;
    for (uint32_t i = 0; out.size() < size; i++) {
        size_t block = size - out.size() < 4 * MIB ? size - out.size() : 4 * MIB;
        if (i % 2 == 0) {
            PutRandom(&out, r, block);
        } else {
            Bytes mesh = MakeMesh(r, block);
            Put(&out, mesh.data(), mesh.size());
        }
    }
    out.resize(size);
    return out;
}

static Bytes MakeReadme(void) {
    std::string text = "# Velm\n"
                       "\n"
                       "An online fantasy game of woodland villages, old roads and the things that\n"
                       "walk them at dusk.\n"
                       "\n"
                       "## Starting\n"
                       "\n"
                       "- `VelmLauncher.exe` checks your files and starts the game.\n"
                       "- `velm.exe` is the game itself.\n"
                       "- `velm_server.exe` runs a world server for you and your friends\n"
                       "  (installed only when you choose the world server).\n"
                       "- `VelmUninstall.exe` removes the game.\n"
                       "\n"
                       "## Folders\n"
                       "\n"
                       "`assets/` holds the props, trees, audio, enemies, food, wardrobe, interface\n"
                       "and prefabs the game loads at start.\n"
                       "\n"
                       "## This build\n"
                       "\n"
                       "Pre-Alpha: expect rough edges. Report problems from the launcher's\n"
                       "Feedback button; include the file `logs/velm.log`.\n";
    return Bytes(text.begin(), text.end());
}

// ---------------------------------------------------------------------------
// The tree.
// ---------------------------------------------------------------------------
// PROGRAM: an executable --programs replaces; EXE: always filler.
enum Kind {
    EXE,
    PROGRAM,
    README,
    VERSION,
    JSON,
    PNG,
    OGG,
    WAV,
    MESH,
    FONT,
    PREFAB,
    BANK,
    MIXED,
    LICENSE,
    NOISE
};

struct DemoFile {
    const char *name;
    Kind kind;
    uint32_t size;      // in the default tree; 0: only in the large tree
    uint32_t largeSize; // in the large tree; 0: as in the default tree
};

static const DemoFile Files[] = {
    {"VERSION.txt", VERSION, 1, 0}, // first: it marks the folder as a demo tree
    {"README.md", README, 1, 0},
    {"velm.exe", PROGRAM, 1100000, 18 * MIB},
    {"VelmLauncher.exe", PROGRAM, 350000, 0},
    {"velm_server.exe", PROGRAM, 600000, 0},
    {"VelmUninstall.exe", EXE, 0,
     0}, // never written: velm-pack adds the real one; an older tree's filler goes
    {"assets/props/woodland_tree/woodland_tree.mesh", MESH, 150000, 0},
    {"assets/props/woodland_tree/oak_bark_albedo.png", PNG, 120000, 0},
    {"assets/props/woodland_tree/oak_leaves_albedo.png", PNG, 90000, 0},
    {"assets/props/woodland_tree/woodland_tree.json", JSON, 3000, 0},
    {"assets/props/woodland_tree/woodland_tree_4k.png", PNG, 0, 24 * MIB},
    {"assets/props/barrel.mesh", MESH, 50000, 0},
    {"assets/props/crate_oak.mesh", MESH, 36000, 0},
    {"assets/props/lantern_iron.png", PNG, 70000, 0},
    {"assets/props/props_catalog.json", JSON, 8000, 0},
    {"assets/trees/birch_tall.mesh", MESH, 120000, 0},
    {"assets/trees/pine_atlas.png", PNG, 180000, 0},
    {"assets/trees/willow_lod0.mesh", MESH, 130000, 0},
    {"assets/trees/trees.json", JSON, 5000, 0},
    {"assets/trees/forest_lod.pak", MIXED, 0, 24 * MIB},
    {"assets/audio/forest_ambience.ogg", OGG, 300000, 0},
    {"assets/audio/theme_dusk.ogg", OGG, 340000, 0},
    {"assets/audio/sword_swing.wav", WAV, 100000, 0},
    {"assets/audio/ui_click.wav", WAV, 12000, 0},
    {"assets/audio/music_bank.bank", BANK, 0, 80 * MIB},
    {"assets/audio/voice_en.bank", OGG, 0, 40 * MIB},
    {"assets/enemies/wolf_alpha.json", JSON, 6000, 0},
    {"assets/enemies/goblin_archer.json", JSON, 7000, 0},
    {"assets/enemies/wolf_fur.png", PNG, 110000, 0},
    {"assets/enemies/goblin.mesh", MESH, 80000, 0},
    {"assets/enemies/enemy_textures.pak", MIXED, 0, 30 * MIB},
    {"assets/food/bread_loaf.png", PNG, 40000, 0},
    {"assets/food/apple_red.png", PNG, 30000, 0},
    {"assets/food/recipes.json", JSON, 12000, 0},
    {"assets/wardrobe/leather_tunic.png", PNG, 100000, 0},
    {"assets/wardrobe/wool_cloak.mesh", MESH, 60000, 0},
    {"assets/wardrobe/wardrobe.json", JSON, 9000, 0},
    {"assets/ui/fonts/VelmSerif-Regular.ttf", FONT, 150000, 0},
    {"assets/ui/fonts/VelmSans-Bold.ttf", FONT, 130000, 0},
    {"assets/ui/fonts/OFL.txt", LICENSE, 4000, 0},
    {"assets/ui/main_menu.layout.json", JSON, 14000, 0},
    {"assets/ui/icons_atlas.png", PNG, 160000, 0},
    {"assets/ui/cursor_gauntlet.png", PNG, 6000, 0},
    {"assets/ui/strings_en.json", JSON, 25000, 0},
    {"assets/prefabs/campfire.prefab", PREFAB, 6000, 0},
    {"assets/prefabs/village_well.prefab", PREFAB, 9000, 0},
    {"assets/prefabs/merchant_stall.prefab", PREFAB, 11000, 0},
    {"assets/prefabs/woodland_clearing.prefab", PREFAB, 40000, 0},
    {"assets/prefabs/world_prefabs.json", JSON, 0, 12 * MIB},
};

static const char *const Folders[] = {"assets",          "assets/props",    "assets/props/woodland_tree",
                                      "assets/trees",    "assets/audio",    "assets/enemies",
                                      "assets/food",     "assets/wardrobe", "assets/ui",
                                      "assets/ui/fonts", "assets/prefabs"};

static uint32_t SizeIn(const DemoFile &file, bool large) {
    return large && file.largeSize != 0 ? file.largeSize : file.size;
}

static Bytes MakeLicense(Rng *r, size_t size) {
    std::string text = "Copyright (c) the Velm font authors.\n\n"
                       "This Font Software is licensed under the SIL Open Font License, Version 1.1.\n\n";
    while (text.size() < size) {
        text += Format("%s %s %s of the %s %s, %s and %s.\n", Word(r), Word(r), Word(r), Word(r), Word(r),
                       Word(r), Word(r));
    }
    text.resize(size);
    return Bytes(text.begin(), text.end());
}

static Bytes MakeContent(const DemoFile &file, size_t size) {
    Rng rng = SeedFor(file.name);
    switch (file.kind) {
    case EXE:
    case PROGRAM:
        return MakeExecutable(&rng, size, file.name);
    case README:
        return MakeReadme();
    case VERSION:
        return Bytes(VersionText, VersionText + strlen(VersionText));
    case JSON:
        return MakeJson(&rng, size);
    case PNG:
        return MakePng(&rng, size);
    case OGG:
        return MakeOgg(&rng, size);
    case WAV:
        return MakeWav(&rng, size);
    case MESH:
        return MakeMesh(&rng, size);
    case FONT:
        return MakeFont(&rng, size);
    case PREFAB:
        return MakePrefab(&rng, size);
    case BANK:
        return MakeBank(&rng, size);
    case MIXED:
        return MakeMixedPack(&rng, size);
    case LICENSE:
        return MakeLicense(&rng, size);
    case NOISE: { // the bytes WriteNoise streams
        Bytes out;
        PutRandom(&out, &rng, size);
        return out;
    }
    }
    return Bytes();
}

// ---------------------------------------------------------------------------
// The realistic tree.
// ---------------------------------------------------------------------------
#define REALISTIC_SMALL_FILES 10000
#define REALISTIC_FOLDERS 400

struct RealisticFile {
    std::string name;
    Kind kind;
    uint32_t size;
};

// A log-normal size: median 3.3 KB, sigma 1.6 (mean about 12 KB), cut to
// 40 bytes .. 1 MiB.
static uint32_t LogNormalSize(Rng *r) {
    double u1 = ((double)(Next(r) >> 11) + 0.5) / 9007199254740992.0;
    double u2 = (double)(Next(r) >> 11) / 9007199254740992.0;
    double normal = std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    double size = std::exp(std::log(3300.0) + 1.6 * normal);
    return size < 40 ? 40 : size > MIB ? MIB : (uint32_t)size;
}

// Folders of a game tree, each with its depth: the top folders, then each
// new one under a random earlier one, at most five deep, until there are
// count. The order and names depend only on rng.
static std::vector<std::pair<std::string, int>> GrowFolderTree(Rng *rng, const char *const *tops,
                                                               size_t topCount, int count) {
    std::vector<std::pair<std::string, int>> tree;
    for (size_t t = 0; t < topCount; t++) tree.push_back({tops[t], 1});
    for (int i = 0; (int)tree.size() < count; i++) {
        const auto &parent = tree[Below(rng, (uint32_t)tree.size())];
        if (parent.second >= 5) continue;
        tree.push_back({parent.first + "/" + Word(rng) + "_" + std::to_string(i), parent.second + 1});
    }
    return tree;
}

// The folders and files of the realistic tree, in a fixed order; the names
// are unique whatever their case.
static void ListRealistic(std::vector<std::string> *folders, std::vector<RealisticFile> *files) {
    Rng rng = SeedFor("realistic tree");
    static const char *const tops[] = {"assets",  "data",   "maps",    "audio",
                                       "shaders", "locale", "scripts", "ui"};
    std::vector<std::pair<std::string, int>> tree =
        GrowFolderTree(&rng, tops, sizeof tops / sizeof tops[0], REALISTIC_FOLDERS);
    for (const auto &folder : tree) folders->push_back(folder.first);
    folders->push_back("paks");
    folders->push_back("movies");
    folders->push_back("bin");
    static const Kind kinds[] = {JSON, OGG, MESH};
    static const char *const extensions[3][3] = {
        {".json", ".lua", ".txt"}, {".ogg", ".png", ".dds"}, {".mesh", ".anim", ".bin"}};
    for (uint32_t i = 0; i < REALISTIC_SMALL_FILES; i++) {
        uint32_t third = i % 3;
        const std::string &folder = tree[Below(&rng, (uint32_t)tree.size())].first;
        std::string name =
            folder + "/" + Word(&rng) + "_" + std::to_string(i) + extensions[third][Below(&rng, 3)];
        files->push_back({name, kinds[third], LogNormalSize(&rng)});
    }
    files->push_back({"VERSION.txt", VERSION, 1});
    files->push_back({"velm.exe", PROGRAM, 4 * MIB});
    files->push_back({"VelmLauncher.exe", PROGRAM, 350000});
    files->push_back({"velm_server.exe", PROGRAM, 600000});
    files->push_back({"paks/world_0.pak", MIXED, 90 * MIB});
    files->push_back({"paks/world_1.pak", MIXED, 70 * MIB});
    files->push_back({"movies/intro.bk2", OGG, 40 * MIB});
    files->push_back({"bin/engine_core.dll", EXE, 24 * MIB});
}

// ---------------------------------------------------------------------------
// The studio game (--studio <size>): a game as a studio's build folder has
// it, of exactly the size asked. Three quarters of it is one pack file (4.5
// GiB of a 6 GiB game), then up to eight files of hundreds of MB (videos and
// texture packs), 3,000 small files of 2 KiB to 256 KiB in nested folders
// (about 150 MiB; scaled down when that would pass 15 % of a smaller game),
// the programs and the read-me. Nearly all of it is incompressible; one
// small file in eight is text. Each large file is written in 4 MiB pieces
// from its own stream, so the size costs time and disk, never memory.
// ---------------------------------------------------------------------------
#define STUDIO_SMALL_FILES 3000
#define STUDIO_FOLDERS 150
#define STUDIO_MEDIUM_FILES 8
#define STUDIO_MEDIUM_SIZE (384ull * MIB)
#define STUDIO_PIECE (4u * MIB)
#define STUDIO_LEAST (64ull * MIB)

struct StudioFile {
    std::string name;
    Kind kind; // NOISE: streamed in pieces
    uint64_t size;
};

// The name of medium file i (the same for every size, so a tree of another
// size is known as ours).
static std::string StudioMediumName(int i) {
    return i % 2 == 0 ? "movies/cinematic_" + std::to_string(i) + ".bk2"
                      : "paks/textures_" + std::to_string(i) + ".pak";
}

// The folders and files of a studio game of total bytes (at least
// STUDIO_LEAST, where everything fits), in a fixed order. Every name but
// the medium files' is the same for every size.
static void ListStudio(uint64_t total, std::vector<std::string> *folders, std::vector<StudioFile> *files) {
    Rng rng = SeedFor("studio game");
    static const char *const tops[] = {"content", "config", "locale", "shaders", "ui", "scripts"};
    std::vector<std::pair<std::string, int>> tree =
        GrowFolderTree(&rng, tops, sizeof tops / sizeof tops[0], STUDIO_FOLDERS);
    for (const auto &folder : tree) folders->push_back(folder.first);
    folders->push_back("paks");
    folders->push_back("movies");

    files->push_back({"VERSION.txt", VERSION, strlen(VersionText)});
    files->push_back({"README.md", README, MakeReadme().size()});
    files->push_back({"velm.exe", PROGRAM, 4 * MIB});
    files->push_back({"VelmLauncher.exe", PROGRAM, 350000});
    files->push_back({"velm_server.exe", PROGRAM, 600000});
    // Small files: log-uniform from 2 KiB to 256 KiB, one in eight text.
    static const char *const textExtensions[] = {".json", ".lua", ".txt"};
    static const char *const dataExtensions[] = {".dds", ".png", ".ogg", ".wem", ".ktx"};
    uint64_t small = 0;
    size_t firstSmall = files->size();
    for (uint32_t i = 0; i < STUDIO_SMALL_FILES; i++) {
        const std::string &folder = tree[Below(&rng, (uint32_t)tree.size())].first;
        bool text = i % 8 == 0;
        std::string name = folder + "/" + Word(&rng) + "_" + std::to_string(i) +
                           (text ? textExtensions[Below(&rng, 3)] : dataExtensions[Below(&rng, 5)]);
        double u = (double)(Next(&rng) >> 11) / 9007199254740992.0;
        uint64_t size = (uint64_t)(2048.0 * std::pow(128.0, u));
        files->push_back({name, text ? JSON : NOISE, size});
        small += size;
    }
    uint64_t smallBudget = total * 15 / 100;
    if (small > smallBudget) {
        for (size_t i = firstSmall; i < files->size(); i++) {
            uint64_t &size = (*files)[i].size;
            size = size * smallBudget / small;
            if (size < 64) size = 64;
        }
    }
    uint64_t used = 0;
    for (const StudioFile &file : *files) used += file.size;
    uint64_t pack = total / 4 * 3;
    files->push_back({"paks/world.pak", NOISE, pack});
    uint64_t rest = total - used - pack;
    int medium = (int)((rest + STUDIO_MEDIUM_SIZE - 1) / STUDIO_MEDIUM_SIZE);
    if (medium > STUDIO_MEDIUM_FILES) medium = STUDIO_MEDIUM_FILES;
    for (int i = 0; i < medium; i++) {
        uint64_t size = i + 1 < medium ? rest / (uint64_t)medium
                                       : rest - rest / (uint64_t)medium * (uint64_t)(medium - 1);
        files->push_back({StudioMediumName(i), NOISE, size});
    }
}

// Checks that a non-empty folder is a previous demo tree. Empty message:
// it is (or the folder is empty).
static std::string ForeignContent(const fs::path &root, const std::set<std::string> &files,
                                  const std::set<std::string> &folders) {
    std::error_code ec;
    if (fs::is_empty(root, ec) && !ec) return "";
    std::string version;
    FILE *f = fopen((root / "VERSION.txt").c_str(), "rb");
    if (f != nullptr) {
        char text[64];
        size_t n = fread(text, 1, sizeof text, f);
        fclose(f);
        version.assign(text, n);
    }
    if (version != VersionText || fs::is_symlink(root / "VERSION.txt", ec))
        return "it is not empty and has no demo VERSION.txt";
    fs::recursive_directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = fs::relative(it->path(), root, ec).generic_string();
        fs::file_status status = it->symlink_status(ec);
        if (ec) break;
        bool ours = fs::is_directory(status) ? folders.count(name) != 0
                                             : fs::is_regular_file(status) && files.count(name) != 0;
        if (!ours) return "it holds " + name + ", which is not part of the demo tree";
    }
    if (ec) return "it cannot be listed: " + ec.message();
    return "";
}

// Reads the file --programs names. Empty message: read.
static std::string ReadProgram(const char *name, Bytes *out) {
    std::error_code ec;
    if (!fs::is_regular_file(name, ec)) return ec ? ec.message() : "it is not a file";
    FILE *f = fopen(name, "rb");
    if (f == nullptr) return strerror(errno);
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
        if (out->size() + n > 256 * MIB) {
            fclose(f);
            return "it is larger than 256 MiB";
        }
        Put(out, chunk, n);
    }
    bool failed = ferror(f) != 0;
    int error = errno;
    fclose(f);
    if (failed) return strerror(error);
    if (out->empty()) return "it is empty";
    return "";
}

static bool WriteWhole(const fs::path &path, const Bytes &data) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = data.empty() || fwrite(data.data(), 1, data.size(), f) == data.size();
    return fclose(f) == 0 && ok;
}

// Writes the realistic tree into root (checked already); exit code.
static int WriteRealistic(const fs::path &root, const Bytes *program, const char *outArg) {
    std::vector<std::string> folders;
    std::vector<RealisticFile> files;
    ListRealistic(&folders, &files);
    std::error_code ec;
    for (const std::string &folder : folders) fs::create_directories(root / folder, ec);
    uint64_t total = 0;
    for (const RealisticFile &file : files) {
        DemoFile demo = {file.name.c_str(), file.kind, file.size, 0};
        Bytes data = file.kind == PROGRAM && program != nullptr ? *program : MakeContent(demo, file.size);
        fs::path path = root / file.name;
        if (!WriteWhole(path, data)) {
            fprintf(stderr, "make_demo_game: cannot write %s: %s\n", path.c_str(), strerror(errno));
            return 1;
        }
        total += data.size();
    }
    printf("make_demo_game: %zu files in %zu folders, %llu bytes -> %s\n", files.size(), folders.size(),
           (unsigned long long)total, outArg);
    return 0;
}

// Writes size bytes of the stream seeded by name into path, a piece at a
// time (the bytes MakeContent gives a NOISE file); false when it cannot.
static bool WriteNoise(const fs::path &path, const std::string &name, uint64_t size,
                       std::vector<uint64_t> *piece) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    Rng rng = SeedFor(name.c_str());
    bool ok = true;
    for (uint64_t done = 0; ok && done < size;) {
        size_t n = size - done < STUDIO_PIECE ? (size_t)(size - done) : STUDIO_PIECE;
        for (size_t i = 0; i < (n + 7) / 8; i++) (*piece)[i] = Next(&rng);
        ok = fwrite(piece->data(), 1, n, f) == n;
        done += n;
    }
    return fclose(f) == 0 && ok;
}

// Writes the studio game of total bytes into root (checked already); exit
// code. Medium files a game of another size left go.
static int WriteStudio(const fs::path &root, uint64_t total, const Bytes *program, const char *outArg) {
    std::vector<std::string> folders;
    std::vector<StudioFile> files;
    ListStudio(total, &folders, &files);
    std::error_code ec;
    for (const std::string &folder : folders) fs::create_directories(root / folder, ec);
    std::set<std::string> names;
    for (const StudioFile &file : files) names.insert(file.name);
    for (int i = 0; i < STUDIO_MEDIUM_FILES; i++)
        if (names.count(StudioMediumName(i)) == 0) fs::remove(root / StudioMediumName(i), ec);
    std::vector<uint64_t> piece(STUDIO_PIECE / 8);
    uint64_t written = 0, largest = 0;
    for (const StudioFile &file : files) {
        fs::path path = root / file.name;
        uint64_t size = file.size;
        bool ok;
        if (file.kind == NOISE) {
            ok = WriteNoise(path, file.name, size, &piece);
        } else {
            DemoFile demo = {file.name.c_str(), file.kind, (uint32_t)size, 0};
            Bytes data = file.kind == PROGRAM && program != nullptr ? *program : MakeContent(demo, size);
            ok = WriteWhole(path, data);
            size = data.size();
        }
        if (!ok) {
            fprintf(stderr, "make_demo_game: cannot write %s: %s\n", path.c_str(), strerror(errno));
            return 1;
        }
        written += size;
        if (size > largest) largest = size;
    }
    printf("make_demo_game: %zu files in %zu folders, %llu bytes, the largest %llu -> %s\n", files.size(),
           folders.size(), (unsigned long long)written, (unsigned long long)largest, outArg);
    return 0;
}

// "<n>", "<n>K", "<n>M" or "<n>G" (KiB, MiB, GiB), at most 1 TiB; false
// for anything else.
static bool ParseSize(const char *text, uint64_t *out) {
    if (text[0] < '0' || text[0] > '9') return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long value = strtoull(text, &end, 10);
    if (errno != 0) return false;
    uint64_t unit = 1;
    if (*end == 'K')
        unit = 1024, end++;
    else if (*end == 'M')
        unit = MIB, end++;
    else if (*end == 'G')
        unit = 1024ull * MIB, end++;
    const uint64_t most = 1024ull * 1024 * MIB;
    if (*end != 0 || value > most / unit) return false;
    *out = value * unit;
    return true;
}

static const char Usage[] =
    "usage: make_demo_game <out folder> [--large | --realistic | --studio <size>] [--programs <file>]\n";

int main(int argc, char **argv) {
    const char *outArg = nullptr, *programsArg = nullptr;
    bool large = false, realistic = false, studio = false;
    uint64_t studioSize = 0;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--large")) {
            large = true;
        } else if (!strcmp(argv[i], "--realistic")) {
            realistic = true;
        } else if (!strcmp(argv[i], "--studio")) {
            if (i + 1 >= argc || studio) {
                fprintf(stderr, "make_demo_game: --studio %s\n%s", studio ? "given twice" : "needs a size",
                        Usage);
                return 2;
            }
            studio = true;
            if (!ParseSize(argv[++i], &studioSize) || studioSize < STUDIO_LEAST) {
                fprintf(stderr,
                        "make_demo_game: --studio %s: the size is a number of bytes, or of K, M or G, "
                        "from 64M to 1024G\n",
                        argv[i]);
                return 2;
            }
        } else if (!strcmp(argv[i], "--programs")) {
            if (i + 1 >= argc || programsArg != nullptr) {
                fprintf(stderr, "make_demo_game: --programs %s\n%s",
                        programsArg != nullptr ? "given twice" : "needs a file", Usage);
                return 2;
            }
            programsArg = argv[++i];
        } else if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
            printf("%s", Usage);
            printf("Writes the demo game tree (about 5 MB) into the out folder, which is created\n"
                   "when missing; a folder that is not empty must be a previous demo tree.\n"
                   "  --large            add about 225 MiB of big files, for benchmarks\n"
                   "  --realistic        write instead a game-shaped tree of 10,008 files in\n"
                   "                     400 nested folders, about 350 MB, for benchmarks\n"
                   "  --studio <size>    write instead a studio's game of exactly that size\n"
                   "                     (6G, 1536M; from 64M): one pack of three quarters of it,\n"
                   "                     a few files of hundreds of MB, 3,000 small files,\n"
                   "                     nearly all incompressible, for benchmarks\n"
                   "  --programs <file>  write that file as VelmLauncher.exe, velm.exe and\n"
                   "                     velm_server.exe instead of generated filler\n");
            return 0;
        } else if (argv[i][0] == '-' || outArg != nullptr) {
            fprintf(stderr, "make_demo_game: unexpected argument '%s'\n%s", argv[i], Usage);
            return 2;
        } else {
            outArg = argv[i];
        }
    }
    if (outArg == nullptr || (int)large + (int)realistic + (int)studio > 1) {
        fprintf(stderr, "%s", Usage);
        return 2;
    }
    Bytes program;
    if (programsArg != nullptr) {
        std::string problem = ReadProgram(programsArg, &program);
        if (!problem.empty()) {
            fprintf(stderr, "make_demo_game: cannot use %s as the programs: %s\n", programsArg,
                    problem.c_str());
            return 1;
        }
    }
    fs::path root(outArg);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(root, ec)) || fs::exists(root, ec)) {
        if (!fs::is_directory(root, ec)) {
            fprintf(stderr, "make_demo_game: %s exists and is not a folder\n", outArg);
            return 1;
        }
        std::set<std::string> files, folders;
        if (studio) {
            std::vector<std::string> folderList;
            std::vector<StudioFile> fileList;
            ListStudio(studioSize, &folderList, &fileList);
            folders.insert(folderList.begin(), folderList.end());
            for (const StudioFile &file : fileList) files.insert(file.name);
            for (int i = 0; i < STUDIO_MEDIUM_FILES; i++) files.insert(StudioMediumName(i)); // any size's
            for (const std::string &folder : folderList)
                for (size_t at = folder.find('/'); at != std::string::npos; at = folder.find('/', at + 1))
                    folders.insert(folder.substr(0, at));
        } else if (realistic) {
            std::vector<std::string> folderList;
            std::vector<RealisticFile> fileList;
            ListRealistic(&folderList, &fileList);
            folders.insert(folderList.begin(), folderList.end());
            for (const RealisticFile &file : fileList) files.insert(file.name);
            // A folder and its parents.
            for (const std::string &folder : folderList)
                for (size_t at = folder.find('/'); at != std::string::npos; at = folder.find('/', at + 1))
                    folders.insert(folder.substr(0, at));
        } else {
            folders.insert(std::begin(Folders), std::end(Folders));
            for (const DemoFile &file : Files) files.insert(file.name);
        }
        std::string foreign = ForeignContent(root, files, folders);
        if (!foreign.empty()) {
            fprintf(stderr, "make_demo_game: refusing to write into %s: %s\n", outArg, foreign.c_str());
            return 1;
        }
    } else if (!fs::create_directories(root, ec) || ec) {
        fprintf(stderr, "make_demo_game: cannot create %s: %s\n", outArg, ec.message().c_str());
        return 1;
    }

    if (realistic) return WriteRealistic(root, programsArg != nullptr ? &program : nullptr, outArg);
    if (studio) return WriteStudio(root, studioSize, programsArg != nullptr ? &program : nullptr, outArg);

    // Files of the other variant go; only names of this program's list.
    for (const DemoFile &file : Files) {
        if (SizeIn(file, large) == 0) fs::remove(root / file.name, ec);
    }
    uint64_t total = 0;
    uint32_t count = 0;
    for (const DemoFile &file : Files) {
        uint32_t size = SizeIn(file, large);
        if (size == 0) continue;
        Bytes data = file.kind == PROGRAM && programsArg != nullptr ? program : MakeContent(file, size);
        fs::path path = root / file.name;
        fs::create_directories(path.parent_path(), ec);
        if (!WriteWhole(path, data)) {
            fprintf(stderr, "make_demo_game: cannot write %s: %s\n", path.c_str(), strerror(errno));
            return 1;
        }
        total += data.size();
        count++;
    }
    printf("make_demo_game: %u files, %llu bytes -> %s\n", count, (unsigned long long)total, outArg);
    return 0;
}
