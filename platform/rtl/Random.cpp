/*
 * Implements the generator's draws and the free functions around a single function-local TRandom,
 * built with seed 0 until reseeded. Random, Randomize and RandSeed each take sharedMutex before
 * touching that generator, so draws and reseeds from different threads never interleave inside it.
 */
#include "platform/rtl/Random.h"

#include <chrono>
#include <mutex>

namespace lark::rtl {

std::int32_t TRandom::Next(std::int32_t range)
{
    if (range <= 0)
        return 0;
    return std::uniform_int_distribution<std::int32_t>(0, range - 1)(engine_);
}

double TRandom::NextDouble()
{
    return std::uniform_real_distribution<double>(0.0, 1.0)(engine_);
}

namespace {

std::mutex sharedMutex;
TRandom& Shared()
{
    static TRandom generator;
    return generator;
}

} // namespace

std::int32_t Random(std::int32_t range)
{
    std::lock_guard lock(sharedMutex);
    return Shared().Next(range);
}

double Random()
{
    std::lock_guard lock(sharedMutex);
    return Shared().NextDouble();
}

void Randomize()
{
    const auto clock = static_cast<std::uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    // The device's 32 bits fill the high half and are XORed with the clock count.
    const std::uint64_t entropy = (static_cast<std::uint64_t>(std::random_device{}()) << 32) ^ clock;
    std::lock_guard lock(sharedMutex);
    Shared().Seed(entropy);
}

void RandSeed(std::uint64_t seed)
{
    std::lock_guard lock(sharedMutex);
    Shared().Seed(seed);
}

} // namespace lark::rtl
