/*
 * Judges a reply's header and list op once, at construction, and compares a reader's summary with
 * the fields decoded from that reply, aborting at the first mismatch.
 */
#include "list_reply.h"

#include <cstring>

namespace fuzz {

ListReply::ListReply(const Message &msg)
    : msg_(msg), has_head_(msg.holds(kHeadSize)), header_ok_(false), list_op_ok_(false)
{
    // Both flags stay false without a full head, which keeps the reads below, up to byte 28, in
    // bounds.
    if (!has_head_) {
        return;
    }
    const uint8_t *bytes = msg.data();
    header_ok_ = std::memcmp(bytes, kMagic, sizeof kMagic) == 0 && bytes[8] == 1;
    list_op_ok_ = std::memcmp(bytes + 17, kMagic, sizeof kMagic) == 0 && be32(bytes + 25) == 0;
}

// The caller supplies status and count because some readers report 0 and num_res instead of the
// status block's values.
void check_summary(const res_mgr_reply_summary_t &summary, const ListReply &reply, uint32_t status,
                   uint32_t num_successful)
{
    FUZZ_CHECK(summary.res_id == reply.res_id());
    FUZZ_CHECK(summary.zel_id == reply.zel_id());
    FUZZ_CHECK(summary.num_res == reply.num_res());
    FUZZ_CHECK(summary.status == status);
    FUZZ_CHECK(summary.reserved == 0);
    FUZZ_CHECK(summary.key_siz == reply.key_siz());
    FUZZ_CHECK(summary.val_siz == reply.val_siz());
    FUZZ_CHECK(summary.num_successful_res == num_successful);
    FUZZ_CHECK(summary.spare == 0);
}

}  // namespace fuzz
