#include "src/launcher/node_run.h"

#include "Nubo/core/os/delayed_garbage_collection.h"
#include "Nubo/core/os/log.h"
#include "qmx_net/src/address_text.h"
#include "qmx_net/src/netsvc_core.h"
#include "src/launcher/data_directory.h"
#include "src/launcher/node_options.h"
#include "src/launcher/probe_tunnels.h"

#include <algorithm>
#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace qmx
{
namespace
{
// The name the node's LAN discovery and UPnP mappings go by, the social node's.
constexpr const char* APP_NAME = "vyra";

void Log(const std::string& line, int level = os::LOG_NORMAL)
{
    os::LogWrite(line.c_str(), __FILE__, __LINE__, __func__, os::LOG_CONSOLE | level);
}

int PortOption(const os::CommandLine& options)
{
    rt::String_Ref text = options.GetOption("port");
    int port = DEFAULT_PORT;
    return text.IsEmpty() ? port : (text.ToNumber(port), port);
}

// Whether an IPv4 UDP socket binds on any address at one of the ports the core searched.
bool SomePortFree(int first)
{
    for(uint32_t i = 0; i < jxq::NetworkServiceCore::PORT_SEARCH && first + int(i) <= 65535; i++)
    {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(uint16_t(first + int(i)));
        bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) == 0;
        if(fd >= 0)
            close(fd);
        if(bound)
            return true;
    }
    return false;
}

std::string WhyNotStarted(const os::CommandLine& options)
{
    int port = PortOption(options);
    if(port > 0 && !SomePortFree(port))
        return "no UDP port is free from " + std::to_string(port) + " to " +
               std::to_string(std::min(port + int(jxq::NetworkServiceCore::PORT_SEARCH) - 1, 65535));
    return "the lines above say why";
}

// The names of the process's threads but the calling one.
std::vector<std::string> OtherThreads()
{
    std::vector<std::string> names;
    const std::string self = std::to_string(gettid());
    std::error_code failed;
    for(auto it = std::filesystem::directory_iterator("/proc/self/task", failed);
        !failed && it != std::filesystem::directory_iterator(); it.increment(failed))
    {
        if(it->path().filename() == self)
            continue;
        std::string name;
        std::getline(std::ifstream(it->path() / "comm"), name);
        names.push_back(name);
    }
    return names;
}

// The identifier given as the value of "dht", else the one kept in the data directory; written
// back into "dht", where the core's start reads it.
bool ChooseNodeId(os::CommandLine& options, DataDirectory& data)
{
    jxq::DhtAddress id;
    bool made = false;
    if(!id.FromString(options.GetOption("dht")) && !data.LoadOrMakeNodeId(id, made))
        return false;
    jxq::tos text(id);
    options.SetOption("dht", text);
    Log(std::string("[NET]: Initial Local DHT Address = ") + text.Begin(), os::LOG_HIGHLIGHT);
    return true;
}

std::string UpLine(const jxq::NetworkServiceCore& core, const DataDirectory& data)
{
    std::string ports = "UDP port " + std::to_string(core.GetUdpPort());
    if(core.IsIPv6Open())
        ports += " (IPv6 " + std::to_string(core.GetUdpPortV6()) + ")";
    bool console = core.GetStartMask() & jxq::NETSVC_CON;
    return "[APP]: Node up on " + ports + " as " + jxq::tos(core.GetNodeId()).Begin() + ", data in " +
           data.Path() + (console ? "; type quit to stop" : "; stop with Ctrl-C");
}

void Stop(std::unique_ptr<jxq::NetworkServiceCore>& core, ProbeTunnels& probes)
{
    probes.Detach();
    core->Stop();
    core.reset(); // ends the console, which the local API owns
    os::DelayedGarbageCollection::Exit();
    std::vector<std::string> others = OtherThreads();
    std::string listed;
    for(const std::string& name : others)
        listed += (listed.empty() ? "" : ", ") + name;
    if(others.empty())
        Log("[APP]: Node stopped");
    else
        Log("[APP]: Node stopped, but other threads still run: " + listed, os::LOG_WARNING);
}
} // namespace

int RunNode(os::CommandLine& options, const SignalWait& signals)
{
    rt::String_Ref chosen = options.GetOption("datadir");
    DataDirectory data(chosen.IsEmpty() ? DataDirectory::DefaultPath()
                                        : std::string(chosen.Begin(), chosen.GetLength()));
    if(!data.Prepare() || !ChooseNodeId(options, data))
    {
        Log("[APP]: The node did not start: " + data.Why(), os::LOG_ERROR);
        return 1;
    }
    AddNodeOptions(options, isatty(STDIN_FILENO));

    ProbeTunnels probes; // outlives the core, whose console and tunnels call it
    auto core = std::make_unique<jxq::NetworkServiceCore>();
    core->SetAppNames(APP_NAME, nullptr, nullptr);
    core->SetCachePath(data.Path().c_str());
    if(!core->Start(options, DEFAULT_PORT))
    {
        Log("[APP]: The node did not start: " + WhyNotStarted(options), os::LOG_ERROR);
        return 1;
    }
    probes.Attach(*core);
    Log(UpLine(*core, data), os::LOG_HIGHLIGHT);

    int signal = signals.Wait(core->_GetExitFlag());
    Log(std::string("[APP]: Stopping on ") + (signal == SIGINT    ? "SIGINT"
                                              : signal == SIGTERM ? "SIGTERM"
                                                                  : "the console's request"));
    Stop(core, probes);
    return 0;
}
} // namespace qmx
