/*
 * Hands each line to the log sink, replacing a null text pointer with an empty string.
 */
#include "qmx_net/src/net_log.h"

namespace jxq
{
namespace _details
{
void NetLogWrite(const rt::String& text, const char* file, int line, const char* func, int type)
{
    if(os::_details::__LogWrtieNoConsoleDisplay)
        type &= ~os::LOG_CONSOLE;
    os::LogWrite(text.Begin() ? text.Begin() : "", file, line, func, type);
}
} // namespace _details
} // namespace jxq
