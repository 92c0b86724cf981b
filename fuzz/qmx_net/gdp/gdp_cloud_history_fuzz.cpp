// A history record of any bytes, stored and then read for a delay and a new result: a value that
// is not a record is deleted, a record gives a delay in range.
#include "fuzz/fuzz_check.h"
#include "qmx_net/src/gdp/gdp_cloud_history.h"
#include "qmx_net/src/storage/in_memory_storage_factory.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static jxq::itfc::StorageFactory* factory = jxq::AllocateMemoryStorageFactory();
    if(size < 2)
        return 0;
    jxq::itfc::GdpStorage stores = factory->CreateGdpStorage();
    stores.CloudUpload->Release();
    jxq::CloudHistory history;
    history.Reset(stores.CloudHistory);
    const jxq::HashValue hash{};
    stores.CloudHistory->Set(jxq::itfc::KVStoreKey::Of(hash),
                             jxq::itfc::KVStoreKey(data + 2, uint32_t(size - 2)));
    const int64_t now = 1'700'000'000'000;
    const int64_t delay = history.CalculatePendingDuration(hash, data[0] % 6, data[1], now);
    fuzz::Check(delay == jxq::CloudHistory::NEVER || (delay >= 0 && delay <= 48000));
    std::string buffer;
    const bool kept = !stores.CloudHistory->Get(jxq::itfc::KVStoreKey::Of(hash), buffer).IsEmpty();
    fuzz::Check(kept == (size - 2 == jxq::CloudAccessRecord::SIZE) || data[1] == 255);
    history.RecordAccessResult(hash, false, data[0], now);
    fuzz::Check(history.Read(hash).has_value());
    return 0;
}
