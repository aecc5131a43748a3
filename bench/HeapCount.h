#pragma once
// Counts the heap allocations of the calling thread: every malloc, calloc and realloc of the
// process goes through here (operator new, SQLite and zlib among them), so a figure counts what
// the libraries ask of the allocator, not only what C++ code asks. Those SQLite makes itself are
// also counted apart (Debian's SQLite is built without its lookaside allocator, so each of its
// cursors and records is a malloc): the same statements cost the raw library as many. Include
// it in one source of a benchmark program only.
#include <link.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
}

namespace bench {

// Per thread: the measured path runs on one thread, and other threads' work is not its cost.
inline thread_local uint64_t heapAllocations = 0;
inline thread_local uint64_t sqliteAllocations = 0;

// Where SQLite's code is mapped, found once before the counting matters.
struct CodeRange {
    uintptr_t begin = 0;
    uintptr_t end = 0;
};
inline CodeRange sqliteCode;

inline void findSqliteCode() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void*) {
            if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "libsqlite3") == nullptr) return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto& header = info->dlpi_phdr[i];
                if (header.p_type != PT_LOAD || (header.p_flags & PF_X) == 0) continue;
                sqliteCode.begin = info->dlpi_addr + header.p_vaddr;
                sqliteCode.end = sqliteCode.begin + header.p_memsz;
            }
            return 1;
        },
        nullptr);
}

inline void countAllocation(void* caller) {
    ++heapAllocations;
    const auto at = reinterpret_cast<uintptr_t>(caller);
    if (at >= sqliteCode.begin && at < sqliteCode.end) ++sqliteAllocations;
}

// Allocations made so far on this thread, and those of them SQLite made.
inline uint64_t allocationsSoFar() { return heapAllocations; }
inline uint64_t sqliteAllocationsSoFar() { return sqliteAllocations; }

}  // namespace bench

extern "C" {
void* malloc(std::size_t size) {
    bench::countAllocation(__builtin_return_address(0));
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    bench::countAllocation(__builtin_return_address(0));
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
    bench::countAllocation(__builtin_return_address(0));
    return __libc_realloc(pointer, size);
}
}
