#pragma once

// The network that the test protocol driver plays, shared by the driver (C, kernel mode) and the programs that talk
// to it: two adapters, and on the first one peer host that answers ARP requests and ICMP echo requests for its
// address.

// The one adapter the driver binds to, as IOCTL_NDISUIO_OPEN_DEVICE names it (within the 46 characters a bind carries).
#define TEST_ADAPTER_NAME L"\\DEVICE\\{5A0B9E2C-25D1-4B7E-9C61-7A3C0E5D2501}"
// A second adapter on a LAN of its own, without the host, for rebinding.
#define TEST_OTHER_ADAPTER_NAME L"\\DEVICE\\{5A0B9E2C-25D1-4B7E-9C61-7A3C0E5D2502}"

// The peer host's MAC address and IPv4 address (198.18.25.1), byte by byte as on the wire.
#define TEST_HOST_MAC {0x02, 0x7A, 0x6F, 0x6C, 0x72, 0x01}
#define TEST_HOST_MAC_TEXT "02:7A:6F:6C:72:01"
#define TEST_HOST_IPV4 {198, 18, 25, 1}
#define TEST_HOST_IPV4_TEXT "198.18.25.1"

// The address the test programs speak from: the adapter's own, which the host's replies go to.
#define TEST_LOCAL_MAC {0x02, 0x7A, 0x6F, 0x6C, 0x72, 0x02}
#define TEST_LOCAL_MAC_TEXT "02:7A:6F:6C:72:02"
// The second adapter's own address.
#define TEST_OTHER_LOCAL_MAC {0x02, 0x7A, 0x6F, 0x6C, 0x72, 0x03}
#define TEST_LOCAL_IPV4_TEXT "198.18.25.2"

// The time to live of the host's IPv4 replies, as a Linux host sends them.
#define TEST_HOST_TTL 64

// Frames the driver keeps for one open that nobody reads yet; later ones are dropped, as a full ring drops them.
#define TEST_DRIVER_QUEUED_FRAMES 64
