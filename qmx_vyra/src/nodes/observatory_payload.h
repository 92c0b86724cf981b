#pragma once
// osn::SealedObservatoryPayload: the push-notification data an outgoing envelope carries for the
// push service: sub-records (type byte, then data) of the recipients' push targets (type 1, 20
// bytes) and, while the device holds a push token, one record of this device (type 2):
//     0 u32 0x2E23D00   4 u8 4 (8 when the second flag is false)   5 i16 UTC offset in minutes
//     7 u16 location    9 u8 locale   10 the user's own push target (20)   30 u8 device model
//    31 u16 token length   33 the token
// Finalize seals them to the X25519 form of one of the service's 16 Ed25519 keys, chosen by 4
// random bits, as that key's index byte followed by a sealed box (49 bytes more in all).
//
// The 16 keys are deployment settings (SetObservatoryPublicKeys); a build that sets none sends no
// payload, as Finalize then fails.
//
// Threads: the keys from any thread; a payload on its composing thread only.
// On failure: Finalize answers false with nothing appended, or when the chosen key is not set or
// does not convert.
#include "qmx_net/src/mrc/mrc_keys.h"
#include "qmx_vyra/src/base/messaging_node.h"

#include <array>
#include <cstdint>
#include <string>

namespace osn
{
constexpr uint32_t OBSERVATORY_KEYS = 16;

void SetObservatoryPublicKeys(const std::array<jxq::PublicKey, OBSERVATORY_KEYS>& keys);
// All zero while unset.
jxq::PublicKey GetObservatoryPublicKey(uint32_t index);
// Its index, -1 when it is none of them.
int LookupObservatoryPublicKey(const ContactAddress& address);

// What the device record tells of this device.
struct ObservatoryDevice
{
    std::string push_token;
    uint16_t location = 1;
    uint8_t locale = 0;
    uint8_t model = 0;
    uint8_t own_push_target[20] = {};
};

class SealedObservatoryPayload final : public ObservatoryPayload
{
public:
    enum SubType : uint8_t
    {
        PUSH_DATA = 1,
        DEVICE_DATA = 2,
    };
    static constexpr uint32_t DEVICE_DATA_FIXED = 33;

    explicit SealedObservatoryPayload(ObservatoryDevice device) : _device(std::move(device)) {}

    void AppendDeviceData(bool first, bool second) override;
    void AppendPushData(const Contact& contact) override;
    bool Finalize() override;
    const uint8_t* GetData() const override { return reinterpret_cast<const uint8_t*>(_bytes.data()); }
    uint32_t GetSize() const override { return uint32_t(_bytes.size()); }
    bool IsFinalized() const { return _finalized; }

    void _AppendData(SubType type, const void* data, uint32_t length);

private:
    ObservatoryDevice _device;
    std::string _bytes;
    bool _finalized = false;
};
} // namespace osn
