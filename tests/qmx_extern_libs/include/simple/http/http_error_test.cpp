/*
 * Checks the error category behind HttpError: the text for the listed values, the fallback for
 * others, and how codes compare. Codes made from HttpError belong to the one category object that
 * SingleInstance returns. Equality of std::error_code needs the same value and the same category,
 * so the tests vary one part at a time.
 */
#include "simple/http/http_error.h"

#include <gtest/gtest.h>

#include <system_error>

using simple::HttpError;
using simple::HttpErrorCategory;

TEST(HttpErrorCategory, MessagesByValue)
{
    // The values are plain numbers, not enumerators, so the table pins which number goes with
    // which text.
    const struct
    {
        int value;
        const char* message;
    } cases[] = {
        {0, "Success"},
        {0x1001, "Invalid URL"},
        {0x1002, "Invalid request"},
        {0x1003, "Invalid status"},
        {0x2001, "Timeout during DNS resolution"},
        {0x2002, "Timeout during TCP connect"},
        {0x2003, "Timeout during SSL handshake"},
        {0x2004, "Timeout writing request"},
        {0x2005, "Timeout reading response header"},
        {0x2006, "Timeout reading response body"},
        {0x2007, "Timeout reading response slice"},
        {0x3001, "Failed to resolve host"},
        {0x3002, "Failed to connect"},
        {0x3003, "Failed SSL handshake"},
        {0x3004, "Failed to read from socket"},
        {0x3005, "Failed to write to socket"},
        {0x3006, "Request canceled by upper layer"},
        {0x3007, "Too many redirects"},
        {0x3008, "Invalid redirect location"},
        {0x4001, "Blocked by configuration"},
        {0x4002, "Blocked due to failure cache"},
        {0x5001, "Canceled by user"},
        // Values between and beyond the table.
        {0x3009, "Unknown error"},
        {0x1000, "Unknown error"},
        {0x2008, "Unknown error"},
        {-1, "Unknown error"},
        {0x7FFFFFFF, "Unknown error"},
    };
    const HttpErrorCategory& category = HttpErrorCategory::SingleInstance();
    EXPECT_STREQ(category.name(), "HttpError");
    // A failure prints the value in hex, to match the table.
    for(const auto& c : cases)
        EXPECT_EQ(category.message(c.value), c.message) << std::hex << c.value;
}

TEST(HttpErrorCategory, CodesCompareByValueAndCategory)
{
    std::error_code blocked = HttpError::blocked_by_failure_cache;
    EXPECT_EQ(blocked, std::error_code(0x4002, HttpErrorCategory::SingleInstance()));
    EXPECT_EQ(blocked.message(), "Blocked due to failure cache");
    EXPECT_STREQ(blocked.category().name(), "HttpError");
    // Same number, other category: not equal.
    EXPECT_NE(blocked, std::error_code(0x4002, std::generic_category()));
    // make_error_code is found through the namespace of its argument, so it needs no using line.
    EXPECT_NE(blocked, make_error_code(HttpError::blocked_by_configuration));
    // Success is a value of this category, not the empty system code.
    std::error_code success = HttpError::success;
    // The bool test looks only at the value, here 0. Code that compares a result with an empty
    // std::error_code instead would take this success for a failure.
    EXPECT_FALSE(success);
    EXPECT_NE(success, std::error_code());
}
