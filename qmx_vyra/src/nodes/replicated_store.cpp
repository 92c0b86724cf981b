/*
 * Holds the process-wide maker of replicated stores behind one lock, so it may be set on one
 * thread while another makes a store.
 */
#include "qmx_vyra/src/nodes/replicated_store.h"

#include <mutex>

namespace osn
{
namespace
{
std::mutex g_maker_lock;
ReplicatedStoreMaker g_maker;
} // namespace

void SetReplicatedStoreMaker(ReplicatedStoreMaker maker)
{
    std::lock_guard<std::mutex> hold(g_maker_lock);
    g_maker = std::move(maker);
}

void SetDefaultReplicatedStoreMaker(ReplicatedStoreMaker maker)
{
    std::lock_guard<std::mutex> hold(g_maker_lock);
    if(!g_maker)
        g_maker = std::move(maker);
}

std::unique_ptr<ReplicatedStore> MakeReplicatedStore(jxq::NetworkServiceCore& core,
                                                     GlobalStorage& global_storage)
{
    ReplicatedStoreMaker maker;
    {
        // Copied under the lock and called outside it, so a slow maker, or one that sets a new
        // maker, cannot block.
        std::lock_guard<std::mutex> hold(g_maker_lock);
        maker = g_maker;
    }
    return maker ? maker(core, global_storage) : nullptr;
}
} // namespace osn
