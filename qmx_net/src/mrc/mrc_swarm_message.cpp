/*
 * Turns a relay message into the three texts an upload needs, or into none when the bytes are not
 * a whole message. Create builds from a known swarm, while FromFile recovers the swarm from a
 * stored file's name and then takes the same path.
 */
#include "qmx_net/src/mrc/mrc_swarm_message.h"

#include "Nubo/core/ext/ipp/sha256.h"
#include "Nubo/core/os/codec/encoding.h"
#include "qmx_net/src/mrc/mrc_message.h"

#include <algorithm>

namespace jxq
{
namespace
{
std::string _Hex(const void* data, size_t n)
{
    std::string out(2 * n, '0');
    os::Base16Encode(out.data(), data, n);
    return out;
}

// Escaped as inside a double-quoted string, without the outer quotes.
std::string _Escaped(const std::string& text)
{
    std::string out;
    for(char c : text)
    {
        if(c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}
} // namespace

MrcSwarmMessage::MrcSwarmMessage(const DhtAddress& swarm, std::string_view message,
                                 const MrcCloudSettings& settings)
{
    const auto* m = reinterpret_cast<const MrcMessage*>(message.data());
    // The size is compared first because IsValidSize may read the header. Each early return
    // happens before a text is assigned, so the three are empty together.
    if(message.size() < MrcMessage::HEADER_SIZE || !m->IsValidSize(int(message.size())))
        return;
    const uint64_t id = m->GetHashValue();
    uint8_t token[ext::ipp::SHA256_SIZE];
    ext::ipp::Sha256Stream digest;
    // The order of these updates is part of the token: another order gives another digest.
    digest.Update(swarm.Bytes, swarm.LEN);
    digest.Update(&id, sizeof(id));
    digest.Update(message.data(), message.size());
    digest.Update(settings.token_salt, sizeof(settings.token_salt));
    if(!digest.Finalize(token))
        return;
    const std::string swarm_hex = _Hex(swarm.Bytes, swarm.LEN), id_hex = _Hex(&id, sizeof(id));
    // Hex digits need no escaping, so only the JSON quotes gain a backslash.
    _meta = _Escaped("{\"hash\":\"" + id_hex + "\",\"swarm\":\"" + swarm_hex + "\",\"token\":\"" +
                     _Hex(token, sizeof(token)) + "\"}");
    _data.assign(message.data(), message.size());
    _file_name = swarm_hex + "_" + id_hex;
}

std::unique_ptr<MrcSwarmMessage> MrcSwarmMessage::Create(const DhtAddress& swarm, std::string_view message,
                                                         const MrcCloudSettings& settings)
{
    return std::make_unique<MrcSwarmMessage>(swarm, message, settings);
}

std::unique_ptr<MrcSwarmMessage> MrcSwarmMessage::FromFile(std::string_view file_name, std::string_view bytes,
                                                           const MrcCloudSettings& settings)
{
    // Only the address part is parsed. The id in the name is not compared; the new object derives
    // its own from the bytes.
    const std::string_view prefix =
        file_name.substr(0, std::min<size_t>(file_name.size(), 2 * DhtAddress::LEN));
    DhtAddress swarm;
    if(!swarm.FromString(rt::String_Ref(prefix.data(), prefix.size())))
        return nullptr;
    std::unique_ptr<MrcSwarmMessage> message = Create(swarm, bytes, settings);
    return message->IsEmpty() ? nullptr : std::move(message);
}
} // namespace jxq
