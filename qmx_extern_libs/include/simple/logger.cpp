/*
 * Turns a channel number back into its name and builds the silent console logger that carries it.
 */
#include "simple/logger.h"

#include <spdlog/sinks/ansicolor_sink.h>

namespace simple::_details
{
std::string UnpackChannelName(uint64_t packed)
{
    std::string name;
    // Zero bytes are skipped: 0x4142 yields "B" first, then "A" in front of it, so "AB".
    for(; packed; packed >>= 8)
        if(char c = char(packed & 0xFF))
            name.insert(name.begin(), c);
    return name;
}

std::shared_ptr<spdlog::logger> CreateChannelLogger(const std::string& name)
{
    auto sink = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(spdlog::color_mode::automatic);
    sink->set_color(spdlog::level::trace, "\x1b[2m"); // dim; set under the sink's mutex
    auto logger = std::make_shared<spdlog::logger>(name, std::move(sink));
    logger->set_level(spdlog::level::off);
    return logger;
}
} // namespace simple::_details
