#pragma once
// The value of a "device_aps" record: the observation time (i64 little-endian, as the caller gave
// it), then the device's access points, exactly their size. A value of 8 bytes or fewer is no
// record; a longer one than the access points can hold is read to their size.
//
// Threads: pure functions.
// On failure: Read answers false and leaves the outputs unspecified.
#include "qmx_net/src/node_access_points.h"

#include <cstdint>
#include <string>

namespace osn
{
std::string ComposeDeviceAccessPoints(int64_t time, const jxq::NodeAccessPoints& aps);
bool ReadDeviceAccessPoints(const std::string& value, int64_t& time, jxq::NodeAccessPoints& aps);
} // namespace osn
