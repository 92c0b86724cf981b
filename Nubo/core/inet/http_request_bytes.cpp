/*
 * Manages the buffer by hand: a move hands over the pointer with its counters and leaves the
 * source empty, so one owner frees it.
 */
#include "Nubo/core/inet/http_request_bytes.h"

#include "Nubo/core/rt/mem_alloc.h"

#include <cstring>
#include <utility>

namespace inet
{
HttpRequestBytes::~HttpRequestBytes() { rt::_details::Free32AL(buffer); }

HttpRequestBytes& HttpRequestBytes::operator=(HttpRequestBytes&& other) noexcept
{
    if(this == &other)
        return *this;
    // The self-check above keeps this from freeing the bytes about to be taken.
    rt::_details::Free32AL(buffer);
    buffer = std::exchange(other.buffer, nullptr);
    capacity = std::exchange(other.capacity, 0);
    received = std::exchange(other.received, 0);
    expected = std::exchange(other.expected, 0);
    header_length = std::exchange(other.header_length, 0);
    started_ms = std::exchange(other.started_ms, 0);
    return *this;
}

bool HttpRequestBytes::Grow()
{
    // Computed in 64 bits so that doubling cannot wrap: 1024, 2048 and so on, refused above
    // 0xFFFFFFF0.
    uint64_t grown_capacity = capacity ? uint64_t(capacity) * 2 : INITIAL_CAPACITY;
    if(grown_capacity > 0xFFFFFFF0u)
        return false;
    auto* grown = static_cast<char*>(rt::_details::Malloc32AL(grown_capacity + 1));
    if(!grown)
        return false;
    if(received)
        std::memcpy(grown, buffer, received);
    rt::_details::Free32AL(buffer);
    buffer = grown;
    capacity = uint32_t(grown_capacity);
    return true;
}
} // namespace inet
