#pragma once
// Vector loads at the end of a view. Values nested in a text are walked within their own views, so
// most scans end within a few bytes of a view's end: rather than step those bytes one by one or
// copy them, a scan loads a whole vector there, reading past the view's end, whenever the load
// stays within the page of its first byte (which the view holds, so the page is mapped). The scan
// must then clear the bits of the bytes past the end before it uses them, and may use no state
// they change (string and escape state only runs forward, so bytes past the end change nothing
// before it). A load that would cross into the next page must read a copy instead.
//
// The sanitisers would report those reads, so under them a load is a call they do not watch.
// Threads: pure functions, any thread.
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUORVEL_VIEW_LOAD_UNWATCHED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUORVEL_VIEW_LOAD_UNWATCHED 1
#endif
#endif
#if defined(QUORVEL_VIEW_LOAD_UNWATCHED)
#define QUORVEL_VIEW_LOAD __attribute__((noinline, no_sanitize("address", "thread"))) inline
#else
#define QUORVEL_VIEW_LOAD __attribute__((always_inline)) inline
#endif

namespace rt::_details
{
constexpr uintptr_t VIEW_LOAD_PAGE_SIZE = 4096;

// Whether bytes from p on may be loaded though the view ends sooner; p itself must be in the view.
inline bool LoadStaysInPage(const char* p, uintptr_t bytes)
{
    return (uintptr_t(p) & (VIEW_LOAD_PAGE_SIZE - 1)) <= VIEW_LOAD_PAGE_SIZE - bytes;
}

// Bits 0 to n - 1, for n from 0 to 64.
inline uint64_t LowBits(int64_t n) { return n >= 64 ? ~0ull : (1ull << n) - 1; }

#if defined(__SSE2__)
QUORVEL_VIEW_LOAD __m128i ViewLoad16(const char* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
#endif
} // namespace rt::_details
