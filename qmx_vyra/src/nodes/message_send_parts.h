#pragma once
// What the node's sends by type share: their answers, which fields count as present, the
// preparation progress of a message's media (opened with its bodies and silent flag, reporting
// (1, 1) and (1, 100) at once, (100, 900) once the content is built and (900, 1000) just before
// sealing; a silent one reports nothing to the pages), and sealing a content with the bodies
// already added to the assembler.
//
// Threads: the sending thread; the progress belongs to it.
// On failure: as each helper says.
#include "qmx_net/src/mrc/mrc_prep_progress.h"
#include "qmx_vyra/src/base/message_assembler.h"
#include "qmx_vyra/src/nodes/message_send.h"

#include <cstdint>
#include <string>

namespace osn::_details
{
constexpr int32_t SEND_FIELDS_MISSING = -2, SEND_NOT_COMPOSED = -3, SEND_NOT_STORED = -4, SEND_NO_HASH = -5,
                  SEND_ATTACHMENT_NOT_READ = -6;
constexpr uint8_t MIME_WEBP = 7;
// A large file or a complex message goes to at most this many recipients.
constexpr uint32_t FETCHED_RECIPIENTS_MAX = 9;
constexpr uint32_t PREVIEW_BLOCK = 6;

inline bool Present(const osn_cdata& data) { return data.length && data.data; }
inline bool Present(const osn_cstr& text) { return text.length && text.text; }
inline bool Present(const osn_media_picture& picture)
{
    return picture.width && picture.height && picture.size && picture.data;
}
inline bool PreviewPresent(uint16_t width, uint16_t height, const osn_cdata& preview)
{
    return width && height && Present(preview);
}

class MediaPreparation
{
public:
    MediaPreparation(const SendRequest& request, uint32_t bodies, bool silent);
    // Flags body i as the one being saved, then stores it; false when the store refuses it.
    bool Store(QuorvelFullNode& node, const SendRequest& request, uint32_t i, uint8_t mime,
               const osn_cdata& body, jxq::MrcMediaOffloadItem& out);
    void Built() { _Step(STEP_MEDIA, STEP_BUILT); }
    void Complete() { _Step(STEP_BUILT, STEP_DONE); }

private:
    static constexpr int64_t STEP_START = 1, STEP_MEDIA = 100, STEP_BUILT = 900, STEP_DONE = 1000;
    jxq::MessagePrepProgressWithMeida _progress;

    void _Step(int64_t now, int64_t to);
};

// Seals the content for the request's recipients and hands it to the relay: 1 or 0, -3 when
// nothing could be sealed.
int32_t SealAndSend(QuorvelFullNode& node, const SendRequest& request, MessageAssembler& writer,
                    const osn_content* content, uint32_t options = 0);
// The whole file at the path (not NUL-terminated), when it can be read and fits a message body.
bool ReadWholeFile(const osn_cstr& path, std::string& out);
// The file at the path exists.
bool FileExists(const osn_cstr& path);
} // namespace osn::_details
