// An update manifest as the update server or a kept file gives it, judged for a client: the status
// is one of the five, a halt comes only with status 3, and the latest version is empty or three
// numbers joined by ".".
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/nodes/update_manifest.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    jxq::DhtAddress node_id;
    node_id.RandomFromSeed(1);
    const osn::VersionNumbers client = osn::VersionNumbers::Parse("1.2.3", 0);
    const osn::UpgradeJudgement j = osn::JudgeUpgradeManifest(fuzz::Text(data, size), client, node_id);
    fuzz::Check(j.status >= osn::UPGRADE_UNKNOWN && j.status <= osn::UPGRADE_REQUIRED);
    fuzz::Check(!j.halt || j.status == osn::UPGRADE_REQUIRED);
    int dots = 0;
    for(char c : j.latest_version)
        dots += c == '.';
    fuzz::Check(j.latest_version.empty() || dots == 2);
    return 0;
}
