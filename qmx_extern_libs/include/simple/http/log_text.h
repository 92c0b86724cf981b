#pragma once
// Log arguments of the HTTPS client that are turned into text only when a line is written: the
// channel is off in the system, and building a URL's text for every trace line would cost each
// request several allocations.
#include "simple/http/url.h"

#include <fmt/format.h>

#include <string_view>
#include <system_error>

namespace simple::_details
{
// A URL as to_url writes it.
struct UrlText
{
    const Url& url;
};

// "HttpConnection(0x...)": the label of a connection's log lines.
struct ConnectionLabel
{
    const void* connection;
};

// An error's message.
struct ErrorText
{
    const std::error_code& error;
};
} // namespace simple::_details

template <> struct fmt::formatter<simple::_details::UrlText> : fmt::formatter<std::string_view>
{
    template <typename Context> auto format(const simple::_details::UrlText& text, Context& context) const
    {
        return fmt::formatter<std::string_view>::format(text.url.to_url(), context);
    }
};

template <> struct fmt::formatter<simple::_details::ConnectionLabel> : fmt::formatter<std::string_view>
{
    template <typename Context>
    auto format(const simple::_details::ConnectionLabel& label, Context& context) const
    {
        return fmt::format_to(context.out(), "HttpConnection({})", label.connection);
    }
};

template <> struct fmt::formatter<simple::_details::ErrorText> : fmt::formatter<std::string_view>
{
    template <typename Context> auto format(const simple::_details::ErrorText& text, Context& context) const
    {
        return fmt::formatter<std::string_view>::format(text.error.message(), context);
    }
};
