#include "qmx_vyra/src/nodes/node_start_options.h"

#include "qmx_net/src/netsvc_core.h"

namespace osn
{
namespace
{
constexpr uint32_t FULL_NODE_FLAGS =
    0x10FF;                                 // clock, DHT, LAN, relay, gossip, relaying, masking, tunnels, NAT
constexpr uint32_t NAMED_NODE_FLAGS = 0xFB; // the same without LAN discovery and NAT detection
constexpr uint32_t NAME_LENGTH = 6;
} // namespace

uint32_t StartPort(const os::CommandLine& options, jxq::_details::MwcGenerator& random)
{
    rt::String_Ref text = options.GetOption("port");
    uint32_t port = 0;
    for(uint64_t i = 0; i < text.GetLength(); i++)
    {
        char c = text[i];
        uint32_t digit = c >= '0' && c <= '9' ? uint32_t(c - '0') : random.Next() % 10;
        port = port * 10 + digit;
    }
    return port;
}

std::string StartNodeName(const os::CommandLine& options, jxq::_details::MwcGenerator& random)
{
    rt::String_Ref given = options.GetOption("node");
    if(given.NotEmpty())
        return std::string(given.Begin(), given.GetLength());
    std::string name;
    for(uint32_t i = 0; i < NAME_LENGTH; i++)
    {
        uint32_t pick = random.Next() % 35;
        if(pick < 10)
            name += char('0' + pick);
        else
        {
            random.Next();
            char letter = char('a' + pick - 10);
            // the generator's second half, the one seeded with the seed itself, picks the case
            name += random.z & 1 ? char(letter - 'a' + 'A') : letter;
        }
    }
    return name;
}

uint32_t StartFlags(const os::CommandLine& options, bool service)
{
    uint32_t flags = options.HasOption("node") ? NAMED_NODE_FLAGS : FULL_NODE_FLAGS;
    if(options.HasOption("genesis"))
        flags |= jxq::NETSVC_GENESIS;
    if(service)
        flags |= jxq::NETSVC_PAUSED;
    if(options.HasOption("con"))
        flags |= jxq::NETSVC_LOCAL_SERVICES;
    return flags;
}
} // namespace osn
