/*
 * Packs an observation time and access points into one string and unpacks it, with the time in the
 * first eight bytes so that the rest needs no length field.
 */
#include "qmx_vyra/src/replica/peer_tunnels/device_access_points_record.h"

#include <algorithm>
#include <cstring>

namespace osn
{
namespace
{
constexpr size_t TIME_SIZE = 8;
}

std::string ComposeDeviceAccessPoints(int64_t time, const jxq::NodeAccessPoints& aps)
{
    const uint32_t size = std::min(aps.GetSize(), jxq::NodeAccessPoints::SIZE_MAX_BYTES);
    std::string value(reinterpret_cast<const char*>(&time), TIME_SIZE);
    value.append(reinterpret_cast<const char*>(aps.Bytes), size);
    return value;
}

bool ReadDeviceAccessPoints(const std::string& value, int64_t& time, jxq::NodeAccessPoints& aps)
{
    if(value.size() <= TIME_SIZE)
        return false;
    std::memcpy(&time, value.data(), TIME_SIZE);
    // The stored points may be shorter than the array, and without this the caller's old bytes
    // would remain behind them.
    std::memset(aps.Bytes, 0, sizeof(aps.Bytes));
    std::memcpy(aps.Bytes, value.data() + TIME_SIZE, std::min(value.size() - TIME_SIZE, sizeof(aps.Bytes)));
    return true;
}
} // namespace osn
