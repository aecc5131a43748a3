#pragma once
// Counts the heap allocations of the calling thread: every malloc, calloc and realloc of the
// process goes through here (operator new, SQLite and zlib among them), so a figure counts what
// the libraries ask of the allocator, not only what C++ code asks. Include it in one source of a
// benchmark program only.
#include <cstddef>
#include <cstdint>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
}

namespace bench {

// Per thread: the measured path runs on one thread, and other threads' work is not its cost.
inline thread_local uint64_t heapAllocations = 0;

// Allocations made so far on this thread.
inline uint64_t allocationsSoFar() { return heapAllocations; }

}  // namespace bench

extern "C" {
void* malloc(std::size_t size) {
    ++bench::heapAllocations;
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    ++bench::heapAllocations;
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
    ++bench::heapAllocations;
    return __libc_realloc(pointer, size);
}
}
