/*
 * Pins down the error category's messages and the JSON text built from error codes and data. Codes
 * travel as std::error_code, so the answers take the number from the code and the message from
 * whichever category it belongs to.
 */
#include "qmx_vyra/src/base/osn_error.h"

#include <gtest/gtest.h>

TEST(OsnError, CategoryNamesEveryCodeAndCallsTheRestUnknown)
{
    const auto& category = osn::OsnErrorCategory::SingleInstance();
    EXPECT_STREQ(category.name(), "OsnError");
    // Error codes compare their categories by address, so there must be a single instance.
    EXPECT_EQ(&category, &osn::OsnErrorCategory::SingleInstance());
    // The unknown codes include 0x1000, 0x1007 and 0x2006, which lie right beside the named ranges
    // and would show a bound that is off by one.
    struct Case
    {
        int code;
        const char* message;
    } cases[] = {
        {0, "Success"},
        {0x1001, "Invalid JSON"},
        {0x1002, "Missing field"},
        {0x1003, "Type mismatch"},
        {0x1004, "Invalid base64 encoded string"},
        {0x1005, "Invalid base64 encoded json"},
        {0x1006, "State unchanged"},
        {0x2001, "Invalid contact value"},
        {0x2002, "Invalid contact type"},
        {0x2003, "Missing public entry"},
        {0x2004, "Missing operator"},
        {0x2005, "Address not in list"},
        {0x1000, "Unknown error"},
        {0x1007, "Unknown error"},
        {0x2006, "Unknown error"},
        {12345, "Unknown error"},
        {-1, "Unknown error"},
    };
    for(auto& c : cases)
        EXPECT_EQ(category.message(c.code), c.message) << c.code;
    // The enum value converts to a std::error_code by itself, and the checks below show that it
    // brings this category along.
    std::error_code made = osn::OsnErrc::missing_operator;
    EXPECT_EQ(&made.category(), &category);
    EXPECT_EQ(made.value(), 0x2004);
}

TEST(OsnError, JsonAnswers)
{
    // The answers are compared as text, so the order of keys counts: the JSON library sorts them,
    // which puts "list" before "name". Codes are written in decimal, so 0x1002 appears as 4098.
    struct Case
    {
        std::string answer, expected;
    } cases[] = {
        {osn::JsonResponseSuccess(), R"({"data":{"success":true}})"},
        {osn::JsonResponseError(osn::OsnErrc::missing_field),
         R"({"error":{"code":4098,"message":"Missing field"}})"},
        {osn::JsonResponseError({12345, osn::OsnErrorCategory::SingleInstance()}),
         R"({"error":{"code":12345,"message":"Unknown error"}})"},
        // Any category's code 0 is success; other categories give their own message.
        {osn::JsonResponseError(std::error_code(0, std::generic_category())), R"({"data":{"success":true}})"},
        {osn::JsonResponseError(std::make_error_code(std::errc::invalid_argument)),
         R"({"error":{"code":22,"message":"Invalid argument"}})"},
        {osn::JsonResponseData(nlohmann::json{{"name", "a \"b\""}, {"list", {1, 2}}}),
         R"({"data":{"list":[1,2],"name":"a \"b\""}})"},
        {osn::JsonResponseData(nullptr), R"({"data":null})"},
        {osn::JsonResponseData("text"), R"({"data":"text"})"},
    };
    for(auto& c : cases)
        EXPECT_EQ(c.answer, c.expected);
}
