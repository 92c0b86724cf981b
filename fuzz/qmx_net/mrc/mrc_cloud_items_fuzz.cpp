// One CBOR item as it could stand inside a download stream, given to each of the reader's item
// parsers: the header's, the status response's and the packet's. None reads beyond the item, and
// a header it accepts has its start and end above 0.
#include "fuzz/fuzz_check.h"
#include "qmx_net/src/mrc/cbor_item_ptr.h"
#include "qmx_net/src/mrc/mrc_cloud_stream_reader.h"
#include "qmx_net/src/mrc/mrc_message.h"

namespace
{
struct Sink : jxq::MrcCloudStreamSink
{
    void OnCloudMessage(const jxq::MrcMessage* m, uint32_t length) override
    {
        fuzz::Check(m->IsValidSize(int(length)));
    }
    void OnCloudHourSynced(int64_t) override {}
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    cbor_load_result result;
    const jxq::CborItemPtr item(cbor_load(data, size, &result));
    if(!item)
        return 0;
    jxq::MrcCloudDownloadInfo state;
    if(jxq::MrcCloudStreamReader::_ParseMetadata(item.Get(), state))
        fuzz::Check(state.start > 0 && state.end > 0);
    jxq::MrcCloudStreamReader::_ParseStatusResponse(item.Get(), "u");
    Sink sink;
    jxq::MrcCloudStreamReader(sink)._ParseAndProcessChunk(item.Get(), "u");
    return 0;
}
