// The C interface's node and device calls: the version and build texts, the device's locale,
// time zone, configuration and push token, and the network switches.
#include "qmx_net/src/gdp/gossip_data_propagation.h"
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/mrc/mrc_message.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/base/culture.h"
#include "qmx_vyra/src/nodes/lib_api_system.h"
#include "qmx_vyra/src/nodes/lib_api_wrapper.h"
#include "qmx_vyra/src/nodes/quorvel.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace osn
{
std::atomic<int8_t> g_Timezone{0};
// Holds the bits last set, whether or not a node exists, so the getter answers without one.
std::atomic<uint32_t> g_device_config_runtime{0};

namespace
{
constexpr int VERSION_NUMBERS[3] = {0, 61, 738};
constexpr const char* COMPONENTS[] = {"Nubo",    "qmx_vyra",        "qmx_extern_libs",
                                      "qmx_net", "quorvel_desktop", "quorvel_desktop_ux"};
// Both are bit positions, not masks.
constexpr uint32_t SIGNED_MESSAGE_CONFIG_BIT = 2, RELAY_FLAG_BIT = 7;
constexpr int8_t TIMEZONE_LIMIT = 12;
constexpr uint32_t DEVMODE_ALL_ON = 4;

// The compiler's build date and time, "Mmm dd yyyy" and "hh:mm:ss", as "yyyy/mm/dd hh:mm:ss".
std::string BuildTime()
{
    static constexpr const char MONTHS[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const char* date = __DATE__;
    // Each name takes three letters, so the offset divided by three is the month counted from 0:
    // "Mar" is found at offset 6, and 6 / 3 + 1 gives 3.
    int month = int((std::strstr(MONTHS, std::string(date, 3).c_str()) - MONTHS) / 3) + 1;
    // The compiler pads a one-digit day with a blank, which atoi skips; it then stops at the blank
    // before the year.
    int day = std::atoi(date + 4), year = std::atoi(date + 7);
    int hour = 0, minute = 0, second = 0;
    (void)std::sscanf(__TIME__, "%d:%d:%d", &hour, &minute, &second);
    char text[32];
    std::snprintf(text, sizeof(text), "%04d%c%02d%c%02d %02d%c%02d%c%02d", year, '/', month, '/', day, hour,
                  ':', minute, ':', second);
    return text;
}

// The result points into the text without copying it, so the text must outlive the caller's use.
// Pass a function's static string, not a temporary.
osn_cstr Static(const std::string& text) { return {uint32_t(text.size()), text.c_str()}; }
} // namespace
} // namespace osn

using namespace osn;

extern "C"
{
    osn_cstr osn_version()
    {
        // Built on the first call and kept until the process ends, so the returned pointer stays
        // valid and later calls give the same text. The language makes this first initialization
        // safe between threads.
        static const std::string text = []
        {
            std::string t = "Protocol v";
            for(int i = 0; i < 3; i++)
            {
                // With the numbers above the text begins "Protocol v0.61.738", with no dot after
                // the last number.
                t += std::to_string(VERSION_NUMBERS[i]);
                t += i < 2 ? "." : "";
            }
            t += ", build ";
            t += BuildTime();
            t += " (Production/Release)";
            return t;
        }();
        return Static(text);
    }

    osn_cstr osn_build_info()
    {
        static const std::string text = []
        {
            std::string t;
            // The components share one source revision, and each entry ends in "; ", the last one
            // too.
            for(const char* component : COMPONENTS)
            {
                t += component;
                t += ":";
                t += QUORVEL_SOURCE_REVISION;
                t += "; ";
            }
            return t;
        }();
        return Static(text);
    }

    void osn_device_set_locale(uint8_t locale)
    {
        // Held over both the store and the node's call, so that two callers cannot leave the
        // global and the node with different locales.
        os::CriticalSection::Holder hold(g_CoreCS);
        // Values from 3 up fall back to 0: 2 is kept as 2, 7 becomes 0.
        const osn_locale kept = locale >= 3 ? 0 : locale;
        g_Locale.store(kept);
        if(QuorvelFullNode* node = g_pQuorvelNode.load())
            node->SetLocale(kept);
    }

    uint8_t osn_device_get_locale() { return g_Locale.load(); }

    void osn_device_set_timezone(int8_t hours)
    {
        // A value outside -12 to 12 is ignored and the earlier time zone stays; both limits
        // themselves are accepted.
        if(hours < -TIMEZONE_LIMIT || hours > TIMEZONE_LIMIT)
            return;
        os::CriticalSection::Holder hold(g_CoreCS);
        g_Timezone.store(hours);
    }

    int8_t osn_device_get_timezone() { return g_Timezone.load(); }

    void osn_device_set_config(uint32_t bits)
    {
        // Stored before the node is looked up, so bits set without a node are still kept for the
        // getter.
        g_device_config_runtime.store(bits);
        QuorvelFullNode* node = g_pQuorvelNode.load();
        if(!node)
            return;
        // Moves bit 2 of the configuration to bit 7 of the relay's flag byte and passes the other
        // bits as zero: bits 4 gives 0x80, bits 3 gives 0.
        if(jxq::MessageRelayCore* relay = node->GetNetworkCore()->GetMessageRelay())
            relay->SetFlagByte(uint8_t(((bits >> SIGNED_MESSAGE_CONFIG_BIT) & 1) << RELAY_FLAG_BIT));
        node->UpdatePushConfig(true);
    }

    uint32_t osn_device_get_config() { return g_device_config_runtime.load(); }

    bool osn_device_set_push_identifier(const osn_cdata* token)
    {
        QuorvelFullNode* node = StartedNode();
        // A missing or empty token is refused here, so this call cannot be used to clear an
        // identifier set earlier.
        if(!node || !token || !token->data || token->length == 0)
            return false;
        node->SetPushIdentifier(token->data, token->length);
        return true;
    }

    bool osn_device_recv_im_push_data(const uint8_t* data, int32_t length)
    {
        if(data && length > 0)
            (void)reinterpret_cast<const jxq::MrcMessage*>(data)->IsValidSize(length);
        return false; // pushed messages arrive through the relay, never through this call
    }

    void osn_device_enable_continuous_notification()
    {
        (void)CountedCall(false, [](QuorvelFullNode&) { return true; });
    }

    void osn_set_network_state(bool cellular, bool media_ae_enabled, bool cellular_ldu_enabled,
                               bool send_supernode_enabled)
    {
        // Without a started node the switches are dropped, not kept for later as the device
        // configuration is.
        if(QuorvelFullNode* node = StartedNode())
            node->ApplyNetworkSwitches(
                NetworkSwitchesFor(cellular, media_ae_enabled, cellular_ldu_enabled, send_supernode_enabled));
    }

    void osn_set_network_devmode(uint32_t mode)
    {
        QuorvelFullNode* node = StartedNode();
        if(!node)
            return;
        // Mode 4 takes the same path as the ordinary switches with all four on; other modes are
        // turned into gossip words below.
        if(mode == DEVMODE_ALL_ON)
            return osn_set_network_state(true, true, true, true);
        uint8_t words[3][4];
        DevModeGossipWords(mode, words);
        node->SetGossipSwitchWords(words);
    }

    uint32_t osn_get_network_cloud_upc()
    {
        QuorvelFullNode* node = StartedNode();
        jxq::GossipDataPropagation* gossip = node ? node->GetNetworkCore()->GetGossipData() : nullptr;
        // 0 stands for no started node and no gossip part as well as for no upload tasks, so a
        // caller cannot tell these apart.
        return gossip ? gossip->CloudClient_GetUploadTaskCount() : 0;
    }
}
