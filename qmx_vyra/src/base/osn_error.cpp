/*
 * Gives each status code a fixed English text and wraps an error or a value in a one-member JSON
 * object. An OsnErrc becomes a std::error_code through make_error_code, which ties it to the
 * single category instance; the error answer later gets its text back through that category.
 */
#include "qmx_vyra/src/base/osn_error.h"

namespace osn
{
const OsnErrorCategory& OsnErrorCategory::SingleInstance()
{
    // Error categories compare by address, so codes are equal only if they refer to this same
    // object.
    static const OsnErrorCategory instance;
    return instance;
}

std::string OsnErrorCategory::message(int code) const
{
    switch(OsnErrc(code))
    {
    case OsnErrc::success: return "Success";
    case OsnErrc::invalid_json: return "Invalid JSON";
    case OsnErrc::missing_field: return "Missing field";
    case OsnErrc::type_mismatch: return "Type mismatch";
    case OsnErrc::invalid_base64: return "Invalid base64 encoded string";
    case OsnErrc::invalid_base64_json: return "Invalid base64 encoded json";
    case OsnErrc::state_unchanged: return "State unchanged";
    case OsnErrc::invalid_contact_value: return "Invalid contact value";
    case OsnErrc::invalid_contact_type: return "Invalid contact type";
    case OsnErrc::missing_public_entry: return "Missing public entry";
    case OsnErrc::missing_operator: return "Missing operator";
    case OsnErrc::address_not_in_list: return "Address not in list";
    }
    // Reached by a number that matches no enumerator, since the switch has no default.
    return "Unknown error";
}

std::error_code make_error_code(OsnErrc code) { return {int(code), OsnErrorCategory::SingleInstance()}; }

std::string JsonResponseSuccess() { return R"({"data":{"success":true}})"; }

std::string JsonResponseError(const std::error_code& error)
{
    if(error.value() == 0)
        return JsonResponseSuccess();
    // The code is written in decimal: missing_field gives {"error":{"code":4098,"message":"Missing
    // field"}}.
    nlohmann::json answer = {{"error", {{"code", error.value()}, {"message", error.message()}}}};
    return answer.dump();
}

std::string JsonResponseData(const nlohmann::json& value) { return nlohmann::json{{"data", value}}.dump(); }
} // namespace osn
