/*
 * Maps byte offsets of a video to chunks, works out chunk sizes, and turns ids and text into
 * hashes.
 */
#include "qmx_net/src/video_streaming/evss_video_info.h"

#include "Nubo/core/ext/ipp/sha1.h"
#include "Nubo/core/os/sec/data_block.h"

#include <cstring>

namespace jxq
{
uint64_t VideoInfo::LayoutCount() const
{
    uint64_t rest = total_size - first_chunk_size;
    // Rounds up: total 1000, first chunk 100 and chunk size 400 leave 900 bytes, which makes 1 + 3
    // = 4 chunks.
    return 1 + (rest + chunk_size - 1) / chunk_size;
}

uint64_t VideoInfo::ChunkSize(uint64_t index) const
{
    if(index == 0)
        return first_chunk_size;
    if(index + 1 == chunks.size())
    {
        // A remainder of 0 means that the last chunk is full, not empty.
        uint64_t remainder = (total_size - first_chunk_size) % chunk_size;
        return remainder ? remainder : chunk_size;
    }
    return chunk_size;
}

bool VideoInfo::Locate(uint64_t offset, uint64_t& index, uint64_t& in_chunk) const
{
    if(offset >= total_size || chunks.empty() || chunk_size == 0)
        return false;
    if(offset < first_chunk_size)
    {
        index = 0;
        in_chunk = offset;
        return true;
    }
    // With first chunk 100 and chunk size 400, offset 950 gives index 850 / 400 + 1 = 3 and 950 -
    // 100 - 800 = 50 within it.
    index = (offset - first_chunk_size) / chunk_size + 1;
    in_chunk = offset - first_chunk_size - (index - 1) * chunk_size;
    return index < chunks.size();
}

DhtAddress EvssShowSwarm(const std::string& show_id)
{
    DhtAddress swarm{};
    ext::ipp::Sha1(show_id.data(), show_id.size(), swarm.Bytes);
    return swarm;
}

bool EvssDecodeHash(const std::string& text, HashValue& out)
{
    sec::DataBlock<32> block;
    if(!block.FromUrlSafeBase64(rt::String_Ref(text.data(), text.size())))
        return false;
    std::memcpy(out.Bytes, block.Bytes, HashValue::LEN);
    return true;
}
} // namespace jxq
