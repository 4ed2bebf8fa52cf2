#pragma once
// Random numbers. TRandom is a seedable generator owned by its user (not
// thread-safe); the free functions share one process-wide generator behind a
// lock, seeded with a fixed value until Randomize is called.

#include <cstdint>
#include <random>

namespace lark::rtl {

class TRandom {
public:
    explicit TRandom(std::uint64_t seed = 0) : engine_(seed) {}
    void Seed(std::uint64_t seed) { engine_.seed(seed); }
    // An integer in 0..range-1; 0 when range <= 0.
    std::int32_t Next(std::int32_t range);
    double NextDouble(); // in [0, 1)

private:
    std::mt19937_64 engine_;
};

std::int32_t Random(std::int32_t range);
double Random();
void Randomize(); // seeds the shared generator from the clock and the system's entropy
void RandSeed(std::uint64_t seed);

} // namespace lark::rtl
