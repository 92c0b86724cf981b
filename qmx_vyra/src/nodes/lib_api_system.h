#pragma once
// The C interface's node, device, network and system calls, and the records they fill. Every
// record is packed and little-endian.
#include "qmx_vyra/src/nodes/lib_api.h"

#include <cstdint>

#pragma pack(push, 1)
// The judgement of the update manifest. Status -1 unknown, 0 current, 1 a newer major version,
// 2 a newer minor or patch version, 3 an upgrade is required. The texts belong to the judging
// thread and stay valid until it judges again; they are never freed.
struct osn_upgrade_info
{
    int32_t status;
    osn_cstr latest_version;
    osn_cstr release_info;
};
static_assert(sizeof(osn_upgrade_info) == 28);
#pragma pack(pop)

extern "C"
{
    // Splits at "." into numbers: exactly three set the client's version (true); otherwise false
    // and the version stays.
    bool osn_set_client_version(const osn_cstr* version);
    // The judgement of the system-alert account's version record; status -1 with empty texts when
    // the node is not started or the record cannot be loaded.
    osn_upgrade_info osn_sys_upgrade_status();
}
