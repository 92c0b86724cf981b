#pragma once
// The sticker document's times: a sticker's "tm", read for the merge (its magnitude) and for the
// order of answers.
//
// Threads: pure functions.
// On failure: as each says.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace osn::_details
{
// |tm| as an unsigned number (0 when absent), so that -2^63 has a magnitude; none when "tm" is no
// integer.
std::optional<uint64_t> sticker_time_magnitude(const nlohmann::json& sticker);
// "tm" for ordering: 0 when absent or no integer, unsigned values above the signed range clamped.
int64_t sticker_time(const nlohmann::json& sticker);
} // namespace osn::_details
