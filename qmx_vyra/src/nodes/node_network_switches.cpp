/*
 * Turns the connection's four conditions into a row number, the row into text, and the text into
 * switches. A row's first four characters fill gossip words 0 and 1 alike, and the fifth sets the
 * store's broadcast; the cloud switches come from the conditions themselves.
 */
#include "qmx_vyra/src/nodes/node_network_switches.h"

namespace osn
{
namespace
{
constexpr const char* SWITCH_TABLE[16] = {"11111", "11101", "11111", "11101", "11001", "11001",
                                          "11001", "11001", "00110", "01100", "11111", "11101",
                                          "00110", "01100", "11001", "11001"};
} // namespace

uint32_t NetworkSwitchIndex(bool cellular, bool media_ae, bool cellular_ldu, bool supernode)
{
    return uint32_t(cellular) * 8 + uint32_t(!media_ae) * 4 + uint32_t(!cellular_ldu) * 2 +
           uint32_t(!supernode);
}

// The mask keeps the index inside the table: 16 reads row 0.
const char* NetworkSwitchText(uint32_t index) { return SWITCH_TABLE[index & 15]; }

NetworkSwitches NetworkSwitchesFor(bool cellular, bool media_ae, bool cellular_ldu, bool supernode)
{
    // On cellular with media_ae and cellular_ldu but no supernode the index is 8 + 1 = 9, row
    // "01100": gossip 0,1,1,0, no broadcast, upload on, download off.
    const char* text = NetworkSwitchText(NetworkSwitchIndex(cellular, media_ae, cellular_ldu, supernode));
    NetworkSwitches s;
    for(int i = 0; i < 4; i++)
    {
        s.gossip[0][i] = s.gossip[1][i] = uint8_t(text[i] != '0');
        s.gossip[2][i] = 1;
    }
    s.store_broadcast = text[4] != '0';
    s.cloud_upload = media_ae;
    s.cloud_download = cellular && media_ae ? !cellular_ldu : media_ae;
    return s;
}

void DevModeGossipWords(uint32_t mode, uint8_t words[3][4])
{
    const uint8_t a = mode == 1 || mode == 2, c = mode == 2 || mode == 3;
    for(int w = 0; w < 3; w++)
    {
        words[w][0] = words[w][1] = a;
        words[w][2] = words[w][3] = c;
    }
}
} // namespace osn
