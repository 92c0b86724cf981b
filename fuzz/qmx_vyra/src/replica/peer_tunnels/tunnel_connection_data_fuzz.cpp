// A peer's connection data and a stored "device_aps" value: short data is refused, a box that was
// not sealed with the key never opens, and any value reads without reaching past its bytes.
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/replica/peer_tunnels/device_access_points_record.h"
#include "qmx_vyra/src/replica/peer_tunnels/tunnel_connection_data.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t key[32] = {1, 2, 3};
    osn::ConnectionClearPart clear;
    osn::ConnectionBody body;
    const auto length = uint32_t(size > UINT32_MAX ? UINT32_MAX : size);
    fuzz::Check(osn::ReadConnectionClearPart(data, length, clear) == (size >= osn::CONNECTION_DATA_SIZE));
    if(osn::OpenConnectionBody(key, data, length, body))
        fuzz::Check(size >= osn::CONNECTION_DATA_SIZE);

    int64_t time = 0;
    jxq::NodeAccessPoints aps;
    const std::string value(reinterpret_cast<const char*>(data), size);
    fuzz::Check(osn::ReadDeviceAccessPoints(value, time, aps) == (size > 8));
    return 0;
}
