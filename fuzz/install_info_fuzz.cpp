// install_info_fuzz.cpp - arbitrary bytes as an install-info file or a
// pending list, through every reader of install_info.h: the text readers
// (the uninstaller's, the plan's and the journal's) and the line reader
// over a stream (the installed release's, from disk).
//
// Each line handed on must be one the format allows: a key, and a value
// with no NUL and no line end, terminated where the reader says so; the
// text readers' values lie in the input just after their key, the line
// reader's lines fit its buffer. Where no line is longer than that buffer,
// the line reader hands on what the text readers do. What the text reader
// hands on, the writer writes back and the reader reads again unchanged.
#include "engine/install_info.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

typedef std::vector<std::pair<InstallInfoKey, std::string>> Lines;

typedef struct Reader {
    const char *begin, *end; // the text the values lie in; none: the reader's own buffer
    bool terminated;         // each value ends with a NUL
    Lines lines;
} Reader;

static void Check(const InstallInfoLine *line, void *context) {
    Reader *reader = (Reader *)context;
    const char *key = InstallInfoKeyText(line->key);
    size_t keyLength = strlen(key);
    if (keyLength == 0) abort();
    if (reader->begin != nullptr) {
        if (line->value < reader->begin || line->value - reader->begin < (ptrdiff_t)keyLength ||
            line->value > reader->end || line->length > (size_t)(reader->end - line->value) ||
            memcmp(line->value - keyLength, key, keyLength) != 0)
            abort();
    } else if (keyLength + line->length > INSTALL_INFO_LINE_SIZE - 1) {
        abort(); // longer than the line reader's buffer holds
    }
    if (memchr(line->value, 0, line->length) != nullptr || memchr(line->value, '\n', line->length) != nullptr)
        abort();
    if (line->length > 0 && line->value[line->length - 1] == '\r') abort();
    if (reader->terminated && line->value[line->length] != 0) abort();
    reader->lines.push_back({line->key, std::string(line->value, line->length)});
}

// Whether every line of the input (its bytes before the line feed) fits
// the line reader's buffer whole.
static bool LinesFitTheBuffer(const char *text, size_t size) {
    size_t run = 0;
    for (size_t i = 0; i < size; i++) {
        run = text[i] == '\n' ? 0 : run + 1;
        if (run > INSTALL_INFO_LINE_SIZE - 1) return false;
    }
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Exact-size copies, so any read past the input is caught.
    std::vector<char> text(data, data + size);

    Reader byText = {text.data(), text.data() + size, false, {}};
    ForEachInstallInfoLine(text.data(), size, Check, &byText);

    std::vector<char> cutCopy(data, data + size);
    cutCopy.push_back(0); // the byte after the text that a last line's end becomes
    Reader cut = {cutCopy.data(), cutCopy.data() + size, true, {}};
    CutInstallInfoLines(cutCopy.data(), size, Check, &cut);
    if (cut.lines != byText.lines) abort();

    if (size > 0) {
        FILE *stream = fmemopen(text.data(), size, "rb");
        if (stream == nullptr) abort();
        Reader byLine = {nullptr, nullptr, true, {}};
        ReadInstallInfoStream(stream, Check, &byLine);
        fclose(stream);
        if (LinesFitTheBuffer(text.data(), size) && byLine.lines != byText.lines) abort();
    }

    // The writer gives back what was read.
    InstallInfoText written = {};
    for (const auto &line : byText.lines)
        AppendInstallInfoLine(&written, line.first, line.second.data(), line.second.size());
    if (!written.failed) {
        Reader again = {written.text, written.text + written.length, false, {}};
        ForEachInstallInfoLine(written.text, written.length, Check, &again);
        if (again.lines != byText.lines) abort();
    }
    FreeInstallInfoText(&written);
    return 0;
}
