// input_file.h - the files velm-pack is given to read: a key, a payload or
// a program to inspect, a package, an asset's source, the volumes beside a
// head. Only a regular file is read. Anything else - a folder, a FIFO, a
// device, a socket - is refused at once, named for what it is, and never
// read: opening a FIFO waits for a writer for ever, and a device such as
// /dev/zero never ends. A payload or a program is mapped and read where it
// lies.
#pragma once

#include <cstdint>
#include <string>

#include <sys/types.h>

// What a file of this mode is, as a message names it: "a regular file",
// "a folder", "a FIFO (named pipe)", "a character device", "a block device",
// "a socket", "a symbolic link", or "another kind of file".
const char *FileKindText(mode_t mode);

// How OpenInputFile treats a symbolic link at the path itself.
typedef enum {
    INPUT_FOLLOW_LINK = 0, // a file named on the command line: the link is followed, once
    INPUT_NO_LINK = 1,     // a file velm-pack finds by name (a volume): a link is refused
} InputLinkRule;

// Opens path for reading when it is a regular file (checked before the open,
// which never waits, and again on the descriptor). *fd and *size receive it
// (close the descriptor). False, nothing left open, with *error
// "<what> <path> is a FIFO (named pipe), not a regular file" (the kind as
// FileKindText names it), or "cannot read <what> <path>: <reason>" when it
// cannot be examined or opened; what (may be empty: "<path> is ...") says
// which input it is, "key file". *missing (may be nullptr) tells whether
// nothing is at path.
bool OpenInputFile(const char *path, const char *what, InputLinkRule links, int *fd, uint64_t *size,
                   bool *missing, std::string *error);

// The same check without keeping the file open: true for a regular file;
// else false with *error as above.
bool CheckInputFile(const char *path, const char *what, InputLinkRule links, std::string *error);

// A file mapped for reading: a payload or a program of any size is read
// where it lies, never copied whole.
struct MappedFile {
    const uint8_t *bytes = nullptr;
    uint64_t size = 0;
};

// Maps path when it is a regular file (OpenInputFile's rules and texts), for
// a read from start to end; *missing (may be nullptr) tells that nothing is
// there.
bool MapInputFile(const char *path, InputLinkRule links, MappedFile *out, bool *missing, std::string *error);
void UnmapInputFile(MappedFile *file);

// Lets every page of the mapping that a read has brought in go: a pass over
// a large file then keeps only what it read since, not the whole file,
// resident. The mapping stays; a byte read after this comes back from the
// file as it was.
void LetMappedPagesGo(const MappedFile &file);
