// The C calls every later family builds on: memory, callbacks, the node's start and stop, the
// global swarm and the node's place.
#include "Nubo/core/os/delayed_garbage_collection.h"
#include "Nubo/core/os/file.h"
#include "Nubo/core/os/log.h"
#include "Nubo/core/rt/mem_alloc.h"
#include "qmx_net/src/address_text.h"
#include "qmx_net/src/gdp/gossip_data_propagation.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/base/culture.h"
#include "qmx_vyra/src/base/resource_dirs.h"
#include "qmx_vyra/src/base/storage_versions.h"
#include "qmx_vyra/src/nodes/fenced_logout.h"
#include "qmx_vyra/src/nodes/lib_api_user.h"
#include "qmx_vyra/src/nodes/lib_api_wrapper.h"
#include "qmx_vyra/src/nodes/node_identity.h"
#include "qmx_vyra/src/nodes/node_replicated_store.h"
#include "qmx_vyra/src/nodes/node_settings.h"
#include "qmx_vyra/src/nodes/node_start_options.h"
#include "qmx_vyra/src/nodes/quorvel.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

namespace osn
{
// Both pointers are published by CreateAndStartNode before the start begins and nulled by
// osn_term. A non-null node therefore says that one was created, not that it started; StartedNode
// draws that line.
std::atomic<jxq::NetworkServiceCore*> g_pNetCore{nullptr};
std::atomic<QuorvelFullNode*> g_pQuorvelNode{nullptr};
// The node takes this object by reference at construction, so a callback linked before the node
// exists reaches it without being passed again.
QuorvelEvents g_OsnEvents;
// Held across the whole of osn_init and the teardown half of osn_term, so the two cannot
// interleave. constinit has it ready before any dynamic initialisation runs.
constinit os::CriticalSection g_CoreCS;
UserCallCounter g_UserDependentApiReentry;
jxq::DhtAddress g_DhtAddress = {};
jxq::DhtAddress g_GlobalSwarmAddress = {};
bool g_UseDefaultGlobalSwarm = true;

namespace
{
constexpr uint32_t DEFAULT_SWARM_SIZE = 6;
constexpr uint32_t SIGN_OUT_RETRY_MS = 100;

// The length decides, not a terminator: the text may lack a NUL, and embedded zeros are kept. A
// null record and a null text both read as empty.
std::string Text(const osn_cstr* s) { return s && s->text ? std::string(s->text, s->length) : std::string(); }

// The directory without one trailing separator.
std::string Trimmed(std::string dir)
{
    // The size test keeps a lone "/" whole, which would otherwise become empty. "/srv/data/"
    // becomes "/srv/data", so adding "/db" later gives a single separator.
    if(dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\'))
        dir.pop_back();
    return dir;
}

void Log(const rt::String& line, int type) { os::LogWrite(line.Begin(), __FILE__, __LINE__, __func__, type); }

// The core is final in all but name: its destructor is not virtual, so it goes as its own type.
void DeleteCore(jxq::NetworkServiceCore* core) { std::unique_ptr<jxq::NetworkServiceCore> owned(core); }

// Step 5 of the start: the default swarm, or the one a verified update manifest names.
void SettleGlobalSwarm(const std::string& cache_dir)
{
    // An address set through osn_set_global_swarm_address stands as it is; the manifest is not
    // even read.
    if(!g_UseDefaultGlobalSwarm)
        return;
    // The default goes in first, and the manifest is parsed into a separate `named`. A missing
    // file or a refused manifest thus leaves the default untouched instead of a partly written
    // address.
    g_GlobalSwarmAddress = settings::DefaultGlobalSwarm();
    rt::String manifest;
    jxq::DhtAddress named;
    if(os::File::LoadBinary((cache_dir + "/.critical_upgrade.data").c_str(), manifest) &&
       QuorvelFullNode::GetGlobalSwarmAddressFromUpgradeJson(manifest, named))
        g_GlobalSwarmAddress = named;
}

uint32_t SwarmSizeOption(const os::CommandLine& options)
{
    rt::String_Ref text = options.GetOption("swarm_size");
    uint32_t size = DEFAULT_SWARM_SIZE;
    // The comma runs ToNumber for its effect on `size` and then yields `size`. Without the option
    // the answer is 6; with swarm_size given as 12 it is 12.
    return text.IsEmpty() ? size : (text.ToNumber(size), size);
}

// Steps 6 to 16 on the process's command line, with the core and node already published.
bool StartNodeAndCore(jxq::NetworkServiceCore& core, QuorvelFullNode& node, const NodeStartDirs& dirs,
                      bool service, const char* app_name)
{
    const std::string &data_dir = dirs.data, &cache_dir = dirs.cache, &resource_dir = dirs.resources,
                      &download_dir = dirs.download;
    const os::CommandLine& options = os::CommandLine::Get();
    core.SetAppNames(app_name, nullptr, nullptr);
    jxq::_details::MwcGenerator random;
    // The seed is the low 32 bits of the clock's milliseconds, which wrap after about 49.7 days.
    // This generator serves the port and the node name; the node id takes the seam's own random
    // source instead.
    random.Seed(uint32_t(core.GetSeam().clock->WallMs()));
    const uint32_t port = StartPort(options, random);
    g_DhtAddress = LoadOrMakeNodeId(data_dir, *core.GetSeam().random);
    Log(rt::String(rt::String_Ref("[NET]: Initial Local DHT Address = ") + jxq::tos(g_DhtAddress)),
        os::LOG_CONSOLE | os::LOG_HIGHLIGHT);
    const std::string name = StartNodeName(options, random);
    core.SetCachePath(cache_dir.c_str());
    const std::string bootstrap = resource_dir + "/bootstrap.nodes";
    // The node id, the cache path and the port must be settled by now. On false the caller stops
    // the core, so nothing is undone here.
    if(!core.Start(rt::String_Ref(name), int(port), g_DhtAddress, StartFlags(options, service), {},
                   bootstrap.c_str(), 0))
    {
        Log("[OSN]: Failed to start network service core", os::LOG_CONSOLE | os::LOG_ERROR);
        return false;
    }
    // A core without gossip data is no failure: the cloud profile and the bridge mode are skipped
    // and the start goes on.
    if(jxq::GossipDataPropagation* gossip = core.GetGossipData())
    {
        // A profile without hosts is refused and leaves the client without a service: no cloud.
        (void)gossip->CloudClient_SetConfig(settings::CloudClientProfile());
        gossip->SetBridgeMode(options.HasOption("bridgemode"));
    }
    // Runs on a core that has started and with the global swarm already settled by osn_init. A
    // service start passes MODULE_ALL_POSTPONED, and osn_init_datasync later brings those modules
    // up; otherwise 0 postpones nothing.
    if(!node.Init(g_GlobalSwarmAddress, data_dir, cache_dir, download_dir, SwarmSizeOption(options),
                  service ? uint32_t(MODULE_ALL_POSTPONED) : 0u))
    {
        Log("[OSN]: The social node did not start", os::LOG_CONSOLE | os::LOG_ERROR);
        return false;
    }
    // Reached after both starts succeeded, so a core whose node failed is not marked.
    core.MarkInitialized();
    // Both ends count: slots 100, 101, 102 and 103 are tracked, all under the same system-alert
    // key.
    for(uint32_t slot = 100; slot <= 103; slot++)
        node.DkvsTrackValueUpdate(slot, settings::SystemAlertPublicDataKey());
    return true;
}
} // namespace

QuorvelFullNode* StartedNode()
{
    // One load serves both the test and the answer. With two, osn_term could store null in between
    // and the caller would get a null that had just passed the test.
    QuorvelFullNode* node = g_pQuorvelNode.load();
    return node && node->IsStarted() ? node : nullptr;
}

osn_cdata ReturnBytes(const void* data, size_t length)
{
    // Zero length allocates nothing, and a failed allocation gives the same {0, nullptr}, so a
    // caller cannot tell the two apart. Otherwise the block is the caller's to release with
    // osn_free.
    void* block = length ? osn_alloc(uint32_t(length)) : nullptr;
    if(!block)
        return {0, nullptr};
    std::memcpy(block, data, length);
    return {uint32_t(length), static_cast<const uint8_t*>(block)};
}

osn_cstr ReturnText(const rt::String_Ref& text)
{
    osn_cdata bytes = ReturnBytes(text.Begin(), text.GetLength());
    return {bytes.length, reinterpret_cast<const char*>(bytes.data)};
}

bool RaiseUserCallFence() { return g_UserDependentApiReentry.Raise(); }

void LowerUserCallFence() { g_UserDependentApiReentry.Lower(); }

bool CreateAndStartNode(const NodeStartDirs& dirs, bool service, const char* app_name)
{
    InstallNodeReplicatedStore();
    auto* core = new(std::nothrow) jxq::NetworkServiceCore();
    // The node is built on the core, so it is tried only once the core exists; the single test of
    // `node` below then covers both failed allocations.
    auto* node = core ? new(std::nothrow) QuorvelFullNode(*core, g_OsnEvents) : nullptr;
    if(!node)
    {
        // `core` may be null here, which the unique_ptr inside DeleteCore accepts.
        DeleteCore(core);
        return false;
    }
    // The core is stored before the node, because osn_term takes a non-null node as proof that the
    // core can be loaded too.
    g_pNetCore.store(core);
    g_pQuorvelNode.store(node);
    node->SetLocale(g_Locale.load());
    if(StartNodeAndCore(*core, *node, dirs, service, app_name))
    {
        // User calls get their target only after a full start. osn_term withdraws it before the
        // node that owns both objects is torn down.
        SetUserCallTarget(&node->GetUserSessions(), &node->GetLocalUser());
        return true;
    }
    core->Stop(); // the node stays, not started, until osn_term deletes it
    return false;
}
} // namespace osn

using namespace osn;

extern "C"
{
    void* osn_alloc(uint32_t size) { return rt::_details::Malloc32AL(size); }
    void osn_free(void* block) { rt::_details::Free32AL(block); }

    void osn_set_event_callback(osn_event_callback callback, void* context)
    {
        g_OsnEvents.Link(callback, context);
    }

    void osn_set_message_callback(osn_message_callback callback, void* context)
    {
        if(QuorvelFullNode* node = StartedNode())
            node->SetMessageCallback(callback, context);
    }

    bool osn_init(const osn_cstr* data_dir, const osn_cstr* cache_dir, const osn_cstr* resource_dir,
                  const osn_cstr* download_dir, bool service)
    {
        UserCallCount count;
        os::CriticalSection::Holder hold(g_CoreCS);
        // The test is on the published node, so a start that failed also blocks a further osn_init
        // until osn_term has cleared the pointer.
        if(g_pQuorvelNode.load())
        {
            Log("[OSN]: osn_init is called once per process", os::LOG_CONSOLE | os::LOG_WARNING);
            return false;
        }
        const std::string data = Trimmed(Text(data_dir));
        // Only a null text falls back to the data directory; a text that is present but empty is
        // taken as given.
        const std::string cache = cache_dir && cache_dir->text ? Trimmed(Text(cache_dir)) : data;
        const std::string resources = resource_dir && resource_dir->text ? Trimmed(Text(resource_dir)) : data;
        // Must come before resource_runtime_dir is read below, since that value becomes the
        // default download directory.
        SetResourceDirectories(cache.c_str(), resources.c_str());
        rt::String runtime_dir = _details::resource_runtime_dir; // the cache made absolute
        const std::string download = download_dir && download_dir->text
                                         ? Text(download_dir)
                                         : std::string(runtime_dir.Begin(), runtime_dir.GetLength());
        // Process-wide: writing to a connection the peer has closed then fails with EPIPE instead
        // of ending the process.
        std::signal(SIGPIPE, SIG_IGN);
        (void)os::File::CreateDirectories((data + "/db").c_str(), false);
        // The directory has just been created, and the node that works in it does not exist yet,
        // so the stores are brought up to date before anything here opens them.
        GlobalStorageUpdate(rt::String_Ref(data + "/db"));
        SettleGlobalSwarm(cache);
        return CreateAndStartNode({data, cache, resources, download}, service, "vyra");
    }

    void osn_term()
    {
        // Taken before g_CoreCS and held to the end of the call; code that needs both locks has to
        // keep this order to avoid a deadlock.
        std::lock_guard<std::mutex> recycling(g_StorageRecycleLock);
        QuorvelFullNode* node = g_pQuorvelNode.load();
        if(!node)
            return;
        jxq::NetworkServiceCore* core = g_pNetCore.load();
        core->StopWorkingThreads();
        // Behind the fence, retried every 100 ms while a user call runs.
        while(node->IsUserSignedIn() &&
              !FencedUserLogout([node] { return node->GetUserSessions().UserLogout(true); }))
            std::this_thread::sleep_for(std::chrono::milliseconds(SIGN_OUT_RETRY_MS));
        // Counted only after the sign-out loop. Counted earlier, this very call would be one of
        // the running user calls that the loop waits for.
        UserCallCount count;
        os::CriticalSection::Holder hold(g_CoreCS);
        SetUserCallTarget(nullptr, nullptr);
        // Teardown reverses the start: the node holds a reference to the core, so it ends first
        // and is deleted first.
        node->Term();
        core->Stop();
        // Nulled before the delete, so a later load finds no node rather than a dangling pointer.
        g_pQuorvelNode.store(nullptr);
        delete node;
        g_pNetCore.store(nullptr);
        DeleteCore(core);
        os::DelayedGarbageCollection::Exit();
    }

    void osn_init_datasync()
    {
        if(QuorvelFullNode* node = StartedNode())
            node->InitPostponedModules();
    }

    void osn_set_global_swarm_address(const osn_cstr* address)
    {
        (void)g_GlobalSwarmAddress.FromString(rt::String_Ref(Text(address)));
        // SettleGlobalSwarm now returns at once, so neither the default nor a manifest replaces
        // the address.
        g_UseDefaultGlobalSwarm = false;
    }

    bool osn_use_default_global_swarm() { return g_UseDefaultGlobalSwarm; }

    osn_geolocation osn_location_current()
    {
        QuorvelFullNode* node = StartedNode();
        return node ? node->GetLocation() : 0;
    }

    void osn_location_nearby(const osn_coordinate* point, osn_geolocation out[10])
    {
        // `out` is really a plain pointer, so the compiler does not check its size: the caller
        // must provide room for ten places, 20 bytes.
        static constexpr osn_geolocation SYSTEM_PLACES[10] = {1, 2, 3, 5, 7, 8, 9, 10, 12, 27};
        if(!point)
            std::memcpy(out, SYSTEM_PLACES, sizeof(SYSTEM_PLACES));
        else
            GeographyFindNearestCities(point->latitude, point->longitude, out);
    }

    osn_coordinate osn_location_coordinate(osn_geolocation location)
    {
        osn_coordinate point = {0, 0};
        (void)GeographyCoordinateFromLocation(location, point);
        return point;
    }

    osn_cstr osn_location_country_code(osn_geolocation location)
    {
        // The answer points into the text the geography call refers to. It is not a block of
        // osn_alloc and must not go to osn_free.
        rt::String_Ref code = GeographyGetCountryCode(location);
        return {uint32_t(code.GetLength()), code.IsEmpty() ? nullptr : code.Begin()};
    }
}
