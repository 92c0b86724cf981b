/*
 * Joins the console to the prompt reader and the log; the running flag makes a repeated Start
 * succeed without effect and lets Term run once per start.
 */
#include "qmx_net/src/api/console_io.h"

#include "qmx_net/src/net_log.h"

namespace jxq
{
bool StandardConsoleIo::Start(LineCallback callback, void* cookie, uint32_t read_chunk)
{
    if(_running)
        return true;
    _running = _prompt.Init(callback, cookie, read_chunk);
    return _running;
}

void StandardConsoleIo::Stop()
{
    if(_running.exchange(false))
        _prompt.Term();
}

void StandardConsoleIo::Write(const rt::String_Ref& line, int type) { JXQ_LOG(type, rt::String(line)); }
} // namespace jxq
