#pragma once
// jxq::_details::DhtTxns<T>: the table of one kind of DHT transaction (lookups, joined swarms,
// connected swarms). Slot i holds the transaction with index i + 1, the index every query of the
// transaction carries in two bytes of its identifier, so a table holds at most 65535; a freed slot
// is reused, and a second transaction for one target is refused. The table owns its transactions.
//
// T provides: a constructor (MainlineDHT&, const DhtAddress& target, further arguments), `index`,
// `lock`, GetTarget(), IsMature(), Iterate(), OnReply(DhtTxReplyContext&) and
// GetStateReport(rt::String&); swarm kinds add Awaken() and Jsonify(rt::Json&), and the join-swarm
// kind Leave() and InitiatePeerAnnoucement().
//
// Threads: Create, Destroy and destruction take the writer lock; everything else reads the
// current snapshot without it. A destroyed transaction is freed 3 s later, so a thread holding it
// from an older snapshot may finish its call. Every call into a transaction holds its lock, except
// InitiatePeerAnnoucement, a single atomic store.
// On failure: Create answers null (a target already taken, every slot in use, no memory); an index
// naming no transaction is ignored.
#include "Nubo/core/os/critical_section.h"
#include "Nubo/core/os/delayed_garbage_collection.h"
#include "Nubo/core/os/thread_safe_mutable.h"
#include "Nubo/core/rt/json_writer.h"
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_net/src/dht/dht_tx_reply_context.h"

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace jxq
{
class MainlineDHT;

namespace _details
{
// MAX_SLOTS is lower only in tests.
template <typename T, uint32_t MAX_SLOTS = 0xFFFF> class DhtTxns
{
public:
    static constexpr uint32_t FREE_DELAY_MS = 3000;

    DhtTxns() = default;
    ~DhtTxns()
    {
        typename Table::Updater update(_table);
        for(T* t : update._ConstObject().slots)
            delete t;
        update.Revert();
        _table.Clear();
    }
    DhtTxns(const DhtTxns&) = delete;
    DhtTxns& operator=(const DhtTxns&) = delete;

    template <typename... ARGS> T* Create(MainlineDHT& dht, const DhtAddress& target, ARGS&&... args)
    {
        T* t = new T(dht, target, std::forward<ARGS>(args)...);
        typename Table::Updater update(_table);
        const _Txns& now = update._ConstObject();
        uint32_t slot = 0;
        while(slot < now.slots.size() && now.slots[slot])
            slot++;
        _Txns* next = nullptr;
        if(now.by_target.count(target) || slot >= MAX_SLOTS || !(next = update._Clone()))
        {
            update.Revert();
            delete t;
            return nullptr;
        }
        if(slot == next->slots.size())
            next->slots.push_back(nullptr);
        t->index = slot + 1;
        next->slots[slot] = t;
        next->by_target.emplace(target, t);
        return t;
    }
    void Destroy(uint32_t index)
    {
        T* t = nullptr;
        {
            typename Table::Updater update(_table);
            const _Txns& now = update._ConstObject();
            _Txns* next;
            if(index == 0 || index > now.slots.size() || !now.slots[index - 1] || !(next = update._Clone()))
                return update.Revert();
            t = std::exchange(next->slots[index - 1], nullptr);
            next->by_target.erase(t->GetTarget());
        }
        if constexpr(requires { t->Leave(); })
            t->Leave();
        os::DelayedGarbageCollection::DeleteObj(t, FREE_DELAY_MS);
    }

    T* Get(uint32_t index) const
    {
        typename Table::Snapshot now(_table);
        return index && index <= now->slots.size() ? now->slots[index - 1] : nullptr;
    }
    T* Get(const DhtAddress& target) const
    {
        typename Table::Snapshot now(_table);
        auto it = now->by_target.find(target);
        return it == now->by_target.end() ? nullptr : it->second;
    }
    uint32_t GetSize() const
    {
        typename Table::Snapshot now(_table);
        return uint32_t(now->slots.size());
    }

    void Iterate()
    {
        _ForEach([](T& t) { t.Iterate(); });
    }
    void Awaken()
    {
        _ForEach([](T& t) { t.Awaken(); });
    }
    bool HasImmature() const
    {
        bool immature = false;
        _ForEach([&](T& t) { immature = immature || !t.IsMature(); });
        return immature;
    }
    // Hands the reply to the transaction its identifier names; dropped when there is none.
    void OnReply(DhtTxReplyContext& reply)
    {
        T* t = Get(reply.msg.index);
        if(!t)
            return;
        reply.distance = int32_t(160 - DhtAddress::Match(reply.msg.id, t->GetTarget()));
        os::CriticalSection::Holder hold(t->lock);
        t->OnReply(reply);
    }
    void InitiatePeerAnnoucement()
    {
        typename Table::Snapshot now(_table);
        for(T* t : now->slots)
            if(t)
                t->InitiatePeerAnnoucement();
    }
    // An array with each transaction's object, in target order.
    void Jsonify(rt::Json& json) const
    {
        typename Table::Snapshot now(_table);
        json.Array();
        for(const auto& [target, t] : now->by_target)
        {
            os::CriticalSection::Holder hold(t->lock);
            rt::Json::_AppendingElement element(json);
            t->Jsonify(json);
        }
    }
    void GetStateReport(rt::String& text) const
    {
        _ForEach(
            [&](T& t)
            {
                t.GetStateReport(text);
                text += "\n";
            });
    }

private:
    struct _Txns
    {
        std::vector<T*> slots;
        std::unordered_map<DhtAddress, T*> by_target;
    };
    using Table = os::ThreadSafeMutable<_Txns>;
    Table _table;

    template <typename FUNC> void _ForEach(FUNC&& func) const
    {
        typename Table::Snapshot now(_table);
        for(T* t : now->slots)
            if(t)
            {
                os::CriticalSection::Holder hold(t->lock);
                func(*t);
            }
    }
};
} // namespace _details
} // namespace jxq
