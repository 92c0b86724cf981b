#pragma once
// Status classes of HTTP responses: http_status_match<N> is true for N*100 to N*100+99.
namespace simple
{
template <int N> bool http_status_match(int status) { return status >= N * 100 && status < N * 100 + 100; }

// The two classes the client decides on: 2xx succeeds, 3xx redirects (and both clear the failure
// cache).
inline constexpr bool (*is_http_status_2xx)(int) = &http_status_match<2>;
inline constexpr bool (*is_http_status_3xx)(int) = &http_status_match<3>;
} // namespace simple
