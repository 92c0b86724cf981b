// A peer's 'M' packet: it opens only at a size its type allows, and an opened packet composes
// again to one that opens to the same body.
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/replica/my_devices/device_sync_packet.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t key[32] = {4, 5, 6};
    osn::DevicePacketType type;
    std::string body;
    const auto length = uint32_t(size > UINT32_MAX ? UINT32_MAX : size);
    if(!osn::OpenDevicePacket(data, length, key, type, body))
        return 0;
    fuzz::Check(type == osn::DEVICE_INFO ? body.size() == osn::DEVICE_INFO_SIZE
                                         : body.size() >= osn::DEVICE_ACTION_SIZE);
    const std::string again = osn::ComposeDevicePacket(type, body.data(), uint32_t(body.size()), key);
    osn::DevicePacketType type_again;
    std::string body_again;
    fuzz::Check(osn::OpenDevicePacket(again.data(), uint32_t(again.size()), key, type_again, body_again));
    fuzz::Check(type_again == type && body_again == body);
    return 0;
}
