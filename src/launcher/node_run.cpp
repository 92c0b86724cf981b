#include "src/launcher/node_run.h"

#include "Nubo/core/os/log.h"
#include "qmx_net/src/address_text.h"
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/video_streaming/evss_server.h"
#include "qmx_vyra/src/nodes/lib_api_wrapper.h"
#include "simple/http/http.h"
#include "src/launcher/data_directory.h"
#include "src/launcher/node_options.h"
#include "src/launcher/probe_tunnels.h"

#include <algorithm>
#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace qmx
{
namespace
{
void Log(const std::string& line, int level = os::LOG_NORMAL)
{
    os::LogWrite(line.c_str(), __FILE__, __LINE__, __func__, os::LOG_CONSOLE | level);
}

int PortOption(const os::CommandLine& options)
{
    rt::String_Ref text = options.GetOption("port");
    int port = 0;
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
    if(port > 65535)
        return "the UDP port " + std::to_string(port) + " is above 65535";
    if(port > 0 && !SomePortFree(port))
        return "no UDP port is free from " + std::to_string(port) + " to " +
               std::to_string(std::min(port + int(jxq::NetworkServiceCore::PORT_SEARCH) - 1, 65535));
    return "the lines above say why";
}

// The names of the process's threads but the calling one and those that live until exit: RocksDB's
// background pools, started with its first store, and the HTTPS client's process-wide worker.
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
        if(name.rfind("rocksdb:", 0) != 0 && name != simple::Http::PROCESS_WORKER_NAME)
            names.push_back(name);
    }
    return names;
}

// The program's folders: the box, and in it the node's data (unless "datadir" names another), its
// cache and its downloads.
struct Folders
{
    DataDirectory data, cache, download;

    explicit Folders(const os::CommandLine& options)
        : data(Chosen(options, "datadir", In(options, "data"))),
          cache(In(options, "temp"), "cache directory"),
          download(In(options, "download"), "download directory")
    {
    }
    // The data directory first, so that nothing is made in the box when it fails.
    bool Prepare(std::string& why)
    {
        for(DataDirectory* folder : {&data, &cache, &download})
            if(!folder->Prepare())
                return why = folder->Why(), false;
        return true;
    }

private:
    static std::string Chosen(const os::CommandLine& options, const char* name, const std::string& otherwise)
    {
        rt::String_Ref given = options.GetOption(name);
        return given.IsEmpty() ? otherwise : std::string(given.Begin(), given.GetLength());
    }
    // A folder of the box; empty (and so refused) without a box, when there is no home folder.
    static std::string In(const os::CommandLine& options, const char* name)
    {
        std::string box = Chosen(options, "box", DataDirectory::DefaultPath());
        return box.empty() ? box : box + "/" + name;
    }
};

// "../Resources/" beside the program's folder.
std::string ResourceFolder()
{
    std::error_code failed;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed);
    return (program.parent_path().parent_path() / "Resources").string();
}

bool StartSocialNode(Folders& folders)
{
    auto text = [](const std::string& s) { return osn_cstr{uint32_t(s.size()), s.data()}; };
    const std::string resources = ResourceFolder();
    const osn_cstr data = text(folders.data.Path()), cache = text(folders.cache.Path()),
                   download = text(folders.download.Path()), compact = text(resources);
    return osn_init(&data, &cache, &compact, &download, false);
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

// The node-wide services the started node runs; the video server's port is where a player on
// this machine plays.
std::string RunningLine(const jxq::NetworkServiceCore& core)
{
    std::string running;
    auto add = [&running](const std::string& service) { running += (running.empty() ? "" : ", ") + service; };
    if(const jxq::MessageRelayCore* relay = core.GetMessageRelay(); relay && relay->IsInitialized())
        add("message relay");
    if(core.GetNetFileX())
        add("file exchange");
    if(const jxq::EmbeddedVideoStreamingServer* video = core.GetVideoServer(); video && video->GetPort())
        add("video server on 127.0.0.1:" + std::to_string(video->GetPort()));
    return "[APP]: Running: " + (running.empty() ? std::string("no node-wide service") : running);
}

void Stop(ProbeTunnels& probes)
{
    probes.Detach();
    osn_term(); // ends the console too, which the core's local API owns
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
    Folders folders(options);
    std::string why;
    if(!folders.Prepare(why))
    {
        Log("[APP]: The node did not start: " + why, os::LOG_ERROR);
        return 1;
    }
    AddNodeOptions(options, isatty(STDIN_FILENO));

    ProbeTunnels probes; // outlives the core, whose console and tunnels call it
    if(!StartSocialNode(folders))
    {
        Log("[APP]: The node did not start: " + WhyNotStarted(options), os::LOG_ERROR);
        osn_term();
        return 1;
    }
    jxq::NetworkServiceCore& core = *osn::g_pNetCore.load();
    probes.Attach(core);
    Log(UpLine(core, folders.data), os::LOG_HIGHLIGHT);
    Log(RunningLine(core));

    int signal = signals.Wait(core._GetExitFlag());
    Log(std::string("[APP]: Stopping on ") + (signal == SIGINT    ? "SIGINT"
                                              : signal == SIGTERM ? "SIGTERM"
                                                                  : "the console's request"));
    Stop(probes);
    return 0;
}
} // namespace qmx
