#pragma once
// The standard workloads' data: the SplitMix64 generator and the W1 records,
// drawn in the documented order from a generator seeded with 42 (a shuffled
// permutation of the IDs first, then per record a name of 1 to 20 capitals, a
// category below 100 and an amount in [0, 1000)).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lark::bench {

class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : FState(seed) {}
    std::uint64_t Next()
    {
        FState += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = FState;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::uint64_t Below(std::uint64_t n) { return Next() % n; }
    double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

private:
    std::uint64_t FState;
};

struct W1Record {
    std::int32_t id;
    std::string name;
    std::int32_t category;
    double amount;
};

inline std::vector<W1Record> GenerateW1(int n)
{
    SplitMix64 random(42);
    std::vector<std::int32_t> ids(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        ids[static_cast<std::size_t>(i)] = i;
    for (int i = n - 1; i >= 1; --i)
        std::swap(ids[static_cast<std::size_t>(i)],
                  ids[static_cast<std::size_t>(random.Below(static_cast<std::uint64_t>(i) + 1))]);
    std::vector<W1Record> records(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        W1Record& r = records[static_cast<std::size_t>(i)];
        r.id = ids[static_cast<std::size_t>(i)];
        const std::uint64_t length = 1 + random.Below(20);
        for (std::uint64_t k = 0; k < length; ++k)
            r.name.push_back(static_cast<char>('A' + random.Below(26)));
        r.category = static_cast<std::int32_t>(random.Below(100));
        r.amount = random.Unit() * 1000.0;
    }
    return records;
}

} // namespace lark::bench
