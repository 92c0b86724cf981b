// The existence check's completion over any reply against a batch of the five kinds: every
// answer visited is settled or skipped against the batch, and nothing asked about is lost.
#include "fuzz/fuzz_check.h"
#include "qmx_net/src/gdp/gdp_cloud_pre_task.h"
#include "qmx_net/src/gdp/gdp_cloud_replies.h"

#include <map>
#include <string>
#include <string_view>

namespace
{
jxq::HashValue Numbered(uint8_t n)
{
    // Byte 0 tells the hashes apart, and the 1 in byte 31 keeps each of them from being all zero.
    jxq::HashValue h{};
    h.Bytes[0] = n;
    h.Bytes[31] = 1;
    return h;
}

std::map<std::string, jxq::CloudPreTaskPtr> Batch()
{
    std::map<std::string, jxq::CloudPreTaskPtr> batch;
    std::string record(160, 'r');
    record[0] = 9;
    const jxq::CloudPreTaskPtr tasks[] = {
        jxq::CloudPreTask::Make(Numbered(1), {0}, {}),
        jxq::CloudPreTask::Make(Numbered(2), {0}, {}, {}, jxq::HvPostMeta(Numbered(2))),
        jxq::CloudPreTask::Make({}, {1}, {}, Numbered(3)),
        jxq::CloudPreTask::Make(Numbered(4), {1}, {}),
        jxq::CloudPreTask::Make(Numbered(5), {1}, {}, Numbered(9), jxq::KvPostMeta(record, Numbered(5))),
    };
    // Filed under the task's own unique key, the string by which the answers are looked up. Tasks
    // with equal keys would fall together into one entry.
    for(const auto& t : tasks)
        batch[t->unique_key()] = t;
    return batch;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Built anew for each input, because the callback erases what it settles; the number asked is
    // taken before that starts.
    std::map<std::string, jxq::CloudPreTaskPtr> batch = Batch();
    const size_t asked = batch.size();
    size_t settled = 0;
    jxq::ForEachCheckAnswer(
        std::string_view(reinterpret_cast<const char*>(data), size),
        [&](const std::string& key, int64_t)
        {
            auto found = batch.find(key);
            // An answer for a key outside the batch is skipped, and so is a repeated one, since
            // its entry went with the first answer.
            if(found == batch.end())
                return;
            batch.erase(found);
            ++settled;
        },
        [](const std::string& why) { fuzz::Check(!why.empty()); });
    // Each erase goes with one count, so the sum holds: of five asked, two settled leave three.
    fuzz::Check(settled + batch.size() == asked);
    return 0;
}
