/*
 * Answers a client's queries from maps a test fills beforehand, and keeps what the client delivers
 * in other maps the test reads back. A download in pieces needs its announcement first: that call
 * sizes a buffer under the hash, and later pieces are copied into it at their offsets. On the
 * storage side, clients get forwarding wrappers around one pair of real stores, which are released
 * when the factory is destroyed, so the factory has to outlive the clients built on it.
 */
#pragma once
// Stand-ins for the cloud client's tests and benchmark: a gossip layer that records what the
// client hands it, stores that outlive a client (so a new client over them is a restart), and
// small makers of hashes and bytes.
//
// Threads: the layer's members take its lock; With runs a function under it.
#include "qmx_net/src/gdp/gdp_cloud_client_owner.h"
#include "qmx_net/src/storage/in_memory_storage_factory.h"
#include "qmx_net/src/storage/storage_factory.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace gdp_test
{
// Byte i is first + 5 * i modulo 256, so HashOf(250) begins 250, 255, 4. Byte 0 is first itself,
// which keeps hashes made from different arguments distinct.
inline jxq::HashValue HashOf(uint8_t first)
{
    jxq::HashValue h{};
    for(uint32_t i = 0; i < jxq::HashValue::LEN; ++i)
        h.Bytes[i] = uint8_t(first + i * 5);
    return h;
}

// The i * 7 term repeats every 256 bytes; i >> 9 shifts each 512-byte block by one more, so data
// copied to a wrong block shows up in a comparison. With seed 1, byte 0 is 1 and byte 512 is 2.
inline std::string Pattern(size_t size, uint8_t seed)
{
    std::string out(size, '\0');
    for(size_t i = 0; i < size; ++i)
        out[i] = char(uint8_t(seed + i * 7 + (i >> 9)));
    return out;
}

class StandInLayer : public jxq::CloudClientOwner
{
public:
    // Atomic because IsBridgeMode reads it without the lock, while a test may switch it with a
    // client running.
    std::atomic<bool> bridge{false};

    bool IsBridgeMode() const override { return bridge; }
    bool QueryDownloadTask(const jxq::HashValue& hash, const jxq::GdpHint&,
                           jxq::GdpDownloadTaskStatus& out) override
    {
        std::lock_guard<std::mutex> hold(_lock);
        auto found = own.find(hash);
        if(found == own.end())
            return false;
        out = found->second;
        return true;
    }
    bool _Add_Cloud_DownloadTask(const jxq::HashValue& hash, const jxq::GdpHint&, const jxq::GdpOptions&,
                                 uint32_t total) override
    {
        std::lock_guard<std::mutex> hold(_lock);
        announced[hash] = total;
        // Announcing a hash again zeroes the bytes gathered so far, but its total in received
        // carries on.
        items[hash].assign(total, '\0');
        return true;
    }
    bool _OnRecv_Cloud_DataContent(const jxq::HashValue& hash, const jxq::GdpHint&, const uint8_t* data,
                                   uint32_t length, uint32_t offset) override
    {
        std::lock_guard<std::mutex> hold(_lock);
        auto item = items.find(hash);
        // The sum is taken in 64 bits: in 32, offset 4294967290 plus length 10 would wrap to 4 and
        // pass the bounds check. A refused piece changes neither the buffer nor the count.
        if(item == items.end() || refuse_data || uint64_t(offset) + length > item->second.size())
            return false;
        std::memcpy(item->second.data() + offset, data, length);
        // Counts accepted bytes, not distinct ones: a piece delivered twice is added twice.
        received[hash] += length;
        return true;
    }
    bool _OnDataRecvUnfragmented(const jxq::HashValue& hash, const jxq::GdpHint&, const uint8_t* data,
                                 uint32_t length) override
    {
        std::lock_guard<std::mutex> hold(_lock);
        // Needs no announcement, and repeated deliveries of one hash stay as separate entries in
        // order of arrival.
        whole.emplace_back(hash, std::string(reinterpret_cast<const char*>(data), length));
        return true;
    }
    bool LoadData(const jxq::HashValue& hash, const jxq::GdpHint&, std::string& out) override
    {
        std::lock_guard<std::mutex> hold(_lock);
        auto found = loadable.find(hash);
        if(found == loadable.end())
            return false;
        out = found->second;
        return true;
    }

    // Returns a copy, usable after the lock is dropped. An unknown hash gives an empty string and
    // leaves an empty entry in items.
    std::string Item(const jxq::HashValue& hash)
    {
        std::lock_guard<std::mutex> hold(_lock);
        return items[hash];
    }
    // The function must not call the locking members, Item included, since the mutex is not
    // recursive. Its result is returned by value, built before the lock is released.
    template <typename F> auto With(F&& f)
    {
        std::lock_guard<std::mutex> hold(_lock);
        return f(*this);
    }

    // Read and written under With.
    std::map<jxq::HashValue, jxq::GdpDownloadTaskStatus> own;
    std::map<jxq::HashValue, uint32_t> announced;
    std::map<jxq::HashValue, std::string> items;
    std::map<jxq::HashValue, uint64_t> received;
    std::vector<std::pair<jxq::HashValue, std::string>> whole;
    std::map<jxq::HashValue, std::string> loadable;
    // When set, even announced pieces within bounds are turned down.
    bool refuse_data = false;

private:
    std::mutex _lock;
};

// Hands out the same two in-memory stores to every client; they live as long as the factory.
class LastingStores : public jxq::itfc::StorageFactory
{
public:
    LastingStores()
        : _factory(jxq::AllocateMemoryStorageFactory()), _real(_factory->CreateGdpStorage()),
          _upload(*_real.CloudUpload), _history(*_real.CloudHistory)
    {
    }
    // The stores go before the factory that created them.
    ~LastingStores()
    {
        _real.CloudUpload->Release();
        _real.CloudHistory->Release();
        _factory->Release();
    }
    // Gives tests the real store, so they can look up entries after a client has shut down.
    jxq::itfc::KVStore& Upload() { return *_real.CloudUpload; }
    jxq::itfc::KVStore& History() { return *_real.CloudHistory; }

    jxq::itfc::MrcMessageRelayStorage CreateMessageRelayStorage(const jxq::DhtAddress*, bool) override
    {
        return {};
    }
    jxq::itfc::DistributedValueStorage CreateDistributedValueStorge(const jxq::DhtAddress*, bool) override
    {
        return {};
    }
    jxq::itfc::MrcMediaRelayStorage CreateMediaRelayStorage() override { return {}; }
    jxq::itfc::KVStore* CreateNfxStorage() override { return nullptr; }
    // Each call returns pointers to the same two member wrappers, so a new client finds the
    // entries an earlier one left.
    jxq::itfc::GdpStorage CreateGdpStorage() override { return {&_upload, &_history}; }
    void Release() override {}

private:
    // A store whose Release leaves the real one alone.
    class Borrowed final : public jxq::itfc::KVStore
    {
    public:
        // Keeps a reference only, so the real store has to outlive the wrapper.
        explicit Borrowed(jxq::itfc::KVStore& real) : _real(real) {}
        uint32_t GetPagedSize() const override { return _real.GetPagedSize(); }
        uint32_t GetPagedKeySize() const override { return _real.GetPagedKeySize(); }
        void Delete(const jxq::itfc::KVStoreKey& key) override { _real.Delete(key); }
        bool Set(const jxq::itfc::KVStoreKey& key, const jxq::itfc::KVStoreKey& value) override
        {
            return _real.Set(key, value);
        }
        jxq::itfc::KVStoreKey Get(const jxq::itfc::KVStoreKey& key, std::string& buffer) const override
        {
            return _real.Get(key, buffer);
        }
        bool Has(const jxq::itfc::KVStoreKey& key) const override { return _real.Has(key); }
        jxq::itfc::KVStoreIterator* First() const override { return _real.First(); }
        jxq::itfc::KVStoreIterator* Last() const override { return _real.Last(); }
        jxq::itfc::KVStoreIterator* Seek(const jxq::itfc::KVStoreKey& key) const override
        {
            return _real.Seek(key);
        }
        jxq::itfc::KVStoreKey GetPaged(const jxq::itfc::KVStoreKey& key, uint32_t page, std::string& buffer,
                                       uint32_t* total) const override
        {
            return _real.GetPaged(key, page, buffer, total);
        }
        bool SaveAllPages(const jxq::itfc::KVStoreKey& key, const jxq::itfc::KVStoreKey& value) override
        {
            return _real.SaveAllPages(key, value);
        }
        jxq::itfc::KVStoreKey LoadAllPages(const jxq::itfc::KVStoreKey& key,
                                           std::string& buffer) const override
        {
            return _real.LoadAllPages(key, buffer);
        }
        void DeleteAllPages(const jxq::itfc::KVStoreKey& key) override { _real.DeleteAllPages(key); }
        // Forwarding this would release the real store when one client lets go, though the next
        // client and the factory's destructor still use it.
        void Release() override {}

    private:
        jxq::itfc::KVStore& _real;
    };

    // Declaration order matters here, as members are initialized in it: _real is made by _factory,
    // and the wrappers bind to the stores in _real.
    jxq::itfc::StorageFactory* _factory;
    jxq::itfc::GdpStorage _real;
    Borrowed _upload, _history;
};

} // namespace gdp_test
