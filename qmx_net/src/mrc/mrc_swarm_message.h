#pragma once
// jxq::MrcSwarmMessage: one relay message prepared for the cloud service: its meta text, its
// bytes and the name of the file that keeps it until the service took it.
//   meta: {"hash":"<id hex>","swarm":"<swarm hex>","token":"<token hex>"}, compact, with every
//         double quote and backslash escaped, so that it fits between double quotes as one
//         header parameter;
//   file name: <swarm hex>_<id hex>.
// Swarm hex is the 20-byte address in 40 lower-case digits, id hex the message's 8-byte id in its
// memory order (the first 8 bytes of its SHA-256) in 16. The token is SHA-256 over the address,
// the id bytes, the message bytes and the installation's 4-byte token salt, in 64 digits; every
// installation and the service use the same salt, so it is a setting and never logged.
//
// Threads: a value once made.
// On failure: bytes that are no whole message leave all three texts empty (IsEmpty).
#include "qmx_net/src/dht/dht_address.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace jxq
{
struct MrcCloudSettings
{
    static constexpr uint32_t TOKEN_SALT_SIZE = 4;
    uint8_t token_salt[TOKEN_SALT_SIZE] = {0x9E, 0x37, 0x79, 0xB9};
};

class MrcSwarmMessage
{
public:
    MrcSwarmMessage(const DhtAddress& swarm, std::string_view message, const MrcCloudSettings& settings);
    static std::unique_ptr<MrcSwarmMessage> Create(const DhtAddress& swarm, std::string_view message,
                                                   const MrcCloudSettings& settings);
    // A file of the upload folder: its name must begin with a swarm address (its first 40
    // characters, or all of a shorter name), and its bytes must be a whole message; else null.
    static std::unique_ptr<MrcSwarmMessage> FromFile(std::string_view file_name, std::string_view bytes,
                                                     const MrcCloudSettings& settings);

    bool IsEmpty() const { return _data.empty(); }
    const std::string& GetMeta() const { return _meta; }
    const std::string& GetData() const { return _data; }
    const std::string& GetFileName() const { return _file_name; }

private:
    std::string _meta;
    std::string _data;
    std::string _file_name;
};
} // namespace jxq
