#include "qmx_net/src/mrc/mrc_cloud_packet_assembler.h"

#include "Nubo/core/os/file.h"
#include "qmx_net/src/mrc/cbor_item_ptr.h"
#include "simple/logger.h"

#include <cstdlib>
#include <cstring>

namespace jxq
{
namespace
{
bool _Add(const CborItemPtr& map, const char* key, CborItemPtr value)
{
    CborItemPtr k(cbor_build_string(key));
    // The map takes references of its own; the handles free both when adding fails.
    return k && value && cbor_map_add(map.Get(), cbor_pair{k.Get(), value.Get()});
}

CborItemPtr _StatusResponse(uint32_t status, const char* message)
{
    const bool has_text = message[0] != 0;
    CborItemPtr map(cbor_new_definite_map(has_text ? 3 : 2));
    if(!map || !_Add(map, "v", CborItemPtr(cbor_build_uint32(MRC_CLOUD_CBOR_VERSION))) ||
       !_Add(map, "status", CborItemPtr(cbor_build_uint32(status))) ||
       (has_text && !_Add(map, "message", CborItemPtr(cbor_build_string(message)))))
        return {};
    CborItemPtr tag(cbor_new_tag(MrcCloudPacketAssembler::TAG_STATUS_RESPONSE));
    if(tag)
        cbor_tag_set_item(tag.Get(), map.Get());
    return tag;
}
} // namespace

std::vector<uint8_t> MrcCloudPacketAssembler::BuildStatusResponse(uint32_t status, const std::string& message)
{
    const CborItemPtr item = _StatusResponse(status, message.c_str());
    if(!item)
        return {};
    unsigned char* buffer = nullptr;
    size_t size = 0;
    const size_t written = cbor_serialize_alloc(item.Get(), &buffer, &size);
    std::vector<uint8_t> bytes;
    if(written && buffer)
        bytes.assign(buffer, buffer + written);
    else
        simple::MRCC_LOG::Warn(
            "MrcCloudPacketAssembler::CreateStatusResponseFile cbor_serialize failed. size:{}, written:{}",
            size, written);
    std::free(buffer);
    return bytes;
}

bool MrcCloudPacketAssembler::CreateStatusResponseFile(uint32_t status, const std::string& message)
{
    const std::vector<uint8_t> bytes = BuildStatusResponse(status, message);
    if(bytes.empty())
        return false;
    const std::string path = "status_response_" + std::to_string(status) + ".cbor";
    if(!os::File::SaveBinary(path.c_str(),
                             rt::String_Ref(reinterpret_cast<const char*>(bytes.data()), bytes.size())))
    {
        simple::MRCC_LOG::Warn("MrcCloudPacketAssembler::CreateStatusResponseFile failed to save file: {}",
                               path);
        return false;
    }
    simple::MRCC_LOG::Info("MrcCloudPacketAssembler::CreateStatusResponseFile saved to file: {}", path);
    return true;
}
} // namespace jxq
