#pragma once
// What the cipher tests share: bytes from hexadecimal vectors, and a check run on several threads
// at once, each with the cipher contexts of its own.
#include <array>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace cipher_test
{
using Bytes = std::vector<uint8_t>;

inline Bytes FromHex(const char* hex)
{
    Bytes out;
    for(; hex[0] && hex[1]; hex += 2)
        out.push_back(uint8_t(std::stoi(std::string(hex, 2), nullptr, 16)));
    return out;
}

// Whether `once` held 200 times on each of 4 threads running at once.
template <typename ONCE> bool HoldsOnThreadsAtOnce(ONCE&& once)
{
    std::array<bool, 4> right{};
    std::vector<std::thread> threads;
    for(size_t t = 0; t < right.size(); t++)
        threads.emplace_back(
            [&right, &once, t]
            {
                bool ok = true;
                for(int i = 0; i < 200 && ok; i++)
                    ok = once();
                right[t] = ok;
            });
    for(std::thread& t : threads)
        t.join();
    for(bool ok : right)
        if(!ok)
            return false;
    return true;
}
} // namespace cipher_test
