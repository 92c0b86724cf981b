#pragma once
// osn::StickerErrorCategory: the "StickerError" codes of the sticker calls' JSON answers. The 0x1000
// codes are the service's own, the 0x2000 codes the image converter's statuses 1 to 7 (8192 + s).
//
// Threads: the category is one immutable instance made on first use.
// On failure: an unknown code reads "Unknown error".
#include <string>
#include <system_error>

namespace osn
{
enum class StickerErrc : int
{
    success = 0,
    canceled = 1,
    default_empty = 0x1000,
    invalid_json = 0x1001,
    missing_filename = 0x1002,
    file_not_found = 0x1003,
    write_failed = 0x1004,
    rename_failed = 0x1005,
    hash_failed = 0x1006,
    invalid_sticker = 0x1007,
    duplicate_sticker = 0x1008,
    manage_error = 0x1009,
    converter_base = 0x2000, // + the converter's status 1 to 7
};

class StickerErrorCategory : public std::error_category
{
public:
    static const StickerErrorCategory& SingleInstance();
    const char* name() const noexcept override { return "StickerError"; }
    std::string message(int code) const override;
};

std::error_code make_error_code(StickerErrc code);
// {"error":{...}} of the code in this category; the success answer for 0.
std::string StickerErrorAnswer(int code);
} // namespace osn

template <> struct std::is_error_code_enum<osn::StickerErrc> : std::true_type
{
};
