#pragma once
// jxq::_impl::StoreRecordLayout<R>: the members of one storage record in order, each with the
// column family the unified factory keeps it in and whether it is a paged store; both factories
// fill records from it.
#include "qmx_net/src/storage/kv_store_in_mem.h"
#include "qmx_net/src/storage/kv_store_paged_in_mem.h"
#include "qmx_net/src/storage/storage_factory.h"

#include <array>

namespace jxq
{
namespace _impl
{
template <typename R> struct StoreSlot
{
    itfc::KVStore* R::*Member;
    const char* Family; // swarm stores end in ':' and take the swarm's hexadecimal form after it
    bool Paged;
};

template <typename R> struct StoreRecordLayout;

template <> struct StoreRecordLayout<itfc::MrcMessageRelayStorage>
{
    using R = itfc::MrcMessageRelayStorage;
    static constexpr std::array<StoreSlot<R>, 2> SLOTS{{
        {&R::Packets, "mrc/pk:", false},
        {&R::TimeIndex, "mrc/tmidx:", false},
    }};
};

template <> struct StoreRecordLayout<itfc::DistributedValueStorage>
{
    using R = itfc::DistributedValueStorage;
    static constexpr std::array<StoreSlot<R>, 6> SLOTS{{
        {&R::Values, "kvs/vals:", true},
        {&R::PendingPow, "kvs/ppow:", false},
        {&R::MaintainedKeys, "kvs/kplv:", false},
        {&R::Entries, "kvs/vmta:", false},
        {&R::ValueCache, "kvs/kvcc:", false},
        {&R::MetadataCache, "kvs/kvmc:", false},
    }};
};

template <> struct StoreRecordLayout<itfc::MrcMediaRelayStorage>
{
    using R = itfc::MrcMediaRelayStorage;
    static constexpr std::array<StoreSlot<R>, 5> SLOTS{{
        {&R::Blobs, "mds/blob", true},
        {&R::Offloaded, "mds/mtda", false},
        {&R::TimeIndex, "mds/tmidx", false},
        {&R::LocalBlobs, "mds/lcbo", false},
        {&R::SwarmMap, "mds/swmap", false},
    }};
};

// Kept in memory only.
template <> struct StoreRecordLayout<itfc::GdpStorage>
{
    using R = itfc::GdpStorage;
    static constexpr std::array<StoreSlot<R>, 2> SLOTS{{
        {&R::CloudUpload, nullptr, false},
        {&R::CloudHistory, nullptr, false},
    }};
};

// A record whose every member is what make(slot) answers, in the record's order.
template <typename R, typename MAKE> R FillRecord(MAKE&& make)
{
    R record;
    for(const StoreSlot<R>& slot : StoreRecordLayout<R>::SLOTS)
        record.*slot.Member = make(slot);
    return record;
}

// A record of new, empty in-memory stores.
template <typename R> R AllocateInMemoryRecord()
{
    return FillRecord<R>([](const StoreSlot<R>& slot)
                         { return slot.Paged ? AllocateMemoryKVStorePaged() : AllocateMemoryKVStore(); });
}
} // namespace _impl
} // namespace jxq
