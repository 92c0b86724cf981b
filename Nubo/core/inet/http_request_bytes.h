#pragma once
// inet::HttpRequestBytes: the received bytes of one connection's request in progress, and what the
// parser has found in them so far. A request thread reads into them; when the request is not
// complete yet they go with the connection into the ready set, so whichever thread serves the
// connection next goes on where the last one stopped. Behind a complete request they may hold the
// start of the next one (pipelining).
//
// The buffer is 32-byte aligned and one byte longer than its capacity, for the NUL the parser puts
// behind a body.
//
// Threads: one owner at a time; the bytes move, they are never shared.
// On failure: Grow answers false when the allocation fails, and the bytes stay where they were.
#include <cstdint>

namespace inet
{
struct HttpRequestBytes
{
    static constexpr uint32_t INITIAL_CAPACITY = 1024;

    char* buffer = nullptr;
    uint32_t capacity = 0;
    uint32_t received = 0;      // request bytes in the buffer, with any that follow the request
    uint32_t expected = 0;      // header block and body once the header block is complete, else 0
    uint32_t header_length = 0; // the header block's, once it is complete
    uint64_t started_ms = 0;    // HttpSilenceClock() when the request's first byte was there

    HttpRequestBytes() = default;
    ~HttpRequestBytes();
    HttpRequestBytes(HttpRequestBytes&& other) noexcept { *this = static_cast<HttpRequestBytes&&>(other); }
    HttpRequestBytes& operator=(HttpRequestBytes&& other) noexcept;
    HttpRequestBytes(const HttpRequestBytes&) = delete;
    HttpRequestBytes& operator=(const HttpRequestBytes&) = delete;

    // Doubles the capacity (the first buffer holds INITIAL_CAPACITY), keeping the bytes.
    bool Grow();
    // Part of a request has come, but not the whole of its header block.
    bool InHeaderBlock() const { return received > 0 && expected == 0; }
};
} // namespace inet
