#pragma once
// jxq::itfc::KVStoreKey: the byte range that carries keys and values into the stores and bytes out
// of them (a pointer and a 32-bit length). An empty result (null pointer, length 0) means there
// is nothing: the key is missing or the store does not do that operation; a stored empty value
// comes back with a non-null pointer and length 0. The range never owns its bytes.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace jxq
{
namespace itfc
{
struct KVStoreKey
{
    const uint8_t* Data = nullptr;
    uint32_t Size = 0;

    KVStoreKey() = default;
    KVStoreKey(const void* data, uint32_t size) : Data(static_cast<const uint8_t*>(data)), Size(size) {}
    // Texts and byte strings; their length must fit 32 bits.
    KVStoreKey(std::string_view bytes) : KVStoreKey(bytes.data(), uint32_t(bytes.size())) {}
    KVStoreKey(const std::string& bytes) : KVStoreKey(bytes.data(), uint32_t(bytes.size())) {}
    KVStoreKey(const char* text) : KVStoreKey(text, text ? uint32_t(std::strlen(text)) : 0) {}

    // The bytes of a plain value (a hash, an address, a record) in memory order.
    template <typename T>
        requires(std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>)
    static KVStoreKey Of(const T& value)
    {
        return KVStoreKey(&value, uint32_t(sizeof(T)));
    }
    // The range would outlive a temporary.
    template <typename T> static KVStoreKey Of(const T&& value) = delete;

    bool IsEmpty() const { return Data == nullptr; }
    std::string_view View() const { return std::string_view(reinterpret_cast<const char*>(Data), Size); }
};
} // namespace itfc

// The same range, as the owning store wrapper's helpers take it.
using KVStoreData = itfc::KVStoreKey;
} // namespace jxq
