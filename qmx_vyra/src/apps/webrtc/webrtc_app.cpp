#include "qmx_vyra/src/apps/webrtc/webrtc_app.h"

#include "qmx_net/src/dht/mwc_generator.h"
#include "qmx_vyra/src/apps/app_log.h"
#include "qmx_vyra/src/apps/app_node.h"
#include "qmx_vyra/src/apps/webrtc/sdp.h"
#include "qmx_vyra/src/base/compound_helper.h"
#include "qmx_vyra/src/base/contact.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/base/lzma.h"
#include "qmx_vyra/src/base/smart_content.h"
#include "qmx_vyra/src/nodes/lib_api_wrapper.h"

#include <cstring>

namespace osn
{
namespace
{
constexpr uint16_t RELATIONSHIP_GREETED = 0x0001;

bool CarriesSdp(uint16_t action)
{
    return action == osne_webrtc_offer || action == osne_webrtc_offer_video || action == osne_webrtc_answer ||
           action == osne_webrtc_candidate;
}

bool CarriesNothing(uint16_t action)
{
    return action == osne_webrtc_online || action == osne_webrtc_reject || action == osne_webrtc_close ||
           action == osne_webrtc_fail;
}

bool HasVideo(const rt::String_Ref& sdp) { return sdp.FindString(rt::String_Ref("m=video")) > 0; }

std::string Dump(const nlohmann::json& json)
{
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
} // namespace

WebrtcApp::WebrtcApp(AppNode& node) : _node(node)
{
    _handlers = {
        {osne_webrtc_offer, &WebrtcApp::_OnOffer},   {osne_webrtc_offer_video, &WebrtcApp::_OnOffer},
        {osne_webrtc_online, &WebrtcApp::_OnOnline}, {osne_webrtc_reject, &WebrtcApp::_OnReject},
        {osne_webrtc_answer, &WebrtcApp::_OnAnswer}, {osne_webrtc_candidate, &WebrtcApp::_OnCandidate},
        {osne_webrtc_close, &WebrtcApp::_OnClose}};
}

bool WebrtcApp::Init()
{
    os::CriticalSection::Holder hold(_lock);
    ResetSession();
    _ready = true;
    return true;
}

void WebrtcApp::Term()
{
    os::CriticalSection::Holder hold(_lock);
    _ready = false;
    ResetSession();
}

void WebrtcApp::ResetSession()
{
    _session.clean();
    _state.store(_session.state);
}

bool WebrtcApp::IsValidCallee(osn_contact contact)
{
    {
        os::CriticalSection::Holder hold(_lock);
        if(contact == _session.contact)
            return true;
    }
    const ContactBase* record = _node.GetContacts().GetContact(contact);
    return record && record->GetKind() == CONTACT_USER &&
           (static_cast<const Contact*>(record)->GetRelationship() & RELATIONSHIP_GREETED) &&
           _node.IsInCurrentView(record);
}

bool WebrtcApp::IsCurrentSession(const webrtc_context& context)
{
    os::CriticalSection::Holder hold(_lock);
    return context.contact == _session.contact && context.sid == _session.sid;
}

void WebrtcApp::SetState(osn_webrtc_state state)
{
    os::CriticalSection::Holder hold(_lock);
    OSN_APP_LOG(os::LOG_NORMAL, "webrtc::state : " + std::to_string(int(state)));
    if(state == osne_webrtc_talking)
        _session.start_time = _node.GetWallClockTime();
    else if(state == osne_webrtc_ended)
        _session.end_time = _node.GetWallClockTime();
    _session.state = state;
    _state.store(state);
}

void WebrtcApp::SetContactSid(osn_contact contact, uint64_t sid)
{
    os::CriticalSection::Holder hold(_lock);
    _session.contact = contact;
    if(sid == 0)
    {
        jxq::_details::MwcGenerator generator;
        generator.Seed(uint32_t(_node.GetWallClockTime()));
        while(sid == 0)
        {
            const uint64_t low = generator.Next();
            sid = low | uint64_t(generator.Next()) << 32;
        }
    }
    _session.sid = sid;
}

void WebrtcApp::_RecordEnded(uint64_t sid) { _ended[sid] = _node.GetWallClockTime(); }

webrtc_context WebrtcApp::_SessionContext() const
{
    webrtc_context context;
    context.contact = _session.contact;
    context.sid = _session.sid;
    return context;
}

bool WebrtcApp::_Unwrap(const osn_message& message, webrtc_context& context, std::string& data,
                        bool& has_data)
{
    compound_helper::message_info info;
    if(!compound_helper::detect_content_info(message.content, info) || info.kind != osne_mime_complex)
        return false;
    osn_cstr text;
    osn_cdata binary;
    osn_hashes hashes;
    const osn_media_quote* quote;
    if(!compound_helper::parse_complex_message(message, text, binary, hashes, quote))
        return false;
    context.countdown = info.countdown;
    const std::string_view json(text.text, text.length);
    if(!context.json.parse(json) || !context.json.get_kv("sid", context.sid))
    {
        OSN_APP_LOG(os::LOG_NORMAL, "Unknown Webrtc Data Format: " + std::string(json));
        return false;
    }
    has_data = binary.length > 0;
    data.assign(reinterpret_cast<const char*>(binary.data), binary.length);
    return true;
}

bool WebrtcApp::OnMessage(osn_contact contact, const osn_message* message)
{
    if(!_ready || !message || !IsValidCallee(contact))
        return false;
    {
        os::CriticalSection::Holder hold(_lock);
        const int64_t time = message->timestamp;
        if(_seen.count(time))
            return false;
        const int64_t difference = _node.GetNetworkTime() - time;
        if(difference > MAX_TIME_DIFFERENCE || difference < -MAX_TIME_DIFFERENCE)
            return false;
        if(_seen.size() >= SEEN_LIMIT)
        {
            OSN_APP_LOG(os::LOG_NORMAL, "webrtc recv 100000 packet!");
            _seen.clear();
        }
        _seen.insert(time);
    }
    webrtc_context context;
    context.contact = contact;
    context.message = message;
    std::string data;
    bool has_data = false;
    if(!_Unwrap(*message, context, data, has_data))
        return false;
    const uint16_t action = message->action;
    if(CarriesSdp(action))
    {
        if(!has_data || data.size() < 4 ||
           !lzma::decode_with_length(data.data(), data.size(), context.sdp, MAX_SDP_LENGTH))
        {
            OSN_APP_LOG(os::LOG_NORMAL, "Unknown Webrtc SPD data");
            return false;
        }
    }
    else if(!CarriesNothing(action))
    {
        OSN_APP_LOG(os::LOG_NORMAL, "Unknown Webrtc Action: " + std::to_string(action));
        return false;
    }
    if(!IsCurrentAcceptable(context, action))
    {
        OSN_APP_LOG(os::LOG_HIGHLIGHT, "webrtc drop unacceptable message");
        return false;
    }
    const auto handler = _handlers.find(action);
    if(handler == _handlers.end())
        return false;
    const webrtc_msg_result result = (this->*handler->second)(context);
    if(result == webrtc_result_reply_fail || result == webrtc_result_reply_fail_pass)
    {
        _ReplyLater(context, osne_webrtc_fail, false);
        return result == webrtc_result_reply_fail_pass;
    }
    return result == webrtc_result_handled;
}

bool WebrtcApp::IsCurrentAcceptable(const webrtc_context& context, uint16_t action)
{
    os::CriticalSection::Holder hold(_lock);
    if(_ended.count(context.sid))
        return false;
    if(action == osne_webrtc_offer || action == osne_webrtc_offer_video || action == osne_webrtc_reject)
        return true;
    if(!IsCurrentSession(context))
        return false;
    const osn_webrtc_state state = _session.state;
    switch(action)
    {
    case osne_webrtc_candidate:
    case osne_webrtc_close:
    case osne_webrtc_fail: return true;
    case osne_webrtc_answer:
        return state == osne_webrtc_calling || state == osne_webrtc_ringing ||
               state == osne_webrtc_peer_ringing;
    case osne_webrtc_online: return state == osne_webrtc_calling || state == osne_webrtc_ringing;
    default: OSN_APP_LOG(os::LOG_NORMAL, "webrtc unknown state!"); return false;
    }
}

void WebrtcApp::_ReplyLater(const webrtc_context& context, uint16_t action, bool busy_reject)
{
    webrtc_context reply;
    reply.contact = context.contact;
    reply.sid = context.sid;
    _node.RunOneShot(
        [this, reply, action, busy_reject]
        {
            if(busy_reject)
                (void)Reject(reply, true);
            else
                (void)SendActionMessage(reply, action, nullptr, nullptr, 0, 0);
        });
}

webrtc_msg_result WebrtcApp::_OnOffer(webrtc_context& context)
{
    os::CriticalSection::Holder hold(_lock);
    const bool own = context.message->sender == CONTACT_MYSELF;
    if(_session.state != osne_webrtc_idle)
    {
        _ReplyLater(context, osne_webrtc_reject, true);
        return webrtc_result_ignored;
    }
    if(own && _session.sid == 0)
    {
        _RecordEnded(context.sid); // another of the user's devices placed it
        return webrtc_result_reply_fail;
    }
    _session.contact = context.contact;
    _session.sid = context.sid;
    _session.offer_sdp = rt::String_Ref(context.sdp.data(), context.sdp.size());
    _session.own_call = own;
    _session.countdown = context.countdown;
    if(own)
    {
        SetState(osne_webrtc_calling);
        return webrtc_result_handled;
    }
    SetState(osne_webrtc_ringing);
    _ReplyLater(context, osne_webrtc_online, false);
    return webrtc_result_handled;
}

webrtc_msg_result WebrtcApp::_OnOnline(webrtc_context& context)
{
    os::CriticalSection::Holder hold(_lock);
    if(context.message->sender == CONTACT_MYSELF)
        return webrtc_result_ignored;
    if(_session.state != osne_webrtc_calling)
        return webrtc_result_reply_fail;
    SetState(osne_webrtc_peer_ringing);
    return webrtc_result_handled;
}

webrtc_msg_result WebrtcApp::_OnReject(webrtc_context& context)
{
    os::CriticalSection::Holder hold(_lock);
    if(!IsCurrentSession(context))
    {
        if(context.message->sender != CONTACT_MYSELF)
            return webrtc_result_reply_fail;
        // Another of the user's devices turned the call down as busy.
        LocalAppMessage(1, context.contact, context.contact, CALL_RECORD_ACTION,
                        simple::json(R"({"notify":true,"result":"busy"})"), context.countdown);
        return webrtc_result_handled;
    }
    simple::json ext_info;
    std::string reason;
    const bool busy = context.json.get_kv("ext_info", ext_info) && ext_info.is_object() &&
                      ext_info.get_kv("reject", reason) && reason == "busy";
    _session.result = busy ? "busy" : "reject";
    SetState(osne_webrtc_ended);
    return webrtc_result_handled;
}

webrtc_msg_result WebrtcApp::_OnAnswer(webrtc_context& context)
{
    os::CriticalSection::Holder hold(_lock);
    if(context.message->sender == CONTACT_MYSELF && _session.answer_sdp.IsEmpty())
    {
        // Another of the user's devices answered: this one ends its session.
        _session.answered_elsewhere = 1;
        nlohmann::json close = {{"action", int(osne_webrtc_close)},
                                {"ext_info", {{"answer_by_another", true}}},
                                {"sid", context.sid}};
        simple::json json;
        json = close;
        LocalAppMessage(SCENARIO, context.contact, context.contact, osne_webrtc_close, json, 0);
        _RecordEnded(context.sid);
        return webrtc_result_reply_fail;
    }
    const osn_webrtc_state state = _session.state;
    if(state != osne_webrtc_calling && state != osne_webrtc_ringing && state != osne_webrtc_peer_ringing)
        return webrtc_result_reply_fail;
    _session.answer_sdp = rt::String_Ref(context.sdp.data(), context.sdp.size());
    SetState(osne_webrtc_answered);
    return webrtc_result_handled;
}

webrtc_msg_result WebrtcApp::_OnCandidate(webrtc_context&) { return webrtc_result_reply_fail; }

webrtc_msg_result WebrtcApp::_OnClose(webrtc_context&)
{
    SetState(osne_webrtc_ended);
    return webrtc_result_handled;
}

bool WebrtcApp::_Filtered(osn_cstr sdp, rt::String& used, std::vector<uint8_t>& packed, const char* log)
{
    const rt::String text(rt::String_Ref(sdp.text, sdp.length));
    if(!SDP(text).KeepOpusH264(used))
        used = text;
    if(!lzma::encode_with_length(std::string(used.Begin(), size_t(used.GetLength())), packed))
        return false;
    OSN_APP_LOG(os::LOG_NORMAL, std::string(log) + std::to_string(packed.size()));
    return true;
}

bool WebrtcApp::Offer(osn_contact contact, osn_cstr sdp, int32_t countdown)
{
    if(!IsValidCallee(contact))
        return false;
    os::CriticalSection::Holder hold(_lock);
    OSN_APP_LOG(os::LOG_NORMAL, "webrtc::Offer #0, state is:" + std::to_string(int(_session.state)));
    if(_session.state != osne_webrtc_idle)
        return false;
    SetContactSid(contact, 0);
    rt::String used;
    std::vector<uint8_t> packed;
    if(!_Filtered(sdp, used, packed, "webrtc::Offer #1, lzmaed size:"))
        return false;
    const uint16_t action = HasVideo(used) ? osne_webrtc_offer_video : osne_webrtc_offer;
    return SendActionMessage(_SessionContext(), action, nullptr, packed.data(), packed.size(), countdown);
}

bool WebrtcApp::Answer(osn_contact contact, osn_cstr sdp)
{
    if(!IsValidCallee(contact))
        return false;
    os::CriticalSection::Holder hold(_lock);
    OSN_APP_LOG(os::LOG_NORMAL, "webrtc::Answer #0, state is:" + std::to_string(int(_session.state)));
    if(_session.state != osne_webrtc_ringing)
        return false;
    rt::String used;
    std::vector<uint8_t> packed;
    if(!_Filtered(sdp, used, packed, "webrtc::Answer #1, lzmaed size:"))
        return false;
    _session.answer_sdp = used;
    return SendActionMessage(_SessionContext(), osne_webrtc_answer, nullptr, packed.data(), packed.size(), 0);
}

bool WebrtcApp::Reject(osn_contact contact)
{
    if(!IsValidCallee(contact))
        return false;
    os::CriticalSection::Holder hold(_lock);
    if(_session.state != osne_webrtc_ringing || _session.contact != contact)
        return false;
    return Reject(_SessionContext(), false);
}

bool WebrtcApp::Reject(const webrtc_context& context, bool busy)
{
    const simple::json busy_info(R"({"reject":"busy"})");
    return SendActionMessage(context, osne_webrtc_reject, busy ? &busy_info : nullptr, nullptr, 0, 0);
}

bool WebrtcApp::Start(osn_contact contact)
{
    if(!IsValidCallee(contact))
        return false;
    os::CriticalSection::Holder hold(_lock);
    if(_session.contact != contact)
    {
        OSN_APP_LOG(os::LOG_NORMAL, "webrtc::start : NOT correct contact");
        return false;
    }
    if(_session.state == osne_webrtc_talking)
        return false;
    if(_session.state != osne_webrtc_answered)
    {
        OSN_APP_LOG(os::LOG_NORMAL, "webrtc::start :  NOT correct state");
        return false;
    }
    SetState(osne_webrtc_talking);
    return true;
}

bool WebrtcApp::Close(osn_contact contact)
{
    if(!IsValidCallee(contact))
        return false;
    os::CriticalSection::Holder hold(_lock);
    if(_session.contact != contact)
    {
        OSN_APP_LOG(os::LOG_NORMAL, "webrtc::close :  NOT correct contact");
        return false;
    }
    if(_session.answered_elsewhere)
        return true;
    return SendActionMessage(_SessionContext(), osne_webrtc_close, nullptr, nullptr, 0, 0);
}

bool WebrtcApp::Clean(osn_contact contact)
{
    if(!IsValidCallee(contact))
        return false;
    os::CriticalSection::Holder hold(_lock);
    if(_session.state != osne_webrtc_ended || _session.contact != contact)
        return false;
    if(!_ended.count(_session.sid))
    {
        _RecordEnded(_session.sid);
        nlohmann::json record = {{"video", HasVideo(_session.offer_sdp)}};
        if(!_session.result.IsEmpty())
            record["result"] = std::string(_session.result.Begin(), size_t(_session.result.GetLength()));
        else if(_session.start_time == 0)
            record["result"] = "cancel", record["notify"] = true;
        else
        {
            record["result"] = "close";
            record["time"] =
                _session.end_time >= _session.start_time ? _session.end_time - _session.start_time : -1;
        }
        simple::json json;
        json = record;
        LocalAppMessage(1, _session.contact, _session.own_call ? CONTACT_MYSELF : _session.contact,
                        CALL_RECORD_ACTION, json, _session.countdown);
    }
    SetState(osne_webrtc_idle);
    ResetSession();
    return true;
}

osn_cstr WebrtcApp::GetSPD(osn_contact, int which)
{
    os::CriticalSection::Holder hold(_lock);
    const rt::String* sdp = which == 0 ? &_session.offer_sdp : which == 1 ? &_session.answer_sdp : nullptr;
    return sdp ? ReturnText(*sdp) : osn_cstr{0, nullptr};
}

bool WebrtcApp::SendActionMessage(const webrtc_context& context, uint16_t action,
                                  const simple::json* ext_info, const void* data, size_t size,
                                  int32_t countdown)
{
    nlohmann::json json = {{"action", int(action)}, {"sid", context.sid}};
    if(ext_info)
        json["ext_info"] = static_cast<const nlohmann::json&>(*ext_info);
    const std::string text = Dump(json);
    const SmartContent content(osn_cstr{uint32_t(text.size()), text.data()},
                               osn_cdata{uint32_t(size), static_cast<const uint8_t*>(data)});
    osn_variant variant = {};
    variant.type = osne_variant_content;
    variant.countdown = countdown;
    variant.quote = nullptr;
    variant.content = &content.Get();
    const osn_contact to = context.contact;
    return _node.osn_message_send_variant(&to, 1, SCENARIO, action, 0, variant, nullptr) >= 0;
}

void WebrtcApp::LocalAppMessage(osn_scenario app, osn_contact chat, osn_contact sender, uint16_t action,
                                const simple::json& json, int32_t countdown)
{
    const std::string text = Dump(json);
    const SmartContent complex(osn_cstr{uint32_t(text.size()), text.data()}, osn_cdata{0, nullptr});
    const SmartContent wrapped(complex.Get(), countdown, nullptr);
    std::vector<uint8_t> block(offsetof(osn_message, content) + wrapped.GetSize());
    auto* m = reinterpret_cast<osn_message*>(block.data());
    m->sender = sender;
    m->timestamp = _node.GetNetworkTime();
    m->msg_crc = 0;
    m->app = app;
    m->action = action;
    m->greeting = nullptr;
    m->offloads = nullptr;
    std::memcpy(&m->content, &wrapped.Get(), wrapped.GetSize());
    _node._OnMessageRecv(chat, m, true);
}

bool WebrtcApp::EncodeSPD(uint64_t sid, osn_cstr text, std::vector<uint8_t>& out)
{
    out.resize(size_t(text.length) + 12);
    std::memcpy(out.data(), &sid, 8);
    size_t capacity = out.size() - 8;
    if(!lzma::encode_with_length(text.text, text.length, out.data() + 8, capacity))
    {
        OSN_APP_LOG(os::LOG_NORMAL, "EncodeSPD failed!");
        return false;
    }
    out.resize(8 + capacity);
    return true;
}

bool WebrtcApp::DecodeSPD(const uint8_t* data, size_t size, uint64_t& sid, std::string& out)
{
    if(size < 8 + 4 || !lzma::decode_with_length(data + 8, size - 8, out, MAX_SDP_LENGTH))
    {
        OSN_APP_LOG(os::LOG_NORMAL, "DecodeSPD failed!");
        return false;
    }
    std::memcpy(&sid, data, 8);
    return true;
}
} // namespace osn
