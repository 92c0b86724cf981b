/*
 * Gives the sticker codes their texts and wraps them as std::error_code, from which the JSON error
 * answers are made. Everything goes through the single category instance.
 */
#include "qmx_vyra/src/base/sticker_error.h"

#include "qmx_vyra/src/base/osn_error.h"

namespace osn
{
const StickerErrorCategory& StickerErrorCategory::SingleInstance()
{
    // std::error_code keeps the category's address and compares categories by it, so a second
    // instance would make equal codes differ.
    static const StickerErrorCategory instance;
    return instance;
}

std::string StickerErrorCategory::message(int code) const
{
    switch(code)
    {
    case 0: return "Success";
    case 1: return "Canceled by user";
    case 0x1000: return "Default empty error";
    case 0x1001: return "Invalid JSON";
    case 0x1002: return "The filename parameter is missing";
    case 0x1003: return "The specified filename does not exist on the file system";
    case 0x1004: return "Failed to write convert/copy webp";
    case 0x1005: return "Failed to rename target file";
    case 0x1006: return "Failed to calculate the file hash";
    case 0x1007: return "Invalid sticker";
    case 0x1008: return "Duplicate sticker";
    case 0x1009: return "Sticker manage error";
    case 0x2001: return "Failed to read the input image";
    case 0x2002: return "Failed to write the output image";
    case 0x2003: return "Unsupported image format";
    case 0x2004: return "Conversion not required";
    case 0x2005: return "Image decoding failed";
    case 0x2006: return "Image encoding failed";
    case 0x2007: return "Output exceeds maximum file size";
    }
    return "Unknown error";
}

// The is_error_code_enum specialisation in the header lets std::error_code be built from a
// StickerErrc through this function.
std::error_code make_error_code(StickerErrc code)
{
    return {int(code), StickerErrorCategory::SingleInstance()};
}

// Takes a plain int because converter codes such as 0x2004 (base plus status 4) have no
// enumerator.
std::string StickerErrorAnswer(int code)
{
    return JsonResponseError(std::error_code(code, StickerErrorCategory::SingleInstance()));
}
} // namespace osn
