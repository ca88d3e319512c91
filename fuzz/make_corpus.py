#!/usr/bin/env python3
"""Writes the seed corpus of every library fuzz target into fuzz/lib/corpus/<target>/.

Each target gets a few well-formed messages (the layouts the readers are
built for, with counts at their edges) and a few malformed ones. Running
the script again rewrites the same files and leaves every other file of the
folders alone (the seeds kept from campaigns, named by their hashes):
`python3 fuzz/make_corpus.py`.
"""
import pathlib
import struct

CORPUS = pathlib.Path(__file__).resolve().parent / "lib" / "corpus"
MAGIC = bytes([0x01, 0x0A, 0x02, 0x0B, 0x03, 0x0D, 0x4E, 0x5F])


def be16(v):
    return struct.pack(">H", v & 0xFFFF)


def be32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def pad8(n):
    return (n + 7) & ~7


def head(res_id=7, zel_id=2, num_res=0, key_siz=0, val_siz=0, version=1, resv=0, fmt=0,
         op_magic=MAGIC, hix_type=0):
    """The 47-byte head of a list-operation message."""
    return (MAGIC + bytes([version]) + be32(resv) + be32(fmt) + op_magic + be32(hix_type)
            + be32(res_id) + be16(zel_id) + be32(num_res) + be32(key_siz) + be32(val_siz))


def list_reply(keys, key_siz, flags, values=(), val_siz=0, status=0, successful=None, **fields):
    """Head, keys, status block (flags padded to 8) and values."""
    num_res = len(flags)
    if successful is None:
        successful = sum(1 for f in flags if f == 0)
    out = head(num_res=num_res, key_siz=key_siz, val_siz=val_siz, **fields)
    out += b"".join(keys)
    out += MAGIC + be32(status) + be32(successful)
    out += bytes(flags) + bytes(pad8(num_res) - num_res)
    out += b"".join(values)
    return out


def alloc_replies():
    example = list_reply([b"\xa1\xa2", b"\xb1\xb2", b"\xc1\xc2"], 2, [0, 1, 0],
                         [be32(0x11), be32(0x22), be32(0x33)], 4, status=5, successful=2)
    return {
        "worked_example": example,
        "no_entries": list_reply([], 4, [], [], 1),
        "eight_entries": list_reply([be32(i) for i in range(8)], 4, [0] * 8,
                                    [be32(100 + i) for i in range(8)], 4),
        "nine_entries_one_byte_keys": list_reply([bytes([i]) for i in range(9)], 1,
                                                 [0, 1] * 4 + [0], [], 0),
        "empty_keys": list_reply([b"", b""], 0, [0, 0], [b"\x01", b"\x02"], 1),
        "flags_above_one": list_reply([b"\x01\x02\x03"], 3, [0xFF], [b"\xee" * 6], 6,
                                      fmt=7, resv=0xFFFFFFFF),
        "status_of_service": list_reply([b"\x2a"], 1, [0], [be32(9)], 4, status=0xFFFFFFFE),
        # Malformed.
        "version_2": example[:8] + b"\x02" + example[9:],
        "type_1": example[:25] + be32(1) + example[29:],
        "list_op_magic_changed": example[:24] + b"\x00" + example[25:],
        "head_cut_short": example[:46],
        "values_cut_short": example[:-1],
        "counts_at_their_maximum": head(num_res=0xFFFFFFFF, key_siz=0xFFFFFFFF, val_siz=2)
        + bytes(16),
    }


def free_replies():
    keys = [be32(0x10 + i) for i in range(5)]
    five = list_reply(keys, 4, [0, 0, 1, 0, 1], status=42, successful=3)
    return {
        "five_keys": five,
        "no_entries": list_reply([], 2, []),
        "eight_keys": list_reply([be16(i) for i in range(8)], 2, [0] * 8),
        "value_size_ignored": list_reply([b"\x01"], 1, [0], val_siz=4),
        # Malformed.
        "version_2": five[:8] + b"\x02" + five[9:],
        "type_1": five[:25] + be32(1) + five[29:],
        "flags_cut_short": five[:-1],
        "counts_at_their_maximum": head(num_res=0xFFFFFFFF, key_siz=0xFFFFFFFF) + bytes(16),
    }


def free_all_replies():
    return {
        "success": be32(0),
        "malformed_status": be32(0x41740016),
        "longer_reply": be32(7) + bytes(4),
        "too_short": b"\x00\x00\x00",
    }


def bit_set(capacity, positions):
    storage = bytearray((capacity + 7) // 8)
    for p in positions:
        storage[p // 8] |= 0x80 >> (p % 8)
    return be32(capacity) + bytes(storage)


def state_reply(bits, status=0, base=100, zel_id=3, res_id=7):
    return be16(zel_id) + be32(res_id) + bytes(4) + be32(base) + be32(status) + bytes(2) + bits


def current_state_replies():
    three = state_reply(bit_set(16, [0, 5, 9]))
    return {
        "three_bits": three,
        "no_bit_set": state_reply(bit_set(0, [])),
        "base_wraps": state_reply(bit_set(8, [1]), base=0xFFFFFFFF),
        "bits_past_capacity": state_reply(bit_set(13, [0, 12]))[:-1] + b"\xff",
        # Not a state, and malformed.
        "status_of_service": state_reply(b"", status=0x51000001),
        "status_cut_short": three[:17],
        "bits_cut_short": three[:-1],
    }


def node_bmp_reply(num_nodes, entries, num_keys=None, **fields):
    """Head, counts, then one bitmap entry per key."""
    if num_keys is None:
        num_keys = len(entries)
    return head(**fields) + be32(num_keys) + be32(num_nodes) + b"".join(entries)


def contention_replies():
    eight = node_bmp_reply(8, [b"\x80", b"\x01", b"\xff"])
    return {
        "eight_nodes": eight,
        "forty_nodes": node_bmp_reply(40, [b"\x80\x00\x00\x00\x01", b"\x00\x00\x00\x00\x80"]),
        "sixty_four_nodes": node_bmp_reply(64, [b"\xaa" * 8, b"\x55" * 8]),
        "no_keys": node_bmp_reply(3, []),
        "no_keys_no_nodes": node_bmp_reply(0, []),
        # Malformed.
        "version_2": eight[:8] + b"\x02" + eight[9:],
        "type_1": eight[:25] + be32(1) + eight[29:],
        "counts_cut_short": eight[:54],
        "bitmaps_cut_short": eight[:-1],
        "over_sixty_four_nodes": node_bmp_reply(65, [bytes(9)]),
    }


def key_bmp_request(node_base, requests, reply):
    """Parameters of the reserved-key bitmap target, then the reply.

    requests: (node_offset, set choice, capacity, fill byte) each.
    """
    out = be32(node_base) + bytes([len(requests)])
    for node_offset, choice, capacity, fill in requests:
        out += be32(node_offset) + bytes([choice]) + be32(capacity) + bytes([fill])
    return out + reply


def resv_key_bmp_inputs():
    replies = contention_replies()
    return {
        "two_nodes_fresh_sets": key_bmp_request(0, [(0, 0, 16, 0), (7, 1, 16, 0)],
                                                replies["eight_nodes"]),
        "shared_set": key_bmp_request(2, [(1, 0, 8, 0), (5, 0, 8, 0)], replies["eight_nodes"]),
        "bits_set_before": key_bmp_request(0, [(0, 0, 3, 0xff)], replies["eight_nodes"]),
        "node_past_count": key_bmp_request(0, [(8, 0, 8, 0)], replies["eight_nodes"]),
        "forty_nodes": key_bmp_request(0, [(0, 0, 2, 0), (39, 1, 2, 0)],
                                       replies["forty_nodes"]),
        "sixty_four_nodes": key_bmp_request(60, [(3, 0, 2, 0)], replies["sixty_four_nodes"]),
        "no_requests": key_bmp_request(0, [], replies["eight_nodes"]),
        "no_keys": key_bmp_request(0, [(0, 0, 8, 0)], replies["no_keys_no_nodes"]),
        # Malformed replies.
        "version_2": key_bmp_request(0, [(0, 0, 8, 0)], replies["version_2"]),
        "over_sixty_four_nodes": key_bmp_request(0, [(0, 0, 8, 0)],
                                                 replies["over_sixty_four_nodes"]),
        "bitmaps_cut_short": key_bmp_request(0, [(0, 0, 8, 0)], replies["bitmaps_cut_short"]),
    }


def notif_inputs():
    whole = bytes((i * 7) & 0xFF for i in range(1032))
    return {
        "whole": whole,
        "longer": whole + b"\xff" * 8,
        "cut_short": whole[:1031],
    }


def round_trip_case(num_res_field, key_siz, val_siz, stream=2, ctxt=0x00012345, res_id=7,
                    query_type=2, transport_status=0, status=5, successful=2, seed_a=0,
                    seed_b=0, data=b""):
    """Parameters of the round-trip target; keys, values and flags follow.

    num_res_field: the count below 64, or 0xFF00 + n for 8190 + n (n < 4).
    """
    out = bytes([stream]) + be32(ctxt) + be32(res_id) + be16(num_res_field)
    out += bytes([key_siz, val_siz]) + be32(query_type)
    out += be32(0x11) + be32(0x66) + be32(0x77) + be32(transport_status)
    out += be32(status) + be32(successful) + be32(seed_a) + be32(seed_b)
    return out + data


def round_trip_inputs():
    three = b"\xa1\xa2\xb1\xb2\xc1\xc2" + be32(0x11) + be32(0x22) + be32(0x33) + b"\x00\x01\x00"
    return {
        "three_entries": round_trip_case(3, 2, 4, data=three),
        "no_entries": round_trip_case(0, 4, 4, stream=0, query_type=0),
        "nine_entries": round_trip_case(9, 1, 2, stream=1, transport_status=0x51000001,
                                        data=bytes(range(9 * 3)) + bytes([0, 1] * 4 + [0])),
        "at_the_limit": round_trip_case(0xFF02, 0, 1, stream=0, query_type=3),
        "past_the_limit": round_trip_case(0xFF03, 1, 0, stream=0, seed_a=0xFFFFFFFF,
                                          seed_b=0x100),
    }


TARGETS = {
    "alloc_parse_reply": alloc_replies,
    "alloc_parse_reply1": alloc_replies,
    "alloc_dissect_reply": alloc_replies,
    "free_parse_reply": free_replies,
    "free_dissect_reply": free_replies,
    "free_all_parse_reply": free_all_replies,
    "current_state_parse_reply": current_state_replies,
    "contention_dissect_reply": contention_replies,
    "resv_key_bmp": resv_key_bmp_inputs,
    "notif_dissect_reply": notif_inputs,
    "round_trip": round_trip_inputs,
}


def main():
    for target, make in TARGETS.items():
        folder = CORPUS / target
        folder.mkdir(parents=True, exist_ok=True)
        for name, data in make().items():
            (folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
