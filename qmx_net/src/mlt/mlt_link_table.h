#pragma once
// jxq::MLT_LinkTable: a tunnel's links, by link id and by address key (the relay for a relayed
// link, else the destination). Link ids only increase, so the links stay in id order by appending.
// A tunnel has few links, so the first few sit inside the table, and so inside the tunnel: a
// received packet finds its link by a short scan of the tunnel's own lines, where a hash table's
// bucket and node, or a tree's nodes, would each be a cache miss among thousands of tunnels.
//
// A link taken off its address stays under its id (until the tunnel's tick drops it), and a new
// link may take the address meanwhile: at most one link holds an address.
//
// Threads: none of its own; the tunnel's lock.
// On failure: the finds answer null; the calls by id do nothing for an id the table lacks.
#include "qmx_net/src/net_address.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace jxq
{
class MLT_Link;

class MLT_LinkTable
{
public:
    using LinkPtr = std::shared_ptr<MLT_Link>;
    static constexpr size_t INLINE_LINKS = 4;

    // `id` is above every id added before, and no link holds `key`.
    void Add(uint32_t id, const NetworkAddress& key, LinkPtr link);
    const LinkPtr* FindById(uint32_t id) const;
    const LinkPtr* FindByAddress(const NetworkAddress& key) const;
    // The link keeps its id and gives up its address.
    void TakeOffAddress(uint32_t id);
    void Erase(uint32_t id);
    void Clear();
    // Every link, and those that hold an address.
    size_t Size() const { return _size; }
    size_t AddressedCount() const;
    // The links in id order.
    const LinkPtr& At(size_t i) const { return _Slot(i).link; }
    // The first link's slot, which most packets end at.
    void Prefetch() const
    {
        __builtin_prefetch(&_inline[0].key);
        __builtin_prefetch(&_inline[0].link);
    }

private:
    struct Slot
    {
        NetworkAddress key; // meaningful while `addressed`
        uint32_t id = 0;
        bool addressed = false;
        LinkPtr link;
    };

    Slot _inline[INLINE_LINKS];
    std::vector<Slot> _more; // the links past the inline ones, in id order
    size_t _size = 0;

    Slot& _Slot(size_t i) { return i < INLINE_LINKS ? _inline[i] : _more[i - INLINE_LINKS]; }
    const Slot& _Slot(size_t i) const { return i < INLINE_LINKS ? _inline[i] : _more[i - INLINE_LINKS]; }
    // The index of `id`, or the size.
    size_t _IndexOf(uint32_t id) const;
};
} // namespace jxq
