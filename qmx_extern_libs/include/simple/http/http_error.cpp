/*
 * Gives the client's error numbers their category and their readable text. make_error_code pairs a
 * number with the one category object, and std::error_code later calls message through that object
 * to get the text.
 */
#include "simple/http/http_error.h"

namespace simple
{
const HttpErrorCategory& HttpErrorCategory::SingleInstance()
{
    // std::error_category objects compare by address, so a second instance would make equal codes
    // unequal. The language runs this construction once even when threads race to it.
    static const HttpErrorCategory instance;
    return instance;
}

const char* HttpErrorCategory::name() const noexcept { return "HttpError"; }

std::string HttpErrorCategory::message(int value) const
{
    // Any int may be cast, as the enum's underlying type is fixed; a value without a case, such as
    // 1, leaves the switch for the fallback text.
    switch(HttpError(value))
    {
    case HttpError::success: return "Success";
    case HttpError::invalid_url: return "Invalid URL";
    case HttpError::invalid_request: return "Invalid request";
    case HttpError::invalid_status: return "Invalid status";
    case HttpError::resolve_timeout: return "Timeout during DNS resolution";
    case HttpError::connect_timeout: return "Timeout during TCP connect";
    case HttpError::handshake_timeout: return "Timeout during SSL handshake";
    case HttpError::write_timeout: return "Timeout writing request";
    case HttpError::header_timeout: return "Timeout reading response header";
    case HttpError::body_timeout: return "Timeout reading response body";
    case HttpError::slice_timeout: return "Timeout reading response slice";
    case HttpError::resolve_failed: return "Failed to resolve host";
    case HttpError::connect_failed: return "Failed to connect";
    case HttpError::handshake_failed: return "Failed SSL handshake";
    case HttpError::read_failed: return "Failed to read from socket";
    case HttpError::write_failed: return "Failed to write to socket";
    case HttpError::canceled_by_upper_layer: return "Request canceled by upper layer";
    case HttpError::too_many_redirects: return "Too many redirects";
    case HttpError::invalid_redirect_location: return "Invalid redirect location";
    case HttpError::blocked_by_configuration: return "Blocked by configuration";
    case HttpError::blocked_by_failure_cache: return "Blocked due to failure cache";
    case HttpError::canceled_by_user: return "Canceled by user";
    }
    return "Unknown error";
}

// The converting constructor of std::error_code finds this by argument-dependent lookup, so it
// must stay in the namespace of HttpError. success becomes 0, which tests as false.
std::error_code make_error_code(HttpError error)
{
    return std::error_code(int(error), HttpErrorCategory::SingleInstance());
}
} // namespace simple
