#pragma once
// jxq::HiddenBytes<T>: a secret block of bytes (a root seed, a private key) kept XORed with a run of words of
// a process-wide random mask, so that the plain value lies in memory only while an operation needs it
// (jxq::Unmasked holds it for one scope and wipes it). The mask, 256 KiB from the system's random source, is
// made when the library starts and never changes.
//
// Each Hide picks a fresh run from the holder's address and the time; an assignment unmasks the
// other holder's value and hides it again at another run, so no two holders of one value store the
// same words.
//
// Threads: a holder is a value for one thread at a time; the mask is read by any number at once.
// On failure: nothing fails. Reveal of an empty holder answers false and writes nothing.
#include "Nubo/core/ext/ipp/secure_wipe.h"

#include <cstdint>
#include <cstring>

namespace jxq
{
namespace _details
{
constexpr uint32_t HIDDEN_BYTES_MASK_WORDS = 256 * 1024 / 4;
extern uint32_t __HiddenBytesMaskBytes[HIDDEN_BYTES_MASK_WORDS];
// A word offset for a run of `words` words, never `avoid`.
uint32_t _HiddenBytesOffset(const void* holder, uint32_t words, uint32_t avoid);
} // namespace _details

template <typename T> class HiddenBytes
{
    // T is a block of secret bytes (jxq::SecretBlock), which wipes itself, so the temporaries here
    // leave nothing behind; only its bytes are copied.
    static constexpr uint32_t SIZE = sizeof(T::Bytes);
    static_assert(SIZE % 4 == 0, "whole words");
    static constexpr uint32_t WORDS = SIZE / 4;
    static constexpr uint32_t EMPTY = UINT32_MAX;

public:
    HiddenBytes() = default;
    HiddenBytes(const HiddenBytes& other) { *this = other; }
    ~HiddenBytes() { Clear(); }
    HiddenBytes& operator=(const HiddenBytes& other)
    {
        if(this == &other)
            return *this;
        T plain;
        if(other.Reveal(plain))
            _Hide(plain, other._offset);
        else
            Clear();
        return *this;
    }

    void Hide(const T& value) { _Hide(value, _offset); }
    bool IsEmpty() const { return _offset == EMPTY; }
    bool Reveal(T& out) const
    {
        if(IsEmpty())
            return false;
        uint32_t words[WORDS];
        for(uint32_t i = 0; i < WORDS; i++)
            words[i] = _words[i] ^ _details::__HiddenBytesMaskBytes[_offset + i];
        std::memcpy(out.Bytes, words, SIZE);
        ext::ipp::SecureWipe(words, sizeof(words));
        return true;
    }
    void Clear()
    {
        ext::ipp::SecureWipe(_words, sizeof(_words));
        _offset = EMPTY;
    }

private:
    uint32_t _words[WORDS] = {};
    uint32_t _offset = EMPTY; // of the run in the mask, in words

    void _Hide(const T& value, uint32_t avoid)
    {
        uint32_t words[WORDS];
        std::memcpy(words, value.Bytes, SIZE);
        _offset = _details::_HiddenBytesOffset(this, WORDS, avoid);
        for(uint32_t i = 0; i < WORDS; i++)
            _words[i] = words[i] ^ _details::__HiddenBytesMaskBytes[_offset + i];
        ext::ipp::SecureWipe(words, sizeof(words));
    }
};

// The plain value of a holder for one scope (wiped at its end, as T wipes itself); ok() is false
// for an empty holder.
template <typename T> class Unmasked
{
public:
    explicit Unmasked(const HiddenBytes<T>& holder) : _ok(holder.Reveal(_value)) {}
    Unmasked(const Unmasked&) = delete;
    Unmasked& operator=(const Unmasked&) = delete;
    bool ok() const { return _ok; }
    const T& operator*() const { return _value; }
    const T* operator->() const { return &_value; }

private:
    T _value;
    bool _ok;
};
} // namespace jxq
