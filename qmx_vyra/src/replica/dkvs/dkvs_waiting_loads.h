#pragma once
// osn::DkvsWaitingLoads: the loads of the replicated store that wait for a value to arrive, by
// store key, each completed exactly once: when its key's blob arrives, when its wait has passed,
// or when the store cancels them. Completion takes the records out under the lock and the caller
// calls them back afterwards, with no lock of the store held, so a callback may start loads of
// its own (of the same key too) and may take locks of its own module.
//
// Also osn_async_data_fetch, the C interface's record of a load that may complete later.
//
// Times are wall-clock milliseconds.
// Threads: any; one lock, never held while a callback runs.
// On failure: nothing fails.
#include "Nubo/core/os/critical_section.h"
#include "qmx_vyra/src/nodes/lib_api_contact.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_async_load_record.h"

#include <cstdint>
#include <list>
#include <map>
#include <vector>

#pragma pack(push, 1)
struct osn_async_data_fetch
{
    void (*callback)(void* cookie, osn_cdata* data); // data null: nothing was loaded
    void* cookie;
    uint32_t wait_ms;
};
#pragma pack(pop)

namespace osn
{
// The load's callback, when it has one, with the bytes or (null data) with nothing.
void CompleteLoad(const DkvsAsyncLoadRecord& load, const uint8_t* data, uint32_t length, bool loaded);

class DkvsWaitingLoads
{
public:
    void Add(const DkvsAsyncLoadRecord& record);
    // The records whose wait has passed by `now`.
    std::vector<DkvsAsyncLoadRecord> TakeDue(int64_t now);
    std::vector<DkvsAsyncLoadRecord> TakeKey(const DkvsKey& key);
    std::vector<DkvsAsyncLoadRecord> TakeAll();
    size_t Count() const;

private:
    mutable os::CriticalSection _lock;
    std::map<DkvsKey, std::list<DkvsAsyncLoadRecord>> _loads;
};
} // namespace osn
