// The C interface's system calls: the client's version and the upgrade status.
#include "qmx_vyra/src/nodes/lib_api_system.h"

#include "Nubo/core/os/file.h"
#include "qmx_vyra/src/nodes/lib_api_wrapper.h"
#include "qmx_vyra/src/nodes/node_client_version.h"
#include "qmx_vyra/src/nodes/node_settings.h"
#include "qmx_vyra/src/nodes/quorvel.h"
#include "qmx_vyra/src/nodes/update_server_settings.h"

#include <string_view>

namespace osn
{
namespace
{
constexpr uint32_t SYSTEM_ALERT_VERSION_SLOT = 100;

// A local manifest in the working directory replaces the record only when its detached signature
// beside it verifies, as a fetched one must.
void UseSignedLocalManifest(std::string& manifest)
{
    rt::String local, signature;
    if(os::File::LoadBinary("upgrade.json", local) && os::File::LoadBinary("upgrade.sig", signature) &&
       VerifyUpgradeManifest(local, signature, settings::IsManifestSigner))
        manifest.assign(local.Begin(), size_t(local.GetLength()));
}
} // namespace
} // namespace osn

using namespace osn;

extern "C"
{
    bool osn_set_client_version(const osn_cstr* version)
    {
        std::string_view text(ArgumentText(version).Begin(), size_t(ArgumentText(version).GetLength()));
        size_t dots = 0;
        for(char c : text)
            dots += c == '.';
        VersionNumbers parsed = VersionNumbers::Parse(ArgumentText(version), 0);
        if(dots != 2 || parsed.count != 3)
            return false;
        SetClientVersion(parsed);
        return true;
    }

    osn_upgrade_info osn_sys_upgrade_status()
    {
        osn_upgrade_info unknown = {UPGRADE_UNKNOWN, {0, ""}, {0, ""}};
        QuorvelFullNode* node = StartedNode();
        if(!node)
            return unknown;
        osn_api_data record = osn_api_data::Adopt(node->LoadPublicDataFromDkvsWithSecret(
            SYSTEM_ALERT_VERSION_SLOT, settings::SystemAlertPublicDataKey(),
            settings::SystemAlertAddress().Bytes, nullptr));
        if(record.length == 0)
            return unknown;
        std::string manifest(static_cast<const char*>(record.data), record.length);
        UseSignedLocalManifest(manifest);
        return node->CheckVersionUpgradeJson(rt::String_Ref(manifest));
    }
}
