#pragma once
// Identifiers and random material.
#include "Nubo/core/rt/string.h"

#include <cstdint>

namespace os
{
// A new random (version 4) UUID.
bool CreateGUID(uint8_t guid[16]);
// A weak seed from the uptime and the free memory; never a key by itself.
uint32_t GetRandomSeed();
// "linux-" and the 32 hexadecimal characters of /etc/machine-id; false when it is absent.
bool GetDeviceUID(rt::String& uid);

namespace _details
{
// The identifier without its dashes, which must leave exactly 32 characters.
bool DeviceUIDFrom(const rt::String_Ref& platform_id, rt::String& uid);
} // namespace _details
} // namespace os
