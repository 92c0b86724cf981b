#pragma once
// jxq::CborItemPtr: owns one reference to a libcbor item, so that every exit path of the code
// that builds or loads items frees them. Copying adds a reference, moving takes it over.
//
// Threads: as libcbor's items: one item is not shared between threads.
// On failure: a handle of an item that could not be allocated holds nothing (Get() is null).
#include <cbor.h>

#include <utility>

namespace jxq
{
class CborItemPtr
{
public:
    CborItemPtr() = default;
    // Takes over the reference the caller holds.
    explicit CborItemPtr(cbor_item_t* item) : _item(item) {}
    CborItemPtr(const CborItemPtr& other) : _item(other._item ? cbor_incref(other._item) : nullptr) {}
    CborItemPtr(CborItemPtr&& other) noexcept : _item(std::exchange(other._item, nullptr)) {}
    CborItemPtr& operator=(CborItemPtr other) noexcept
    {
        std::swap(_item, other._item);
        return *this;
    }
    ~CborItemPtr() { Reset(); }

    cbor_item_t* Get() const { return _item; }
    explicit operator bool() const { return _item != nullptr; }
    void Reset()
    {
        if(_item)
            cbor_decref(&_item);
        _item = nullptr;
    }
    // Gives the item up with its reference.
    cbor_item_t* Release() { return std::exchange(_item, nullptr); }

private:
    cbor_item_t* _item = nullptr;
};
} // namespace jxq
