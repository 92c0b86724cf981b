// The relay core's media operations: each goes to the media store, and has its own answer when the
// relay runs without one.
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/mrc/mrc_envelope.h"
#include "qmx_net/src/mrc/mrc_media_core.h"

#include <cstring>

namespace jxq
{
namespace
{
// Index of the payload record that lists offloaded media. The assembler writes that record
// unencrypted, which is why a relay without keys can read it.
constexpr uint32_t OFFLOAD_PAYLOAD = 1;
constexpr uint8_t ENCRYPTED_LOAD_PRIORITY = 255;
// Days asked for when RetainExistingOffload fails. The caller's own number of days is not used
// then.
constexpr uint32_t RETAIN_FALLBACK_DAYS = 1;
} // namespace

// The store pointer is atomic and is loaded once into a local, here and in the methods below, so
// the null test and the call use the same pointer even if another thread changes it in between.
bool MessageRelayCore::IsMediaCoreDelayed() const
{
    MrcMediaRelayCore* media = _media.load();
    return media && media->IsDelayed();
}

void MessageRelayCore::ResumeMediaCore()
{
    if(MrcMediaRelayCore* media = _media.load())
        media->Resume();
}

// Without a store the answer is false and out is left untouched.
bool MessageRelayCore::SaveMedia(uint8_t content_type, const GdpData& data, MrcMediaOffloadItem& out,
                                 const DhtAddress* swarms, uint32_t swarm_count)
{
    MrcMediaRelayCore* media = _media.load();
    return media && media->Save(content_type, data, out, swarms, swarm_count);
}

GdpData MessageRelayCore::LoadMedia(const HashValue& hash, const GdpAsyncDataFetch* fetch, uint8_t priority)
{
    MrcMediaRelayCore* media = _media.load();
    return media ? media->Load(hash, fetch, priority) : GdpData{};
}

bool MessageRelayCore::LoadMediaOffloaded(const HashValue& hash, MrcMediaOffloadItem& out)
{
    MrcMediaRelayCore* media = _media.load();
    return media && media->LoadMediaOffloaded(hash, out);
}

void MessageRelayCore::Retrieve(const HashValue& hash, uint8_t priority)
{
    if(MrcMediaRelayCore* media = _media.load())
        media->_Retrieve(&hash, priority);
}

bool MessageRelayCore::LoadEncryptedMedia(const HashValue& hash, std::string& out)
{
    MrcMediaRelayCore* media = _media.load();
    return media && media->LoadEncryptedData(hash, out);
}

// -2 is this method's own answer for a relay without a store; any other value comes from the
// store.
int MessageRelayCore::GetMediaAvailability(const HashValue& hash)
{
    MrcMediaRelayCore* media = _media.load();
    return media ? media->GetAvailability(hash) : -2;
}

void MessageRelayCore::CancelPendingLoads()
{
    if(MrcMediaRelayCore* media = _media.load())
        media->CancelPendingLoads(false);
}

bool MessageRelayCore::ExportMedia(const HashValue& hash, const char* path, rt::String* chosen)
{
    MrcMediaRelayCore* media = _media.load();
    return media && media->Export(hash, path, chosen);
}

// Tries the existing offload first, with the days asked for, and makes the second call only if
// that fails. With days = 30 the fallback still asks for 1 day.
bool MessageRelayCore::RetainMedia(const HashValue& hash, uint32_t days, MrcMediaOffloadItem& out)
{
    MrcMediaRelayCore* media = _media.load();
    return media && (media->RetainExistingOffload(hash, days, out) ||
                     media->RetainOffload(hash, RETAIN_FALLBACK_DAYS, out));
}

MrcMediaWorkload MessageRelayCore::GetMediaWorkload()
{
    MrcMediaRelayCore* media = _media.load();
    return media ? media->GetWorkload() : MrcMediaWorkload{};
}

void MessageRelayCore::CleanUnusefulData(os::ProgressReport& report)
{
    if(MrcMediaRelayCore* media = _media.load())
        media->CleanUnusefulData(report);
}

void MessageRelayCore::DiscoverOffloadsMediaFromAnonymousMessage(const MrcEnvelope* envelope,
                                                                 const DhtAddress* swarm)
{
    MrcMediaRelayCore* media = _media.load();
    // A missing store, a null envelope and an absent record all end as a null payload, so one test
    // below covers them.
    const MrcCipherPayload* payload = media && envelope ? envelope->GetPayload(OFFLOAD_PAYLOAD) : nullptr;
    if(!payload || payload->IsEncrypted())
        return;
    const uint8_t* data = payload->GetData();
    const uint32_t length = payload->GetDataLength();
    // The length is tested before the count byte is read, and must match the count exactly: two
    // records need 1 + 52 x 2 = 105 bytes. A mismatch drops the whole list.
    if(length == 0 || data[0] == 0 || length != 1 + sizeof(MrcMediaOffload) * data[0])
        return;
    for(uint32_t i = 0; i < data[0]; i++)
    {
        MrcMediaOffload record;
        std::memcpy(&record, data + 1 + sizeof(record) * i, sizeof(record));
        // The key is null because the media hashes travel in the encrypted attachments record,
        // which is not opened here.
        media->MediaOffloadDiscovered(record, nullptr, swarm);
    }
}
} // namespace jxq
