// Chunks BitTorrent hands the strategy, from any bytes: the first byte names the chunk, the rest
// is its data. Of a quality of three chunks (40, 33 and 7 bytes), only a chunk's exact bytes are
// taken, and what is stored is the chunk as the episode's publisher stored it: padded to 16 bytes
// and enciphered under h, the SHA-256 of its bytes, known by k, the SHA-256 of the result.
#include "Nubo/core/ext/ipp/aes256_ecb.h"
#include "Nubo/core/ext/ipp/sha256.h"
#include "Nubo/core/os/codec/encoding.h"
#include "fuzz/fuzz_check.h"
#include "qmx_net/src/video_streaming/evss_bt_strategy.h"
#include "qmx_net/src/video_streaming/evss_manager.h"
#include "qmx_net/src/video_streaming/evss_server.h"
#include "tests/qmx_net/fabric/manual_clock.h"
#include "tests/qmx_net/src/video_streaming/evss_quiet_strategies.h"

#include <map>
#include <memory>
#include <string>

namespace
{
struct Chunk
{
    std::string plain, stored;
    jxq::HashValue k, h;
};

std::string UrlSafe(const jxq::HashValue& value)
{
    std::string text(os::Base64EncodeLength(jxq::HashValue::LEN), '\0');
    os::Base64Encode(text.data(), value.Bytes, jxq::HashValue::LEN);
    for(char& c : text)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    return text;
}

Chunk Publish(const std::string& plain)
{
    Chunk chunk{plain, plain, {}, {}};
    ext::ipp::Sha256(plain.data(), plain.size(), chunk.h.Bytes);
    size_t pad = 16 - plain.size() % 16;
    if(pad < 16)
        chunk.stored.append(pad, char(pad));
    fuzz::Check(ext::ipp::Aes256EcbEncrypt(chunk.h.Bytes, chunk.stored.data(), chunk.stored.data(),
                                           uint32_t(chunk.stored.size())));
    ext::ipp::Sha256(chunk.stored.data(), chunk.stored.size(), chunk.k.Bytes);
    return chunk;
}

struct Stored : jxq::BTChunkFiles
{
    std::map<jxq::HashValue, std::string> files;
    int64_t State(const jxq::HashValue&) override { return -1; }
    void Withdraw(const jxq::HashValue&) override {}
    void Store(const jxq::HashValue& k, std::vector<char>& sealed) override
    {
        files[k] = std::string(sealed.begin(), sealed.end());
    }
};

// A playing episode whose quality HD the strategy under test serves (the server's own strategy
// for it starts nothing).
struct World
{
    fabric::ManualClock clock;
    jxq::EvssManager manager{clock};
    evss_test::QuietStrategies quiet;
    jxq::EmbeddedVideoStreamingServer server{nullptr, &manager, &quiet};
    std::vector<Chunk> chunks{Publish(std::string(40, 'a')), Publish(std::string(33, 'b')),
                              Publish(std::string(7, 'c'))};

    World()
    {
        std::string list;
        for(const Chunk& chunk : chunks)
            list += std::string(list.empty() ? "" : ",") + "{\"k\":\"" + UrlSafe(chunk.k) + "\",\"h\":\"" +
                    UrlSafe(chunk.h) + "\"}";
        std::string description =
            "{\"info\":{\"show_id\":\"show1\",\"number\":3,\"duration\":1000},\"video\":"
            "{\"HD\":{\"first_chunk_size\":40,\"chunk_size\":33,\"total_size\":80,"
            "\"BitTorrent\":{\"magnet\":\"m\"},\"chunks\":[" +
            list + "]}}}";
        std::string answer;
        fuzz::Check(server._VideoStart("https://host/show1/3/", "show1", 3, description, "", "", answer));
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    if(size == 0)
        return 0;
    Stored stored;
    jxq::BTChunkStrategy strategy(
        world.server, "HD",
        [](jxq::StreamingDownloadStrategy&, const jxq::BTDownloadInfo&, const std::string&)
        { return std::vector<std::shared_ptr<jxq::Downloader>>(); },
        &stored);
    uint64_t index = data[0];
    std::vector<uint8_t> bytes(data + 1, data + size);
    int64_t next = 5;
    bool taken = strategy.SetFinishedChunk(jxq::EVSS_BT_DOWNLOADER, index, bytes, next);
    if(!taken)
    {
        fuzz::Check(stored.files.empty() && next == 5);
        return 0;
    }
    fuzz::Check(index < world.chunks.size() && next == -1);
    const Chunk& chunk = world.chunks[index];
    fuzz::Check(std::string(bytes.begin(), bytes.end()) == chunk.plain);
    fuzz::Check(stored.files.size() == 1 && stored.files[chunk.k] == chunk.stored);
    return 0;
}
