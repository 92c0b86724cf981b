#pragma once
// The network library's log lines: one call per line with its origin, the type word of os/log.h
// (level in the low byte, LOG_CONSOLE and LOG_FILE select the outputs). The console flag is
// dropped while the console display is switched off.
//
// Threads: any thread logs; the log sink serialises the lines.
// On failure: a line the sink cannot write is lost; nothing is reported.
#include "Nubo/core/os/log.h"
#include "Nubo/core/rt/string.h"

namespace jxq
{
namespace _details
{
void NetLogWrite(const rt::String& text, const char* file, int line, const char* func, int type);
} // namespace _details
} // namespace jxq

#define JXQ_LOG(type, ...) ::jxq::_details::NetLogWrite((__VA_ARGS__), __FILE__, __LINE__, __func__, (type))
