// The status-block template that suggested-value requests send as is.
#include "wire.h"

// Builds a constant status block at compile time by nesting macros that expand to comma-separated
// ones, so the 8192 flag bytes need no code at run time to fill them. Each macro ends without a
// comma; the place that uses it supplies the separator.
#define RES_MGR_ONES_16 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1
#define RES_MGR_ONES_256                                                                     \
    RES_MGR_ONES_16, RES_MGR_ONES_16, RES_MGR_ONES_16, RES_MGR_ONES_16, RES_MGR_ONES_16,     \
        RES_MGR_ONES_16, RES_MGR_ONES_16, RES_MGR_ONES_16, RES_MGR_ONES_16, RES_MGR_ONES_16, \
        RES_MGR_ONES_16, RES_MGR_ONES_16, RES_MGR_ONES_16, RES_MGR_ONES_16, RES_MGR_ONES_16, \
        RES_MGR_ONES_16
// Eight runs of 256 make 2048, and the array uses this four times: 4 * 2048 = 8192 flags after the
// 16 bytes of magic, status and count.
#define RES_MGR_ONES_2048                                                                     \
    RES_MGR_ONES_256, RES_MGR_ONES_256, RES_MGR_ONES_256, RES_MGR_ONES_256, RES_MGR_ONES_256, \
        RES_MGR_ONES_256, RES_MGR_ONES_256, RES_MGR_ONES_256

extern "C" {
// Magic, status 0, no successful entry, then every flag (and pad byte) 1.
const uint8_t glue[8208] = {0x01,
                            0x0a,
                            0x02,
                            0x0b,
                            0x03,
                            0x0d,
                            0x4e,
                            0x5f,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            RES_MGR_ONES_2048,
                            RES_MGR_ONES_2048,
                            RES_MGR_ONES_2048,
                            RES_MGR_ONES_2048};
}

// Holds only while RES_MGR_MAX_SUGGESTED is 8192, as 16 + 8192 = 8208. It compares the declared
// bound, not the number of initializers: with too few, the last flags would silently be 0.
static_assert(sizeof glue == res_mgr::wire::kGlueSize);
