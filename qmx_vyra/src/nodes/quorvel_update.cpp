// The node's side of the update check: the files it keeps in the cache folder, the 6-hour rule,
// the judgement of a manifest for this client, and what a verified manifest changes.
#include "Nubo/core/os/file.h"
#include "Nubo/core/os/log.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/swarm_broadcast.h"
#include "qmx_vyra/src/nodes/lib_api_system.h"
#include "qmx_vyra/src/nodes/lib_api_wrapper.h"
#include "qmx_vyra/src/nodes/node_client_version.h"
#include "qmx_vyra/src/nodes/node_settings.h"
#include "qmx_vyra/src/nodes/quorvel.h"

#include <charconv>
#include <cstdio>
#include <string>

namespace osn
{
namespace
{
constexpr int64_t CHECK_INTERVAL_MS = 21600000; // 6 hours
constexpr const char* KEPT_MANIFEST = "/.critical_upgrade.data";
constexpr const char* LAST_CHECK = "/.version_check.last";

std::string InCache(const rt::String& cache, const char* name)
{
    std::string path(cache.Begin(), size_t(cache.GetLength()));
    path += name;
    return path;
}

// The time of the last scheduled check; false when the file is missing or holds no time.
bool ReadLastCheck(const std::string& path, int64_t& time)
{
    rt::String text;
    if(!os::File::LoadBinary(path.c_str(), text))
        return false;
    auto [end, error] = std::from_chars(text.Begin(), text.Begin() + text.GetLength(), time);
    return error == std::errc() && end == text.Begin() + text.GetLength();
}

// Written beside the file and moved over it, so that a stop half-way leaves the last manifest.
bool SaveWhole(const std::string& path, const std::string& bytes)
{
    std::string temporary = path + ".part";
    return os::File::SaveBinary(temporary.c_str(), rt::String_Ref(bytes)) &&
           std::rename(temporary.c_str(), path.c_str()) == 0;
}
} // namespace

osn_upgrade_info QuorvelFullNode::CheckVersionUpgradeJson(const rt::String_Ref& manifest) const
{
    thread_local UpgradeJudgement kept; // the texts stay valid until this thread judges again
    kept = JudgeUpgradeManifest(manifest, GetClientVersion(), g_DhtAddress);
    if(kept.halt)
        QuorvelCore::GetNetworkCore().CriticalHalt();
    return {kept.status,
            {uint32_t(kept.latest_version.size()), kept.latest_version.c_str()},
            {uint32_t(kept.release_info.size()), kept.release_info.c_str()}};
}

void QuorvelFullNode::_CheckBackupVersionUpdate(bool at_startup)
{
    rt::String kept;
    if(at_startup && os::File::LoadBinary(InCache(_cache_dir, KEPT_MANIFEST).c_str(), kept))
    {
        osn_upgrade_info judged = CheckVersionUpgradeJson(kept);
        if(judged.status == UPGRADE_REQUIRED)
        {
            PushEvent(osne_event_critical_upgrade, &judged);
            _StartUpdateThread();
            return;
        }
    }
    const std::string last_check = InCache(_cache_dir, LAST_CHECK);
    const int64_t now = GetWallClockTime();
    int64_t last = 0;
    if(ReadLastCheck(last_check, last) && now - last < CHECK_INTERVAL_MS)
    {
        if(at_startup)
            _StartUpdateThread();
        return;
    }
    (void)os::File::SaveBinary(last_check.c_str(), rt::String_Ref(std::to_string(now)));
    _StartUpdateThread();
}

void QuorvelFullNode::_StartUpdateThread()
{
    (void)_update_check.Start([this](const std::string& manifest) { _OnVerifiedManifest(manifest); });
}

void QuorvelFullNode::_OnVerifiedManifest(const std::string& manifest)
{
    if(!SaveWhole(InCache(_cache_dir, KEPT_MANIFEST), manifest))
        return;
    osn_upgrade_info judged = CheckVersionUpgradeJson(rt::String_Ref(manifest));
    if(judged.status == UPGRADE_REQUIRED)
        PushEvent(osne_event_critical_upgrade, &judged);
    jxq::SwarmBroadcast* swarms = QuorvelCore::GetNetworkCore()._GetSwarmBroadcast();
    if(!g_UseDefaultGlobalSwarm || !swarms)
        return;
    jxq::DhtAddress named, in_use;
    const jxq::DhtAddress& wanted = GetGlobalSwarmAddressFromUpgradeJson(rt::String_Ref(manifest), named)
                                        ? named
                                        : settings::DefaultGlobalSwarm();
    if(swarms->GetAddressFromSwarmId(swarms->GetDefaultSwarmId(), in_use) && wanted == in_use)
        return;
    os::LogWrite("The global swarm has changed!", __FILE__, __LINE__, __func__,
                 os::LOG_CONSOLE | os::LOG_WARNING);
    PushEvent(osne_event_global_swarm_changed, nullptr);
}
} // namespace osn
