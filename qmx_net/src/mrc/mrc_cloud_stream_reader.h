#pragma once
// jxq::MrcCloudStreamReader: takes apart the body of a cloud download as its slices arrive: a
// stream of CBOR items, each package a header (tag 1001) followed by its packets (tag 1002),
// with status responses (tag 1003) anywhere between (mrc_cloud_packet_assembler.h). Packets go to
// the sink as they are read; a package's hour is reported synchronised once the header after it,
// or the end of the stream, shows that it delivered every packet it announced.
//
//     MrcCloudDownloadInfo state;
//     for each slice: if(!reader.OnBlock(state, url, offset, slice)) end the transfer;
//     on success:     reader.OnEnd(state, url);
//
// Only an incomplete item waits for the next slice, and at most 64 KiB of it (libcbor reads an
// item only once it is whole, _ItemExtent);
// any other load error, a bad header and a bad packet end the transfer. Packets in the form the
// package builder writes (tag 1002 in three bytes over a definite byte string) are read in place,
// without libcbor building them; every other item goes through cbor_load. Bytes are copied aside
// only while an item waits for the next slice.
//
// Threads: none of its own; one download's state on one thread (the HTTPS client's worker).
// On failure: OnBlock answers false and logs to MRCC_LOG; messages already handed on stay there.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct cbor_item_t;

namespace jxq
{
struct MrcMessage;

struct MrcCloudDownloadInfo
{
    int64_t start = 0;
    int64_t end = 0;
    uint32_t count = 0;
    uint32_t processed = 0;
    bool header_seen = false;
    std::vector<uint8_t> buffer;

    // The five fields; the buffer stays.
    void Reset()
    {
        start = end = 0;
        count = processed = 0;
        header_seen = false;
    }
};

class MrcCloudStreamSink
{
public:
    // A packet's bytes, of the size its own header and envelope give; not yet checked further.
    virtual void OnCloudMessage(const MrcMessage* message, uint32_t length) = 0;
    // Every packet of the package that starts at this second arrived.
    virtual void OnCloudHourSynced(int64_t start) = 0;

protected:
    ~MrcCloudStreamSink() = default;
};

class MrcCloudStreamReader
{
public:
    static constexpr size_t WAIT_LIMIT = 65536; // bytes of one incomplete item

    explicit MrcCloudStreamReader(MrcCloudStreamSink& sink) : _sink(sink) {}

    // One slice at its offset in the body (0 starts the body anew); false ends the transfer.
    bool OnBlock(MrcCloudDownloadInfo& state, const std::string& url, uint64_t offset,
                 std::string_view slice);
    // The body ended well: leftover bytes are reported, or the last package's hour when complete.
    void OnEnd(const MrcCloudDownloadInfo& state, const std::string& url);

    // Where the first CBOR item of the bytes ends, found from its heads alone: whole (its size in
    // `end`), not yet whole, or malformed. An item whose containers declare more elements than
    // the bytes could hold is not yet whole, so libcbor, which allocates a container's elements
    // when it reads its head, is given only whole items.
    enum Extent
    {
        WHOLE,
        NOT_YET_WHOLE,
        MALFORMED,
    };
    static Extent _ItemExtent(const uint8_t* data, size_t size, size_t& end);
    static bool _ParseMetadata(const cbor_item_t* item, MrcCloudDownloadInfo& state);
    bool _ParseAndProcessChunk(const cbor_item_t* item, const std::string& url);
    static bool _ParseStatusResponse(const cbor_item_t* item, const std::string& url);

private:
    MrcCloudStreamSink& _sink;

    // One loaded item; false ends the transfer.
    bool _OnItem(const cbor_item_t* item, MrcCloudDownloadInfo& state, const std::string& url);
    // The items of the bytes, up to the first incomplete one: the bytes used. go_on turns false to
    // end the transfer: after a bad item the bytes up to its end count as used, after a load
    // error or an item waiting too long none do (all are kept, as they were).
    size_t _ReadItems(const uint8_t* data, size_t size, MrcCloudDownloadInfo& state, const std::string& url,
                      bool& go_on);
    // A packet's bytes (the byte string inside tag 1002), as _OnItem takes them.
    bool _OnPacket(const uint8_t* bytes, size_t length, MrcCloudDownloadInfo& state, const std::string& url);
    bool _ProcessChunk(const uint8_t* bytes, size_t length, const std::string& url);
    void _ReportIfComplete(const MrcCloudDownloadInfo& state);
};
} // namespace jxq
