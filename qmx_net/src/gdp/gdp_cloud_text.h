#pragma once
// The text forms of the cloud client: hashes and keys as the cloud blob service names them
// (lower-case hexadecimal, two digits per byte, high nibble first), hashes in log lines (padded
// Base64), and the client's lines in the system log.
//
// Threads: plain functions.
// On failure: CloudUnhex answers false for a text that is not exactly 2 * size digits of either
// case.
#include "Nubo/core/os/codec/encoding.h"
#include "Nubo/core/os/log.h"
#include "qmx_net/src/mrc/hash_value.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace jxq
{
inline std::string CloudHex(const void* data, size_t size)
{
    std::string out(size * 2, '0');
    os::Base16Encode(out.data(), data, size);
    return out;
}

inline std::string CloudHex(const HashValue& hash) { return CloudHex(hash.Bytes, HashValue::LEN); }

[[nodiscard]] inline bool CloudUnhex(std::string_view text, void* out, size_t size)
{
    return text.size() == size * 2 && os::Base16Decode(out, size, text.data(), text.size());
}

inline bool IsZero(const HashValue& hash) { return hash == HashValue{}; }

inline std::string CloudBase64(const HashValue& hash)
{
    std::string out(os::Base64EncodeLength(HashValue::LEN), '=');
    os::Base64Encode(out.data(), hash.Bytes, HashValue::LEN);
    return out;
}

// Level 2, to the console and the log file.
inline void CloudSysLog(const std::string& text)
{
    os::LogWrite(text.c_str(), __FILE__, __LINE__, __func__, os::LOG_CONSOLE | os::LOG_FILE | 2);
}
} // namespace jxq
