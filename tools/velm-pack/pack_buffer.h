// pack_buffer.h - the packer's byte buffers. A block of 2 MiB or more is
// mapped on its own and asked for huge pages: on a virtual machine a page
// fault can cost several microseconds, and a game tree's large files would
// take hundreds of thousands of them. Growing a buffer leaves the new bytes
// unset, since a read or the encoder fills them next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include <sys/mman.h>

#define PACK_LARGE_BLOCK (2u * 1024u * 1024u)

template <typename T> struct PackAllocator {
    typedef T value_type;
    PackAllocator() = default;
    template <typename U> PackAllocator(const PackAllocator<U> &) {}

    static size_t MappedSize(size_t bytes) {
        return (bytes + PACK_LARGE_BLOCK - 1) & ~(size_t)(PACK_LARGE_BLOCK - 1);
    }

    T *allocate(size_t n) {
        size_t bytes = n * sizeof(T);
        if (bytes < PACK_LARGE_BLOCK) {
            void *p = malloc(bytes == 0 ? 1 : bytes);
            if (p == nullptr) throw std::bad_alloc();
            return (T *)p;
        }
        // Over-map by one block and trim, so the block starts on a huge page.
        size_t size = MappedSize(bytes);
        void *mapped = mmap(nullptr, size + PACK_LARGE_BLOCK, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        uintptr_t start = (uintptr_t)mapped;
        uintptr_t aligned = (start + PACK_LARGE_BLOCK - 1) & ~(uintptr_t)(PACK_LARGE_BLOCK - 1);
        if (aligned > start) munmap(mapped, aligned - start);
        size_t tail = (start + size + PACK_LARGE_BLOCK) - (aligned + size);
        if (tail > 0) munmap((void *)(aligned + size), tail);
#ifdef MADV_HUGEPAGE
        madvise((void *)aligned, size, MADV_HUGEPAGE); // a hint: the block works without it
#endif
        return (T *)aligned;
    }

    void deallocate(T *p, size_t n) {
        size_t bytes = n * sizeof(T);
        if (bytes < PACK_LARGE_BLOCK)
            free(p);
        else
            munmap(p, MappedSize(bytes));
    }

    // Default-initialised elements: a resize does not clear what is filled next.
    template <typename U> void construct(U *p) { ::new ((void *)p) U; }
    template <typename U, typename... Args> void construct(U *p, Args &&...args) {
        ::new ((void *)p) U(std::forward<Args>(args)...);
    }

    template <typename U> bool operator==(const PackAllocator<U> &) const { return true; }
    template <typename U> bool operator!=(const PackAllocator<U> &) const { return false; }
};

typedef std::vector<uint8_t, PackAllocator<uint8_t>> PackBuffer;
