/*
 * Checks the message res_mgr_alloc_resource_with_value_build_qob makes from a list of keys, along
 * with its return code, length and trace lines. The tests call build(), which makes one library
 * call, copies the returned buffer into a Built and frees it, so they compare plain vectors. A
 * successful message is a 47-byte head followed by the keys, so its length is 47 + num_res *
 * key_siz. Tests that check the zel_id construct a ZelContext before the call, since the value is
 * not an argument.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "list_message.h"
#include "res_mgr_intf.h"
#include "trace_capture.h"
#include "transport_spy.h"

namespace {

const std::string kName = "res_mgr_alloc_resource_with_value_build_qob";

// len starts at 0xeeeeeeee so that a call that does not write it cannot pass for one that stored
// 0.
struct Built {
    quorin_t rc = 0;
    uint32_t len = 0xeeeeeeee;
    std::vector<uint8_t> bytes;
    bool null_msg = false;
};

Built build(resource_id_t res_id, uint32_t num_res, const uint8_t *keys, uint32_t key_siz)
{
    Built b;
    uint8_t sentinel = 0;
    // Pointing at a local byte tells a callee that leaves msg alone from one that sets it to null;
    // null_msg is true for the latter alone.
    uint8_t *msg = &sentinel;
    b.rc =
        res_mgr_alloc_resource_with_value_build_qob(res_id, num_res, keys, key_siz, &msg, &b.len);
    b.null_msg = msg == nullptr;
    // The sentinel is a stack byte, so it must not reach free().
    if (msg != nullptr && msg != &sentinel) {
        b.bytes.assign(msg, msg + b.len);
        std::free(msg);
    }
    return b;
}

TEST(AllocRequest, TwoKeysOfFourBytes)
{
    ZelContext ctxt(0xabcd1234);  // only the low 16 bits are the partition
    const uint8_t keys[8] = {0x00, 0x00, 0x00, 0x2a, 0xde, 0xad, 0xbe, 0xef};
    const Built b = build(7, 2, keys, 4);
    ASSERT_EQ(b.rc, RES_MGR_OK);
    ASSERT_EQ(b.len, 55u);
    const std::vector<uint8_t> expected = {
        0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f,  // magic
        0x01,                                            // version
        0x00, 0x00, 0x00, 0x00,                          // resv
        0x00, 0x00, 0x00, 0x00,                          // format 0
        0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f,  // list-op magic
        0x00, 0x00, 0x00, 0x00,                          // type
        0x00, 0x00, 0x00, 0x07,                          // res_id
        0x12, 0x34,                                      // zel_id
        0x00, 0x00, 0x00, 0x02,                          // num_res
        0x00, 0x00, 0x00, 0x04,                          // key_siz
        0x00, 0x00, 0x00, 0x04,                          // val_siz
        0x00, 0x00, 0x00, 0x2a, 0xde, 0xad, 0xbe, 0xef,  // keys
    };
    EXPECT_EQ(hex(b.bytes), hex(expected));
}

TEST(AllocRequest, WideFieldsAreWrittenMostSignificantByteFirst)
{
    ZelContext ctxt(0x0000fffe);
    const uint8_t key[3] = {0x01, 0x02, 0x03};
    const Built b = build(0x89abcdef, 1, key, 3);
    ASSERT_EQ(b.rc, RES_MGR_OK);
    ASSERT_EQ(b.len, 50u);
    // Offset 25 skips both magics, version, resv and format (8 + 1 + 4 + 4 + 8), so the comparison
    // starts at the type.
    const std::vector<uint8_t> tail(b.bytes.begin() + 25, b.bytes.end());
    EXPECT_EQ(hex(tail),
              "00 00 00 00 89 ab cd ef ff fe 00 00 00 01 00 00 00 03 00 00 00 04 01 02 03");
}

// No keys, or keys of no byte: the 47-byte head alone, with the counts given.
TEST(AllocRequest, EmptyKeyListIsTheHeadAlone)
{
    struct Case {
        uint32_t num_res, key_siz;
        const char *counts;
    };
    const Case cases[] = {{0, 4, "00 00 00 00 00 00 00 04 00 00 00 04"},
                          {5, 0, "00 00 00 05 00 00 00 00 00 00 00 04"}};
    const uint8_t keys[4] = {0xff, 0xff, 0xff, 0xff};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.num_res);
        const Built b = build(1, c.num_res, keys, c.key_siz);
        ASSERT_EQ(b.rc, RES_MGR_OK);
        ASSERT_EQ(b.len, 47u);
        ASSERT_EQ(b.bytes.size(), 47u);
        // The counts are the last 12 bytes of the head, from 25 + type 4 + res_id 4 + zel_id 2 =
        // 35.
        EXPECT_EQ(hex(std::vector<uint8_t>(b.bytes.begin() + 35, b.bytes.end())), c.counts);
        EXPECT_EQ(hex(std::vector<uint8_t>(b.bytes.begin() + 9, b.bytes.begin() + 17)),
                  "00 00 00 00 00 00 00 00");  // resv and format
    }
}

TEST(AllocRequest, WritesEnterAndLeaveOnly)
{
    const uint8_t keys[2] = {1, 2};
    TraceCapture trace;
    EXPECT_EQ(build(3, 1, keys, 2).rc, RES_MGR_OK);
    EXPECT_EQ(trace.masked(), trace_line(kName, "enter") + trace_line(kName, "leave"));
}

TEST(AllocRequest, BehavesTheSameWithTracingOff)
{
    const uint8_t keys[6] = {1, 2, 3, 4, 5, 6};
    const Built traced = build(9, 3, keys, 2);
    Built silent;
    {
        TraceOff off;
        silent = build(9, 3, keys, 2);
    }
    EXPECT_EQ(silent.rc, RES_MGR_OK);
    // 47 + 3 * 2.
    EXPECT_EQ(silent.len, 53u);
    EXPECT_EQ(silent.bytes, traced.bytes);
}

// A length that does not fit in 32 bits: nothing is allocated or read.
TEST(AllocRequest, LengthBeyond32BitsFailsWithNothingBuilt)
{
    struct Case {
        uint32_t num_res, key_siz;
    };
    // In 32 bits the first product wraps to 0 and 0xffffffff + 47 wraps to 46, so a narrow sum
    // would look like a small, valid length.
    const Case cases[] = {{0x10000000, 0x10},  // the keys alone are 2^32 bytes
                          {1, 0xffffffff},     // the keys fit, 47 more do not
                          {0xffffffff, 0xffffffff}};
    // One byte serves for all the keys, so a call that copied them by the counts would run past
    // it.
    const uint8_t key = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key_siz);
        TraceCapture trace;
        const Built b = build(1, c.num_res, &key, c.key_siz);
        EXPECT_EQ(b.rc, RES_MGR_ERR_NO_MEMORY);
        EXPECT_TRUE(b.null_msg);
        EXPECT_EQ(b.len, 0u);
        EXPECT_EQ(trace.masked(), trace_line(kName, "enter") + trace_line(kName, "leave"));
    }
}

}  // namespace
