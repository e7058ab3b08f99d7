#!/usr/bin/env python3
"""One ICMP echo exchange through duzAviv's C interface, from Python with ctypes alone.

It opens a connection to the protocol driver (installing the driver for the first user on the machine), binds it
to an adapter, builds an echo request, writes it, and reads frames until the reply comes or the time is up.

usage: duzaviv_ping.py [--library PATH] [--timeout MS] ADAPTER SRCMAC DSTMAC SRCIPV4 DSTIPV4
Exit code 0 when the reply came, 1 when none came in time, 2 when the exchange could not be made.
"""
import argparse
import ctypes
import os
import sys
import time

ETHERTYPE_IPV4 = 0x0800
ICMP = 1
ECHO_REPLY = 0
WAIT_TIMEOUT = 258
# Ethernet's largest frame without its frame check sequence: room for any reply.
FRAME_CAPACITY = 1514
# Reads end at the time-out, and after this many frames that were not the reply.
MAX_FRAMES_READ = 10000

c_bool_result = ctypes.c_int
PACKET = ctypes.c_void_p
DRIVER = ctypes.c_void_p

# name: (result, arguments), as CInterface.h declares them.
PROTOTYPES = {
    "duzAvivDriverOpen": (DRIVER, [ctypes.c_int, ctypes.c_int, ctypes.c_int]),
    "duzAvivDriverBindToDevice": (c_bool_result, [DRIVER, ctypes.c_char_p]),
    "duzAvivDriverSetEthType": (c_bool_result, [DRIVER, ctypes.c_ushort]),
    "duzAvivDriverWritePacket": (ctypes.c_uint, [DRIVER, PACKET, ctypes.c_uint]),
    "duzAvivDriverReadPacket": (ctypes.c_uint, [DRIVER, PACKET, ctypes.c_uint]),
    "duzAvivDriverLastWriteTime": (ctypes.c_uint64, [DRIVER]),
    "duzAvivDriverLastReadArrivalTime": (ctypes.c_uint64, [DRIVER]),
    "duzAvivDriverClose": (c_bool_result, [DRIVER]),
    "duzAvivDriverDestroy": (None, [DRIVER]),
    "duzAvivPacketCreate": (PACKET, [ctypes.c_uint]),
    "duzAvivPacketDestroy": (None, [PACKET]),
    "duzAvivPacketGetSize": (ctypes.c_uint, [PACKET]),
    "duzAvivPacketCreateICMPEchoRequest": (
        c_bool_result,
        [PACKET, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ushort,
         ctypes.c_ushort, ctypes.c_char_p, ctypes.c_uint]),
    "duzAvivPacketGetEthType": (ctypes.c_ushort, [PACKET]),
    "duzAvivPacketGetIPv4Protocol": (ctypes.c_ubyte, [PACKET]),
    "duzAvivPacketGetIPv4SrcAddr": (c_bool_result, [PACKET, ctypes.c_char_p, ctypes.c_uint]),
    "duzAvivPacketGetIPv4TimeToLive": (ctypes.c_ubyte, [PACKET]),
    "duzAvivPacketGetICMPType": (ctypes.c_ubyte, [PACKET]),
    "duzAvivPacketGetICMPEchoIdentifier": (ctypes.c_ushort, [PACKET]),
    "duzAvivPacketGetICMPEchoSequenceNumber": (ctypes.c_ushort, [PACKET]),
}
ADDRESS_TEXT_CAPACITY = 18


class Library:
    """The library's functions with their prototypes, and the calling thread's last error."""

    def __init__(self, path):
        if os.name == "nt":
            # __stdcall functions; ctypes keeps each call's last error for get_last_error().
            self._dll = ctypes.WinDLL(path or "duzAviv.dll", use_last_error=True)
            self.last_error = ctypes.get_last_error
        else:
            self._dll = ctypes.CDLL(path or "libduzAviv.so.0")
            get_last_error = self._dll.GetLastError
            get_last_error.restype = ctypes.c_uint32
            get_last_error.argtypes = []
            self.last_error = get_last_error
        for name, (result, arguments) in PROTOTYPES.items():
            function = getattr(self._dll, name)
            function.restype = result
            function.argtypes = arguments
            setattr(self, name[len("duzAviv"):], function)


class ExchangeFailed(Exception):
    pass


def address_text(lib, packet, getter):
    text = ctypes.create_string_buffer(ADDRESS_TEXT_CAPACITY)
    return text.value.decode() if getter(packet, text, len(text)) else ""


def is_reply(lib, packet, destination, identifier, sequence):
    return (lib.PacketGetEthType(packet) == ETHERTYPE_IPV4
            and lib.PacketGetIPv4Protocol(packet) == ICMP
            and lib.PacketGetICMPType(packet) == ECHO_REPLY
            and lib.PacketGetICMPEchoIdentifier(packet) == identifier
            and lib.PacketGetICMPEchoSequenceNumber(packet) == sequence
            and address_text(lib, packet, lib.PacketGetIPv4SrcAddr) == destination)


def exchange(lib, driver, arguments):
    identifier = os.getpid() & 0xFFFF
    sequence = 1
    payload = b"duzAviv from Python"
    request = lib.PacketCreate(0)
    reply = lib.PacketCreate(FRAME_CAPACITY)
    try:
        if not request or not reply:
            raise ExchangeFailed("no memory for the frames: error %d" % lib.last_error())
        if not lib.PacketCreateICMPEchoRequest(request, arguments.srcmac.encode(), arguments.dstmac.encode(),
                                               arguments.srcipv4.encode(), arguments.dstipv4.encode(), identifier,
                                               sequence, payload, len(payload)):
            raise ExchangeFailed("the echo request could not be built: error %d" % lib.last_error())
        if lib.DriverWritePacket(driver, request, 0) != lib.PacketGetSize(request):
            raise ExchangeFailed("the echo request was not written: error %d" % lib.last_error())
        sent_at = lib.DriverLastWriteTime(driver)
        deadline = time.monotonic() + arguments.timeout / 1000.0
        for _ in range(MAX_FRAMES_READ):
            remaining_ms = int((deadline - time.monotonic()) * 1000)
            if remaining_ms <= 0:
                break
            if lib.DriverReadPacket(driver, reply, remaining_ms) == 0:
                error = lib.last_error()
                if error == WAIT_TIMEOUT:
                    break
                raise ExchangeFailed("reading failed: error %d" % error)
            if is_reply(lib, reply, arguments.dstipv4, identifier, sequence):
                round_trip_ns = lib.DriverLastReadArrivalTime(driver) - sent_at
                print("reply from %s: icmp_seq=%d ttl=%d time=%.3f ms" % (
                    arguments.dstipv4, sequence, lib.PacketGetIPv4TimeToLive(reply), round_trip_ns / 1e6))
                return True
        print("no reply from %s in %d ms" % (arguments.dstipv4, arguments.timeout))
        return False
    finally:
        lib.PacketDestroy(request)
        lib.PacketDestroy(reply)


def main():
    parser = argparse.ArgumentParser(description="One ICMP echo exchange through duzAviv's C interface.")
    parser.add_argument("--library", help="the library's file (default: the system's libduzAviv.so.0 or duzAviv.dll)")
    parser.add_argument("--timeout", type=int, default=3000, help="how long to wait for the reply, in ms")
    for name in ("adapter", "srcmac", "dstmac", "srcipv4", "dstipv4"):
        parser.add_argument(name)
    arguments = parser.parse_args()

    lib = Library(arguments.library)
    driver = lib.DriverOpen(0, 0, 1)
    if not driver:
        print("duzaviv_ping: the driver connection could not be opened: error %d" % lib.last_error(), file=sys.stderr)
        return 2
    try:
        if not lib.DriverBindToDevice(driver, arguments.adapter.encode()):
            raise ExchangeFailed("binding to %s failed: error %d" % (arguments.adapter, lib.last_error()))
        if not lib.DriverSetEthType(driver, ETHERTYPE_IPV4):
            raise ExchangeFailed("the EtherType filter was refused: error %d" % lib.last_error())
        answered = exchange(lib, driver, arguments)
        if not lib.DriverClose(driver):
            raise ExchangeFailed("the close could not remove the driver: error %d" % lib.last_error())
        return 0 if answered else 1
    except ExchangeFailed as failure:
        print("duzaviv_ping: %s" % failure, file=sys.stderr)
        return 2
    finally:
        lib.DriverDestroy(driver)


if __name__ == "__main__":
    sys.exit(main())
