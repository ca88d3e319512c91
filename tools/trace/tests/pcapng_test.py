#!/usr/bin/env python3
"""res-mgr-trace --pcapng against the decoder, field for field.

Writes the messages rebuilt from a trace the library wrote as pcapng, and
fails unless

  - the capture holds one reply packet per message, in the simulator's
    capture format (link type 147 and its 16-byte head), carrying the
    message's bytes as res-mgr-trace --json reports them;
  - each packet's comment names the trace file, the lines and the reader;
  - every field tshark with the shipped dissector shows for a packet of at
    least the 47-byte head equals the decoder's field of the same name, as in
    the dissector's own test (its functions are used here).

Python's standard library only.
"""

import argparse
import json
import os
import shlex
import struct
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "tests", "sim"))
import dissector_test as dt  # noqa: E402


def comments(tshark, capture, env):
    code, out, err = dt.run([tshark, "-r", capture, "-T", "pdml"], env=env)
    if code != 0:
        raise dt.Failure(f"tshark: {err.decode(errors='replace')}")
    found = []
    for packet in ElementTree.fromstring(out).iter("packet"):
        shown = [f.get("show") for f in packet.iter("field") if f.get("name") == "frame.comment"]
        found.append(shown[0] if shown else None)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tshark", required=True)
    parser.add_argument("--dissector", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--trace", required=True)
    parser.add_argument("--emulator", default="", help="runs the target's programs")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        env = dict(os.environ, WIRESHARK_CONFIG_DIR=work, HOME=work)
        capture = os.path.join(work, "trace.pcapng")
        tool = shlex.split(args.emulator) + [args.tool]
        code, out, err = dt.run(tool + ["--json", "--messages", "-w", capture, args.trace])
        if code != 0:
            raise dt.Failure(f"res-mgr-trace: {code} {err.decode(errors='replace')}")
        messages = [e for e in map(json.loads, out.decode().splitlines()) if e["event"] == "message"]
        packets = dt.read_pcapng(capture)
        problems = []
        if len(packets) != len(messages) or not messages:
            raise dt.Failure(f"{len(packets)} packets for {len(messages)} messages")
        types = dt.field_types(args.tshark, args.dissector, env)
        shown = dt.dissected(args.tshark, args.dissector, capture, types, env)
        notes = comments(args.tshark, capture, env)
        compared = 0
        for i, ((captured, original, data), fields, note, m) in enumerate(
            zip(packets, shown, notes, messages)
        ):
            head = struct.unpack_from(dt.HEAD_FORMAT, data)
            if head[0] != 1 or head[1] != dt.REPLY or original != dt.HEAD_SIZE + m["length"]:
                problems.append(f"packet {i + 1}: capture head {head}, length {original}")
            if data[dt.HEAD_SIZE :].hex() != m["bytes"]:
                problems.append(f"packet {i + 1}: not the message's bytes")
            want_note = (
                f"{args.trace} lines {m['first_line']}-{m['last_line']} {m['operation']} "
                f"{m['verdict']}"
            )
            if note is None or not note.startswith(want_note):
                problems.append(f"packet {i + 1}: comment {note!r}, not {want_note!r}...")
            # A prefix shorter than the head: the decoder shows no field of
            # it, the dissector the head's; only their bytes are compared.
            if m["length"] >= 47:
                differences, count = dt.compare_message(i, fields, m["decoded"])
                problems += differences
                compared += count
        for line in problems:
            print(line)
        print(f"{len(packets)} packets, {compared} field values compared, {len(problems)} differ")
        return 1 if problems else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except dt.Failure as failure:
        print(failure)
        sys.exit(1)
