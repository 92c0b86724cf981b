#pragma once
// jxq::MLT_Packet: the wire layout of the tunnels' packets (packet kind 61, '='). Little-endian
// throughout; the structs below are read and written in place.
//
//   outer header, in clear: kind 61, flags (bit 0: connection data follows), 2 reserved zero
//     bytes, the CRC-32C that binds the packet to its tunnel's uid, the receiver's tunnel id;
//   with flag bit 0: u16 connection data length L, the app id, L bytes of connection data;
//   body: a u32 seed in clear, then the AES-256-CBC ciphertext of the zero-padded plain body.
//
// The plain body: u16 plain length (unpadded, counting itself), PKT_PLAIN_HEADER, with body flag
// BODY_QOS a PKT_LINK_QOS_DATA, with BODY_TUNNEL_DATA the tunnel data up to the plain length.
//
// Threads: constants and layouts only.
// On failure: nothing here fails.
#include <cstdint>

namespace jxq
{
struct MLT_Packet
{
    static constexpr uint8_t KIND = 61;
    static constexpr uint8_t FLAG_CONNECTION_DATA = 1;
    static constexpr uint32_t UNKNOWN_ID = 0xFFFFFFFFu;       // a tunnel, link or serial not known
    static constexpr uint64_t UNKNOWN_SESSION = ~uint64_t(0); // a session id not known
    static constexpr uint32_t OUTER_HEADER_SIZE = 12;         // without connection data
    static constexpr uint32_t CONNECTION_HEADER_SIZE = 15;    // with it, before its bytes
    static constexpr uint32_t SEED_SIZE = 4;
    static constexpr uint32_t PLAIN_BODY_MAX = 2048;  // padded, and so the ciphertext
    static constexpr uint32_t PLAIN_HEADER_SIZE = 31; // the plain length and the header
    static constexpr uint32_t PLAIN_HEADER_WITH_QOS_SIZE = 47;
    // A whole packet lives in a PacketBuf<2016, 32>; a relayed send adds the kind byte in front
    // and the 6- or 18-byte destination behind.
    static constexpr uint32_t PACKET_MAX = 2016;
    static constexpr uint32_t RELAYED_PACKET_MAX_V4 = 2010;
    static constexpr uint32_t RELAYED_PACKET_MAX_V6 = 1998;

    enum BODY_FLAG : uint8_t
    {
        BODY_QOS = 1,
        BODY_TUNNEL_DATA = 2,
        BODY_HEARTBEAT_REPLY_WANTED = 4,
    };

    struct __attribute__((packed)) PKT_OUTER_HEADER
    {
        uint8_t kind;
        uint8_t flags;
        uint16_t reserved;
        uint32_t crc;
        uint32_t destinationTunnelId;
    };

    // At plain offset 2, after the plain length.
    struct __attribute__((packed)) PKT_PLAIN_HEADER
    {
        uint64_t senderSessionId;
        uint64_t receiverSessionId; // UNKNOWN_SESSION when the sender does not know it
        uint8_t flags;              // BODY_FLAG
        uint32_t senderTunnelId;
        uint32_t senderLinkId;
        uint32_t receiverLinkId; // UNKNOWN_ID when the sender does not know it
    };

    struct __attribute__((packed)) PKT_LINK_QOS_DATA
    {
        uint32_t probeSerial;           // UNKNOWN_ID when the packet carries none
        uint32_t highestReceivedSerial; // of the receiver's probes, on this link
        uint64_t receiptBitmap;         // bit i: serial (highest - i) received
    };

    // Starts every tunnel data.
    struct __attribute__((packed)) PKT_TUNNEL_DATA_HEADER
    {
        uint32_t serial; // UNKNOWN_ID for an unreliable packet
        uint32_t ack;    // the sender's send-window base
        uint8_t type;    // TUNNEL_DATA_TYPE
    };

    enum TUNNEL_DATA_TYPE : uint8_t
    {
        TDT_ACCESS_POINTS = 0,
        TDT_CLOSE_TUNNEL = 1,
        TDT_MESSAGE_DATA = 2,
        TDT_MESSAGE_ACKNOWLEDGE = 3,
        TDT_MESSAGE_REJECT = 4,
        TDT_UNDEFINED = 5, // acknowledged like any reliable packet, otherwise ignored
        TDT_FILE_REQUEST_BLOCK = 6,
        TDT_FILE_REJECT_REQUEST = 7,
        TDT_FILE_SLICE = 8,
        TDT_FILE_ACKNOWLEDGE = 9,
        TDT_FILE_CANCEL_REQUEST = 10,
        TDT_BATCH_ACK = 11,
    };

    // Tunnel data MessageData: one slice of a message; the slice's bytes follow, up to 1280 of them
    // (fewer in the message's last slice).
    struct __attribute__((packed)) PKT_MESSAGE_DATA_SLICE
    {
        static constexpr uint32_t messageSliceSize = 1280;
        uint32_t messageId;
        uint32_t messageLength; // bytes
        uint32_t sliceIndex;
    };

    // Tunnel data FileRequestBlock: the downloader asks for one block; a set mask bit k means it
    // holds slice k of the block already.
    struct __attribute__((packed)) PKT_FILE_REQUEST_BLOCK
    {
        static constexpr uint32_t fileNumSlicesPerBlock = 10240;
        static constexpr uint64_t fileBlockSize = uint64_t(fileNumSlicesPerBlock) * 1280;
        static constexpr uint32_t sliceMaskSize = fileNumSlicesPerBlock / 8;
        uint8_t hash[32];
        uint64_t size;
        uint32_t requestId;
        uint32_t priority;
        uint32_t blockIndex;
        uint8_t sliceMask[sliceMaskSize];
    };

    // Tunnel data FileSlice; the slice's bytes follow. The index counts over the whole file.
    struct __attribute__((packed)) PKT_FILE_SLICE
    {
        static constexpr uint32_t fileSliceSize = 1280;
        uint32_t requestId;
        uint32_t sliceIndex;
    };
};
static_assert(sizeof(MLT_Packet::PKT_OUTER_HEADER) == MLT_Packet::OUTER_HEADER_SIZE);
static_assert(2 + sizeof(MLT_Packet::PKT_PLAIN_HEADER) == MLT_Packet::PLAIN_HEADER_SIZE);
static_assert(sizeof(MLT_Packet::PKT_LINK_QOS_DATA) == 16);
static_assert(sizeof(MLT_Packet::PKT_TUNNEL_DATA_HEADER) == 9);
static_assert(sizeof(MLT_Packet::PKT_TUNNEL_DATA_HEADER) + sizeof(MLT_Packet::PKT_FILE_REQUEST_BLOCK) ==
              1341);
static_assert(MLT_Packet::PKT_FILE_REQUEST_BLOCK::fileBlockSize == 13107200);
static_assert(sizeof(MLT_Packet::PKT_TUNNEL_DATA_HEADER) + sizeof(MLT_Packet::PKT_MESSAGE_DATA_SLICE) == 21);
} // namespace jxq
