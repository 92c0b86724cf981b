/*
 * Turns a send request and its variant into an envelope and hands it to the node. send_by_type
 * picks the sender for the variant's type; the empty, content and link senders here converge on
 * the send_content that takes a content pointer, which creates the assembler and calls
 * SealAndSend. Results are 1 for sent, 0 for not sent, or a SEND_ code saying why nothing was
 * composed. The file also holds the file reading and progress reporting that go with media sends.
 */
#include "qmx_vyra/src/nodes/message_send.h"

#include "qmx_vyra/src/base/smart_content.h"
#include "qmx_vyra/src/nodes/message_send_parts.h"
#include "qmx_vyra/src/nodes/quorvel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <limits>

namespace osn
{
namespace _details
{
namespace
{
// Bodies of up to 4096 bytes are silent; 4097 is the first size that is not.
constexpr uint64_t SILENT_BELOW = 4097;

// A NUL-terminated copy of the caller's path.
std::string PathOf(const osn_cstr& path)
{
    return path.text ? std::string(path.text, path.length) : std::string();
}
} // namespace

bool should_silent(uint64_t bytes) { return bytes < SILENT_BELOW; }

// A request without recipients reports -1 in place of the first one. Two steps are reported at
// once: standing at the start, then heading from there to the media step.
MediaPreparation::MediaPreparation(const SendRequest& request, uint32_t bodies, bool silent)
    : _progress(bodies, request.count ? request.recipients[0] : -1, silent)
{
    _Step(STEP_START, STEP_START);
    _Step(STEP_START, STEP_MEDIA);
}

void MediaPreparation::_Step(int64_t now, int64_t to)
{
    jxq::MessagePrepProgress& message = _progress.Get();
    message.active = true, message.now = now, message.to = to;
    message.Report();
}

// The progress item is saved before the body is offloaded, and its result is ignored: only the
// offload decides what the caller sees.
bool MediaPreparation::Store(QuorvelFullNode& node, const SendRequest& request, uint32_t i, uint8_t mime,
                             const osn_cdata& body, jxq::MrcMediaOffloadItem& out)
{
    (void)_progress.Get().SaveMediaItem(i);
    return node.MediaOffloadedSave(mime, body, request.recipients, request.count, out);
}

int32_t SealAndSend(QuorvelFullNode& node, const SendRequest& request, MessageAssembler& writer,
                    const osn_content* content, uint32_t options)
{
    const jxq::MrcEnvelope* envelope = writer.Compose(request.recipients, request.count, request.scenario,
                                                      request.action, 0, content, options);
    // Kept apart from the 0 below, so that a caller can tell a message that could not be composed
    // from one the node did not send.
    if(!envelope)
        return SEND_NOT_COMPOSED;
    // A community cast travels in the main swarm, whatever swarm the community has.
    const bool main_swarm = envelope->GetType() == jxq::MRC_ENVELOPE_BROADCAST;
    return node.MessageSendEnvelopeInSwarm(*envelope, request.ttl, true, request.swarm, main_swarm) ? 1 : 0;
}

// An empty regular file succeeds with an empty out. After a failure part way through, out may
// already have been resized and partly filled, so its content must not be used.
bool ReadWholeFile(const osn_cstr& path, std::string& out)
{
    const std::string name = PathOf(path);
    const int fd = name.empty() ? -1 : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if(fd < 0)
        return false;
    // Checked on the open descriptor, not on the path, so the size and type belong to the very
    // file that is read. The limit keeps the length within 32 bits.
    struct stat st;
    bool read_all = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                    uint64_t(st.st_size) <= std::numeric_limits<uint32_t>::max();
    if(read_all)
    {
        out.resize(size_t(st.st_size));
        size_t done = 0;
        // One read may return less than asked for, hence the loop. A result of 0 before the
        // expected size means the file has shrunk and counts as failure, as does any read error,
        // an interrupted call included.
        while(read_all && done < out.size())
        {
            const ssize_t got = ::read(fd, out.data() + done, out.size() - done);
            read_all = got > 0;
            done += read_all ? size_t(got) : 0;
        }
    }
    ::close(fd);
    return read_all;
}

// True for whatever the path leads to, directories included, so ReadWholeFile can still refuse a
// path that passes here.
bool FileExists(const osn_cstr& path)
{
    const std::string name = PathOf(path);
    struct stat st;
    return !name.empty() && ::stat(name.c_str(), &st) == 0;
}

// A null content is passed on to the assembler as it is; send_empty relies on that.
int32_t send_content(QuorvelFullNode& node, const SendRequest& request, const osn_content* content)
{
    MessagingNode* messaging = node.GetMessagingNode();
    if(!messaging)
        return 0;
    MessageAssembler writer(*messaging);
    return SealAndSend(node, request, writer, content);
}

int32_t send_content(QuorvelFullNode& node, const SendRequest& request, const osn_variant& variant)
{
    const osn_content* content = variant.content;
    // Refuses a missing or empty content, and kinds outside the range from osne_mime_binary up to
    // but not including osne_mime_kinds, before anything is wrapped.
    if(!content || content->length == 0 || content->kind < osne_mime_binary ||
       content->kind >= osne_mime_kinds)
        return SEND_FIELDS_MISSING;
    // A local that must live until the send returns, since only a pointer to its content is passed
    // on.
    const SmartContent wrapped(*content, variant.countdown, variant.quote);
    return send_content(node, request, &wrapped.Get());
}

int32_t send_empty(QuorvelFullNode& node, const SendRequest& request, const osn_variant&)
{
    // The cast selects the overload that takes a content pointer, which skips the field checks of
    // the variant overload.
    return send_content(node, request, static_cast<const osn_content*>(nullptr));
}

int32_t send_link(QuorvelFullNode& node, const SendRequest& request, const osn_variant& variant)
{
    const osn_cstr& text = variant.link.text;
    const osn_cstr& link = variant.link.link;
    const SmartContent content{rt::String_Ref(text.text, text.length),
                               rt::String_Ref(link.text, link.length)};
    // Copying the variant carries its countdown and quote over to the content sender; only the
    // type and the content pointer are replaced. That pointer refers to the local content above,
    // which outlives the call.
    osn_variant as_content = variant;
    as_content.type = osne_variant_content;
    as_content.content = &content.Get();
    return send_content(node, request, as_content);
}

// Only the large file and complex senders receive the context. An unknown type gives 0, the same
// answer as a message that was not sent.
int32_t send_by_type(QuorvelFullNode& node, const SendRequest& request, const osn_variant& variant,
                     void* context)
{
    switch(variant.type)
    {
    case osne_variant_empty: return send_empty(node, request, variant);
    case osne_variant_content: return send_content(node, request, variant);
    case osne_variant_photo: return send_photo(node, request, variant);
    case osne_variant_audio: return send_audio(node, request, variant);
    case osne_variant_location: return send_location(node, request, variant);
    case osne_variant_blob: return send_hvs_blob(node, request, variant);
    case osne_variant_file: return send_hvs_file(node, request, variant);
    case osne_variant_largefile: return send_mlt_file(node, request, variant, context);
    case osne_variant_link: return send_link(node, request, variant);
    case osne_variant_complex: return send_complex(node, request, variant, context);
    default: return 0;
    }
}
} // namespace _details
} // namespace osn
