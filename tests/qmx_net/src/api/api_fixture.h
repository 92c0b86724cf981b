#pragma once
// A core on the fabric with its local API and console: requests go in through Invoke, replies
// come back from the reply sink, console lines go in through Type and come out in console.lines.
#include "qmx_net/src/api/console_io.h"
#include "qmx_net/src/api/local_api.h"
#include "qmx_net/src/netsvc_core.h"
#include "tests/qmx_net/fabric/fabric.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace api_test
{
class FakeConsole final : public jxq::ConsoleIo
{
public:
    struct Line
    {
        std::string text;
        int type;
    };

    bool Start(LineCallback callback, void* cookie, uint32_t) override
    {
        _callback = callback, _cookie = cookie;
        return true;
    }
    void Stop() override { _callback = nullptr; }
    bool IsRunning() const override { return _callback != nullptr; }
    void Write(const rt::String_Ref& line, int type) override
    {
        std::lock_guard<std::mutex> hold(_lock);
        lines.push_back({std::string(line.Begin(), line.GetLength()), type});
    }

    // A typed line, with its line feed.
    void Type(const std::string& line)
    {
        std::string typed = line + "\n";
        ASSERT_TRUE(_callback) << "the console is not running";
        _callback(typed.data(), uint32_t(typed.size()), _cookie);
    }
    std::vector<std::string> Texts()
    {
        std::lock_guard<std::mutex> hold(_lock);
        std::vector<std::string> texts;
        for(const Line& l : lines)
            texts.push_back(l.text);
        return texts;
    }
    size_t Count(const std::string& text)
    {
        auto texts = Texts();
        return size_t(std::count(texts.begin(), texts.end(), text));
    }

    std::vector<Line> lines;

private:
    std::mutex _lock;
    LineCallback _callback = nullptr;
    void* _cookie = nullptr;
};

class ApiCore : public ::testing::Test
{
protected:
    FakeConsole console; // outlives the fabric, whose core stops it at the end
    fabric::Fabric net{11};
    fabric::Host& host = net.AddHost({"10.0.0.1/24"});
    jxq::NetworkServiceCore& core = net.AddCore(host, &console);
    std::vector<std::string> replies;

    void Start(uint32_t mask = jxq::NETSVC_API | jxq::NETSVC_CON)
    {
        ASSERT_TRUE(core.Start("node", 5000, {}, mask));
        ASSERT_NE(Api(), nullptr);
        Api()->SetReplySink([this](const rt::String_Ref& r)
                            { replies.emplace_back(r.Begin(), r.GetLength()); });
    }
    jxq::LocalApi* Api() { return core.GetLocalApi(); }
    // Steps the fabric until n more ticks have run.
    void RunTicks(uint32_t n)
    {
        for(uint32_t end = core.GetTickCount() + n; core.GetTickCount() < end;)
            net.Run(50);
    }

    // The last reply of the request, empty when there was none.
    std::string Invoke(const std::string& name, const std::string& arguments = {},
                       const std::string& inc = {})
    {
        size_t before = replies.size();
        jxq::LocalApiResponder responder(Api(), {rt::String_Ref(inc), rt::String_Ref(name)});
        Api()->_OnApiInvoke(&responder, rt::String_Ref(arguments));
        return replies.size() > before ? replies.back() : std::string();
    }
    // What a console command writes, line by line.
    std::vector<std::string> TypeLine(const std::string& line)
    {
        size_t before = console.lines.size();
        console.Type(line);
        auto texts = console.Texts();
        return std::vector<std::string>(texts.begin() + ptrdiff_t(before), texts.end());
    }
};
} // namespace api_test
