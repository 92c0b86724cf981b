// The relay cloud's package costs against libcbor and nlohmann-json: reading 48 hours of
// packages (64 messages of about 500 bytes each an hour) in the 10240-byte slices of a download
// against libcbor's cbor_load item by item over the whole body at once; and building those 48
// packages (header, packets, file hash and file bytes) against nlohmann-json's to_cbor of the same
// header maps and of the messages as binary values tagged 1002, without and with the SHA-256 of
// each file that the package carries.
#include "Nubo/core/ext/ipp/sha256.h"
#include "qmx_net/src/mrc/mrc_cloud_packet_assembler.h"
#include "qmx_net/src/mrc/mrc_cloud_stream_reader.h"
#include "qmx_net/src/mrc/mrc_message.h"
#include "tests/qmx_net/src/mrc/relay_messages.h"

#include <benchmark/benchmark.h>
#include <cbor.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace
{
// Runs each side of the comparison on one shared data set. Hours makes 48 × 64 = 3072 messages,
// has the assembler build a package from each hour's 64 and joins the packages into one body. The
// reading benchmarks walk that body and count what comes out, so that a parse that stops early is
// reported as an error and not as a fast run. The building benchmarks start again from the
// messages. Both kinds charge body.size() per iteration, so their bytes per second compare the
// time for the same 48 packages. FIRST_HOUR is a whole hour (472222 × 3600).
constexpr int64_t FIRST_HOUR = 1'699'999'200; // seconds
constexpr int HOURS = 48, PER_HOUR = 64;
constexpr size_t SLICE = 10240;

struct Hours
{
    std::vector<mrc_test::RelayMessage> messages;
    std::string body;

    // The messages must be complete before the first Build, which picks them by index.
    Hours()
    {
        // Message i of hour h is stamped i seconds into its hour, in milliseconds. As i stays
        // below 64, no message leaves the hour its package covers. The running number h * 64 + i
        // gives each message a value of its own: hour 2, message 5 gets 133.
        for(int h = 0; h < HOURS; h++)
            for(int i = 0; i < PER_HOUR; i++)
                messages.push_back(mrc_test::MakeMessage({(FIRST_HOUR + h * 3600 + i) * 1000,
                                                          {},
                                                          2,
                                                          uint64_t(h * PER_HOUR + i),
                                                          1,
                                                          2,
                                                          false,
                                                          26,
                                                          12}));
        // Packages are joined in hour order with nothing between them, so a reader has to find
        // each boundary from the CBOR items themselves.
        for(int h = 0; h < HOURS; h++)
        {
            std::string file;
            Build(h, file);
            body += file;
        }
    }
    // Builds the package of hour h from messages h * 64 to h * 64 + 63, covering the 3600 seconds
    // from its start. Finalize comes after the last packet, since the file hash it computes covers
    // the packets, and before the file is fetched. Being const, it can run again in the timed
    // loops on the shared Hours.
    void Build(int h, std::string& file) const
    {
        jxq::MrcCloudPacketAssembler package(FIRST_HOUR + h * 3600, FIRST_HOUR + (h + 1) * 3600);
        for(int i = 0; i < PER_HOUR; i++)
            package.AddPacket(messages[size_t(h * PER_HOUR + i)].Get());
        package.Finalize();
        package.GetFileData(file);
    }
};

// Built on the first call and kept for the process. The benchmarks call it ahead of their timed
// loops, so the set-up is not charged to whichever runs first.
const Hours& TheHours()
{
    static const Hours hours;
    return hours;
}

struct CountingSink : jxq::MrcCloudStreamSink
{
    size_t messages = 0, hours = 0;
    void OnCloudMessage(const jxq::MrcMessage*, uint32_t) override { messages++; }
    void OnCloudHourSynced(int64_t) override { hours++; }
};

// The slices are cut without regard to item or package boundaries, so a message of about 500 bytes
// can begin in one slice and end in the next, and the reader has to carry the rest over.
void ReadPackages_Quorvel(benchmark::State& state)
{
    const std::string& body = TheHours().body;
    const std::string url = "https://cloud/packages";
    jxq::MrcCloudDownloadInfo info;
    for(auto _ : state)
    {
        // A fresh sink and reader for each pass: the counts start at zero and no parse state is
        // left from the pass before.
        CountingSink sink;
        jxq::MrcCloudStreamReader reader(sink);
        // substr shortens the last slice to what is left of the body.
        for(size_t at = 0; at < body.size(); at += SLICE)
            reader.OnBlock(info, url, at, std::string_view(body).substr(at, SLICE));
        reader.OnEnd(info, url);
        // A full pass gives 3072 messages and 48 synced hours.
        if(sink.messages != size_t(HOURS * PER_HOUR) || sink.hours != size_t(HOURS))
            state.SkipWithError("the packages did not read back");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * body.size()));
}

void ReadPackages_LibcborLoad(benchmark::State& state)
{
    const std::string& body = TheHours().body;
    const auto* data = reinterpret_cast<const uint8_t*>(body.data());
    for(auto _ : state)
    {
        size_t at = 0, items = 0;
        while(at < body.size())
        {
            cbor_load_result result;
            // cbor_load parses one top-level item, and result.read tells how many bytes it took,
            // which is where the next item starts. On bad input it returns null; the loop then
            // ends and the count below falls short.
            cbor_item_t* item = cbor_load(data + at, body.size() - at, &result);
            if(!item)
                break;
            at += result.read;
            items++;
            // Each loaded item is owned here; without the release every pass would leak all of its
            // items.
            cbor_decref(&item);
        }
        // A package is one header and 64 packets at top level: 48 × 65 = 3120 items.
        if(items != size_t(HOURS * (PER_HOUR + 1)))
            state.SkipWithError("the packages did not load");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * body.size()));
}

void BuildPackages_Quorvel(benchmark::State& state)
{
    const Hours& hours = TheHours();
    std::string file;
    for(auto _ : state)
        for(int h = 0; h < HOURS; h++)
        {
            hours.Build(h, file);
            benchmark::DoNotOptimize(file.data());
        }
    state.SetBytesProcessed(int64_t(state.iterations() * hours.body.size()));
}

// Shared by both nlohmann variants; hash adds only the digest over the finished file.
void NlohmannPackages(benchmark::State& state, bool hash)
{
    const Hours& hours = TheHours();
    std::vector<uint8_t> file;
    for(auto _ : state)
        for(int h = 0; h < HOURS; h++)
        {
            // to_cbor appends to the vector, so it is emptied for each package; clear keeps the
            // capacity, which spares later packages the growth.
            file.clear();
            const nlohmann::json header = {{"v", 1},
                                           {"start", FIRST_HOUR + h * 3600},
                                           {"end", FIRST_HOUR + (h + 1) * 3600},
                                           {"count", PER_HOUR}};
            nlohmann::json::to_cbor(header, file);
            for(int i = 0; i < PER_HOUR; i++)
            {
                const jxq::MrcMessage* m = hours.messages[size_t(h * PER_HOUR + i)].Get();
                // The binary value owns its bytes, so copying each message into a vector is part
                // of the measured cost.
                const nlohmann::json packet =
                    nlohmann::json::binary(std::vector<uint8_t>(m->Bytes(), m->Bytes() + m->GetSize()),
                                           jxq::MrcCloudPacketAssembler::TAG_PACKET);
                nlohmann::json::to_cbor(packet, file);
            }
            benchmark::DoNotOptimize(file.data());
            // Hashed once header and packets are all in place, as the digest covers the whole
            // file.
            if(hash)
            {
                uint8_t digest[32];
                ext::ipp::Sha256(file.data(), uint32_t(file.size()), digest);
                benchmark::DoNotOptimize(digest[0]);
            }
        }
    state.SetBytesProcessed(int64_t(state.iterations() * hours.body.size()));
}

void BuildPackages_NlohmannToCbor(benchmark::State& state) { NlohmannPackages(state, false); }
// The same with the package's file hash, which the assembler's Finalize computes.
void BuildPackages_NlohmannToCborAndSha256(benchmark::State& state) { NlohmannPackages(state, true); }
} // namespace

BENCHMARK(ReadPackages_Quorvel);
BENCHMARK(ReadPackages_LibcborLoad);
BENCHMARK(BuildPackages_Quorvel);
BENCHMARK(BuildPackages_NlohmannToCbor);
BENCHMARK(BuildPackages_NlohmannToCborAndSha256);
