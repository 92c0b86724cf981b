#pragma once
// osn::DkvsStoreHost: what the replicated store reads of the node that holds it: the network
// service core it runs on and the global store, whose families are its tables.
// The node implements it; tests give a small one of their own.
//
// Threads: both are read from the store's threads and its callers' at once; the answers stay the
// same while the store runs.
// On failure: a null core or global store, or tables that cannot be had, make the store's Init
// fail.

namespace jxq
{
class NetworkServiceCore;
}

namespace osn
{
class GlobalStorage;

class DkvsStoreHost
{
public:
    virtual jxq::NetworkServiceCore* GetNetworkCore() const = 0;
    virtual GlobalStorage* GetGlobalStorage() const = 0;

protected:
    ~DkvsStoreHost() = default;
};
} // namespace osn
