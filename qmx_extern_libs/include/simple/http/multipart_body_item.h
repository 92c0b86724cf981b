#pragma once
// simple::MultipartBodyItem: one part of a multipart/form-data POST. A part with a file name goes
// as a file ("application/octet-stream"), one without as a plain field. A provider, when set,
// fills the content at the moment the body is built (once for every request sent, redirected ones
// included) and content is not used; its boolean answer is ignored.
#include <functional>
#include <string>
#include <string_view>

namespace simple
{
struct MultipartBodyItem
{
    using Provider = std::function<bool(std::string&)>;

    std::string name;
    std::string content;
    std::string filename;
    Provider provider;

    MultipartBodyItem(std::string_view field_name, std::string_view value) : name(field_name), content(value)
    {
    }
    MultipartBodyItem(std::string_view field_name, std::string_view file_name, std::string_view file_content)
        : name(field_name), content(file_content), filename(file_name)
    {
    }
    MultipartBodyItem(std::string_view field_name, std::string_view file_name, Provider fill)
        : name(field_name), filename(file_name), provider(std::move(fill))
    {
    }
};
} // namespace simple
