/*
 * Lets a C host start a node and run video servers through JSON texts and decimal handles.
 * Initialize prepares the directories and global settings and then starts the node; create
 * resolves an address, makes a server on the network core and files it in a table under a new
 * handle. Info and destroy find the server again through that table, whose lock guards the entries
 * and the counter. Initialize comes first, since it starts the node whose network core create
 * hands to the new server.
 */
#include "qmx_vyra/src/nodes/standalone_evss.h"

#include "Nubo/core/inet/inet_addr.h"
#include "Nubo/core/os/file.h"
#include "qmx_net/src/address_text.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/video_streaming/evss_server.h"
#include "qmx_vyra/src/base/resource_dirs.h"
#include "qmx_vyra/src/base/storage_versions.h"
#include "qmx_vyra/src/nodes/lib_api_system.h"
#include "qmx_vyra/src/nodes/lib_api_wrapper.h"
#include "qmx_vyra/src/nodes/node_settings.h"

#include <arpa/inet.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace osn
{
namespace
{
constexpr const char* END_POINT = "/episode";

struct LiveServer
{
    jxq::EmbeddedVideoStreamingServer* server;
    uint32_t address; // network order
};

// The servers made here, by handle. Handles count up from 1 and are never reused.
struct ServerTable
{
    std::mutex lock;
    std::unordered_map<uint64_t, LiveServer> live;
    // Incremented before use, so the first handle is 1 and 0 stays free to mean "no server".
    uint64_t last = 0;
};

ServerTable& Servers()
{
    // Built on first use, which the language makes safe against two threads arriving at once and
    // independent of the order of static initialisation.
    static ServerTable table;
    return table;
}

// Parsing runs with exceptions off, so bad text gives a discarded value. That, like an array or a
// number, becomes a null value, in which the key lookups below find nothing.
nlohmann::json ParsedObject(const osn_cstr* text)
{
    rt::String_Ref view = ArgumentText(text);
    nlohmann::json json =
        nlohmann::json::parse(view.Begin(), view.Begin() + view.GetLength(), nullptr, false);
    return json.is_object() ? json : nlohmann::json();
}

// A decimal handle; 0 for anything else.
uint64_t HandleOf(const osn_cstr* text)
{
    rt::String_Ref view = ArgumentText(text);
    uint64_t handle = 0;
    // The whole text must be digits: "12" gives 12, while "12x", " 12", "-1", an empty text and a
    // number beyond 64 bits all give 0. No entry has the key 0, so a bad handle simply finds no
    // server.
    auto [end, error] = std::from_chars(view.Begin(), view.Begin() + view.GetLength(), handle);
    return error == std::errc() && end == view.Begin() + view.GetLength() ? handle : 0;
}

std::string Text(const nlohmann::json& json, const char* key)
{
    auto member = json.find(key);
    return member != json.end() && member->is_string() ? member->get<std::string>() : std::string();
}

// Tells a missing or non-string member from an empty string, which Text answers alike. Create
// relies on this: an empty "addr" means the loopback address, but an absent one is an error.
bool HasText(const nlohmann::json& json, const char* key)
{
    auto member = json.find(key);
    return member != json.end() && member->is_string();
}

// The address the parameters name: a dotted address or a host name, 127.0.0.1 when empty.
bool ServerAddress(const std::string& addr, uint32_t& out)
{
    if(addr.empty())
    {
        out = htonl(INADDR_LOOPBACK);
        return true;
    }
    inet::InetAddrT<sockaddr_in> resolved;
    if(!resolved.SetAddress(addr.c_str()))
        return false;
    out = resolved.sin_addr.s_addr;
    return true;
}
} // namespace
} // namespace osn

using namespace osn;

extern "C"
{
    bool standalone_evss_initialize(const osn_cstr* config)
    {
        UserCallCount count;
        os::CriticalSection::Holder hold(g_CoreCS);
        const nlohmann::json json = ParsedObject(config);
        // A node that already exists makes a second call answer false before any directory or
        // global setting is touched. The process lock is held to the end, so two calls cannot both
        // pass this check.
        if(!HasText(json, "res_path") || !HasText(json, "data_path") || g_pQuorvelNode.load())
            return false;
        const std::string resources = Text(json, "res_path"), data = Text(json, "data_path");
        const NodeStartDirs dirs = {data, data + "/temp", resources, data + "/download"};
        SetResourceDirectories(dirs.cache.c_str(), resources.c_str());
        // Writing to a connection the peer has closed raises SIGPIPE, which by default ends the
        // process; ignored, it leaves the write to fail with an error. This applies to the whole
        // host process.
        std::signal(SIGPIPE, SIG_IGN);
        (void)os::File::CreateDirectories((data + "/db").c_str(), false);
        GlobalStorageUpdate(rt::String_Ref(data + "/db"));
        if(g_UseDefaultGlobalSwarm)
            g_GlobalSwarmAddress = settings::DefaultGlobalSwarm();
        return CreateAndStartNode(dirs, false, "evss");
    }

    void standalone_evss_shutdown()
    {
        if(jxq::NetworkServiceCore* core = g_pNetCore.load())
            core->Stop();
    }

    osn_cstr standalone_evss_version()
    {
        // Joined once and kept until the process ends, so the returned pointer stays valid between
        // calls and is not the caller's to free, unlike the texts made with ReturnText.
        static const std::string text = []
        {
            const osn_cstr version = osn_version(), build = osn_build_info();
            std::string joined(version.text, version.length);
            joined += ",";
            joined.append(build.text, build.length);
            return joined;
        }();
        return {uint32_t(text.size()), text.c_str()};
    }

    osn_cstr standalone_evss_create(const osn_cstr* params)
    {
        const nlohmann::json json = ParsedObject(params);
        // The JSON parser types an integer without a minus sign as unsigned, so -1, 80.0 and "80"
        // are refused here, and 65536 by the range test. Port 0 passes.
        auto port = json.is_object() ? json.find("port") : json.end();
        if(!HasText(json, "addr") || port == json.end() || !port->is_number_unsigned() ||
           port->get<uint64_t>() > UINT16_MAX)
            return {0, nullptr};
        uint32_t address = 0;
        jxq::EmbeddedVideoStreamingServer* server =
            ServerAddress(Text(json, "addr"), address)
                ? jxq::EmbeddedVideoStreamingServer::Create(g_pNetCore.load(), address,
                                                            int(port->get<uint64_t>()))
                : nullptr;
        // Stays 0, answered as "0", when the address does not resolve or the server is not made.
        // The table is locked only for the insertion, so resolving a slow host name does not hold
        // up other calls.
        uint64_t handle = 0;
        if(server)
        {
            ServerTable& table = Servers();
            std::lock_guard<std::mutex> hold(table.lock);
            handle = ++table.last;
            table.live[handle] = {server, address};
        }
        return ReturnText(rt::String_Ref(std::to_string(handle)));
    }

    bool standalone_evss_destory(const osn_cstr* handle)
    {
        // The entry is removed under the lock and the server destroyed after it is released. Of
        // two calls with the same handle only one finds the entry, so the server is destroyed
        // once, and other handles stay usable meanwhile.
        jxq::EmbeddedVideoStreamingServer* server = nullptr;
        {
            ServerTable& table = Servers();
            std::lock_guard<std::mutex> hold(table.lock);
            auto live = table.live.find(HandleOf(handle));
            if(live == table.live.end())
                return true;
            server = live->second.server;
            table.live.erase(live);
        }
        jxq::EmbeddedVideoStreamingServer::Destory(server);
        return true;
    }

    osn_cstr standalone_evss_info(const osn_cstr* handle)
    {
        ServerTable& table = Servers();
        // Held until the text is built: destroy must take this lock to remove the entry first, so
        // it cannot destroy the server while its port is being read.
        std::lock_guard<std::mutex> hold(table.lock);
        auto live = table.live.find(HandleOf(handle));
        if(live == table.live.end())
            return {0, nullptr};
        const uint16_t port = live->second.server->GetPort();
        // This is the address stored at creation, so a server made for a host name is described by
        // the numeric address it resolved to.
        const rt::String dotted = jxq::tos(live->second.address);
        const nlohmann::json info = {
            {"binded_address",
             std::string(dotted.Begin(), size_t(dotted.GetLength())) + ":" + std::to_string(port)},
            {"end_point", END_POINT},
            {"listen_port", port},
        };
        return ReturnText(rt::String_Ref(info.dump()));
    }
}
