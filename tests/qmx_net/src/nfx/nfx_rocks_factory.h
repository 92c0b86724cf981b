#pragma once
// A storage factory whose CreateNfxStorage is a RocksDB paged store over one family of a database
// in a temporary folder of its own; the other stores are none. For the tests and the benchmarks.
//
// On failure: a database that does not open gives no store.
#include "Nubo/core/ext/rocksdb/rocks_storage.h"
#include "qmx_net/src/storage/rocks_store_paged.h"
#include "qmx_net/src/storage/storage_factory.h"
#include "tests/support/temp_folder.h"

namespace nfx_test
{
class RocksNfxFactory final : public jxq::itfc::StorageFactory
{
public:
    RocksNfxFactory() : _opened(_storage.Open((_folder / "db").c_str())) {}
    ~RocksNfxFactory() { _storage.Close(); }

    jxq::itfc::MrcMessageRelayStorage CreateMessageRelayStorage(const jxq::DhtAddress*, bool) override
    {
        return {};
    }
    jxq::itfc::DistributedValueStorage CreateDistributedValueStorge(const jxq::DhtAddress*, bool) override
    {
        return {};
    }
    jxq::itfc::MrcMediaRelayStorage CreateMediaRelayStorage() override { return {}; }
    jxq::itfc::KVStore* CreateNfxStorage() override
    {
        return _opened ? new jxq::_impl::RocksStorePaged(_storage.Get("nfx.hash.blob", true), nullptr)
                       : nullptr;
    }
    jxq::itfc::GdpStorage CreateGdpStorage() override { return {}; }
    void Release() override {}

private:
    testing_support::TempFolder _folder;
    ext::RocksStorage _storage;
    bool _opened;
};
} // namespace nfx_test
