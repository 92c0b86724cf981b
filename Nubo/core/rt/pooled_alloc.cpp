/*
 * Serves small requests from banks of equally sized blocks, with one slot of banks for each
 * power-of-two size order. A request picks its order, goes to the bank on top of the slot's
 * available stack and pops a block from that bank's free stack. A free walks the other way, from
 * payload to block header, bank, slot and owner, where it may trigger compaction. Changing a
 * slot's bank count builds a new slot that adopts the old one's banks, so slot pointers do not
 * outlive a rebuild while payloads in use stay put. No step takes a lock, so one allocator must
 * not be used by two threads at once.
 */
#include "Nubo/core/rt/pooled_alloc.h"

#include "Nubo/core/rt/mem_alloc.h"

#include <cstring>
#include <new>

namespace rt
{
namespace _details
{
// Applied allocators nest per thread: Apply pushes and Unapply pops here, and
// g_pPooledAllocatorOverride mirrors the top entry.
thread_local PooledAllocatorStack _CurrentPooledAllocator;
} // namespace _details

namespace
{
// Field access in the packed records.
template <typename V> V Get(const void* record, uint64_t offset)
{
    // Fields sit at unaligned offsets such as 9, 11 and 15, so they are copied out bytewise
    // instead of being read through a typed pointer.
    V v;
    std::memcpy(&v, static_cast<const uint8_t*>(record) + offset, sizeof(V));
    return v;
}
template <typename V> void Put(void* record, uint64_t offset, V v)
{
    std::memcpy(static_cast<uint8_t*>(record) + offset, &v, sizeof(V));
}

// Slot record: owner 0, order 8, bank count 9, available 11, occupied 13, stack 15, table 15 + 2n.
constexpr uint64_t SLOT_OWNER = 0, SLOT_ORDER = 8, SLOT_BANKS = 9, SLOT_AVAILABLE = 11, SLOT_OCCUPIED = 13,
                   SLOT_STACK = 15;
// Bank record: slot 0, index 8, stride 10, blocks 14, free count 16, free stack 18, blocks again
// 18 + 2m, the blocks 20 + 2m.
constexpr uint64_t BANK_SLOT = 0, BANK_INDEX = 8, BANK_STRIDE = 10, BANK_BLOCKS = 14, BANK_FREE = 16,
                   BANK_STACK = 18;
// Block header: size 0, index 4, order 6.
constexpr uint64_t BLOCK_SIZE = 0, BLOCK_INDEX = 4, BLOCK_ORDER = 6;

constexpr uint32_t MAX_BANKS = 0xFFFF; // 16-bit counts

uint8_t* Bytes(const void* record) { return static_cast<uint8_t*>(const_cast<void*>(record)); }

uint8_t* NewRecord(uint64_t size) { return new(std::nothrow) uint8_t[size]; }
void DeleteRecord(void* record) { delete[] static_cast<uint8_t*>(record); }

// Zero is handled apart because __builtin_clz is undefined for it.
uint32_t BitLength(uint32_t v) { return v ? 32 - uint32_t(__builtin_clz(v)) : 0; }

// Counts only the usable bytes, not headers, stacks or tables. The 64-bit bank count makes the
// whole product and shift 64-bit.
uint64_t PayloadBytes(uint64_t banks, uint32_t blocks_per_bank, uint32_t order)
{
    return banks * blocks_per_bank << order;
}
} // namespace

// ---- Block

PooledAllocator::BlockBank* PooledAllocator::Block::GetBank(void* payload)
{
    // The header's index and order lead back to block 0, and the second copy of the block count
    // just before it tells how long the free stack is. With 4 blocks the stack fills bytes 18 to
    // 25, the copy is at 26 and block 0 at 28, so the bank starts 28 bytes before block 0.
    uint8_t* header = Bytes(payload) - HEADER;
    uint32_t index = Get<uint16_t>(header, BLOCK_INDEX);
    uint32_t order = header[BLOCK_ORDER];
    uint8_t* first = header - uint64_t(index) * ((uint64_t(1) << order) + HEADER);
    uint32_t blocks = Get<uint16_t>(first - 2, 0);
    return reinterpret_cast<BlockBank*>(first - BANK_STACK - 2 - 2 * uint64_t(blocks));
}

uint32_t PooledAllocator::Block::Free(void* payload)
{
    // The size is read and the header marked before the bank gets the block back, because that
    // last call may release the bank and this header with it.
    uint8_t* header = Bytes(payload) - HEADER;
    uint32_t size = Get<uint32_t>(header, BLOCK_SIZE);
    Put<uint32_t>(header, BLOCK_SIZE, FREE);
    GetBank(payload)->Free(Get<uint16_t>(header, BLOCK_INDEX));
    return size;
}

// ---- BlockBank

PooledAllocator::BlockBank* PooledAllocator::BlockBank::Create(BlockOrderSlot* slot, uint32_t order,
                                                               uint32_t blocks)
{
    // One allocation holds the fixed fields, the free stack, the repeated block count and the
    // blocks themselves.
    uint64_t stride = (uint64_t(1) << order) + Block::HEADER;
    uint8_t* bank = NewRecord(BANK_STACK + 2 + 2 * uint64_t(blocks) + blocks * stride);
    if(!bank)
        return nullptr;
    Put<BlockOrderSlot*>(bank, BANK_SLOT, slot);
    Put<uint16_t>(bank, BANK_INDEX, 0);
    Put<uint32_t>(bank, BANK_STRIDE, uint32_t(stride));
    Put<uint16_t>(bank, BANK_BLOCKS, uint16_t(blocks));
    Put<uint16_t>(bank, BANK_FREE, uint16_t(blocks));
    // Block 0 on top of the free stack, then 1, 2 ...
    for(uint32_t j = 0; j < blocks; j++)
        Put<uint16_t>(bank, BANK_STACK + 2 * uint64_t(blocks - 1 - j), uint16_t(j));
    // This copy sits right before block 0, where Block::GetBank can read it without knowing the
    // bank's start.
    Put<uint16_t>(bank, BANK_STACK + 2 * uint64_t(blocks), uint16_t(blocks));
    // _BlockAt reads the block count and stride from the record, so both must already be written
    // here.
    auto* self = reinterpret_cast<BlockBank*>(bank);
    for(uint32_t j = 0; j < blocks; j++)
    {
        uint8_t* header = self->_BlockAt(j);
        Put<uint32_t>(header, BLOCK_SIZE, Block::FREE);
        Put<uint16_t>(header, BLOCK_INDEX, uint16_t(j));
        header[BLOCK_ORDER] = uint8_t(order);
    }
    return self;
}

PooledAllocator::BlockOrderSlot* PooledAllocator::BlockBank::GetSlot() const
{
    return Get<BlockOrderSlot*>(this, BANK_SLOT);
}
uint32_t PooledAllocator::BlockBank::GetIndex() const { return Get<uint16_t>(this, BANK_INDEX); }
uint32_t PooledAllocator::BlockBank::GetBlockCount() const { return Get<uint16_t>(this, BANK_BLOCKS); }
uint32_t PooledAllocator::BlockBank::GetFreeCount() const { return Get<uint16_t>(this, BANK_FREE); }
void PooledAllocator::BlockBank::_SetSlot(BlockOrderSlot* slot)
{
    Put<BlockOrderSlot*>(this, BANK_SLOT, slot);
}
void PooledAllocator::BlockBank::_SetIndex(uint32_t index)
{
    Put<uint16_t>(this, BANK_INDEX, uint16_t(index));
}
void PooledAllocator::BlockBank::_SetFreeCount(uint32_t n) { Put<uint16_t>(this, BANK_FREE, uint16_t(n)); }

uint8_t* PooledAllocator::BlockBank::_BlockAt(uint32_t index) const
{
    uint64_t blocks = GetBlockCount();
    return Bytes(this) + BANK_STACK + 2 + 2 * blocks + uint64_t(index) * Get<uint32_t>(this, BANK_STRIDE);
}

void* PooledAllocator::BlockBank::Allocate(uint32_t size)
{
    uint32_t free = GetFreeCount();
    if(free == 0)
        return nullptr;
    BlockOrderSlot* slot = GetSlot();
    // A bank counts as occupied while at least one of its blocks is in use. This test must come
    // before the free count drops, or the change from empty to occupied would be missed.
    if(IsEntirelyFree())
        slot->_SetOccupiedCount(slot->GetOccupiedCount() + 1);
    uint32_t index = Get<uint16_t>(this, BANK_STACK + 2 * uint64_t(free - 1));
    _SetFreeCount(free - 1);
    // The last free block is being taken, so the bank leaves the available stack until one of its
    // blocks comes back.
    if(free == 1)
        slot->MakeBankUnavailable(GetIndex());
    uint8_t* header = _BlockAt(index);
    Put<uint32_t>(header, BLOCK_SIZE, size);
    return header + Block::HEADER;
}

void PooledAllocator::BlockBank::Free(uint32_t block)
{
    uint32_t free = GetFreeCount();
    // Entry number free is the first one above the stack's top, so the block freed last is handed
    // out first.
    Put<uint16_t>(this, BANK_STACK + 2 * uint64_t(free), uint16_t(block));
    _SetFreeCount(free + 1);
    BlockOrderSlot* slot = GetSlot();
    // The bank was full and becomes available again. Banks have at least 4 blocks, so one free
    // block cannot make it entirely free and the compaction below does not apply.
    if(free == 0)
        return slot->MakeBankAvailable(GetIndex());
    if(IsEntirelyFree())
    {
        slot->MakeBankUnoccupied(GetIndex());
        // Compaction can delete both this bank and its slot, so neither may be touched after the
        // call.
        PooledAllocator* owner = slot->GetOwner();
        if(owner->_policy != COMPACT_ON_REQUEST)
            owner->_Compact(slot->GetOrder()); // may release this bank
    }
}

// ---- BlockOrderSlot

PooledAllocator::BlockOrderSlot* PooledAllocator::BlockOrderSlot::Create(PooledAllocator* owner,
                                                                         uint32_t order, uint32_t banks,
                                                                         uint32_t blocks_per_bank,
                                                                         BlockOrderSlot* old)
{
    // Each bank takes 2 bytes in the available stack and 8 in the pointer table, so 4 banks need
    // 15 + 40 = 55 bytes.
    uint8_t* record = NewRecord(SLOT_STACK + 10 * uint64_t(banks));
    if(!record)
        return nullptr;
    auto* slot = reinterpret_cast<BlockOrderSlot*>(record);
    Put<PooledAllocator*>(record, SLOT_OWNER, owner);
    record[SLOT_ORDER] = uint8_t(order);
    Put<uint16_t>(record, SLOT_BANKS, uint16_t(banks));
    slot->_SetAvailableCount(0);
    slot->_SetOccupiedCount(0);

    // Banks in use first, then entirely free ones, each in the old slot's order.
    uint32_t taken = 0;
    if(old)
    {
        // Adopted and new banks must have the same block count, since GetBlocksPerBank answers for
        // the whole slot from bank 0. Taking banks in use first means a smaller slot leaves out
        // only free ones, provided it has room for every occupied bank.
        blocks_per_bank = old->GetBlocksPerBank();
        for(int pass = 0; pass < 2; pass++)
            for(uint32_t i = 0; i < old->GetBankCount() && taken < banks; i++)
            {
                BlockBank* bank = old->GetBank(i);
                if(bank && bank->IsEntirelyFree() == (pass == 1))
                    slot->_SetBank(taken++, bank);
            }
    }
    for(uint32_t i = taken; i < banks; i++)
    {
        BlockBank* bank = BlockBank::Create(slot, order, blocks_per_bank);
        if(!bank)
        {
            // Only the banks made here are deleted. The old slot has not been changed yet, and its
            // banks still point to it, so the caller can go on using it.
            for(uint32_t j = taken; j < i; j++)
                DeleteRecord(slot->GetBank(j));
            DeleteRecord(record);
            return nullptr;
        }
        slot->_SetBank(i, bank);
    }
    if(old)
    {
        // Adopted banks are cleared from the old table so that Release deletes only those left
        // behind; deleting a null entry does nothing.
        for(uint32_t i = 0; i < old->GetBankCount(); i++)
            for(uint32_t j = 0; j < taken; j++)
                if(old->GetBank(i) == slot->GetBank(j))
                    old->_SetBank(i, nullptr);
        old->Release();
    }

    // Walking backwards leaves the lowest-indexed bank with a free block on top.
    for(uint32_t i = banks; i-- > 0;)
    {
        // Adopted banks still carry the old slot's address and their old index, and both must be
        // renewed before the next allocation or free goes through them.
        BlockBank* bank = slot->GetBank(i);
        bank->_SetSlot(slot);
        bank->_SetIndex(i);
        if(!bank->IsFull())
            slot->MakeBankAvailable(i);
        if(!bank->IsEntirelyFree())
            slot->_SetOccupiedCount(slot->GetOccupiedCount() + 1);
    }
    return slot;
}

void PooledAllocator::BlockOrderSlot::Release()
{
    for(uint32_t i = 0; i < GetBankCount(); i++)
        DeleteRecord(GetBank(i));
    DeleteRecord(this);
}

PooledAllocator* PooledAllocator::BlockOrderSlot::GetOwner() const
{
    return Get<PooledAllocator*>(this, SLOT_OWNER);
}
uint32_t PooledAllocator::BlockOrderSlot::GetOrder() const { return Bytes(this)[SLOT_ORDER]; }
uint32_t PooledAllocator::BlockOrderSlot::GetBankCount() const { return Get<uint16_t>(this, SLOT_BANKS); }
uint32_t PooledAllocator::BlockOrderSlot::GetAvailableCount() const
{
    return Get<uint16_t>(this, SLOT_AVAILABLE);
}
uint32_t PooledAllocator::BlockOrderSlot::GetOccupiedCount() const
{
    return Get<uint16_t>(this, SLOT_OCCUPIED);
}
// Needs at least one bank and a non-null bank 0.
uint32_t PooledAllocator::BlockOrderSlot::GetBlocksPerBank() const { return GetBank(0)->GetBlockCount(); }
void PooledAllocator::BlockOrderSlot::_SetAvailableCount(uint32_t n)
{
    Put<uint16_t>(this, SLOT_AVAILABLE, uint16_t(n));
}
void PooledAllocator::BlockOrderSlot::_SetOccupiedCount(uint32_t n)
{
    Put<uint16_t>(this, SLOT_OCCUPIED, uint16_t(n));
}

PooledAllocator::BlockBank* PooledAllocator::BlockOrderSlot::GetBank(uint32_t index) const
{
    return Get<BlockBank*>(this, SLOT_STACK + 2 * uint64_t(GetBankCount()) + 8 * uint64_t(index));
}
void PooledAllocator::BlockOrderSlot::_SetBank(uint32_t index, BlockBank* bank)
{
    Put<BlockBank*>(this, SLOT_STACK + 2 * uint64_t(GetBankCount()) + 8 * uint64_t(index), bank);
}

uint32_t PooledAllocator::BlockOrderSlot::_TopAvailable() const
{
    return Get<uint16_t>(this, SLOT_STACK + 2 * uint64_t(GetAvailableCount() - 1));
}

void PooledAllocator::BlockOrderSlot::MakeBankAvailable(uint32_t bank)
{
    uint32_t n = GetAvailableCount();
    Put<uint16_t>(this, SLOT_STACK + 2 * uint64_t(n), uint16_t(bank));
    _SetAvailableCount(n + 1);
}

// Allocation always uses the top bank, so the bank that fills up is the one on top.
void PooledAllocator::BlockOrderSlot::MakeBankUnavailable(uint32_t)
{
    _SetAvailableCount(GetAvailableCount() - 1);
}

void PooledAllocator::BlockOrderSlot::MakeBankUnoccupied(uint32_t)
{
    _SetOccupiedCount(GetOccupiedCount() - 1);
}

// ---- PooledAllocator

PooledAllocator::PooledAllocator(uint32_t largest_order, uint32_t smallest_order, CompactPolicy policy,
                                 uint32_t bank_budget)
    : _smallest_order(smallest_order), _largest_order(largest_order), _policy(policy),
      _bank_budget(bank_budget)
{
    // largest_order must not be below smallest_order, or the unsigned difference is no valid
    // count. The entries start as null, and a slot is made on the first request of its order.
    uint64_t orders = uint64_t(largest_order) - smallest_order + 1;
    _slots = new(std::nothrow) BlockOrderSlot*[orders](); // null: every request fails
}

PooledAllocator::~PooledAllocator()
{
    if(!_slots)
        return;
    // Releasing a slot deletes its banks even if blocks are in use, so no payload may outlive the
    // allocator.
    for(uint32_t k = _smallest_order; k <= _largest_order; k++)
        if(BlockOrderSlot* slot = *_Entry(k))
            slot->Release();
    delete[] _slots;
}

const PooledAllocator::BlockOrderSlot* PooledAllocator::GetSlot(uint32_t order) const
{
    if(!_slots || order < _smallest_order || order > _largest_order)
        return nullptr;
    return *_Entry(order);
}

uint32_t PooledAllocator::_BlocksPerBank(uint32_t order) const
{
    // Shifting a 32-bit value by 32 is undefined, hence the test. A budget of 65536 gives 256
    // blocks at order 8, while order 15 would give 2 and is raised to 4. The upper limit keeps
    // counts and indices within 16 bits.
    uint32_t blocks = order < 32 ? _bank_budget >> order : 0;
    return blocks < 4 ? 4 : (blocks > 4096 ? 4096 : blocks);
}

bool PooledAllocator::_Rebuild(BlockOrderSlot*& entry, uint32_t banks)
{
    // On failure the entry keeps the old slot, unchanged; on success that slot is already deleted.
    BlockOrderSlot* rebuilt =
        BlockOrderSlot::Create(this, entry->GetOrder(), banks, entry->GetBlocksPerBank(), entry);
    if(!rebuilt)
        return false;
    entry = rebuilt;
    return true;
}

void* PooledAllocator::Allocate(uint32_t size)
{
    // The block is always larger than the request: 63 bytes give order 6 and a 64-byte block, but
    // 64 bytes give order 7 and a 128-byte one. A size of 0 gets the smallest order.
    uint32_t order = BitLength(size);
    if(order < _smallest_order)
        order = _smallest_order;
    if(order > _largest_order || !_slots)
        return nullptr;

    // A reference into the slot table, so that a rebuild replaces the pointer in place.
    BlockOrderSlot*& entry = *_Entry(order);
    if(!entry)
    {
        uint32_t blocks = _BlocksPerBank(order);
        entry = BlockOrderSlot::Create(this, order, 1, blocks, nullptr);
        if(!entry)
            return nullptr;
        _reserved_bytes += PayloadBytes(1, blocks, order);
    }
    if(entry->GetAvailableCount() == 0)
    {
        uint32_t banks = entry->GetBankCount();
        // From 8 banks, COMPACT_ON_REQUEST adds 8 and COMPACT_BELOW_QUARTER adds 4; otherwise 8 /
        // 16 is 0 and is raised to 1 below.
        uint32_t grow = _policy == COMPACT_ON_REQUEST
                            ? banks
                            : (_policy == COMPACT_BELOW_QUARTER ? banks / 2 : banks / 16);
        if(grow < 1)
            grow = 1;
        // At the 16-bit limit grow becomes 0 and the request fails.
        if(grow > MAX_BANKS - banks)
            grow = MAX_BANKS - banks;
        uint32_t blocks = entry->GetBlocksPerBank();
        if(grow == 0 || !_Rebuild(entry, banks + grow))
            return nullptr;
        _reserved_bytes += PayloadBytes(grow, blocks, order);
        if(entry->GetAvailableCount() == 0)
            return nullptr;
    }
    void* payload = entry->GetBank(entry->_TopAvailable())->Allocate(size);
    if(!payload)
        return nullptr;
    _blocks_in_use++;
    // Counts the requested size, not the block size. The header keeps the same number, so _Free
    // can subtract exactly what was added here.
    _bytes_in_use += size;
    return payload;
}

void PooledAllocator::_Free(void* payload)
{
    // The block finds its owner through its bank, but the counters below are this allocator's, so
    // the payload must have come from this one.
    uint32_t size = Block::Free(payload);
    _bytes_in_use -= size;
    _blocks_in_use--;
}

void PooledAllocator::_Compact(uint32_t order)
{
    BlockOrderSlot*& entry = *_Entry(order);
    if(!entry)
        return;
    if(_policy == COMPACT_AGGRESSIVE)
        return _CompactAggressive(entry);
    if(_policy != COMPACT_BELOW_QUARTER)
        return;
    uint32_t banks = entry->GetBankCount(), occupied = entry->GetOccupiedCount();
    uint32_t blocks = entry->GetBlocksPerBank();
    // With 8 banks, falling to 1 occupied bank keeps 2 and releases 6. When none is occupied, the
    // slot stays as it is until Compact is called.
    if(occupied > 0 && occupied < banks / 4 && _Rebuild(entry, banks / 4))
        _reserved_bytes -= PayloadBytes(banks - banks / 4, blocks, order);
}

void PooledAllocator::_CompactAggressive(BlockOrderSlot*& entry)
{
    // These values are read first because the slot may be deleted below. With no occupied bank the
    // entry returns to null and the next request builds a fresh slot; otherwise exactly the
    // occupied banks are kept.
    uint32_t order = entry->GetOrder();
    uint32_t banks = entry->GetBankCount(), occupied = entry->GetOccupiedCount();
    uint32_t blocks = entry->GetBlocksPerBank();
    if(occupied == 0)
    {
        _reserved_bytes -= PayloadBytes(banks, blocks, order);
        entry->Release();
        entry = nullptr;
    }
    else if(occupied < banks && _Rebuild(entry, occupied))
        _reserved_bytes -= PayloadBytes(banks - occupied, blocks, order);
}

// Shrinks every order to its occupied banks, whatever the policy.
void PooledAllocator::Compact()
{
    if(!_slots)
        return;
    for(uint32_t k = _smallest_order; k <= _largest_order; k++)
        if(*_Entry(k))
            _CompactAggressive(*_Entry(k));
}

void PooledAllocator::Apply()
{
    auto& stack = _details::_CurrentPooledAllocator;
    if(stack.top == stack.DEPTH)
        return; // deeper nesting is not supported: the current allocator stays
    stack.entries[stack.top++] = this;
    _details::g_pPooledAllocatorOverride = this;
}

void PooledAllocator::Unapply()
{
    auto& stack = _details::_CurrentPooledAllocator;
    // Drops the top entry without comparing it with this allocator, so Apply and Unapply must be
    // paired in nested order. The allocator below becomes current again, or none if the stack is
    // empty.
    if(stack.top)
        stack.top--;
    _details::g_pPooledAllocatorOverride = stack.top ? stack.entries[stack.top - 1] : nullptr;
}
} // namespace rt
