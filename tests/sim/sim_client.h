// Client code as an application writes it against the service: requests
// built or sent by the library, replies taken with qob_host_receive(), so
// that the same code runs against the in-process service and the daemon.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "list_message.h"
#include "res_mgr_host.h"
#include "res_mgr_intf.h"
#include "res_mgr_sim.h"

// Acts as partition `ctxt` until the end of the scope, then as before.
class AsPartition {
public:
    explicit AsPartition(uint32_t ctxt) : saved_(tarvok_get_zel_ctxt()) { zel_host_set_ctxt(ctxt); }
    ~AsPartition() { zel_host_set_ctxt(saved_); }
    AsPartition(const AsPartition &) = delete;
    AsPartition &operator=(const AsPartition &) = delete;

private:
    uint32_t saved_;
};

// One message received: the receive's status, its opcode and bytes.
struct Received {
    quorin_t status = 0;
    uint32_t opcode = 0;
    std::vector<uint8_t> bytes;
};

inline Received receive_message(uint32_t timeout_ms = 5000)
{
    Received r;
    r.bytes.resize(1u << 20);
    uint32_t len = 0;
    r.status = qob_host_receive(r.bytes.data(), static_cast<uint32_t>(r.bytes.size()), &len,
                                &r.opcode, timeout_ms);
    r.bytes.resize(r.status == RES_MGR_OK ? len : 0);
    return r;
}

// The next reply; notifications that come before it go to *notes.
inline Received receive_reply(std::vector<Received> *notes = nullptr, uint32_t timeout_ms = 5000)
{
    while (true) {
        Received r = receive_message(timeout_ms);
        if (r.status != RES_MGR_OK || r.opcode != RES_MGR_SIM_OPCODE_NOTIFY) {
            return r;
        }
        if (notes != nullptr) {
            notes->push_back(std::move(r));
        }
    }
}

// Sends a request built by the library to the service's address.
inline quorin_t send_built(uint32_t opcode, const uint8_t *msg, uint32_t len)
{
    const uint8_t address[8] = RES_MGR_SIM_ADDRESS_INIT;
    qob_msg_desc_t desc{};
    desc.kind = 1;
    return qob_send(0, address, opcode, msg, len, 0, 0, &desc);
}

inline quorin_t send_bytes(uint32_t opcode, const std::vector<uint8_t> &bytes)
{
    return send_built(opcode, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Keys of two bytes, big-endian: key number n is {n >> 8, n & 0xff}.
inline std::vector<uint8_t> keys16(const std::vector<uint16_t> &numbers)
{
    std::vector<uint8_t> out;
    for (uint16_t n : numbers) {
        put_be16(out, n);
    }
    return out;
}

// Builds an alloc-with-value request with the library and sends it.
inline quorin_t send_alloc(resource_id_t res_id, const std::vector<uint16_t> &keys)
{
    const std::vector<uint8_t> bytes = keys16(keys);
    uint8_t *msg = nullptr;
    uint32_t len = 0;
    quorin_t rc = res_mgr_alloc_resource_with_value_build_qob(
        res_id, static_cast<uint32_t>(keys.size()), bytes.data(), 2, &msg, &len);
    if (rc == RES_MGR_OK) {
        rc = send_built(QOB_OPCODE_RES_MGR_LIST, msg, len);
    }
    free(msg);
    return rc;
}

inline quorin_t send_free(resource_id_t res_id, const std::vector<uint16_t> &keys)
{
    const std::vector<uint8_t> bytes = keys16(keys);
    return res_mgr_free_resource_with_value(0, 0, 0, res_id, static_cast<uint32_t>(keys.size()), 2,
                                            bytes.data());
}

inline quorin_t send_free_all(resource_id_t res_id)
{
    uint8_t *msg = nullptr;
    uint32_t len = 0;
    quorin_t rc = res_mgr_free_all_resources_build_qob(res_id, &msg, &len);
    if (rc == RES_MGR_OK) {
        rc = send_built(RES_MGR_SIM_OPCODE_FREE_ALL, msg, len);
    }
    free(msg);
    return rc;
}

inline quorin_t send_current_state(resource_id_t res_id, uint32_t query_type)
{
    uint8_t *msg = nullptr;
    uint32_t len = 0;
    const quorin_t built = res_mgr_get_current_state_build_qob(res_id, query_type, &msg, &len);
    quorin_t rc = built;
    // An unknown query type is reported, but the request is built all the same.
    if (built == RES_MGR_OK || built == RES_MGR_ERR_BAD_ARGUMENT) {
        rc = send_built(RES_MGR_SIM_OPCODE_CURRENT_STATE, msg, len);
    }
    free(msg);
    return rc;
}

// The values a current-state reply lists, read with the library's reader;
// {status} alone when the reader fails.
inline std::vector<uint32_t> state_values(const Received &reply)
{
    res_mgr_current_state_t *state = nullptr;
    const quorin_t rc = res_mgr_get_current_state_parse_reply(
        reply.bytes.data(), static_cast<uint32_t>(reply.bytes.size()), 1, &state);
    if (rc != RES_MGR_OK) {
        return {rc};
    }
    std::vector<uint32_t> values;
    for (uint32_t i = 0; i < state->count; ++i) {
        values.push_back(res_mgr_current_state_value(state, i));
    }
    free(state);
    return values;
}

// An alloc reply read with the interleaving reader: per key its flag and value.
struct AllocResult {
    quorin_t reader = 0;
    quorin_t status = 0;
    zel_id_t zel_id = 0;
    uint32_t successful = 0;
    std::vector<uint32_t> flags;
    std::vector<uint32_t> values;  // 0 where flagged
    std::vector<uint8_t> keys;
};

inline AllocResult read_alloc(const Received &reply)
{
    AllocResult out;
    res_mgr_reply_summary_t *summary = nullptr;
    res_mgr_interleaved_reply_t *records = nullptr;
    out.reader = res_mgr_alloc_resource_with_value_parse_reply1(
        reply.bytes.data(), static_cast<uint32_t>(reply.bytes.size()), &summary, &records);
    if (out.reader == RES_MGR_OK) {
        out.status = summary->status;
        out.zel_id = summary->zel_id;
        out.successful = summary->num_successful_res;
        for (uint32_t i = 0; i < records->num_res; ++i) {
            uint8_t *record = res_mgr_interleaved_record(records, summary, i);
            const uint8_t *key = res_mgr_interleaved_key(record);
            out.keys.insert(out.keys.end(), key, key + summary->key_siz);
            const uint32_t flag = res_mgr_interleaved_status(record);
            out.flags.push_back(flag);
            out.values.push_back(
                flag == 0 ? get_be32(res_mgr_interleaved_value(record, summary->key_siz)) : 0);
        }
    }
    free(summary);
    free(records);
    return out;
}

// The status a free reply carries, read with the no-copy reader.
inline quorin_t read_free_status(const Received &reply)
{
    uint32_t num_res = 0, key_siz = 0;
    const uint8_t *keys = nullptr, *flags = nullptr;
    return res_mgr_free_resource_with_value_dissect_reply(
        reply.bytes.data(), static_cast<uint32_t>(reply.bytes.size()), nullptr, nullptr, &num_res,
        &key_siz, nullptr, &keys, &flags);
}
