#pragma once
// osn::MessageAssembler: seals one content with an application id and an action for contacts of
// the book, as one relay envelope: sealed to a person, a group or a list of persons, cast to a
// community, or cast to the user's followers (handle -3). Messages to the partner chat's pseudo
// contact (15) never reach the relay. Envelopes sealed to recipients may carry a push payload:
// this device's data at most once per 20 hours, and the recipients' push targets.
//
// Threads: one thread at a time per assembler; callers make one on the stack per message.
// On failure: Compose answers null (an unknown recipient, a relay that cannot address them or
// refuses the content).
#include "qmx_net/src/mrc/mrc_message_assembler.h"
#include "qmx_vyra/src/base/messaging_node.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace osn
{
struct Contact;

// Attach the push payload when the envelope is at most 879 bytes.
constexpr uint32_t PAYLOAD_OBSERVATORY_IF_SMALL = 0x80000;

class MessageAssembler : public jxq::MrcMessageAssembler
{
public:
    static constexpr uint32_t SMALL_ENVELOPE = 879;
    static constexpr int64_t DEVICE_DATA_INTERVAL = 72'000'000; // 20 hours
    static constexpr uint16_t ACTION_COMMUNITY_CAST = 4099;

    explicit MessageAssembler(MessagingNode& node);

    // The envelope, the assembler's until the next composition; time 0: the network time when
    // sealing; a null content: an envelope without one.
    const jxq::MrcEnvelope* Compose(const osn_contact* recipients, unsigned int count, osn_scenario app,
                                    uint16_t action, uint64_t time, const osn_content* content,
                                    uint32_t options);
    const jxq::MrcEnvelope* Compose(osn_contact recipient, osn_scenario app, uint16_t action, uint64_t time,
                                    const osn_content* content, uint32_t options);
    // With further recipients for the relay, which must outlive the call.
    const jxq::MrcEnvelope* Compose(osn_contact recipient, osn_scenario app, uint16_t action, uint64_t time,
                                    const osn_content* content, const Contact* const* additional,
                                    unsigned int additional_count, uint32_t options);

private:
    static constexpr uint32_t PUSH_TARGETS_MAX = 10;

    MessagingNode& _node;
    std::unique_ptr<ObservatoryPayload> _observatory; // sealed until the envelope is
    std::vector<uint64_t> _additional;                // the relay reads them until sealing
    const Contact* _targets[PUSH_TARGETS_MAX] = {};
    uint32_t _target_count = 0;
    bool _group = false;

    bool _Create(const osn_contact* recipients, unsigned int count, osn_scenario app, uint16_t action,
                 uint64_t time, uint32_t& options);
    bool _CreateForOne(const ContactBase& record, osn_scenario app, uint16_t action, uint64_t time,
                       uint32_t& options);
    void _AddTarget(const Contact* contact);
    void _AttachObservatory(const osn_content* content, uint32_t& options);
};
} // namespace osn
