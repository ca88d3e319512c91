#!/usr/bin/env python3
"""The Wireshark dissector against the decoder, field for field.

Records a capture of every kind of message with capture_scenario, in-process
and, with --daemon, through res-mgr-sim --record; reads each back three ways
(this script's own pcapng reader, tshark with the dissector, res-mgr-decode
--json for each message) and fails unless

  - the capture holds the packets the scenario sends, in its order;
  - the dissector reads every capture head as this script does;
  - the dissector names the kind each message is, covering every kind the
    decoder knows;
  - every field the dissector shows for a message equals the decoder's
    field of the same name, and it shows every field the decoder prints;
  - the daemon's capture holds the same packets as the in-process one.

With --fuzz SECONDS it instead feeds tshark, for about that long, captures
of the scenario's packets cut at every snap length, messages truncated,
counts made huge, and random bytes, and fails on any "Lua Error": the
dissector takes any bytes.

Python's standard library only.
"""

import argparse
import json
import os
import random
import shlex
import struct
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

REQUEST, REPLY, NOTIFICATION = 1, 2, 3
LIST, FREE_ALL, STATE, CONTENTION, NOTIFY = 0x4C05, 0x4C06, 0x4C07, 0x4C09, 0x4C0A
LINKTYPE_USER0 = 147

# What capture_scenario sends, packet by packet: (what, partition, opcode,
# the kind the dissector is to name; None for an opcode of no message).
EXPECTED = [
    (REQUEST, 1, LIST, "alloc-request"),
    (REPLY, 1, LIST, "alloc-reply"),
    (REQUEST, 2, LIST, "suggested-request"),
    (REPLY, 2, LIST, "alloc-reply"),  # a key held: refused in part
    (NOTIFICATION, 1, NOTIFY, "notification"),  # partition 2 waits for it
    (REQUEST, 1, LIST, "free-request"),
    (REPLY, 1, LIST, "free-reply"),
    (REQUEST, 1, FREE_ALL, "free-all-request"),
    (REPLY, 1, FREE_ALL, "free-all-reply"),
    (NOTIFICATION, 2, NOTIFY, "notification"),  # released
    (REQUEST, 3, STATE, "state-request"),
    (REPLY, 3, STATE, "state-reply"),
    (REQUEST, 3, STATE, "state-request"),  # query type 3
    (REPLY, 3, STATE, "state-reply"),  # refused: no bit set
    (REQUEST, 3, CONTENTION, "contention-query"),
    (REPLY, 3, CONTENTION, "node-bitmap-reply"),
    (REQUEST, 3, CONTENTION, "contention-query"),  # no such resource
    (REPLY, 3, CONTENTION, "node-bitmap-reply"),  # no keys
    (REQUEST, 1, LIST, "alloc-request"),
    (REPLY, 1, LIST, "alloc-reply"),  # cut after its status block
    (REQUEST, 1, LIST, "alloc-request"),
    (REPLY, 1, LIST, "alloc-reply"),  # refused with an injected status
    (REQUEST, 1, LIST, "alloc-request"),  # 20 keys of no byte
    (REPLY, 1, LIST, "alloc-reply"),
    (REQUEST, 1, LIST, "alloc-request"),  # 8 one-byte keys
    (REPLY, 1, LIST, "alloc-reply"),
    (REQUEST, 1, LIST, "suggested-request"),  # 2-byte values
    (REPLY, 1, LIST, "alloc-reply"),
    (REQUEST, 1, LIST, "alloc-request"),  # bad magic
    (REPLY, 1, LIST, "free-reply"),  # malformed: no entry
    (REQUEST, 1, LIST, "alloc-request"),  # a byte too many
    (REPLY, 1, LIST, "free-reply"),
    (REQUEST, 1, LIST, "alloc-request"),  # empty
    (REPLY, 1, LIST, "free-reply"),
    (REQUEST, 1, 0x4C00, None),
    (REPLY, 1, 0x4C00, None),
]

HEAD_FIELDS = ["version", "what", "zel_id", "opcode", "status", "delay_ms"]
HEAD_FORMAT = ">BBHIII"  # the capture head, 16 bytes
HEAD_SIZE = struct.calcsize(HEAD_FORMAT)
# Expert info the dissector adds: no field of the decoder's.
EXPERTS = ("res_mgr.missing", "res_mgr.malformed")


class Failure(Exception):
    pass


def read_pcapng(path):
    """The packets of a pcapng file, as (captured length, original length, data)."""
    with open(path, "rb") as f:
        data = f.read()
    packets = []
    order = None
    at = 0
    while at < len(data):
        if len(data) - at < 12:
            raise Failure(f"{path}: {len(data) - at} bytes after the last block")
        if order is None:
            # The section header's byte-order magic says how to read the rest.
            magic = data[at + 8 : at + 12]
            order = {b"\x4d\x3c\x2b\x1a": "<", b"\x1a\x2b\x3c\x4d": ">"}.get(magic)
            if order is None:
                raise Failure(f"{path}: no pcapng section header")
        block_type, length = struct.unpack_from(order + "II", data, at)
        if length < 12 or length % 4 or at + length > len(data):
            raise Failure(f"{path}: block at {at} of length {length}")
        if struct.unpack_from(order + "I", data, at + length - 4)[0] != length:
            raise Failure(f"{path}: block at {at} ends with another length")
        body = data[at + 8 : at + length - 4]
        if block_type == 1:
            link = struct.unpack_from(order + "H", body)[0]
            if link != LINKTYPE_USER0:
                raise Failure(f"{path}: link type {link}, not {LINKTYPE_USER0}")
        elif block_type == 6:
            _, _, _, captured, original = struct.unpack_from(order + "IIIII", body)
            packets.append((captured, original, body[20 : 20 + captured]))
        at += length
    return packets


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, **kwargs)
    return result.returncode, result.stdout, result.stderr


def field_types(tshark, dissector, env):
    """Type of each field of the dissector's protocols, as tshark registers it."""
    code, out, err = run([tshark, "-G", "fields", "-X", "lua_script:" + dissector], env=env)
    if code != 0:
        raise Failure(f"tshark -G fields: {err.decode(errors='replace')}")
    types = {}
    for line in out.decode().splitlines():
        columns = line.split("\t")
        if columns[0] == "F" and columns[2].startswith(("res_mgr.", "res_mgr_sim.")):
            types[columns[2]] = columns[3]
    if not types:
        raise Failure("tshark lists no field of the dissector: was it loaded?")
    return types


def dissected(tshark, dissector, capture, types, env):
    """Per packet, {field: [values in order]} of the two protocols."""
    code, out, err = run(
        [tshark, "-r", capture, "-X", "lua_script:" + dissector, "-T", "pdml"], env=env
    )
    if code != 0 or b"Lua Error" in out or b"Lua Error" in err:
        raise Failure(f"tshark: {err.decode(errors='replace')}")
    packets = []
    for packet in ElementTree.fromstring(out).iter("packet"):
        fields = {}
        for proto in packet.iter("proto"):
            if proto.get("name") not in ("res_mgr", "res_mgr_sim"):
                continue
            for field in proto.iter("field"):
                name = field.get("name")
                # Bytes as the contiguous hex digits of their value; the
                # rest as they are shown.
                value = (
                    field.get("value", "") if types.get(name) == "FT_BYTES" else field.get("show")
                )
                fields.setdefault(name, []).append(value)
        packets.append(fields)
    return packets


def flatten(value, path, out):
    """The decoder's JSON as {dotted path: [values as strings]}."""
    if isinstance(value, dict):
        for key, member in value.items():
            flatten(member, f"{path}.{key}" if path else key, out)
    elif isinstance(value, list):
        out.setdefault(path, [])
        for element in value:
            if isinstance(element, (dict, list)):
                raise Failure(f"the decoder's {path} holds a {type(element).__name__}")
            out[path].append(str(element))
    else:
        out.setdefault(path, []).append(str(value))
    return out


def decoded(command, message, kind):
    with tempfile.NamedTemporaryFile(suffix=".bin") as f:
        f.write(message)
        f.flush()
        code, out, err = run(command + ["--raw", "--kind", kind, "--json", f.name])
    if code not in (0, 1):  # 1: decoded, and malformed
        raise Failure(f"res-mgr-decode --kind {kind}: {err.decode(errors='replace')}")
    return json.loads(out)


def decoder_kinds(command):
    """The kinds the decoder's --help lists."""
    code, out, _ = run(command + ["--help"])
    if code != 0:
        raise Failure("res-mgr-decode --help failed")
    lines = out.decode().splitlines()
    start = lines.index("Kinds:") + 1
    kinds = []
    for line in lines[start:]:
        if not line.strip():
            break
        kinds.append(line.split()[0])
    return kinds


def compare_message(index, dissector_fields, decoder_json):
    """What differs between the two, as lines; [] when nothing does."""
    want = flatten(decoder_json["fields"], "", {})
    want["kind"] = [decoder_json["option"]]
    want["length"] = [str(decoder_json["length"])]
    want = {path: values for path, values in want.items() if values}  # an empty array: no field
    got = {
        name[len("res_mgr.") :]: values
        for name, values in dissector_fields.items()
        if name.startswith("res_mgr.") and name not in EXPERTS
    }
    problems = []
    for path in sorted(set(want) | set(got)):
        if want.get(path) != got.get(path):
            problems.append(
                f"packet {index + 1}, {path}: decoder {want.get(path)}, dissector {got.get(path)}"
            )
    return problems, sum(len(values) for values in want.values())


def check_capture(args, decoder, capture, env):
    """What is wrong with a capture of the scenario, as lines, and how many
    field values were compared."""
    packets = read_pcapng(capture)
    if len(packets) != len(EXPECTED):
        raise Failure(
            f"{capture}: {len(packets)} packets recorded, the scenario sends {len(EXPECTED)}"
        )
    types = field_types(args.tshark, args.dissector, env)
    shown = dissected(args.tshark, args.dissector, capture, types, env)
    if len(shown) != len(packets):
        raise Failure(f"tshark shows {len(shown)} packets of {len(packets)}")

    problems = []
    compared = 0
    kinds_seen = set()
    for i, ((captured, original, data), fields, expected) in enumerate(
        zip(packets, shown, EXPECTED)
    ):
        if captured != original:
            problems.append(f"packet {i + 1}: cut at {captured} of {original} bytes")
            continue
        if "res_mgr.missing" in fields:
            problems.append(f"packet {i + 1}: whole, and the dissector says part is missing")
        head = dict(zip(HEAD_FIELDS, struct.unpack_from(HEAD_FORMAT, data)))
        if (head["version"], head["what"], head["zel_id"], head["opcode"]) != (1,) + expected[:3]:
            problems.append(f"packet {i + 1}: head {head}, expected {expected[:3]}")
        for name, value in head.items():
            got = fields.get("res_mgr_sim." + name, [])
            if len(got) != 1 or int(got[0], 0) != value:
                problems.append(f"packet {i + 1}: res_mgr_sim.{name} {got}, head {value}")
        kind = expected[3]
        shown_kind = fields.get("res_mgr.kind", [None])[0]
        if shown_kind != kind:
            problems.append(f"packet {i + 1}: the dissector says {shown_kind}, not {kind}")
            continue
        if kind is None:
            stray = [name for name in fields if name.startswith("res_mgr.")]
            if stray:
                problems.append(f"packet {i + 1}: fields of no message: {stray}")
            continue
        kinds_seen.add(kind)
        message = data[HEAD_SIZE:]
        if not message:
            # The decoder takes no empty input: the dissector shows the kind alone.
            nothing = {"option": kind, "length": 0, "fields": {}}
            differences, count = compare_message(i, fields, nothing)
        else:
            differences, count = compare_message(i, fields, decoded(decoder, message, kind))
        problems += differences
        compared += count

    missing = sorted(set(decoder_kinds(decoder)) - kinds_seen)
    if missing:
        problems.append(f"kinds the decoder knows that no packet is: {missing}")
    return [f"{os.path.basename(capture)}: {line}" for line in problems], compared, packets


def record_through_daemon(args, emulator, work):
    """The scenario sent to res-mgr-sim --record: the capture's path."""
    code, config, err = run(emulator + [args.scenario, "--config"])
    if code != 0:
        raise Failure(f"capture_scenario --config: {err.decode(errors='replace')}")
    config_path = os.path.join(work, "scenario.conf")
    with open(config_path, "wb") as f:
        f.write(config)
    socket_path = os.path.join(work, "socket")
    capture = os.path.join(work, "daemon.pcapng")
    log_path = os.path.join(work, "daemon.log")
    with open(log_path, "wb") as log:
        daemon = subprocess.Popen(
            emulator
            + [args.daemon, "--socket", socket_path, "--config", config_path, "--record", capture],
            stdout=subprocess.PIPE,
            stderr=log,
        )
    try:
        said = daemon.stdout.readline().decode(errors="replace").strip()
        if said != f"res-mgr-sim: listening on {socket_path}":
            raise Failure(f"res-mgr-sim did not start: {said}")
        env = dict(os.environ, RES_MGR_SIM_SOCKET=socket_path)
        code, _, err = run(emulator + [args.scenario, "--daemon"], env=env)
        if code != 0:
            raise Failure(f"capture_scenario --daemon: {err.decode(errors='replace')}")
    finally:
        daemon.terminate()
        daemon.wait(timeout=60)
    if daemon.returncode != 0:
        with open(log_path, errors="replace") as log:
            raise Failure(f"res-mgr-sim exited with {daemon.returncode}: {log.read()}")
    return capture


def write_pcapng(path, packets):
    """A pcapng file of link type USER0 holding (captured bytes, original length) packets."""
    def block(block_type, body):
        body += b"\0" * (-len(body) % 4)
        length = len(body) + 12
        return struct.pack("<II", block_type, length) + body + struct.pack("<I", length)

    out = [block(0x0A0D0D0A, struct.pack("<IHHq", 0x1A2B3C4D, 1, 0, -1))]
    out.append(block(1, struct.pack("<HHI", LINKTYPE_USER0, 0, 0)))
    for data, original in packets:
        out.append(block(6, struct.pack("<IIIII", 0, 0, 0, len(data), original) + data))
    with open(path, "wb") as f:
        f.write(b"".join(out))


def fuzz_packets(rng, seeds):
    """About a thousand packets: the scenario's own, cut and damaged, and random ones."""
    packets = []
    for data in seeds:
        # Cut at the snap length: every length for short messages, some for long ones.
        cuts = range(len(data)) if len(data) <= 64 else rng.sample(range(len(data)), 48)
        packets += [(data[:cut], len(data)) for cut in cuts]
        # Truncated: the message itself shorter than its counts say.
        for _ in range(8):
            cut = rng.randrange(HEAD_SIZE, len(data) + 1)
            packets.append((data[:cut], cut))
        # Counts and lengths made large, then cut: a 16 MiB request, a huge val_siz.
        for _ in range(8):
            damaged = bytearray(data)
            for _ in range(rng.randrange(1, 4)):
                at = rng.randrange(HEAD_SIZE, max(HEAD_SIZE + 1, len(damaged)))
                if at < len(damaged):
                    damaged[at] = rng.choice([0x00, 0x01, 0x7F, 0x80, 0xFF])
            original = rng.choice([len(damaged), len(damaged) + 1, (16 << 20) + HEAD_SIZE])
            packets.append((bytes(damaged[: rng.randrange(len(damaged) + 1)]), original))
    opcodes = [LIST, FREE_ALL, STATE, CONTENTION, NOTIFY, 0x4C00, rng.randrange(1 << 32)]
    for _ in range(300):
        head = struct.pack(
            HEAD_FORMAT, 1, rng.randrange(4), rng.randrange(1 << 16), rng.choice(opcodes), 0, 0
        )
        body = bytes(rng.randrange(256) for _ in range(rng.choice([0, 4, 10, 24, 47, 60, 200])))
        data = head + body
        cut = rng.randrange(len(data) + 1)
        original = rng.choice([cut, len(data), len(data) + rng.randrange(1 << 24)])
        packets.append((data[:cut], original))
    rng.shuffle(packets)
    return packets


def fuzz(args, emulator, work, env):
    """Lua errors over random captures for about args.fuzz seconds: 0 or fails."""
    capture = os.path.join(work, "scenario.pcapng")
    code, _, err = run(emulator + [args.scenario, capture])
    if code != 0:
        raise Failure(f"capture_scenario: {err.decode(errors='replace')}")
    seeds = [data for _, _, data in read_pcapng(capture)]

    # First, each of the scenario's messages cut in half at the snap
    # length: the dissector says what is missing (but of a free-all reply
    # it reads the status alone, which the first half holds).
    path = os.path.join(work, "halves.pcapng")
    halves = [(data[: HEAD_SIZE + (len(data) - HEAD_SIZE) // 2], len(data)) for data in seeds]
    write_pcapng(path, halves)
    types = field_types(args.tshark, args.dissector, env)
    problems = []
    shown = dissected(args.tshark, args.dissector, path, types, env)
    for i, (fields, expected) in enumerate(zip(shown, EXPECTED)):
        shows_all = expected[3] is not None and expected[3] != "free-all-reply"
        if shows_all and len(seeds[i]) > HEAD_SIZE + 1 and "res_mgr.missing" not in fields:
            problems.append(f"packet {i + 1} ({expected[3]}) cut in half: nothing said missing")
    for line in problems:
        print(line)
    if problems:
        return 1

    rng = random.Random(args.seed)
    deadline = time.monotonic() + args.fuzz
    captures = packets = errors = 0
    path = os.path.join(work, "fuzz.pcapng")
    while captures == 0 or time.monotonic() < deadline:
        batch = fuzz_packets(rng, seeds)
        write_pcapng(path, batch)
        code, out, err = run(
            [args.tshark, "-r", path, "-X", "lua_script:" + args.dissector, "-V"], env=env
        )
        # One "Lua Error: ..." line per error raised, as the tree shows it.
        lines = [
            line.strip()
            for line in (out + err).decode(errors="replace").splitlines()
            if line.strip().startswith("Lua Error")
        ]
        if code != 0 and not lines:
            raise Failure(f"tshark exited with {code}: {err.decode(errors='replace')}")
        for line in lines[:5]:
            print(line)
        captures += 1
        packets += len(batch)
        errors += len(lines)
        if lines:
            kept = os.path.join(os.getcwd(), "dissector_fuzz_failed.pcapng")
            os.replace(path, kept)
            print(f"kept the capture as {kept}")
            break
    print(f"seed {args.seed}: {captures} captures of {packets} packets, {errors} Lua errors")
    return 1 if errors else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tshark", required=True)
    parser.add_argument("--dissector", required=True)
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--decoder", required=True)
    parser.add_argument("--daemon", help="res-mgr-sim, to record through it too")
    parser.add_argument("--emulator", default="", help="runs the target's programs")
    parser.add_argument("--fuzz", type=float, help="seconds of random captures instead")
    parser.add_argument("--seed", type=int, default=1, help="of the random captures")
    args = parser.parse_args()
    emulator = shlex.split(args.emulator)
    decoder = emulator + [args.decoder]

    with tempfile.TemporaryDirectory() as work:
        # tshark with no configuration but its own: no personal plugin or profile.
        env = dict(os.environ, WIRESHARK_CONFIG_DIR=work, HOME=work)
        if args.fuzz is not None:
            return fuzz(args, emulator, work, env)
        capture = os.path.join(work, "scenario.pcapng")
        code, _, err = run(emulator + [args.scenario, capture])
        if code != 0:
            raise Failure(f"capture_scenario: {err.decode(errors='replace')}")
        problems, compared, packets = check_capture(args, decoder, capture, env)
        captures = 1
        if args.daemon:
            recorded = record_through_daemon(args, emulator, work)
            more, count, daemon_packets = check_capture(args, decoder, recorded, env)
            problems += more
            compared += count
            captures += 1
            for i, (ours, theirs) in enumerate(zip(packets, daemon_packets)):
                if ours != theirs:
                    problems.append(f"packet {i + 1}: the daemon's differs from the in-process one")
        for line in problems:
            print(line)
        print(
            f"{captures} captures of {len(packets)} packets, {compared} field values compared, "
            f"{len(problems)} differ"
        )
        return 1 if problems else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as failure:
        print(f"dissector_test: {failure}")
        sys.exit(1)
