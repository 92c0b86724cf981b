#pragma once
// The codes the HTTPS client reports, in the std::error_category named "HttpError". The high
// nibble groups them: 0x1 bad requests, 0x2 time-outs by phase, 0x3 failures by phase or by the
// caller, 0x4 refusals before any traffic, 0x5 cancellation. Failures of the network below reach
// callers with that layer's own codes, not as these.
//
// Threads: the category is one immutable object, usable from any thread. On failure: message
// answers "Unknown error" for a value it does not know.
#include <string>
#include <system_error>

namespace simple
{
enum class HttpError : int
{
    success = 0,
    invalid_url = 0x1001,
    invalid_request = 0x1002,
    invalid_status = 0x1003,
    resolve_timeout = 0x2001,
    connect_timeout = 0x2002,
    handshake_timeout = 0x2003,
    write_timeout = 0x2004,
    header_timeout = 0x2005,
    body_timeout = 0x2006,
    slice_timeout = 0x2007,
    resolve_failed = 0x3001,
    connect_failed = 0x3002,
    handshake_failed = 0x3003,
    read_failed = 0x3004,
    write_failed = 0x3005,
    canceled_by_upper_layer = 0x3006,
    too_many_redirects = 0x3007,
    invalid_redirect_location = 0x3008,
    blocked_by_configuration = 0x4001,
    blocked_by_failure_cache = 0x4002,
    canceled_by_user = 0x5001,
};

class HttpErrorCategory : public std::error_category
{
public:
    // The one instance, built on first use and destroyed at exit.
    static const HttpErrorCategory& SingleInstance();

    const char* name() const noexcept override;
    std::string message(int value) const override;
};

// Lets an HttpError stand wherever a std::error_code is expected.
std::error_code make_error_code(HttpError error);
} // namespace simple

template <> struct std::is_error_code_enum<simple::HttpError> : std::true_type
{
};
