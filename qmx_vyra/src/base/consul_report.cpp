/*
 * Builds, from three command-line options, the request that marks a service instance's check as
 * passing at a Consul agent, and sends it. ConsulCheckFromCommandLine joins the URL with the token
 * ReadToken takes from its file, ConsulPassRequest turns the two into a PUT, and ReportConsul runs
 * it asynchronously. The options and the file are evaluated once; later calls only send.
 */
#include "qmx_vyra/src/base/consul_report.h"

#include "Nubo/core/os/codec/url_encoding.h"
#include "Nubo/core/os/file.h"
#include "Nubo/core/os/log.h"
#include "simple/http/http.h"

#include <sys/stat.h>

namespace osn
{
namespace
{
void LogRefusal(const rt::String_Ref& what, const rt::String_Ref& path)
{
    rt::String line = rt::String_Ref("[OSN]: Consul token file ") + what + ": " + path;
    os::LogWrite(line.Begin(), __FILE__, __LINE__, __func__,
                 os::LOG_CONSOLE | os::LOG_FILE | os::LOG_WARNING);
}

// The token held in the file, its line end trimmed; empty when the file is unfit.
std::string ReadToken(const rt::String_Ref& path_text)
{
    rt::String path = path_text;
    struct stat info;
    if(stat(path.Begin(), &info) != 0 || !S_ISREG(info.st_mode))
        return LogRefusal("is missing", path), std::string();
    // Mode 0600 leaves no group or other bits and passes; 0640 leaves 0040 and is refused.
    if(info.st_mode & (S_IRWXG | S_IRWXO))
        return LogRefusal("must be readable by its owner only", path), std::string();
    rt::String content;
    if(!os::File::LoadBinary(path.Begin(), content))
        return LogRefusal("cannot be read", path), std::string();
    std::string token(content.Begin(), content.GetLength());
    // Trailing spaces go as well as line ends, and a file of nothing else ends up empty.
    while(!token.empty() && (token.back() == '\n' || token.back() == '\r' || token.back() == ' '))
        token.pop_back();
    // A header value holds no line breaks or other controls.
    for(char c : token)
        if(static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return LogRefusal("holds control characters", path), std::string();
    if(token.empty())
        LogRefusal("is empty", path);
    return token;
}
} // namespace

std::optional<ConsulCheck> ConsulCheckFromCommandLine(const os::CommandLine& command_line)
{
    rt::String_Ref server = command_line.GetOption("consul_server");
    rt::String_Ref token_file = command_line.GetOption("consul_token");
    rt::String_Ref instance = command_line.GetOption("consul_instance");
    rt::String encoded;
    // With an option missing this returns before ReadToken, so a node without the options logs
    // nothing. The instance is encoded because it becomes part of the URL's path.
    if(server.IsEmpty() || token_file.IsEmpty() || instance.IsEmpty() || !os::UrlEncode(instance, encoded))
        return std::nullopt;
    ConsulCheck check;
    check.token = ReadToken(token_file);
    if(check.token.empty())
        return std::nullopt;
    check.url = "https://" + std::string(server.Begin(), server.GetLength()) +
                "/v1/agent/check/pass/service:" + std::string(encoded.Begin(), encoded.GetLength());
    return check;
}

std::shared_ptr<simple::HttpContext> ConsulPassRequest(const ConsulCheck& check)
{
    auto context = simple::HttpContext::create(check.url, nullptr, nullptr, nullptr);
    context->init("PUT", nullptr);
    context->request.message.set("X-Consul-Token", check.token);
    return context;
}

void ReportConsul()
{
    // A static local is initialised once even when threads race here. A refusal is kept too: a
    // token file corrected later is not read until the process restarts.
    static const std::optional<ConsulCheck> check = ConsulCheckFromCommandLine(os::CommandLine::Get());
    if(check)
        simple::Http::Async::Operate(ConsulPassRequest(*check));
}
} // namespace osn
