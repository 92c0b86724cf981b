#pragma once
// mlt_test::FileFabric: ManagerFabric's two cores with a tunnel from A to B whose handlers also
// keep the file events, and real files in a temporary folder: `source` on the serving side,
// downloads beside it.
#include "tests/qmx_net/mlt/file_endpoints.h"
#include "tests/qmx_net/mlt/manager_fabric.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/temp_folder.h"

#include <memory>
#include <string>
#include <vector>

namespace mlt_test
{
// MessageEvents that also keeps how downloads ended and what B was asked to serve.
class FileEvents : public MessageEvents
{
public:
    using Reason = jxq::MLT_TunnelEventHandler::FDI_Reason;
    void OnFileDownloaded(MLT_TUNNEL_HANDLE, const FileHash& hash) override { downloaded.push_back(hash); }
    void OnFileDownloadInterrupted(MLT_TUNNEL_HANDLE, const FileHash&, Reason reason) override
    {
        interrupted.push_back(reason);
    }
    jxq::MLT_OutgoingFileReader* OnFileRequest(MLT_TUNNEL_HANDLE, const FileHash&, uint64_t) override
    {
        ++requests;
        return file_reader;
    }
    void OnFileUnrequest(MLT_TUNNEL_HANDLE, jxq::MLT_OutgoingFileReader* r) override
    {
        unrequested.push_back(r);
    }
    int requests = 0;
    std::vector<FileHash> downloaded;
    std::vector<Reason> interrupted;
    std::vector<jxq::MLT_OutgoingFileReader*> unrequested;
};

inline jxq::MLT_TunnelEventHandler::FileHash HashOf(uint8_t fill)
{
    jxq::MLT_TunnelEventHandler::FileHash hash;
    for(uint8_t& byte : hash.Bytes)
        byte = fill;
    return hash;
}

struct FileFabric
{
    // The handlers and files outlive the cores, whose tunnels call them until they are deleted.
    FileEvents fa, fb;
    TestApp app_b{&fb};
    testing_support::TempFolder folder;
    ManagerFabric f;
    MLT_TUNNEL_HANDLE h{};
    static constexpr MLT_TUNNEL_HANDLE B_SIDE{0};

    FileFabric() { f.mb->SetIncomingConnectionCallback(APP, &app_b); }
    // A opens its tunnel to B (again after a close: a new handle).
    MLT_TUNNEL_HANDLE Open()
    {
        jxq::MLT_TunnelCreateInfo info = f.InfoForB();
        info.event_handler = &fa;
        jxq::NodeAccessPoints none{};
        h = f.ma->OpenTunnel(info, none, "from-a");
        f.ma->AddTunnelAccessPoint(h, TunnelFabric::B());
        return h;
    }
    bool OpenAndConnect()
    {
        Open();
        for(int i = 0; i < 40 && !Connected(); i++)
            f.net.Run(50);
        return Connected();
    }
    bool Connected() const
    {
        jxq::MLT_TUNNEL_HANDLE b{};
        return f.ma->IsTunnelConnected(h) && (b = f.mb->GetTunnelHandle(TestUid(), Device(0xAA))).IsValid() &&
               f.mb->IsTunnelConnected(b);
    }
    // The file served by B's reader, `size` bytes of a pattern.
    std::unique_ptr<FileReader> Serve(uint64_t size)
    {
        content = testing_support::Pattern(size);
        auto reader = std::make_unique<FileReader>(folder.Put("source", content));
        fb.file_reader = reader.get();
        return reader;
    }
    // Runs until A heard how `count` downloads ended, or `ms` passed.
    void RunUntilEnded(size_t count, uint32_t ms)
    {
        for(uint32_t t = 0; t < ms && fa.downloaded.size() + fa.interrupted.size() < count; t += 100)
            f.net.Run(100);
    }
    std::string content;
};
} // namespace mlt_test
