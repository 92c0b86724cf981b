// A download body as the cloud service or anyone on its road could send it, cut into slices: the
// first byte picks the slice length, the rest is the body. The reader never hands on a packet
// that is not a whole message, never keeps more than its limit of an incomplete item, and reading
// the same body in other slices gives the same packets.
#include "fuzz/fuzz_check.h"
#include "qmx_net/src/mrc/mrc_cloud_stream_reader.h"
#include "qmx_net/src/mrc/mrc_message.h"

#include <algorithm>
#include <string>
#include <vector>

namespace
{
struct Sink : jxq::MrcCloudStreamSink
{
    std::vector<std::string> messages;
    size_t hours = 0;
    void OnCloudMessage(const jxq::MrcMessage* m, uint32_t length) override
    {
        fuzz::Check(m->IsValidSize(int(length)));
        messages.emplace_back(reinterpret_cast<const char*>(m->Bytes()), length);
    }
    void OnCloudHourSynced(int64_t) override { ++hours; }
};

Sink Read(const uint8_t* body, size_t size, size_t slice)
{
    Sink sink;
    jxq::MrcCloudStreamReader reader(sink);
    jxq::MrcCloudDownloadInfo state;
    bool go_on = true;
    for(size_t at = 0; go_on && at < size; at += slice)
    {
        const size_t n = std::min(slice, size - at);
        go_on = reader.OnBlock(state, "u", at, std::string_view(reinterpret_cast<const char*>(body + at), n));
        fuzz::Check(state.buffer.size() <= jxq::MrcCloudStreamReader::WAIT_LIMIT + slice);
    }
    if(go_on)
        reader.OnEnd(state, "u");
    return sink;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if(size < 1)
        return 0;
    const size_t slice = size_t(data[0]) + 1;
    const Sink cut = Read(data + 1, size - 1, slice);
    const Sink whole = Read(data + 1, size - 1, size);
    fuzz::Check(cut.messages == whole.messages && cut.hours == whole.hours);
    return 0;
}
