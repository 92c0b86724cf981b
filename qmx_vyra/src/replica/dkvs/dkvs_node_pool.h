#pragma once
// osn::DkvsNodePool<T, BLOCKS, PER_BLOCK>: the sync tree's allocator. It hands out zeroed elements
// from blocks of PER_BLOCK elements whose room is reserved when the block opens, so an element
// never moves and its address stays valid until the pool ends; nothing is freed one by one.
// Blocks come zeroed from the system, so elements of a type with nothing to construct (the
// children arrays) are handed out without another pass over their bytes. The first block is
// memory of its own; the later ones are carved from large regions the kernel may back with huge
// pages, as a tree that outgrows one block is walked at random over many megabytes.
//
// Threads: one at a time (the tree's lock).
// On failure: Alloc answers false once every block it may open is full: BLOCKS, but no more than
// the 32768 that its signed 16-bit index of the open block counts, or when the system has no
// memory for a new block. HasRoom tells beforehand.
#include <cstdint>
#include <cstdlib>
#include <new>
#include <sys/mman.h>
#include <type_traits>
#include <vector>

namespace osn
{
template <typename T, uint32_t BLOCKS, uint32_t PER_BLOCK> class DkvsNodePool
{
    // The index of the open block is a signed 16-bit number.
    static constexpr int32_t MAX_BLOCKS = BLOCKS < 32768 ? int32_t(BLOCKS) : 32768;
    static constexpr bool PLAIN =
        std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>;
    static constexpr uint64_t BLOCK_BYTES = (uint64_t(PER_BLOCK) * sizeof(T) + 63) / 64 * 64;
    static constexpr uint64_t HUGE_PAGE = uint64_t(2) << 20;
    // A region holds several blocks and whole huge pages.
    static constexpr uint64_t REGION_BYTES = (BLOCK_BYTES * 8 + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;

public:
    DkvsNodePool() { _blocks.reserve(16); }
    ~DkvsNodePool() { Reset(); }
    DkvsNodePool(const DkvsNodePool&) = delete;
    DkvsNodePool& operator=(const DkvsNodePool&) = delete;

    // Empties every opened block; their elements are gone.
    void Reset()
    {
        if constexpr(!PLAIN)
            for(int32_t b = 0; b <= _last; b++)
                for(uint32_t i = 0, n = b == _last ? _used : PER_BLOCK; i < n; i++)
                    _blocks[b][i].~T();
        if(!_blocks.empty())
            std::free(_blocks[0]);
        for(Region& r : _regions)
            munmap(r.start, r.bytes);
        _blocks.clear();
        _regions.clear();
        _last = -1;
        _used = 0;
    }
    bool HasRoom(uint32_t count) const
    {
        const uint64_t left_in_last = _last < 0 ? 0 : PER_BLOCK - _used;
        const uint64_t free_blocks = uint64_t(MAX_BLOCKS - (_last + 1));
        return count <= left_in_last + free_blocks * PER_BLOCK;
    }
    [[nodiscard]] bool Alloc(T** out)
    {
        if(_last < 0 || _used == PER_BLOCK)
        {
            if(_last + 1 >= MAX_BLOCKS)
                return false;
            T* block = _blocks.empty() ? static_cast<T*>(std::calloc(PER_BLOCK, sizeof(T))) : _Carve();
            if(!block)
                return false;
            _blocks.push_back(block);
            _last = int16_t(_last + 1);
            _used = 0;
        }
        T* element = _blocks[_last] + _used++;
        if constexpr(!PLAIN)
            new(element) T();
        *out = element;
        return true;
    }
    // Bytes of the elements handed out.
    uint64_t GetMemoryInUse() const
    {
        return _last < 0 ? 0 : (uint64_t(_last) * PER_BLOCK + _used) * sizeof(T);
    }

private:
    struct Region
    {
        void* start;
        uint64_t bytes, carved;
    };
    std::vector<T*> _blocks;
    std::vector<Region> _regions;
    int16_t _last = -1;
    uint32_t _used = 0; // elements handed out of the open block

    // A zeroed block from the last region, or from a new one.
    T* _Carve()
    {
        if(_regions.empty() || _regions.back().carved + BLOCK_BYTES > _regions.back().bytes)
        {
            void* start =
                mmap(nullptr, REGION_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if(start == MAP_FAILED)
                return nullptr;
            (void)madvise(start, REGION_BYTES, MADV_HUGEPAGE); // advice only: small pages do as well
            _regions.push_back({start, REGION_BYTES, 0});
        }
        Region& r = _regions.back();
        T* block = reinterpret_cast<T*>(static_cast<uint8_t*>(r.start) + r.carved);
        r.carved += BLOCK_BYTES;
        return block;
    }
};
} // namespace osn
