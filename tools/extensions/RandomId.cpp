/*
 * Makes random identifiers from a generator that each thread keeps for itself. Two atomic counters
 * tell a thread that its generator is out of date: one rises in a forked child, the other when a
 * test seed is set or cleared. make compares both with the values it last seeded under and reseeds
 * before drawing if either has moved.
 */
#include "tools/extensions/RandomId.h"

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>

#include "platform/testing/TestEnvironment.h"

namespace tools {

namespace {
// Bumped in a forked child, so the child does not repeat its parent's ids.
std::atomic<uint64_t> forkGeneration{0};
const bool forkWatched = [] {
    pthread_atfork(nullptr, nullptr, [] { forkGeneration.fetch_add(1); });
    return true;
}();

// A seed given by a test, and how many threads have drawn from it.
std::atomic<uint64_t> seedGeneration{0};
std::mutex testSeedMutex;
std::optional<uint64_t> testSeed;
uint64_t threadsSeeded = 0;
const bool seedResetRegistered = [] {
    platform::SingletonResets::add("tools.RandomId", [] { RandomId::seedForTests(std::nullopt); });
    return true;
}();

uint64_t freshSeed() {
    {
        std::lock_guard lock(testSeedMutex);
        // The first thread to seed gets the seed itself, and each later one a further multiple of
        // the constant added, so threads draw different streams. The lock keeps two threads from
        // taking the same count.
        if (testSeed) return *testSeed + 0x9E3779B97F4A7C15ull * threadsSeeded++;
    }
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device();
}
}  // namespace

void RandomId::seedForTests(std::optional<uint64_t> seed) {
    {
        std::lock_guard lock(testSeedMutex);
        testSeed = seed;
        threadsSeeded = 0;
    }
    // Raised after the new seed is stored, so a thread that sees the new count also finds the new
    // seed.
    seedGeneration.fetch_add(1);
}

std::string RandomId::make() {
    (void)forkWatched;
    (void)seedResetRegistered;
    // On a thread's first call the counters are read before the generator is seeded. A change in
    // between then causes one more reseed instead of being missed.
    thread_local uint64_t seededIn = forkGeneration.load();
    thread_local uint64_t seededWith = seedGeneration.load();
    thread_local std::mt19937_64 generator{freshSeed()};
    if (const auto now = forkGeneration.load(), given = seedGeneration.load(); now != seededIn || given != seededWith) {
        generator.seed(freshSeed());
        seededIn = now;
        seededWith = given;
    }
    std::array<uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        const uint64_t word = generator();
        for (std::size_t j = 0; j < 8; ++j) bytes[i + j] = static_cast<uint8_t>(word >> (8 * j));
    }
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits, 36 characters in
        // all.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

}  // namespace tools
