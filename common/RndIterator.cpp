#include "RndIterator.h"

#include <atomic>
#include <chrono>
#include <cstdio>

namespace qv
{
namespace rnd
{

bool readDeviceSeed(const char* path, uint32_t& seed) noexcept
{
    std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f)
        return false;
    uint32_t v = 0;
    const size_t got = std::fread(&v, sizeof v, 1, f);
    std::fclose(f);
    if (got != 1)
        return false;
    seed = v;
    return true;
}

uint32_t clockSeed(const void* instance) noexcept
{
    static std::atomic<uint64_t> count{0};
    const auto ticks =
        static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    uint64_t x = ticks ^ (reinterpret_cast<uintptr_t>(instance) * 0x9E3779B97F4A7C15ull) ^
                 (count.fetch_add(1, std::memory_order_relaxed) << 32);
    // The splitmix64 finaliser: every input bit reaches every output bit.
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    return static_cast<uint32_t>(x ^ (x >> 32));
}

RndIterator::RndIterator(const void* instance, const char* device) noexcept
{
    if (!readDeviceSeed(device, state))
        state = clockSeed(instance);
}

} // namespace rnd
} // namespace qv
