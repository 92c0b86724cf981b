#pragma once
// jxq::ConsoleIo: where the text console reads its lines and writes what it shows. The standard
// one reads standard input under the "=>" prompt and writes to the log; tests hand the local API
// their own, which feeds lines and keeps what is written.
//
// Threads: Start and Stop come from the local API's owner; the callback runs on the reader's
// thread; Write comes from the console's and the ticking thread at once.
// On failure: Start answers false when no reader can run; a line that cannot be written is lost.
#include "Nubo/core/os/console_prompt.h"
#include "Nubo/core/rt/string.h"

#include <atomic>

namespace jxq
{
class ConsoleIo
{
public:
    using LineCallback = os::ConsolePrompt::LineCallback;

    virtual bool Start(LineCallback callback, void* cookie, uint32_t read_chunk) = 0;
    virtual void Stop() = 0;
    virtual bool IsRunning() const = 0;
    // One line with its log type (os/log.h).
    virtual void Write(const rt::String_Ref& line, int type) = 0;

protected:
    ~ConsoleIo() = default;
};

class StandardConsoleIo final : public ConsoleIo
{
public:
    ~StandardConsoleIo() { Stop(); }
    bool Start(LineCallback callback, void* cookie, uint32_t read_chunk) override;
    void Stop() override;
    bool IsRunning() const override { return _running; }
    void Write(const rt::String_Ref& line, int type) override;

private:
    os::ConsolePrompt _prompt;
    std::atomic<bool> _running{false};
};
} // namespace jxq
