#pragma once
// rt::PooledAllocator serves requests up to a largest power-of-two size from banks of equal
// blocks, one slot of banks per order (block payload 2^k bytes). Applied to a thread, it is where
// that thread's guarded and plain blocks come from and go back to. It takes no lock: it serves
// the one thread it is applied to.
//
// Slots, banks and blocks are packed byte records (no gaps between fields) so that a block's bank
// is found from the payload address by arithmetic alone.
#include <cstdint>

namespace rt
{
class PooledAllocator
{
public:
    enum CompactPolicy : int32_t
    {
        COMPACT_ON_REQUEST = 0,    // slots double; banks go back only on Compact()
        COMPACT_BELOW_QUARTER = 1, // grow by half; shrink to a quarter when few banks are occupied
        COMPACT_AGGRESSIVE = 2,    // grow by a sixteenth; drop every free bank as soon as one empties
    };

    class BlockOrderSlot;
    class BlockBank;

    // A 7-byte header (size asked for, 0xFFFFFFFF while free; index in its bank; order), then the
    // payload.
    class Block
    {
    public:
        static constexpr uint32_t HEADER = 7;
        static constexpr uint32_t FREE = 0xFFFFFFFFu;
        // Gives the block whose payload is given back to its bank; answers the size it was asked for.
        static uint32_t Free(void* payload);
        static BlockBank* GetBank(void* payload);
    };

    // Banks of one order: owner, order, bank count n, available count, occupied count, the stack
    // of banks with a free block, the bank table.
    class BlockOrderSlot
    {
    public:
        static BlockOrderSlot* Create(PooledAllocator* owner, uint32_t order, uint32_t banks,
                                      uint32_t blocks_per_bank, BlockOrderSlot* old);
        void Release();
        void MakeBankAvailable(uint32_t bank);
        void MakeBankUnavailable(uint32_t bank);
        void MakeBankUnoccupied(uint32_t bank);

        PooledAllocator* GetOwner() const;
        uint32_t GetOrder() const;
        uint32_t GetBankCount() const;
        uint32_t GetAvailableCount() const;
        uint32_t GetOccupiedCount() const;
        BlockBank* GetBank(uint32_t index) const;
        uint32_t GetBlocksPerBank() const;

    private:
        friend class PooledAllocator;
        friend class BlockBank;
        void _SetAvailableCount(uint32_t n);
        void _SetOccupiedCount(uint32_t n);
        void _SetBank(uint32_t index, BlockBank* bank);
        uint32_t _TopAvailable() const;
    };

    // m blocks of one order: owner slot, index in the slot, stride, m, free count, the stack of
    // free blocks, m again, the blocks.
    class BlockBank
    {
    public:
        static BlockBank* Create(BlockOrderSlot* slot, uint32_t order, uint32_t blocks);
        void* Allocate(uint32_t size);
        void Free(uint32_t block);

        BlockOrderSlot* GetSlot() const;
        uint32_t GetIndex() const;
        uint32_t GetBlockCount() const;
        uint32_t GetFreeCount() const;
        bool IsFull() const { return GetFreeCount() == 0; }
        bool IsEntirelyFree() const { return GetFreeCount() == GetBlockCount(); }

    private:
        friend class PooledAllocator;
        friend class BlockOrderSlot;
        void _SetSlot(BlockOrderSlot* slot);
        void _SetIndex(uint32_t index);
        void _SetFreeCount(uint32_t n);
        uint8_t* _BlockAt(uint32_t index) const;
    };

    // The constructor validates nothing: orders must satisfy smallest <= largest <= 29.
    PooledAllocator(uint32_t largest_order, uint32_t smallest_order, CompactPolicy policy,
                    uint32_t bank_budget);
    ~PooledAllocator();
    PooledAllocator(const PooledAllocator&) = delete;
    PooledAllocator& operator=(const PooledAllocator&) = delete;

    // A payload of at least size + 1 bytes, or null.
    void* Allocate(uint32_t size);
    // Gives a block back and lowers this allocator's counters: the release route of the thread on
    // which this allocator is current.
    void _Free(void* payload);
    // Shrinks every slot to its occupied banks.
    void Compact();
    // Makes this allocator the calling thread's current one, on top of the per-thread stack.
    void Apply();
    // Ends the most recent Apply of the calling thread, whichever allocator it is called on.
    void Unapply();
    void AssertIntergrity() const {}

    uint64_t GetReservedBytes() const { return _reserved_bytes; }
    uint64_t GetBytesInUse() const { return _bytes_in_use; }
    uint32_t GetBlocksInUse() const { return _blocks_in_use; }
    CompactPolicy GetPolicy() const { return _policy; }
    // The slot of an order, null until the order is first asked for.
    const BlockOrderSlot* GetSlot(uint32_t order) const;

private:
    void _Compact(uint32_t order);
    void _CompactAggressive(BlockOrderSlot*& entry);
    // Replaces a slot by one of banks banks made from it; false leaves it as it was.
    bool _Rebuild(BlockOrderSlot*& entry, uint32_t banks);
    uint32_t _BlocksPerBank(uint32_t order) const;
    BlockOrderSlot** _Entry(uint32_t order) const { return _slots + (order - _smallest_order); }

    uint32_t _smallest_order;
    uint32_t _largest_order;
    CompactPolicy _policy;
    uint32_t _bank_budget;
    BlockOrderSlot** _slots;
    uint64_t _reserved_bytes = 0;
    uint64_t _bytes_in_use = 0;
    uint32_t _blocks_in_use = 0;
};

namespace _details
{
// The allocators applied to one thread; the top one is current.
struct PooledAllocatorStack
{
    static constexpr uint32_t DEPTH = 32;
    PooledAllocator* entries[DEPTH];
    uint32_t top = 0;
};
extern thread_local PooledAllocatorStack _CurrentPooledAllocator;
} // namespace _details
} // namespace rt
