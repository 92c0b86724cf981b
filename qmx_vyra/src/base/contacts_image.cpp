// The contact database image: writing the current snapshot, unpacking, and merging an image.
#include "Nubo/core/os/thread_safe_mutable.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/base/contact_image_merge.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/base/lzma.h"
#include "qmx_vyra/src/base/social_node.h"

namespace osn
{
namespace
{
constexpr uint32_t PACKED_HEADER = 4 + lzma::PROPS_SIZE;
constexpr uint32_t RAW_MAX = 0x10000000;
// An image this short holds no record worth merging.
constexpr unsigned IGNORED_IMAGE_MAX = 64;

// The raw image is built and read in one buffer per thread; serializing and merging never call
// each other, so a thread never needs it twice at once.
std::string& Workspace()
{
    thread_local std::string workspace;
    return workspace;
}

// Appends the records of the snapshot that the image carries; their count.
uint32_t AppendRecords(std::string& raw, const ContactList& list, const ContactAddress& mine, int64_t now)
{
    uint32_t count = 0;
    for(const auto& [handle, record] : list.ByHandle)
    {
        if(!record || handle < CONTACT_FIRST_DRAWN)
            continue;
        const size_t before = raw.size();
        switch(record->GetKind())
        {
        case CONTACT_GREETING_ANCHOR:
            if(now < static_cast<const ContactSpecialPurpose*>(record)->Expiry)
                ContactInStore::Append(raw, *static_cast<const ContactSpecialPurpose*>(record));
            break;
        case CONTACT_DELETED:
            // Other devices learn of a deletion while it is younger than the records' 48 hours.
            if(record->GetModified() + DELETION_RECORD_LIFETIME_MS > now)
                ContactInStore::Append(raw, *static_cast<const ContactDeleted*>(record));
            break;
        case CONTACT_USER:
            if(!static_cast<const Contact*>(record)->HasAddress(mine))
                ContactInStore::Append(raw, *static_cast<const ContactUser*>(record));
            break;
        case CONTACT_GROUP:
            if(static_cast<const ContactGroup*>(record)->IsTinyGroup())
                ContactInStore::Append(raw, *static_cast<const ContactGroup*>(record));
            break;
        case CONTACT_COMMUNITY:
            ContactInStore::Append(raw, *static_cast<const ContactCommunity*>(record));
            break;
        default: break;
        }
        count += raw.size() != before;
    }
    return count;
}

// out: the raw length, the properties and the stream of raw.
bool Pack(const std::string& raw, std::string& out)
{
    // LZMA can grow incompressible input by more than a few hundred bytes; this always suffices.
    const size_t capacity = raw.size() + raw.size() / 2 + 1024;
    out.resize(PACKED_HEADER + capacity);
    auto* bytes = reinterpret_cast<uint8_t*>(out.data());
    const auto length = uint32_t(raw.size());
    for(int i = 0; i < 4; i++)
        bytes[i] = uint8_t(length >> (8 * i));
    size_t stream = lzma::encode_stream(raw.data(), raw.size(), bytes + 4, bytes + PACKED_HEADER, capacity);
    out.resize(stream ? PACKED_HEADER + stream : 0);
    return stream != 0;
}
} // namespace

bool Contacts::_SerializeContactDatabase(std::string& out) const
{
    std::string& raw = Workspace();
    raw.assign(ContactInStore::HEADER_SIZE, '\0');
    ContactInStore::ImageHeader header;
    header.view_count = uint16_t(_node.SerializeViewsForContactDatabase(raw));
    header.device_model = _node.GetDeviceModel();
    header.location = _node.GetLocation();
    {
        Snapshot snapshot(_list);
        header.modified = snapshot->GetModified();
        header.record_count = AppendRecords(raw, *snapshot, _node.GetMyAddress(), _node.GetNetworkTime());
    }
    ContactInStore::WriteHeader(reinterpret_cast<uint8_t*>(raw.data()), header);
    return Pack(raw, out);
}

bool Contacts::DecompressContactsData(const unsigned char* data, unsigned length, std::string& raw)
{
    if(!data || length < PACKED_HEADER)
        return false;
    const uint32_t raw_length =
        uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
    if(raw_length < ContactInStore::HEADER_SIZE || raw_length > RAW_MAX)
        return false;
    raw.resize(raw_length);
    return lzma::decode_stream(data + 4, data + PACKED_HEADER, length - PACKED_HEADER, raw.data(),
                               raw_length);
}

uint32_t Contacts::_DeserializeAndMerge(const unsigned char* data, unsigned length)
{
    return _MergeImage(data, length, false);
}

uint32_t Contacts::_MergeImage(const unsigned char* data, unsigned length, bool own_copy)
{
    std::string& raw = Workspace();
    if(length <= IGNORED_IMAGE_MAX || !DecompressContactsData(data, length, raw))
        return 0;
    auto damaged = [this]
    {
        if(jxq::NetworkServiceCore* core = _node.GetNetworkCore())
            core->CriticalHalt();
        return IMAGE_MERGE_DAMAGED;
    };
    ContactImageIndex image;
    if(!image.ReadHead(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()))
        return damaged();
    uint32_t flags = 0;
    if(_node.MergeSocialViewsFromContactDatabase(image.Views(), image.Header().view_count))
        flags = IMAGE_MERGE_VIEWS_CHANGED;
    if(!image.ReadRecords(_node.GetMyAddress()))
        return damaged();
    os::ThreadSafeMutable<ContactList>::Updater update(_list);
    ContactList* clone = update._Clone();
    if(!clone)
    {
        update.Revert();
        return flags;
    }
    flags |= ContactImageMerge(*this, _node, *clone, image).Run();
    // The device's own copy tells when the book last changed, which the book itself does not keep
    // across sign-ins; without it the next image of another device would take every record it
    // lacks.
    const bool restored = own_copy && image.Header().modified > clone->Modified;
    if(restored)
        clone->Modified = image.Header().modified;
    if(!(flags & IMAGE_MERGE_CHANGED) && !restored)
        update.Revert();
    return flags;
}
} // namespace osn
