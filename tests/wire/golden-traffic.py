"""Traffic and fixture writer for capture-golden-frames: listen (peer), talk (local), fixture PCAP."""
import select
import socket
import struct
import subprocess
import sys
import time

UDP_PORT = 7777
CLOSED_UDP_PORT = 7778
TCP_PORT = 8080
ECHO_ID = 0x1234
ECHO_PAYLOAD = bytes(range(0x20, 0x40))
UDP_PAYLOAD = b"duzAviv golden udp"
TCP_PAYLOAD = b"duzAviv golden tcp segment"
RECORD_ROUTE = bytes([7, 39, 4]) + bytes(36) + bytes([0])  # 9 free slots, padded to 40 bytes
DEADLINE = 5.0


def listen(address):
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind((address, UDP_PORT))
    tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    tcp.bind((address, TCP_PORT))
    tcp.listen(1)
    got_udp = got_tcp = False
    end = time.time() + DEADLINE
    while not (got_udp and got_tcp) and time.time() < end:
        ready, _, _ = select.select([udp, tcp], [], [], 0.2)
        if udp in ready:
            udp.recvfrom(2048)
            got_udp = True
        if tcp in ready:
            conn, _ = tcp.accept()
            conn.settimeout(DEADLINE)
            conn.recv(2048)
            conn.close()
            got_tcp = True


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def echo(peer, sequence, options):
    raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    if options:
        raw.setsockopt(socket.IPPROTO_IP, socket.IP_OPTIONS, options)
    header = struct.pack("!BBHHH", 8, 0, 0, ECHO_ID, sequence)
    message = header[:2] + struct.pack("!H", checksum(header + ECHO_PAYLOAD)) + header[4:] + ECHO_PAYLOAD
    raw.sendto(message, (peer, 0))
    end = time.time() + DEADLINE
    while time.time() < end:
        ready, _, _ = select.select([raw], [], [], 0.2)
        if ready:
            packet = raw.recv(2048)
            ihl = (packet[0] & 0x0F) * 4
            if packet[ihl] == 0 and struct.unpack("!H", packet[ihl + 6:ihl + 8])[0] == sequence:
                return
    raise SystemExit("no echo reply for sequence %d" % sequence)


def talk(peer):
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.sendto(UDP_PAYLOAD, (peer, UDP_PORT))
    udp.sendto(UDP_PAYLOAD, (peer, CLOSED_UDP_PORT))
    echo(peer, 1, b"")
    echo(peer, 2, RECORD_ROUTE)
    tcp = socket.create_connection((peer, TCP_PORT), timeout=DEADLINE)
    tcp.sendall(TCP_PAYLOAD)
    time.sleep(0.2)
    tcp.close()


FIELDS = ["frame.len", "eth.dst", "eth.src", "eth.type",
          "arp.hw.type", "arp.proto.type", "arp.hw.size", "arp.proto.size", "arp.opcode",
          "arp.src.hw_mac", "arp.src.proto_ipv4", "arp.dst.hw_mac", "arp.dst.proto_ipv4",
          "ip.hdr_len", "ip.len", "ip.id", "ip.flags", "ip.ttl", "ip.proto", "ip.checksum", "ip.checksum.status",
          "ip.src", "ip.dst", "ip.opt.type",
          "icmp.type", "icmp.code", "icmp.checksum", "icmp.checksum.status", "icmp.ident", "icmp.seq",
          "udp.srcport", "udp.dstport", "udp.length", "udp.checksum", "udp.checksum.status",
          "tcp.srcport", "tcp.dstport", "tcp.seq_raw", "tcp.ack_raw", "tcp.hdr_len", "tcp.flags", "tcp.window_size_value",
          "tcp.checksum", "tcp.checksum.status", "tcp.len", "tcp.options", "data.len"]

CHOSEN = [
    ("kArpReply", "an ARP reply", lambda f: f["arp.opcode"] == "2"),
    ("kEchoReply", "an ICMP echo reply", lambda f: f["icmp.type"] == "0" and f["ip.hdr_len"] == "20"),
    ("kEchoReplyRecordRoute", "an ICMP echo reply whose IPv4 header carries a record-route option",
     lambda f: f["icmp.type"] == "0" and f["ip.hdr_len"] != "20"),
    ("kPortUnreachable", "an ICMP port unreachable quoting the datagram to the closed port",
     lambda f: f["icmp.type"] == "3"),
    ("kUdpDatagram", "a UDP datagram with a checksum", lambda f: f["udp.dstport"] == str(UDP_PORT) and f["icmp.type"] == ""),
    ("kTcpSynAck", "a TCP SYN-ACK with options", lambda f: f["tcp.flags"] == "0x0012"),
    ("kTcpData", "a TCP segment with options and data", lambda f: f["tcp.len"] not in ("", "0")),
]


def read_pcap(path):
    with open(path, "rb") as file:
        data = file.read()
    magic = struct.unpack("<I", data[:4])[0]
    order = "<" if magic in (0xA1B2C3D4, 0xA1B23C4D) else ">"
    offset, frames = 24, []
    while offset + 16 <= len(data):
        _, _, caught, _ = struct.unpack(order + "IIII", data[offset:offset + 16])
        frames.append(data[offset + 16:offset + 16 + caught])
        offset += 16 + caught
    return frames


def fixture(path):
    frames = read_pcap(path)
    command = ["tshark", "-n", "-r", path, "-o", "ip.check_checksum:TRUE", "-o", "tcp.check_checksum:TRUE",
               "-o", "udp.check_checksum:TRUE", "-T", "fields", "-E", "separator=/t", "-E", "occurrence=a",
               "-E", "aggregator=,"]
    for field in FIELDS:
        command += ["-e", field]
    lines = subprocess.run(command, check=True, capture_output=True, text=True).stdout.splitlines()
    rows = [dict(zip(FIELDS, line.split("\t"))) for line in lines]
    print("#pragma once\n")
    print("// Frames captured from the Linux stack between two network namespaces with tx checksum offload off")
    print("// (tests/wire/capture-golden-frames), with the fields tshark reported for each, checksums verified.")
    print("// Status 1 is tshark's \"Good\".\n")
    print("#include <cstdint>\n")
    print("namespace golden {\n")
    for name, what, chosen in CHOSEN:
        index = next(i for i, row in enumerate(rows) if chosen(row))
        row, frame = rows[index], frames[index]
        print("// %s:" % (what[0].upper() + what[1:]))
        reported = ["%s=%s" % (field, row[field]) for field in FIELDS if row.get(field)]
        line = "//"
        for item in reported:
            if len(line) + len(item) + 1 > 116:
                print(line)
                line = "//"
            line += " " + item
        print(line)
        print("inline constexpr std::uint8_t %s[] = {" % name)
        for start in range(0, len(frame), 16):
            print("    " + ", ".join("0x%02x" % b for b in frame[start:start + 16]) + ",")
        print("};\n")
    print("}  // namespace golden")


if __name__ == "__main__":
    {"listen": listen, "talk": talk, "fixture": fixture}[sys.argv[1]](sys.argv[2])
