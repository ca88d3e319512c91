// A first C++ client of the resource manager interface: the rounds of
// client.c, written with the C++ layer (res_mgr_intf.hpp).
//
// It runs against the simulated service in this very process
// (sim/res_mgr_sim.h): the service is attached to the host transport, so
// res_mgr::send() reaches it and res_mgr::receive() hands back its
// replies, as the platform's message loop does on the device. No qob_*
// call: the C++ layer drives the transport.
//
// Every call returns a res_mgr::Result; whatever the library allocates is
// owned by the object that holds it and released when that goes, on every
// path. Views of a reply (dissect_*) live as long as the reply's bytes.
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "res_mgr_host.h"
#include "res_mgr_intf.hpp"
#include "res_mgr_sim.h"

namespace {

// kResource, kMe and kOther must agree with the numbers in kServiceConfig. kMe is also the
// partition that AsPartition goes back to.
constexpr resource_id_t kResource = 42;
constexpr uint32_t kMe = 7;     // this process's partition
constexpr uint32_t kOther = 8;  // another partition, played by this process for a moment

// The key size of 2 here is the row size in as_keys(), and the 64 keys set the capacity of the bit
// sets in contention_round(). A change to either number has to be made in both places.
const char *const kServiceConfig =
    "nodes 4\n"
    "resource 42 key_size 2 keys 64 pool 200 6\n"
    "partition 7 node 1\n"
    "partition 8 node 2\n";

using Bytes = std::vector<uint8_t>;

// A status in words: the library's own by name, others as the service's.
std::string status_words(res_mgr::Status status)
{
    // The library's name is tried first and a null result falls through to the service's table. A
    // code unknown to both is printed as a bare number.
    if (const char *name = res_mgr::status_name(status)) {
        return name;
    }
    const quorin_t code = res_mgr::code_of(status);
    char text[96];
    if (const char *service_name = res_mgr_sim_status_name(code)) {
        std::snprintf(text, sizeof text, "service status 0x%08x (%s)", code, service_name);
    } else {
        std::snprintf(text, sizeof text, "service status 0x%08x", code);
    }
    // The array is copied into the returned string, so nothing refers to this frame afterwards.
    return text;
}

void print_status(const char *what, res_mgr::Status status)
{
    // The temporary string lives until the end of the full statement, so its c_str() is still good
    // while printf() runs.
    std::printf("  %s: %s\n", what, status_words(status).c_str());
}

void print_bytes(const char *title, res_mgr::Span<const uint8_t> bytes)
{
    // The span carries its own length, so a whole vector or a message's bytes can be passed
    // without a separate count. An empty one prints the title and no rows.
    std::printf("  %s (%zu bytes):", title, bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::printf("%s%02x", i % 24 == 0 ? "\n     " : " ", bytes[i]);
    }
    std::printf("\n");
}

// Keys are two bytes, big-endian: key 3 is 00 03.
Bytes key_bytes(std::initializer_list<uint16_t> keys)
{
    Bytes out;
    for (const uint16_t key : keys) {
        // The high byte goes first, and the cast on the next line drops it from the low one. An
        // empty list gives an empty vector.
        out.push_back(static_cast<uint8_t>(key >> 8));
        out.push_back(static_cast<uint8_t>(key));
    }
    return out;
}

res_mgr::Rows as_keys(const Bytes &bytes)
{
    // value() is called without a test because key_bytes() appends two bytes for a key, so the
    // size divides evenly: keys 2 and 9 make four bytes, two rows.
    return res_mgr::rows_of(bytes, 2).value();  // whole keys by construction
}

// Acts as another partition until the end of the scope.
class AsPartition {
public:
    explicit AsPartition(uint32_t partition) { zel_host_set_ctxt(partition); }
    // The destructor goes back to kMe, not to whatever was set before, so these scopes are not
    // meant to be nested. It runs on early returns too, which spares the rounds from restoring the
    // context by hand.
    ~AsPartition() { zel_host_set_ctxt(kMe); }
    // A copy would have a destructor of its own and switch the partition back while the first
    // object was still in scope.
    AsPartition(const AsPartition &) = delete;
    AsPartition &operator=(const AsPartition &) = delete;
};

void print_notification(const res_mgr::Result<res_mgr::Notification> &note)
{
    static const char *const kinds[] = {"?", "now waits for", "no longer waits for", "released",
                                        "now holds"};
    if (!note) {
        return;
    }
    std::printf("  a notification for partition %u about resource %u:\n", note->zel_id(),
                note->res_id());
    for (const res_mgr::Event e : *note) {
        const auto kind = static_cast<uint32_t>(e.kind);
        std::printf("    partition %u %s key %u\n", e.other, kind <= 4 ? kinds[kind] : kinds[0],
                    e.key);
    }
}

// The reply to what this partition just sent; notifications that arrive
// first are shown on the way.
res_mgr::Result<res_mgr::Message> receive_reply()
{
    res_mgr::Result<res_mgr::Message> reply = res_mgr::receive_reply(1000, print_notification);
    if (!reply) {
        print_status("no reply", reply.error());
    }
    return reply;
}

// A notification waiting for this partition, shown.
void show_notification()
{
    const res_mgr::Result<res_mgr::Message> note = res_mgr::receive(1000);
    if (note && note->opcode() == res_mgr::Opcode::notification) {
        print_notification(res_mgr::copy_notification(note->bytes()));
    }
}

// The reply to a request a sender sent at once.
res_mgr::Result<res_mgr::Message> reply_to(const res_mgr::Result<void> &sent)
{
    print_status("sending", sent.error());
    return sent.and_then(receive_reply);
}

// Sends a request the library built, with its opcode, and waits for its
// reply. The request is released when it goes, whatever happens.
res_mgr::Result<res_mgr::Message> exchange(const res_mgr::Result<res_mgr::Message> &request)
{
    if (!request) {
        print_status("building the request failed", request.error());
        return res_mgr::Unexpected{request.error()};
    }
    print_bytes("sent", request->bytes());
    const res_mgr::Result<void> sent = res_mgr::send(*request);
    if (!sent) {
        print_status("the transport refused it", sent.error());
    }
    return sent.and_then(receive_reply);
}

// Builds an alloc-with-value request, sends it, and reads the reply into
// one record per key.
bool allocate(const Bytes &keys)
{
    const res_mgr::Result<res_mgr::Message> reply =
        exchange(res_mgr::build_alloc_request(kResource, as_keys(keys)));
    if (!reply) {
        return false;
    }
    print_bytes("came back", reply->bytes());
    const res_mgr::Result<res_mgr::AllocReply> parsed = res_mgr::parse_alloc_reply(reply->bytes());
    if (!parsed) {
        print_status("the reader refused the reply", parsed.error());
        return false;
    }
    print_status("overall", parsed->summary.status());
    std::printf("  %u of %u keys got a value:\n", parsed->summary.num_successful_res(),
                parsed->summary.num_res());
    for (const res_mgr::Record record : parsed->records) {
        const auto key = res_mgr::read_be<uint16_t>(record.key);
        if (record.status == 0) {
            std::printf("    key %u -> value %u\n", key, res_mgr::read_be<uint32_t>(record.value));
        } else {
            // The service's flag is the low byte of the status that says why.
            const res_mgr::Status why = res_mgr::status_of(RES_MGR_SIM_STATUS_BASE | record.status);
            std::printf("    key %u -> none, flag %u: %s\n", key, record.status,
                        status_words(why).c_str());
        }
    }
    return true;
}

bool allocation_round()
{
    std::printf("\n== Round 1: partition %u asks for values for keys 1, 2 and 3 of resource %u\n",
                kMe, kResource);
    std::printf(
        "  The request carries the keys; the reply adds a status block and one value a key.\n");
    // The temporary vector lasts until allocate() returns. The three keys stay allocated, and
    // rounds 3 and 6 build on key 2 being held.
    return allocate(key_bytes({1, 2, 3}));
}

bool suggestion_round()
{
    std::printf("\n== Round 2: partition %u suggests values 205 and 200 for keys 4 and 5\n", kMe);
    std::printf("  Sent at once as a gather list: head, keys, glue's status block, values.\n");
    const Bytes keys = key_bytes({4, 5});
    // 205 is free; 200 went to key 1 in round 1.
    const Bytes suggested = {0, 0, 0, 205, 0, 0, 0, 200};
    const res_mgr::Result<res_mgr::Message> reply = reply_to(res_mgr::send_suggested_values(
        {}, kResource, as_keys(keys), res_mgr::rows_of(suggested, 4).value()));
    if (!reply) {
        return false;
    }
    // Read in place this time: views into the reply, nothing allocated.
    const res_mgr::Result<res_mgr::AllocReplyView> view = res_mgr::dissect_alloc_reply(*reply);
    if (!view) {
        print_status("the reader refused the reply", view.error());
        return false;
    }
    print_status("overall", view->status());
    for (uint32_t i = 0; i < view->size(); ++i) {
        std::printf("    key %u -> value %u%s\n", res_mgr::read_be<uint16_t>(view->keys()[i]),
                    res_mgr::read_be<uint32_t>(view->values()[i]),
                    view->flags()[i] == 0 ? "" : " (not valid)");
    }
    std::printf("  Key 5 did not get 200, which was taken: it got the lowest free value.\n");
    return true;
}

using KeyBits = res_mgr::BitSet<64>;  // one bit a key of the resource

void print_keys_of(const char *title, uint32_t partition, const KeyBits &bits)
{
    std::printf("  %s (partition %u):", title, partition);
    for (uint32_t k = bits.first(); k != BITS_NONE; k = bits.next(k)) {
        std::printf(" key %u", k);
    }
    std::printf("\n");
}

bool contention_round()
{
    std::printf("\n== Round 3: partition %u asks for keys 2 and 6; partition %u holds key 2\n",
                kOther, kMe);
    {
        const AsPartition other(kOther);
        if (!allocate(key_bytes({2, 6}))) {
            return false;
        }
    }
    std::printf("  Partition %u is told that partition %u now waits for its key:\n", kMe, kOther);
    show_notification();

    std::printf("\n== Round 4: which keys are contended on which node?\n");
    const res_mgr::Result<void> asked = res_mgr::send_contention_query({}, kResource);
    if (!asked) {
        print_status("sending the query", asked.error());
        return false;
    }
    const res_mgr::Result<res_mgr::Message> reply = receive_reply();
    if (!reply) {
        return false;
    }
    KeyBits mine;
    KeyBits theirs;
    const res_mgr::KeyBitmapRequest requests[] = {
        mine.request(1),    // partition 7's node
        theirs.request(2),  // partition 8's node
    };
    const res_mgr::Result<void> filled = res_mgr::fill_reserved_key_bitmaps(*reply, 0, requests);
    if (!filled) {
        print_status("reading the node bitmaps", filled.error());
        return false;
    }
    print_keys_of("node 1", kMe, mine);
    print_keys_of("node 2", kOther, theirs);
    std::printf("  Key 2 shows on both nodes: held on one, wanted on the other.\n");
    return true;
}

bool current_state_round()
{
    std::printf("\n== Round 5: which values of resource %u are in use?\n", kResource);
    const res_mgr::Result<res_mgr::Message> reply =
        exchange(res_mgr::build_current_state_request(kResource, 1));
    if (!reply) {
        return false;
    }
    const res_mgr::Result<res_mgr::CurrentState> state =
        res_mgr::parse_current_state(*reply, res_mgr::WithValues::yes);
    if (!state) {
        print_status("reading the state", state.error());
        return false;
    }
    std::printf("  %u values in use:", state->count());
    for (const uint32_t value : state->values()) {
        std::printf(" %u", value);
    }
    std::printf("\n");
    return true;
}

bool free_round()
{
    std::printf("\n== Round 6: partition %u gives back keys 2 and 9 (9 was never its own)\n", kMe);
    const Bytes keys = key_bytes({2, 9});
    const res_mgr::Result<res_mgr::Message> reply =
        reply_to(res_mgr::send_free_request({}, kResource, as_keys(keys)));
    if (!reply) {
        return false;
    }
    const res_mgr::Result<res_mgr::FreeReplyView> view = res_mgr::dissect_free_reply(*reply);
    if (!view) {
        print_status("the reader refused the reply", view.error());
        return false;
    }
    print_status("overall", view->status());
    std::printf("  %u of %u keys freed; key 9's flag is %u\n", view->num_successful_res(),
                view->size(), view->flags()[1]);
    std::printf("  Partition %u, which waited for key 2, hears of it:\n", kOther);
    const AsPartition other(kOther);
    show_notification();
    return true;
}

bool fault_round(res_mgr_sim_t *sim)
{
    std::printf("\n== Round 7: the service is told to cut its next reply to 60 bytes\n");
    res_mgr_sim_fault_t fault{};
    fault.kind = RES_MGR_SIM_FAULT_TRUNCATE;
    fault.opcode = static_cast<uint32_t>(res_mgr::Opcode::list);
    fault.count = 1;
    fault.arg = 60;
    const quorin_t added = res_mgr_sim_add_fault(sim, &fault);
    if (added != RES_MGR_OK) {
        print_status("adding the fault", res_mgr::status_of(added));
        return false;
    }
    const Bytes keys = key_bytes({10});
    const res_mgr::Result<res_mgr::Message> reply =
        exchange(res_mgr::build_alloc_request(kResource, as_keys(keys)));
    if (!reply) {
        return false;
    }
    std::printf("  %u bytes came back; given that length, the reader refuses the reply,\n",
                reply->size());
    std::printf("  and the Result in error holds nothing to release:\n");
    const res_mgr::Result<res_mgr::AllocReply> parsed = res_mgr::parse_alloc_reply(*reply);
    print_status("reader", parsed.error());
    return parsed.error() == res_mgr::Status::malformed;
}

bool free_all_round()
{
    std::printf("\n== Round 8: partition %u frees everything it holds of resource %u\n", kMe,
                kResource);
    const res_mgr::Result<res_mgr::Message> reply =
        exchange(res_mgr::build_free_all_request(kResource));
    if (!reply) {
        return false;
    }
    print_bytes("came back", reply->bytes());
    const res_mgr::Result<res_mgr::Status> status = res_mgr::parse_free_all_reply(*reply);
    print_status("overall", status ? *status : status.error());
    std::printf("  Partition %u still holds key 6: free-all is per partition.\n", kOther);
    return true;
}

bool trace_round()
{
    std::printf("\n== Round 9: what the library's trace shows for one call\n");
    std::fflush(stdout);
    // Declared outside the inner scope so that the status can be printed once the trace has been
    // switched back.
    res_mgr::Status built = res_mgr::Status::ok;
    {
        // Redirected for this scope only, safely beside other threads' calls.
        const res_mgr::TraceTo trace(stdout);
        // The message is a temporary and is released at the end of this statement, still within
        // the traced scope. Only the status is kept, and nothing is sent.
        built = res_mgr::build_free_all_request(kResource).error();
    }
    print_status("building", built);
    return built == res_mgr::Status::ok;
}

// The simulated service in this process, for the program's lifetime.
class Service {
public:
    Service()
    {
        char error[128] = "";
        if (res_mgr_sim_create_from_text(kServiceConfig, &sim_, error, sizeof error) !=
            RES_MGR_OK) {
            std::printf("the simulated service did not start: %s\n", error);
            // A null pointer is how main() learns that the start failed, as the constructor itself
            // reports no result. The attach below is skipped in that case.
            sim_ = nullptr;
            return;
        }
        res_mgr_sim_attach(sim_);
    }
    ~Service() { res_mgr_sim_destroy(sim_); }
    // Two copies would hold the same simulator and destroy it twice.
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    // Lends the pointer out; it is good while the Service object lives, and the caller doesn't
    // destroy it.
    res_mgr_sim_t *get() const { return sim_; }

private:
    res_mgr_sim_t *sim_ = nullptr;
};

}  // namespace

int main()
{
    // Declared before service, so it is destroyed after it: the trace stays quiet while the
    // simulator is created and while it is torn down.
    const res_mgr::TraceTo quiet(nullptr);  // the per-process trace is shown in round 9 only
    const Service service;
    if (service.get() == nullptr) {
        return 1;
    }
    zel_host_set_ctxt(kMe);
    std::printf("A simulated resource manager runs in this process. Its configuration:\n%s",
                kServiceConfig);
    std::printf("This process is partition %u.\n", tarvok_get_zel_ctxt() & 0xffffu);

    bool ok = allocation_round();
    // The call stands to the left of && so that the round runs even after a failure; with ok
    // first, it would be skipped. The rounds must keep this order, as they build on keys and
    // values the service still holds from earlier ones.
    ok = suggestion_round() && ok;
    ok = contention_round() && ok;
    ok = current_state_round() && ok;
    ok = free_round() && ok;
    ok = fault_round(service.get()) && ok;
    ok = free_all_round() && ok;
    ok = trace_round() && ok;

    std::printf("\n%s\n", ok ? "All rounds done." : "Something went wrong; see above.");
    return ok ? 0 : 1;
}
