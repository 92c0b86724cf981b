#pragma once
// jxq::_impl::InMemoryStorageFactory: a factory whose every Create call answers new, empty
// in-memory stores; it keeps no state, and its stores outlive it.
//
// Threads: any.
// On failure: a store that cannot be allocated is a null member.
#include "qmx_net/src/storage/storage_factory.h"

namespace jxq
{
namespace _impl
{
class InMemoryStorageFactory final : public itfc::StorageFactory
{
public:
    itfc::MrcMessageRelayStorage CreateMessageRelayStorage(const DhtAddress* swarm, bool main_swarm) override;
    itfc::DistributedValueStorage CreateDistributedValueStorge(const DhtAddress* swarm,
                                                               bool main_swarm) override;
    itfc::MrcMediaRelayStorage CreateMediaRelayStorage() override;
    itfc::KVStore* CreateNfxStorage() override;
    itfc::GdpStorage CreateGdpStorage() override;
    void Release() override { delete this; }

private:
    ~InMemoryStorageFactory() = default;
};
} // namespace _impl

// Null only when memory runs out.
itfc::StorageFactory* AllocateMemoryStorageFactory();
} // namespace jxq
