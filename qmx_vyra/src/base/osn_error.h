#pragma once
// osn::OsnErrorCategory: the "OsnError" codes of the calls that answer a status in JSON, and the
// three JSON answers built from them. The 0x1000 codes report malformed requests, the 0x2000 codes
// problems with the contacts a request names.
//
// Threads: the category is one immutable instance made on first use; the answers are pure.
// On failure: an unknown code reads "Unknown error".
#include <nlohmann/json.hpp>

#include <string>
#include <system_error>

namespace osn
{
enum class OsnErrc : int
{
    success = 0,
    invalid_json = 0x1001,
    missing_field = 0x1002,
    type_mismatch = 0x1003,
    invalid_base64 = 0x1004,
    invalid_base64_json = 0x1005,
    state_unchanged = 0x1006,
    invalid_contact_value = 0x2001,
    invalid_contact_type = 0x2002,
    missing_public_entry = 0x2003,
    missing_operator = 0x2004,
    address_not_in_list = 0x2005,
};

class OsnErrorCategory : public std::error_category
{
public:
    static const OsnErrorCategory& SingleInstance();
    const char* name() const noexcept override { return "OsnError"; }
    std::string message(int code) const override;
};

std::error_code make_error_code(OsnErrc code);

// {"data":{"success":true}}
std::string JsonResponseSuccess();
// {"error":{"code":N,"message":T}}; a code of value 0, of any category, is the success answer.
std::string JsonResponseError(const std::error_code& error);
// {"data":v}, compact.
std::string JsonResponseData(const nlohmann::json& value);
} // namespace osn

template <> struct std::is_error_code_enum<osn::OsnErrc> : std::true_type
{
};
