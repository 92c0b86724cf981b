/*
 * Collects typed records in one byte string and seals it to one of the observatory keys, drawn at
 * random. Appends come first and Finalize last: it replaces the records with their sealed form and
 * succeeds only once, so a later append would land behind the sealed bytes. The keys are one
 * process-wide table under g_keys_lock, handed out as copies.
 */
#include "qmx_vyra/src/nodes/observatory_payload.h"

#include "qmx_vyra/src/base/contact.h"

#include <sodium.h>

#include <cstring>
#include <ctime>
#include <mutex>

namespace osn
{
namespace
{
constexpr uint32_t DEVICE_DATA_MAGIC = 0x2E23D00;
constexpr uint8_t DEVICE_DATA_VERSION = 4, DEVICE_DATA_VERSION_OTHER = 8;

std::mutex g_keys_lock;
std::array<jxq::PublicKey, OBSERVATORY_KEYS> g_keys{};

// Minutes the local clock runs ahead of UTC.
int16_t UtcOffsetMinutes()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{}, utc{};
    localtime_r(&now, &local);
    gmtime_r(&now, &utc);
    // mktime reads both as local time, so they must carry the same summer-time flag, or the
    // difference is an hour off in summer. Local 14:00 against UTC 12:00 gives 7200 / 60 = 120.
    utc.tm_isdst = local.tm_isdst;
    return int16_t(std::difftime(std::mktime(&local), std::mktime(&utc)) / 60);
}
} // namespace

void SetObservatoryPublicKeys(const std::array<jxq::PublicKey, OBSERVATORY_KEYS>& keys)
{
    std::lock_guard<std::mutex> hold(g_keys_lock);
    g_keys = keys;
}

jxq::PublicKey GetObservatoryPublicKey(uint32_t index)
{
    std::lock_guard<std::mutex> hold(g_keys_lock);
    return index < OBSERVATORY_KEYS ? g_keys[index] : jxq::PublicKey{};
}

int LookupObservatoryPublicKey(const ContactAddress& address)
{
    std::lock_guard<std::mutex> hold(g_keys_lock);
    for(uint32_t i = 0; i < OBSERVATORY_KEYS; i++)
        if(std::memcmp(g_keys[i].Bytes, address.Bytes, sizeof(address.Bytes)) == 0)
            return int(i);
    return -1;
}

void SealedObservatoryPayload::_AppendData(SubType type, const void* data, uint32_t length)
{
    _bytes.push_back(char(type));
    _bytes.append(static_cast<const char*>(data), length);
}

void SealedObservatoryPayload::AppendDeviceData(bool, bool second)
{
    if(_device.push_token.empty())
        return;
    const uint16_t token_length = uint16_t(_device.push_token.size());
    // The fixed part written below takes 4 + 1 + 2 + 2 + 1 + 20 + 1 + 2 = 33 bytes, so
    // DEVICE_DATA_FIXED may not be smaller. Its last field is the token's length, and the token
    // follows it.
    std::string record(DEVICE_DATA_FIXED, '\0');
    uint8_t* at = reinterpret_cast<uint8_t*>(record.data());
    const int16_t offset = UtcOffsetMinutes();
    std::memcpy(at, &DEVICE_DATA_MAGIC, 4);
    at[4] = second ? DEVICE_DATA_VERSION : DEVICE_DATA_VERSION_OTHER;
    std::memcpy(at + 5, &offset, 2);
    std::memcpy(at + 7, &_device.location, 2);
    at[9] = _device.locale;
    std::memcpy(at + 10, _device.own_push_target, 20);
    at[30] = _device.model;
    std::memcpy(at + 31, &token_length, 2);
    record.append(_device.push_token, 0, token_length);
    _AppendData(DEVICE_DATA, record.data(), uint32_t(record.size()));
}

void SealedObservatoryPayload::AppendPushData(const Contact& contact)
{
    uint8_t target[20];
    contact.ComputePushTarget(target);
    _AppendData(PUSH_DATA, target, sizeof(target));
}

bool SealedObservatoryPayload::Finalize()
{
    if(_bytes.empty() || _finalized)
        return false;
    // The system's random source; libsodium falls back on its own generator.
    uint8_t random[4];
    randombytes_buf(random, sizeof(random));
    const uint8_t index = random[0] & 0x0F;
    const jxq::PublicKey key = GetObservatoryPublicKey(index);
    jxq::EC_PublicKey to;
    static constexpr uint8_t UNSET[32] = {};
    if(std::memcmp(key.Bytes, UNSET, sizeof(UNSET)) == 0 || !jxq::ToX25519(key, to))
        return false;
    // The index stays outside the seal, as the receiver needs it to choose the key. A lone push
    // record of 1 + 20 bytes gives 1 + 48 + 21 = 70.
    std::string sealed(1 + crypto_box_SEALBYTES + _bytes.size(), '\0');
    sealed[0] = char(index);
    // On failure _bytes is untouched, so Finalize can be tried again and draws a new index.
    if(!jxq::SealToKey(to, _bytes.data(), uint32_t(_bytes.size()),
                       reinterpret_cast<uint8_t*>(sealed.data()) + 1))
        return false;
    _bytes = std::move(sealed);
    _finalized = true;
    return true;
}
} // namespace osn
