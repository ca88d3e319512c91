// Recognising a request of the service from its opcode and its bytes.
#pragma once

#include <cstdint>
#include <optional>

#include "res_mgr_intf.h"

namespace res_mgr {
// The kinds of message (message_kind.h, which the sources that tell them
// apart include).
enum class Kind : uint8_t;
}  // namespace res_mgr

namespace res_mgr::sim {

// What a request says. Pointers point into the bytes handed to
// parse_request(); the ranges they start are wholly inside them.
struct Request {
    std::optional<Kind> kind;  // none: malformed
    uint32_t opcode = 0;
    bool ids_known = false;  // res_id and zel_id come from the request
    resource_id_t res_id = 0;
    zel_id_t zel_id = 0;
    uint32_t format = 0;
    uint32_t num_res = 0;
    uint32_t key_siz = 0;
    uint32_t val_siz = 0;
    const uint8_t *keys = nullptr;    // num_res * key_siz bytes
    const uint8_t *values = nullptr;  // num_res * val_siz bytes (suggested values)
    uint32_t query_type = 0;
};

// Most entries one list request may carry: as many as glue has flags.
inline constexpr uint32_t kMaxEntries = RES_MGR_MAX_SUGGESTED;

// Never reads outside [bytes, bytes + len); bytes may be null when len is 0.
Request parse_request(uint32_t opcode, const uint8_t *bytes, uint32_t len);

// Whether the service reads requests of `opcode` (parse_request knows it).
bool known_opcode(uint32_t opcode);

// The length of the reply to a list request of num_res keys of key_siz
// bytes with values of val_siz bytes (0: none, as a free's reply).
uint64_t list_reply_size(uint32_t num_res, uint32_t key_siz, uint32_t val_siz);

}  // namespace res_mgr::sim
