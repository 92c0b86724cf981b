#pragma once
// The download family of the C interface: files the signed-in user offers to contacts over the
// peer tunnels and files fetched from them. Each call is counted (lib_api_wrapper.h) and reaches
// the user's peer tunnels while they run; otherwise, and while the node is not started or a
// sign-out holds the fence, it gives its not-started answer (0, nothing, empty). Removing a source
// and controlling a download go through the contact operations' file service, so that resuming
// first asks the download's sources to come forward. Lists and texts handed out are osn_alloc
// blocks released with osn_free; a list is one block holding its records and their texts.
//
// Threads: any; the tunnels lock for themselves.
// On failure: the not-started answer, or the tunnels' own (0 for false).
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_vyra/src/base/message_records.h"
#include "qmx_vyra/src/nodes/lib_api_contact.h"

#include <cstdint>

struct osn_media_prepare_task;

using osn_download_state = uint8_t;
// 1 served records only, 2 downloads only, any other value served records first, then downloads.
using osn_download_fullpath_mode = int32_t;

#pragma pack(push, 1)
struct osn_file_metadata
{
    osn_hash hash;
    uint64_t size;
    int64_t modified; // seconds
};

struct osn_file_download_status
{
    uint64_t available, total, bandwidth;
    uint32_t latency, loss;
    osn_download_state state;
};

// One listed file; name (the last part of its path) and hint point into the list's block.
struct osn_download
{
    osn_hash hash;
    uint64_t size;
    osn_cstr name, hint;
    int64_t time;
    osn_download_state state;
    uint8_t reserved;
    uint16_t entries; // a served file's allowed contacts; 0 for downloads
};

struct osn_download_list
{
    uint32_t count;
    osn_download* items;
};
#pragma pack(pop)

extern "C"
{
    // Offers the file at path to the contact and fills the metadata; a null hash is computed from
    // the file. The metadata text is kept with the record as its hint.
    int32_t osn_download_add_source(const char* path, const osn_hash* hash, const osn_cstr* metadata,
                                    osn_file_metadata* out, osn_contact contact);
    int32_t osn_download_add_source_allowed_peer(const osn_hash* hash, osn_contact contact,
                                                 osn_file_metadata* out);
    int32_t osn_download_filehash(const char* path, osn_hash* out, osn_media_prepare_task* task);
    int32_t osn_download_remove_source(const uint8_t* hash, osn_contact contact);
    // Records the download (or one more source of it) without starting the transfer; name is the
    // content hint.
    void osn_download_add(const osn_file_metadata* metadata, const char* path, osn_contact contact,
                          const jxq::DhtAddress* device, const osn_cstr* name);
    void osn_download_remove(const osn_hash* hash);
    osn_cstr osn_download_fullpath(const osn_hash* hash, osn_download_fullpath_mode mode);
    // Resuming first asks the download's sources to come forward.
    int32_t osn_download_control(const uint8_t* hash, bool pause);
    int32_t osn_download_get(const osn_hash* hash, osn_file_download_status* out);
    // The downloads whose state has a bit of the mask, newest first.
    osn_download_list osn_download_populate(osn_download_state mask);
    // The served files, newest first.
    osn_download_list osn_download_sources();
}
