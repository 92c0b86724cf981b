#pragma once
// jxq::CloudClientOwner: what the cloud client needs of the gossip layer that owns it: its bridge
// mode, the state of its own download of an item, and the entries through which downloaded data
// reaches it and uploaded data is read from it.
//
// Threads: every member is called on the cloud client's work thread.
#include "qmx_net/src/gdp/gdp_base.h"
#include "qmx_net/src/gdp/gdp_download_task.h"

#include <cstdint>
#include <string>

namespace jxq
{
class CloudClientOwner
{
public:
    virtual bool IsBridgeMode() const = 0;
    // False when the layer has no download of the item; FirstMissing, read as signed, is
    // negative when another source is filling it and positive where a ranged fetch may resume.
    virtual bool QueryDownloadTask(const HashValue& hash, const GdpHint& hint,
                                   GdpDownloadTaskStatus& out) = 0;
    virtual bool _Add_Cloud_DownloadTask(const HashValue& hash, const GdpHint& hint,
                                         const GdpOptions& options, uint32_t total) = 0;
    virtual bool _OnRecv_Cloud_DataContent(const HashValue& hash, const GdpHint& hint, const uint8_t* data,
                                           uint32_t length, uint32_t offset) = 0;
    virtual bool _OnDataRecvUnfragmented(const HashValue& hash, const GdpHint& hint, const uint8_t* data,
                                         uint32_t length) = 0;
    // The whole item; false when it cannot be read in full.
    virtual bool LoadData(const HashValue& hash, const GdpHint& hint, std::string& out) = 0;

protected:
    ~CloudClientOwner() = default;
};
} // namespace jxq
