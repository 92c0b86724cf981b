#pragma once
// The network switches the pages set for the device's connection: which gossip transfers run (three
// switch words of four bytes), whether the replicated store broadcasts, and whether the relay's
// cloud backup uploads and downloads. NetworkSwitchesFor follows the connection's table of 16
// rows; DevModeGossipWords the developer modes.
//
// Threads: the functions keep no state.
#include <cstdint>
#include <cstring>

namespace osn
{
struct NetworkSwitches
{
    uint8_t gossip[3][4] = {};
    bool store_broadcast = true;
    bool cloud_upload = false;
    bool cloud_download = false;
};

// The table's row: cellular × 8 + (not media_ae) × 4 + (not cellular_ldu) × 2 + (not supernode).
uint32_t NetworkSwitchIndex(bool cellular, bool media_ae, bool cellular_ldu, bool supernode);
const char* NetworkSwitchText(uint32_t index);
NetworkSwitches NetworkSwitchesFor(bool cellular, bool media_ae, bool cellular_ldu, bool supernode);
// Modes 1, 2, 3 and the others but 4 (which is the connection's all-on row); the three words alike.
void DevModeGossipWords(uint32_t mode, uint8_t words[3][4]);
} // namespace osn
