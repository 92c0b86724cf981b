/*
 * Produces a random UUID, a weak numeric seed and a text that identifies the machine. The UUID
 * takes its bytes from _objc_randomize, while the machine text starts from the first line of
 * /etc/machine-id, which DeviceUIDFrom checks and prefixes.
 */
#include "Nubo/core/os/identity.h"

#include "Nubo/core/os/objc_wrap.h"
#include "Nubo/core/os/sysinfo.h"

#include <ctime>
#include <fstream>
#include <string>

namespace os
{
bool CreateGUID(uint8_t guid[16])
{
    if(!_objc_randomize(guid, 16))
        return false;
    // The masks keep the random low bits and fix the high ones: 0xAB in byte 6 becomes 0x4B, and
    // 0xFF in byte 8 becomes 0xBF.
    guid[6] = uint8_t((guid[6] & 0x0F) | 0x40); // version 4
    guid[8] = uint8_t((guid[8] & 0x3F) | 0x80); // RFC 4122 variant
    return true;
}

uint32_t GetRandomSeed()
{
    uint64_t free = 0;
    GetSystemMemoryInfo(&free, nullptr);
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t uptime_ms = uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
    return uint32_t(uptime_ms) * uint32_t(free) * uint32_t(free >> 32);
}

bool GetDeviceUID(rt::String& uid)
{
    std::ifstream in("/etc/machine-id");
    std::string id;
    if(!std::getline(in, id))
        return false;
    return _details::DeviceUIDFrom(rt::String_Ref(id), uid);
}

namespace _details
{
bool DeviceUIDFrom(const rt::String_Ref& platform_id, rt::String& uid)
{
    std::string digits;
    for(uint64_t i = 0; i < platform_id.GetLength(); i++)
        if(platform_id[i] != '-')
            digits += platform_id[i];
    // A plain 32-character id and a 36-character one with four dashes both pass; on failure uid is
    // left as it was.
    if(digits.size() != 32)
        return false;
    uid = rt::String_Ref("linux-" + digits);
    return true;
}
} // namespace _details
} // namespace os
