// The status-block template that suggested-value requests send as is.
#include "wire.h"

// These lists have no trailing comma, so each use supplies its own separator and can stand among
// other initialisers.
#define RES_MGR_ONES_16 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1
#define RES_MGR_ONES_256                                                                     \
    RES_MGR_ONES_16, RES_MGR_ONES_16, RES_MGR_ONES_16, RES_MGR_ONES_16, RES_MGR_ONES_16,     \
        RES_MGR_ONES_16, RES_MGR_ONES_16, RES_MGR_ONES_16, RES_MGR_ONES_16, RES_MGR_ONES_16, \
        RES_MGR_ONES_16, RES_MGR_ONES_16, RES_MGR_ONES_16, RES_MGR_ONES_16, RES_MGR_ONES_16, \
        RES_MGR_ONES_16
// Eight blocks of 256. Dropping one would still compile, because an array with a stated bound
// fills missing elements with 0, and the last flags would then read 0 instead of 1.
#define RES_MGR_ONES_2048                                                                     \
    RES_MGR_ONES_256, RES_MGR_ONES_256, RES_MGR_ONES_256, RES_MGR_ONES_256, RES_MGR_ONES_256, \
        RES_MGR_ONES_256, RES_MGR_ONES_256, RES_MGR_ONES_256

using res_mgr::wire::kMagicBytes;

extern "C" {
// Magic, status 0, no successful entry, then every flag (and pad byte) 1.
const uint8_t glue[8208] = {kMagicBytes[0],
                            kMagicBytes[1],
                            kMagicBytes[2],
                            kMagicBytes[3],
                            kMagicBytes[4],
                            kMagicBytes[5],
                            kMagicBytes[6],
                            kMagicBytes[7],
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

// 8 magic bytes, 8 zero bytes and 4 * 2048 ones make 8208. This compares the declared bound with
// the shared constant and does not count the initialisers, so a change in the number of flags has
// to be made in the bound, the list and wire.h together.
static_assert(sizeof glue == res_mgr::wire::kGlueSize);
