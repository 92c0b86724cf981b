/*
 * Keeps links in the order they were added, the first INLINE_LINKS in a fixed array and the rest
 * in a vector, with _size counting both. Lookups scan by index and return pointers into the slots,
 * so a pointer should not be kept across Add, Erase or Clear.
 */
#include "qmx_net/src/mlt/mlt_link_table.h"

#include <utility>

namespace jxq
{
void MLT_LinkTable::Add(uint32_t id, const NetworkAddress& key, LinkPtr link)
{
    Slot slot{key, id, true, std::move(link)};
    if(_size < INLINE_LINKS)
        _inline[_size] = std::move(slot);
    else
        _more.push_back(std::move(slot));
    _size++;
}

const MLT_LinkTable::LinkPtr* MLT_LinkTable::FindById(uint32_t id) const
{
    size_t i = _IndexOf(id);
    return i == _size ? nullptr : &_Slot(i).link;
}

const MLT_LinkTable::LinkPtr* MLT_LinkTable::FindByAddress(const NetworkAddress& key) const
{
    for(size_t i = 0; i < _size; i++)
        if(const Slot& slot = _Slot(i); slot.addressed && slot.key == key)
            return &slot.link;
    return nullptr;
}

void MLT_LinkTable::TakeOffAddress(uint32_t id)
{
    // The link stays in the table and can still be found by id; FindByAddress passes it over.
    if(size_t i = _IndexOf(id); i < _size)
        _Slot(i).addressed = false;
}

void MLT_LinkTable::Erase(uint32_t id)
{
    size_t i = _IndexOf(id);
    if(i == _size)
        return;
    // Closes the gap and keeps the order: erasing index 1 of 4 moves slots 2 and 3 down, then the
    // leftover last slot is dropped.
    for(; i + 1 < _size; i++)
        _Slot(i) = std::move(_Slot(i + 1));
    if(_size > INLINE_LINKS)
        _more.pop_back();
    else
        _inline[_size - 1] = Slot();
    _size--;
}

void MLT_LinkTable::Clear()
{
    for(Slot& slot : _inline)
        slot = Slot();
    _more.clear();
    _size = 0;
}

size_t MLT_LinkTable::AddressedCount() const
{
    size_t count = 0;
    for(size_t i = 0; i < _size; i++)
        count += _Slot(i).addressed;
    return count;
}

size_t MLT_LinkTable::_IndexOf(uint32_t id) const
{
    for(size_t i = 0; i < _size; i++)
        if(_Slot(i).id == id)
            return i;
    return _size;
}
} // namespace jxq
