#pragma once
// The openssl command's own encryption of some bytes, as an independent reference for our ciphers:
// `openssl enc <cipher> -nopad -K <key> [-iv <iv>]` over a temporary file.
//
// Threads: any; each call has its own file.
// On failure (no openssl program, a refused key, a length the cipher cannot take without padding):
// an empty answer.
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace testing_support
{
inline std::string HexOf(const void* bytes, size_t n)
{
    std::string s;
    char two[3];
    for(size_t i = 0; i < n; i++)
        std::snprintf(two, sizeof(two), "%02x", static_cast<const uint8_t*>(bytes)[i]), s += two;
    return s;
}

// cipher: an openssl cipher name such as "aes-256-ecb"; iv: 16 bytes, or null for a mode without.
inline std::string OpensslEncrypt(const std::string& cipher, const std::string& plain, const uint8_t key[32],
                                  const uint8_t* iv = nullptr)
{
    TempFolder folder;
    const std::string in = folder.Put("plain", plain);
    std::string command = "openssl enc -" + cipher + " -nopad -K " + HexOf(key, 32);
    if(iv)
        command += " -iv " + HexOf(iv, 16);
    CommandResult r = CommandOutput(command + " -in " + in + " 2>/dev/null");
    return r.status == 0 ? r.output : std::string();
}
} // namespace testing_support
