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

// NIST SP 800-38A, F.2.5 and F.2.6 (CBC-AES256), their first two blocks.
namespace nist_cbc256
{
inline const Bytes KEY = FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
inline const Bytes IV = FromHex("000102030405060708090a0b0c0d0e0f");
inline const Bytes PLAIN = FromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
inline const Bytes CIPHER = FromHex("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d");
} // namespace nist_cbc256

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
