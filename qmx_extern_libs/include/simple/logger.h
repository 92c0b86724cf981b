#pragma once
// simple::Logger<N>: a named log channel, one spdlog logger per channel writing to standard output
// (coloured only on a terminal, trace dimmed). N packs the name in ASCII, first character in the
// highest non-zero byte; the channels in use have aliases below. Every channel starts at level off
// and nothing in the system lowers it, so a call costs one level check and formats nothing. A
// developer who wants the lines lowers the level by hand:
//
//     simple::SMP_HTTP::SingleInstance()->set_level(spdlog::level::trace);
//
// Threads: any thread may log; the logger is made once, and the console mutex serialises the
// writes. On failure: an exception while the logger is made (out of memory) leaves the first call;
// a later call tries again. Logging reports nothing.
#include <spdlog/logger.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace simple
{
namespace _details
{
// The name that N packs: its bytes from the lowest up, each non-zero one put in front.
std::string UnpackChannelName(uint64_t packed);
// A logger of that name on a standard-output colour sink, outside spdlog's registry, level off.
std::shared_ptr<spdlog::logger> CreateChannelLogger(const std::string& name);
} // namespace _details

// The N of a channel name of at most 8 characters.
template <size_t L> consteval uint64_t PackChannelName(const char (&name)[L])
{
    static_assert(L >= 2 && L <= 9, "a channel name has 1 to 8 characters");
    uint64_t packed = 0;
    for(size_t i = 0; i + 1 < L; i++)
        packed = (packed << 8) | uint8_t(name[i]);
    return packed;
}

template <uint64_t N> class Logger
{
public:
    Logger() = delete;

    static const std::string& GetLoggerName()
    {
        static const std::string name = _details::UnpackChannelName(N);
        return name;
    }

    // The channel's logger; the same one on every call.
    static std::shared_ptr<spdlog::logger> SingleInstance() { return _Instance(); }

    template <typename... Args> static void Trace(spdlog::format_string_t<Args...> format, Args&&... args)
    {
        _Log(spdlog::level::trace, format, std::forward<Args>(args)...);
    }
    template <typename... Args> static void Debug(spdlog::format_string_t<Args...> format, Args&&... args)
    {
        _Log(spdlog::level::debug, format, std::forward<Args>(args)...);
    }
    template <typename... Args> static void Info(spdlog::format_string_t<Args...> format, Args&&... args)
    {
        _Log(spdlog::level::info, format, std::forward<Args>(args)...);
    }
    template <typename... Args> static void Warn(spdlog::format_string_t<Args...> format, Args&&... args)
    {
        _Log(spdlog::level::warn, format, std::forward<Args>(args)...);
    }
    template <typename... Args> static void Error(spdlog::format_string_t<Args...> format, Args&&... args)
    {
        _Log(spdlog::level::err, format, std::forward<Args>(args)...);
    }
    template <typename... Args> static void Critical(spdlog::format_string_t<Args...> format, Args&&... args)
    {
        _Log(spdlog::level::critical, format, std::forward<Args>(args)...);
    }

private:
    // Held until exit by this function-local static.
    static const std::shared_ptr<spdlog::logger>& _Instance()
    {
        static const std::shared_ptr<spdlog::logger> logger = _details::CreateChannelLogger(GetLoggerName());
        return logger;
    }

    // Logs through the static's own reference: the logger outlives every call but those made
    // after exit has begun, and copying the pointer per call would cost two atomic operations,
    // more than the whole call at level off.
    template <typename... Args>
    static void _Log(spdlog::level::level_enum level, spdlog::format_string_t<Args...> format, Args&&... args)
    {
        const std::shared_ptr<spdlog::logger>& instance = _Instance();
        if(instance)
            instance->log(spdlog::source_loc{}, level, format, std::forward<Args>(args)...);
    }
};

using SMP_HTTP = Logger<PackChannelName("SMP_HTTP")>; // the HTTPS client
using CloudC = Logger<PackChannelName("CloudC")>;     // the cloud blob client
using EVSS_LOG = Logger<PackChannelName("EVSS_LOG")>; // the video streaming server
using MRCC_LOG = Logger<PackChannelName("MRCC_LOG")>; // the message relay's cloud backup
} // namespace simple
