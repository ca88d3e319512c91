/*
 * Turns an administration request, a flag byte followed by words that each end in a 0 byte, into
 * an answer in plain text or JSON. parse() splits and checks the bytes and has parse_words() fill
 * a Request; execute() then carries that Request out on the Service and returns an Answer with a
 * status. The code keeps no state of its own between calls: the Service holds the simulation, and
 * Figures brings in the daemon's own numbers. execute() does not repeat the range checks, so its
 * Request has to come from a parse() that succeeded. While parsing, a problem travels as a string,
 * and an empty one means success.
 */
#include "admin.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "config_text.h"
#include "json_writer.h"

namespace res_mgr::sim::admin {

namespace {

using link::AnswerStatus;

// A word as an error message shows it: cut and escaped, since it came
// from the peer.
std::string shown(const std::string &word)
{
    return quoted(word);
}

// "1 request", "2 requests".
std::string counted(uint64_t n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The words of a request, read in order, with keyword arguments.
class Words {
public:
    // next() and take() index the vector without a check, so a caller must know that done() is
    // false first. parse_words() may take the first word unchecked only because parse() turns away
    // a request without words.
    explicit Words(std::vector<std::string> words) : words_(std::move(words)) {}
    bool done() const { return next_ == words_.size(); }
    const std::string &next() const { return words_[next_]; }
    std::string take() { return words_[next_++]; }
    // The rest, joined by spaces.
    std::string rest()
    {
        // Uses up the remaining words, so done() is true afterwards. With none left the result is
        // an empty string, not an error.
        std::string text;
        for (; next_ < words_.size(); ++next_) {
            text += (text.empty() ? "" : " ") + words_[next_];
        }
        return text;
    }

private:
    std::vector<std::string> words_;
    size_t next_ = 0;
};

// "KEYWORD N" pairs until the words end; a keyword not in `allowed`, one
// given twice, or a number out of range is wrong.
struct Argument {
    const char *keyword;
    // The largest value accepted, itself included.
    uint64_t max;
    // Where the number is stored. It points at a variable of the caller, which must outlive the
    // read_arguments() call; what the variable held before is the default that stands when the
    // keyword is absent.
    uint64_t *value;
    bool seen = false;
};

// Returns an empty string on success, else the text of the first problem. The list is taken by
// value, so the `seen` marks last for this one call. Pairs may come in any order: "count 5 from
// 10" reads the same as "from 10 count 5".
std::string read_arguments(Words &w, std::vector<Argument> allowed)
{
    while (!w.done()) {
        const std::string keyword = w.take();
        Argument *found = nullptr;
        for (Argument &a : allowed) {
            // A match is kept while the rest of the list is walked, so the keywords of one list
            // must differ, or the last of them would win.
            found = keyword == a.keyword ? &a : found;
        }
        if (found == nullptr) {
            return "unexpected word " + shown(keyword);
        }
        if (found->seen) {
            return keyword + " given twice";
        }
        found->seen = true;
        if (w.done()) {
            return keyword + ": expected a number";
        }
        const std::string number = w.take();
        if (!parse_unsigned(number.c_str(), found->max, *found->value)) {
            return keyword + ": expected a number up to " + std::to_string(found->max) + ", not " +
                   shown(number);
        }
    }
    return "";
}

// Fills `r` according to the first word and returns the problem, or an empty string. `r` may be
// left half filled on an error, which does no harm because parse() hands in a local Request and
// drops it then.
std::string parse_words(Words &w, Request &r)
{
    const std::string command = w.take();
    // 64 bits wide because Argument stores through a uint64_t pointer. The preset value means no
    // partition was named and stays unless the keyword is given. A given number is at most 0xffff,
    // so the later narrowing to 32 bits loses nothing of it.
    uint64_t zel_id = RES_MGR_SIM_ALL_PARTITIONS;
    uint64_t number = 0;
    if (command == "state" || command == "reset") {
        r.command = command == "state" ? Command::state : Command::reset;
        return w.done() ? "" : command + ": unexpected word " + shown(w.next());
    }
    if (command == "holdings") {
        r.command = Command::holdings;
        std::string problem = read_arguments(w, {{"partition", 0xffff, &zel_id}});
        r.zel_id = static_cast<uint32_t>(zel_id);
        return problem;
    }
    if (command == "journal") {
        r.command = Command::journal;
        // A page is full unless the request asks for less. "from" is stored straight into the
        // request, while the count goes through this local to be narrowed once it is known to be
        // within the page size.
        uint64_t count = kJournalPage;
        std::string problem =
            read_arguments(w, {{"from", UINT64_MAX, &r.first}, {"count", kJournalPage, &count}});
        r.count = static_cast<uint32_t>(count);
        // read_arguments() checks only an upper limit, so zero is caught here. An empty page would
        // give its own start as the next one, and a client following "next" would never advance.
        return problem.empty() && count == 0 ? "count: expected at least 1" : problem;
    }
    if (command == "stats") {
        r.command = Command::stats;
        // Zero stands for every opcode: stats() names an opcode in its answer only when it is
        // nonzero, so "stats opcode 0" reads the same as "stats".
        uint64_t opcode = 0;
        std::string problem =
            read_arguments(w, {{"opcode", UINT32_MAX, &opcode}, {"partition", 0xffff, &zel_id}});
        r.opcode = static_cast<uint32_t>(opcode);
        r.zel_id = static_cast<uint32_t>(zel_id);
        return problem;
    }
    if (command == "fault" || command == "delay") {
        const bool fault = command == "fault";
        // A missing verb becomes an empty string, which is neither clear nor add and so ends in
        // the "expected add or clear" error below.
        const std::string verb = w.done() ? "" : w.take();
        if (verb == "clear") {
            r.command = fault ? Command::fault_clear : Command::delay_clear;
            return w.done() ? "" : command + " clear: unexpected word " + shown(w.next());
        }
        if (verb != "add") {
            return command + ": expected add or clear";
        }
        r.command = fault ? Command::fault_add : Command::delay_add;
        // Only the word "add" is dropped: "fault add X Y" reaches parse_rule() as "fault X Y".
        // execute() later takes the front of the matching rule list, so a success here has to
        // leave one rule in it.
        return parse_rule(command + " " + w.rest(), r.rules);
    }
    if (command == "snapshot" || command == "restore") {
        r.command = command == "snapshot" ? Command::snapshot : Command::restore;
        if (w.done()) {
            return command + ": expected a file";
        }
        r.path = w.take();
        if (r.path[0] != '/') {
            return command + ": the file " + shown(r.path) +
                   " is not an absolute path (the daemon's working directory is not the "
                   "client's)";
        }
        return w.done() ? "" : command + ": unexpected word " + shown(w.next());
    }
    if (command == "seed") {
        r.command = Command::seed;
        // "seed" alone is a question: it returns before set_seed is turned on, and execute() then
        // answers with the seed in force.
        if (w.done()) {
            return "";
        }
        const std::string word = w.take();
        r.set_seed = true;
        if (!parse_unsigned(word.c_str(), UINT64_MAX, number)) {
            return "seed: expected a 64-bit number, not " + shown(word);
        }
        r.seed = number;
        return w.done() ? "" : "seed: unexpected word " + shown(w.next());
    }
    return "unknown command " + shown(command);
}

// ---- Answers -----------------------------------------------------------

const char *what_name(uint32_t what)
{
    // Any value besides the two named ones reads as a notification, so a new kind of entry needs
    // its own case here or it will be mislabelled. outcome_name() falls back to "backlog" in the
    // same way.
    switch (what) {
        case RES_MGR_SIM_JOURNAL_REQUEST:
            return "request";
        case RES_MGR_SIM_JOURNAL_REPLY:
            return "reply";
        default:
            return "notification";
    }
}

const char *outcome_name(uint32_t outcome)
{
    switch (outcome) {
        case RES_MGR_SIM_OUTCOME_HANDLED:
            return "handled";
        case RES_MGR_SIM_OUTCOME_NOT_HANDLED:
            return "not-handled";
        case RES_MGR_SIM_OUTCOME_SENT:
            return "sent";
        case RES_MGR_SIM_OUTCOME_NO_RECEIVER:
            return "no-receiver";
        default:
            return "backlog";
    }
}

// Adds a "stats" member to the object the caller has open, and closes only what it opened itself.
// The braces in uint64_t{...} make the compiler reject a field whose type would not fit.
void put_stats(JsonWriter &json, const res_mgr_sim_stats_t &s)
{
    json.open("stats", '{')
        .put("requests", uint64_t{s.requests})
        .put("malformed", uint64_t{s.malformed})
        .put("replies", uint64_t{s.replies})
        .put("notifications", uint64_t{s.notifications})
        .put("faults", uint64_t{s.faults})
        .close();
}

Answer state(const Service &service, bool json)
{
    // Per resource, the number of holdings held (first) and awaited (second). Three holdings of
    // one resource with `awaited` 0, 0 and 1 give {2, 1}, shown as "2 held, 1 awaited".
    std::map<resource_id_t, std::pair<uint64_t, uint64_t>> held_awaited;
    for (const res_mgr_sim_holding_t &h : service.holdings(RES_MGR_SIM_ALL_PARTITIONS)) {
        auto &counts = held_awaited[h.res_id];
        // The conditional yields a reference to one of the two counters, so the increment lands in
        // the map. A pair that operator[] has just created starts at zero, which is also why a
        // resource without holdings can be looked up below and shows 0 and 0.
        ++(h.awaited != 0 ? counts.second : counts.first);
    }
    std::vector<uint32_t> present;
    // The counter is wider than a partition id on purpose: a 16-bit one would wrap from 0xffff to
    // 0 and the loop would never end.
    for (uint32_t z = 0; z <= 0xffff; ++z) {
        if (service.present(static_cast<zel_id_t>(z))) {
            present.push_back(z);
        }
    }
    const res_mgr_sim_stats_t &s = service.stats();
    if (!json) {
        std::string text = "seed " + hex_text(service.seed(), 16) + "\n";
        text += "nodes " + std::to_string(service.num_nodes()) + "\n";
        for (const res_mgr_sim_resource_t &r : service.resources()) {
            const auto &counts = held_awaited[r.res_id];
            text += "resource " + std::to_string(r.res_id) + ": key_size " +
                    std::to_string(r.key_siz) + ", keys " + std::to_string(r.num_keys) + ", pool " +
                    std::to_string(r.pool_first) + " " + std::to_string(r.pool_size) + "; " +
                    std::to_string(counts.first) + " held, " + std::to_string(counts.second) +
                    " awaited\n";
        }
        for (const res_mgr_sim_partition_t &p : service.partitions()) {
            text +=
                "partition " + std::to_string(p.zel_id) + " node " + std::to_string(p.node) + "\n";
        }
        text += present.empty() ? "present: none" : "present:";
        // The list stops at kMostListed, and the line then ends with how many were left out. The
        // JSON form cuts at the same point and gives the full number as "present_count".
        for (size_t i = 0; i < present.size() && i < kMostListed; ++i) {
            text += ' ';
            text += std::to_string(present[i]);
        }
        text += present.size() > kMostListed
                    ? " and " + std::to_string(present.size() - kMostListed) + " more\n"
                    : "\n";
        for (const Service::ActiveFault &f : service.faults()) {
            text += fault_statement(f.fault) + " (seen " + std::to_string(f.seen) + ", applied " +
                    std::to_string(f.applied) + ")\n";
        }
        for (const res_mgr_sim_delay_t &d : service.delays()) {
            text += delay_statement(d) + "\n";
        }
        text += counted(s.requests, "request", "requests") + " (" + std::to_string(s.malformed) +
                " malformed, " + std::to_string(s.faults) + " faulted), " +
                counted(s.replies, "reply", "replies") + ", " +
                counted(s.notifications, "notification", "notifications") + "\n";
        return {AnswerStatus::done, text};
    }
    JsonWriter out;
    // The seed goes out as a hexadecimal string, so a JSON reader that keeps numbers as doubles,
    // exact only up to 2^53, does not round it. From here on each close() must end one list before
    // the next open(), or the later lists would nest inside the earlier.
    out.open({}, '{').put("seed", hex_text(service.seed(), 16)).put("nodes", service.num_nodes());
    out.open("resources", '[');
    for (const res_mgr_sim_resource_t &r : service.resources()) {
        const auto &counts = held_awaited[r.res_id];
        out.open({}, '{')
            .put("res_id", uint64_t{r.res_id})
            .put("key_siz", uint64_t{r.key_siz})
            .put("num_keys", uint64_t{r.num_keys})
            .put("pool_first", uint64_t{r.pool_first})
            .put("pool_size", uint64_t{r.pool_size})
            .put("held", counts.first)
            .put("awaited", counts.second)
            .close();
    }
    out.close().open("partitions", '[');
    for (const res_mgr_sim_partition_t &p : service.partitions()) {
        out.open({}, '{').put("zel_id", uint64_t{p.zel_id}).put("node", uint64_t{p.node}).close();
    }
    out.close().open("present", '[');
    for (size_t i = 0; i < present.size() && i < kMostListed; ++i) {
        out.put({}, uint64_t{present[i]});
    }
    out.close().put("present_count", uint64_t{present.size()}).open("faults", '[');
    for (const Service::ActiveFault &f : service.faults()) {
        out.open({}, '{')
            .put("statement", fault_statement(f.fault))
            .put("action", fault_action(stored_kind(f.fault.kind)))
            .put("opcode", hex_text(f.fault.opcode, 4))
            .put_bool("match_resource", f.fault.match_resource != 0)
            .put("res_id", uint64_t{f.fault.res_id})
            .put("skip", uint64_t{f.fault.skip})
            .put("count", uint64_t{f.fault.count})
            .put("arg", uint64_t{f.fault.arg})
            .put("mask", uint64_t{f.fault.mask})
            .put_number("probability", fraction_text(f.fault.probability))
            .put("seen", uint64_t{f.seen})
            .put("applied", uint64_t{f.applied})
            .close();
    }
    out.close().open("delays", '[');
    for (const res_mgr_sim_delay_t &d : service.delays()) {
        out.open({}, '{')
            .put("statement", delay_statement(d))
            .put("kind", delay_kind(stored_kind(d.kind)))
            .put("opcode", hex_text(d.opcode, 4))
            .put("ms", uint64_t{d.ms})
            .put("max_ms", uint64_t{d.max_ms})
            .put_number("sigma", fraction_text(d.sigma))
            .close();
    }
    out.close();
    put_stats(out, s);
    out.close();
    return {AnswerStatus::done, out.text()};
}

// Lines of `text` while they fit in `room` bytes, then how many were left out.
std::string cut_lines(const std::string &text, size_t room)
{
    if (text.size() <= room) {
        return text;
    }
    // Looks for the last line end at or before room - 64, so at most room - 63 bytes are kept and
    // the closing note, at most 34 bytes with a 20-digit count, still fits. With room 1000 the
    // search starts at 936; a line end at 930 keeps 931 bytes. `room` must be at least 64, or the
    // unsigned subtraction wraps.
    size_t end = text.rfind('\n', room - 64);
    // When not even the first line fits, nothing of the text is kept and the note stands alone.
    // Otherwise the line end itself is kept, so the note starts on a line of its own.
    end = end == std::string::npos ? 0 : end + 1;
    // Lines are counted by their line ends, so the text is expected to finish with one.
    const auto left = std::count(text.begin() + static_cast<std::ptrdiff_t>(end), text.end(), '\n');
    return text.substr(0, end) + "(" + std::to_string(left) + " more lines)\n";
}

// The two forms are limited differently: text is cut by bytes at a line end, JSON by the number of
// entries. In JSON, "total" counts all holdings that matched, so a reader sees a cut when it
// exceeds the length of the list.
Answer holdings(const Service &service, const Request &r)
{
    if (!r.json) {
        const std::string report = service.holdings_report(r.zel_id);
        return {AnswerStatus::done,
                report.empty() ? "nothing held\n" : cut_lines(report, link::kMaxAnswer)};
    }
    const std::vector<res_mgr_sim_holding_t> all = service.holdings(r.zel_id);
    JsonWriter out;
    out.open({}, '{');
    if (r.zel_id != RES_MGR_SIM_ALL_PARTITIONS) {
        out.put("partition", uint64_t{r.zel_id});
    }
    out.put("total", uint64_t{all.size()}).open("holdings", '[');
    for (size_t i = 0; i < all.size() && i < kMostListed; ++i) {
        const res_mgr_sim_holding_t &h = all[i];
        out.open({}, '{')
            .put("zel_id", uint64_t{h.zel_id})
            .put("res_id", uint64_t{h.res_id})
            .put("key", uint64_t{h.key})
            .put("value", uint64_t{h.value})
            .put_bool("awaited", h.awaited != 0)
            .close();
    }
    out.close().close();
    return {AnswerStatus::done, out.text()};
}

Answer journal(const Service &service, const Request &r)
{
    // One entry more than asked for is requested, only to learn whether the journal goes on. With
    // a count of 2, three copied entries set `more`, and the third is dropped by the resize. The
    // sum cannot be zero, as the parser accepts no count below 1.
    std::vector<res_mgr_sim_journal_entry_t> entries(r.count + 1);
    const uint32_t copied = service.journal().copy(r.first, entries.data(), r.count + 1);
    const bool more = copied > r.count;
    entries.resize(std::min(copied, r.count));
    // The number from which the next page starts. Entries 10 and 11 give 12; an empty page gives
    // back the number asked for, so a client can poll with it until something arrives.
    const uint64_t next = entries.empty() ? r.first : entries.back().sequence + 1;
    if (!r.json) {
        std::string text;
        char line[256];
        for (const res_mgr_sim_journal_entry_t &e : entries) {
            // snprintf cuts at the buffer's size and still ends the string. The optional parts,
            // whose length is not fixed, are appended to `text` instead of going through this
            // buffer. Times are shown in seconds, 1500000000 ns as 1.500000, while the JSON form
            // keeps the nanoseconds.
            static_cast<void>(std::snprintf(
                line, sizeof line,
                "%llu %.6f %s partition %u opcode 0x%04x res %u %u bytes status 0x%08x %s",
                static_cast<unsigned long long>(e.sequence), static_cast<double>(e.time_ns) / 1e9,
                what_name(e.what), static_cast<unsigned>(e.zel_id), e.opcode, e.res_id, e.length,
                e.status, outcome_name(e.outcome)));
            text += line;
            if (e.delay_ms != 0) {
                text += ", delay " + std::to_string(e.delay_ms) + " ms";
            }
            if (e.fault != 0) {
                text += std::string(", fault ") + fault_action(e.fault);
            }
            // An entry that names itself as its request gets no such remark. The JSON form gives
            // "request" in both cases and leaves the comparison to the reader.
            if (e.request != e.sequence) {
                text += ", of request " + std::to_string(e.request);
            }
            if (const std::string played = service.replayed(e.sequence); !played.empty()) {
                text += ", " + played;
            }
            text += "\n";
        }
        if (more) {
            text += "(more: journal from " + std::to_string(next) + ")\n";
        }
        return {AnswerStatus::done, text};
    }
    JsonWriter out;
    out.open({}, '{').put("next", next).put_bool("more", more).open("entries", '[');
    for (const res_mgr_sim_journal_entry_t &e : entries) {
        out.open({}, '{')
            .put("sequence", e.sequence)
            .put("time_ns", e.time_ns)
            .put("request", e.request)
            .put("what", what_name(e.what))
            .put("outcome", outcome_name(e.outcome))
            .put("zel_id", uint64_t{e.zel_id})
            .put("opcode", hex_text(e.opcode, 4))
            .put("status", hex_text(e.status, 8))
            .put("res_id", uint64_t{e.res_id})
            .put("length", uint64_t{e.length})
            .put("delay_ms", uint64_t{e.delay_ms})
            .put("fault", e.fault != 0 ? fault_action(e.fault) : "");
        // Present only when there is something to tell, unlike "fault", which is there for every
        // entry and empty when there was none.
        if (const std::string played = service.replayed(e.sequence); !played.empty()) {
            out.put("replayed", played);
        }
        out.close();
    }
    out.close().close();
    return {AnswerStatus::done, out.text()};
}

std::string counts_text(const res_mgr_sim_counts_t &c)
{
    return counted(c.requests, "request", "requests") + " (" +
           counted(c.failed_sends, "failed send", "failed sends") + ", " +
           std::to_string(c.faults) + " faulted), " + counted(c.replies, "reply", "replies") +
           ", " + counted(c.notifications, "notification", "notifications") + " (" +
           std::to_string(c.discarded) + " discarded)";
}

void put_counts(JsonWriter &json, const res_mgr_sim_counts_t &c)
{
    json.put("requests", uint64_t{c.requests})
        .put("failed_sends", uint64_t{c.failed_sends})
        .put("faults", uint64_t{c.faults})
        .put("replies", uint64_t{c.replies})
        .put("notifications", uint64_t{c.notifications})
        .put("discarded", uint64_t{c.discarded});
}

// An opcode of the counts: the opcodes the service does not read are one.
std::string opcode_name(uint32_t opcode)
{
    return opcode == Journal::kOtherOpcodes ? "other opcodes" : "opcode " + hex_text(opcode, 4);
}

// The opcode and partition of the request narrow only the total. The two tables below it cover all
// the counts whatever was asked for, so their rows need not add up to the total shown above them.
Answer stats(const Service &service, const Request &r, const Figures &f)
{
    const Journal &journal = service.journal();
    const res_mgr_sim_counts_t total = journal.counts(r.opcode, r.zel_id);
    const auto by_opcode = journal.counts_by_opcode();
    const auto by_partition = journal.counts_by_partition();
    if (!r.json) {
        std::string text = "counts";
        text += r.opcode != 0 ? " of opcode " + hex_text(r.opcode, 4) : "";
        text += r.zel_id != RES_MGR_SIM_ALL_PARTITIONS ? " of partition " + std::to_string(r.zel_id)
                                                       : "";
        text += ": " + counts_text(total) + "\n";
        size_t listed = 0;
        for (const auto &[opcode, c] : by_opcode) {
            // The counter runs on past the limit while nothing more is added, so only the first
            // kMostListed rows appear.
            if (++listed <= kMostListed) {
                text += opcode_name(opcode) + ": " + counts_text(c) + "\n";
            }
        }
        // The tables are limited separately. Without this reset, a long opcode table would use up
        // the rows of the partition table.
        listed = 0;
        for (const auto &[zel_id, c] : by_partition) {
            if (++listed <= kMostListed) {
                text += "partition " + std::to_string(zel_id) + ": " + counts_text(c) + "\n";
            }
        }
        // Shown when either table was cut, and gives both full sizes. The JSON form has them at
        // all times, as "opcodes" and "partitions".
        if (by_opcode.size() > kMostListed || by_partition.size() > kMostListed) {
            text += "(" + std::to_string(by_opcode.size()) + " opcodes and " +
                    std::to_string(by_partition.size()) + " partitions in all)\n";
        }
        text += "daemon: " + counted(f.connections, "connection", "connections") + " (at most " +
                std::to_string(f.max_connections) + "), " + std::to_string(f.connections_total) +
                " since start, " + std::to_string(f.refused) + " refused, " +
                std::to_string(f.dropped) + " dropped, " +
                counted(f.expired, "send past its deadline", "sends past their deadline") + "; " +
                counted(f.bytes_held, "byte", "bytes") + " held (at most " +
                std::to_string(f.bytes_held_peak) + " of " + std::to_string(f.memory_budget) +
                ")\n";
        return {AnswerStatus::done, cut_lines(text, link::kMaxAnswer)};
    }
    JsonWriter out;
    out.open({}, '{').open("counts", '{');
    if (r.opcode != 0) {
        out.put("opcode", hex_text(r.opcode, 4));
    }
    if (r.zel_id != RES_MGR_SIM_ALL_PARTITIONS) {
        out.put("zel_id", uint64_t{r.zel_id});
    }
    put_counts(out, total);
    out.close().open("by_opcode", '[');
    size_t listed = 0;
    for (const auto &[opcode, c] : by_opcode) {
        if (++listed <= kMostListed) {
            // The shared entry for other opcodes is named in words, since its key is a marker and
            // would look like a real opcode in hexadecimal.
            out.open({}, '{').put("opcode", opcode == Journal::kOtherOpcodes ? std::string("other")
                                                                             : hex_text(opcode, 4));
            put_counts(out, c);
            out.close();
        }
    }
    out.close().put("opcodes", uint64_t{by_opcode.size()}).open("by_partition", '[');
    listed = 0;
    for (const auto &[zel_id, c] : by_partition) {
        if (++listed <= kMostListed) {
            out.open({}, '{').put("zel_id", uint64_t{zel_id});
            put_counts(out, c);
            out.close();
        }
    }
    out.close()
        .put("partitions", uint64_t{by_partition.size()})
        .open("daemon", '{')
        .put("connections", f.connections)
        .put("max_connections", f.max_connections)
        .put("connections_total", f.connections_total)
        .put("refused", f.refused)
        .put("dropped", f.dropped)
        .put("expired", f.expired)
        .put("bytes_held", f.bytes_held)
        .put("bytes_held_peak", f.bytes_held_peak)
        .put("memory_budget", f.memory_budget)
        .close()
        .close();
    return {AnswerStatus::done, out.text()};
}

// A short answer: `key` with `value` in JSON, else the line alone.
Answer said(bool json, const std::string &line, const char *key, const std::string &value)
{
    if (!json) {
        return {AnswerStatus::done, line + "\n"};
    }
    JsonWriter out;
    out.open({}, '{').put(key, value).close();
    return {AnswerStatus::done, out.text()};
}

// A restore, with the configuration statements it replaced when the
// configuration was another.
Answer restored(bool json, const std::string &path, const std::vector<std::string> &replaced)
{
    // At most this many statements are listed. With 3 beyond the limit, `more` becomes "and 3
    // more"; otherwise it stays empty, which both forms below use as the test for a complete list.
    const size_t listed = std::min<size_t>(replaced.size(), kMostListed);
    const std::string more =
        replaced.size() > listed ? "and " + std::to_string(replaced.size() - listed) + " more" : "";
    if (!json) {
        std::string text = "restored from " + printable(path);
        text += replaced.empty() ? "\n" : ", in place of another configuration:\n";
        for (size_t i = 0; i < listed; ++i) {
            text += "  " + replaced[i] + "\n";
        }
        return {AnswerStatus::done, more.empty() ? text : text + "  " + more + "\n"};
    }
    JsonWriter out;
    out.open({}, '{').put("restored", path);
    if (!replaced.empty()) {
        out.open("replaced", '[');
        for (size_t i = 0; i < listed; ++i) {
            out.put({}, replaced[i]);
        }
        if (!more.empty()) {
            // The remark becomes the last element of the same array, so a reader of the JSON may
            // find one string more than kMostListed, and that one is not a statement.
            out.put({}, more);
        }
        out.close();
    }
    out.close();
    return {AnswerStatus::done, out.text()};
}

Answer cleared(bool json, size_t count, const char *what, const char *what_plural)
{
    if (!json) {
        return {AnswerStatus::done, "cleared " + counted(count, what, what_plural) + "\n"};
    }
    JsonWriter out;
    out.open({}, '{').put("cleared", uint64_t{count}).close();
    return {AnswerStatus::done, out.text()};
}

}  // namespace

// Fills `request` and returns true, or leaves it untouched, sets `error` and returns false.
// Everything is built in locals and moved over at the end.
bool parse(const uint8_t *body, size_t size, Request &request, std::string &error)
{
    // Sizes from 1 to kMaxAdminRequest - 1 pass. The message speaks of one byte more than `size`,
    // as its limits count a byte that comes on top of the body. The check also makes reading
    // body[0] below valid.
    if (size == 0 || size >= link::kMaxAdminRequest) {
        error = "an administration request of " + counted(size + 1, "byte", "bytes") +
                ", not 2 to " + std::to_string(link::kMaxAdminRequest);
        return false;
    }
    // Any bit other than the JSON one is refused, so a client that sets a flag this code does not
    // know gets an error and not an answer that ignores it.
    if ((body[0] & ~link::kAdminJson) != 0) {
        error = "unknown flags " + hex_text(body[0], 2);
        return false;
    }
    std::vector<std::string> words;
    const auto *end = body + size;
    // `at` stands at the start of a word on each pass. After the flag byte, the bytes of "seed",
    // 0, "5", 0 give the words "seed" and "5". Bytes from 0x80 up pass, so words need not be
    // ASCII.
    for (const uint8_t *at = body + 1; at < end;) {
        const uint8_t *stop = at;
        while (stop < end && *stop >= 0x20 && *stop != 0x7f) {
            ++stop;
        }
        // The test for the end comes first, so *stop is not read beyond the body.
        if (stop == end || *stop != 0) {
            error = stop == end ? "a word without its ending 0 byte"
                                : "a control character in word " + std::to_string(words.size() + 1);
            return false;
        }
        // Two 0 bytes in a row make an empty word, which is refused here; later code can count on
        // each word having a first character.
        if (stop == at || static_cast<size_t>(stop - at) > kLongestWord) {
            error = "word " + std::to_string(words.size() + 1) + " is empty or too long";
            return false;
        }
        // Tested before the word is added, so the list does not grow beyond kMostWords.
        if (words.size() == kMostWords) {
            error = "more than " + std::to_string(kMostWords) + " words";
            return false;
        }
        words.emplace_back(at, stop);
        at = stop + 1;
    }
    // Reached with no words when the body is the flag byte alone.
    if (words.empty()) {
        error = "no command";
        return false;
    }
    Request parsed;
    parsed.json = (body[0] & link::kAdminJson) != 0;
    Words w(std::move(words));
    std::string problem = parse_words(w, parsed);
    if (!problem.empty()) {
        error = std::move(problem);
        return false;
    }
    request = std::move(parsed);
    return true;
}

bool uses_files(Command command)
{
    return command == Command::snapshot || command == Command::restore;
}

Answer execute(const Request &r, Service &service, const Figures &figures, bool files_allowed)
{
    // Comes before the switch, so a refused request has touched neither the service nor the file
    // system. The caller decides `files_allowed`; a new command that opens files must be added to
    // uses_files() to fall under this check.
    if (uses_files(r.command) && !files_allowed) {
        return {AnswerStatus::refused, "snapshot and restore use files as the daemon's user (uid " +
                                           std::to_string(::geteuid()) +
                                           "): only that user's processes may ask"};
    }
    Answer answer;
    std::string error;
    // There is no default case, so a compiler that warns about unhandled enumerators will point
    // here when a Command is added. Reports break with their answer, while failed changes return
    // at once with a status of refused or failed.
    switch (r.command) {
        case Command::state:
            answer = state(service, r.json);
            break;
        case Command::holdings:
            answer = holdings(service, r);
            break;
        case Command::journal:
            answer = journal(service, r);
            break;
        case Command::stats:
            answer = stats(service, r, figures);
            break;
        case Command::fault_add:
            // An empty string means the rule was taken. front() needs a rule to be there, which
            // holds for a request that came through parse().
            error = service.add_fault(r.rules.faults.front());
            if (!error.empty()) {
                return {AnswerStatus::refused, error};
            }
            answer = said(r.json, "added " + fault_statement(r.rules.faults.front()), "added",
                          fault_statement(r.rules.faults.front()));
            break;
        case Command::delay_add:
            error = service.add_delay(r.rules.delays.front());
            if (!error.empty()) {
                return {AnswerStatus::refused, error};
            }
            answer = said(r.json, "added " + delay_statement(r.rules.delays.front()), "added",
                          delay_statement(r.rules.delays.front()));
            break;
        case Command::fault_clear:
            // The answer has to be built before the clearing, since afterwards the list would have
            // nothing left to count.
            answer = cleared(r.json, service.faults().size(), "fault", "faults");
            service.clear_faults();
            break;
        case Command::delay_clear:
            answer = cleared(r.json, service.delays().size(), "delay", "delays");
            service.clear_delays();
            break;
        case Command::reset:
            service.reset();
            answer = said(r.json, "reset", "reset", "done");
            break;
        case Command::snapshot:
            if (!service.save(r.path, error)) {
                return {AnswerStatus::failed, printable(error)};
            }
            answer = said(r.json, "snapshot written to " + printable(r.path), "snapshot", r.path);
            break;
        // The braces give `replaced` a scope of its own; without them the jump to the next case
        // would cross its initialisation, which does not compile.
        case Command::restore: {
            std::vector<std::string> replaced;
            if (service.load(r.path, error, &replaced) != Loaded::ok) {
                return {AnswerStatus::failed, printable(error)};
            }
            answer = restored(r.json, r.path, replaced);
            break;
        }
        case Command::seed:
            if (r.set_seed) {
                service.set_seed(r.seed);
            }
            // Reads the seed back from the service, so the same line serves for setting it and for
            // only asking.
            answer = said(r.json, "seed " + hex_text(service.seed(), 16), "seed",
                          hex_text(service.seed(), 16));
            break;
    }
    if (answer.text.size() > link::kMaxAnswer) {
        // Lists are cut well below it: this is never to happen.
        return {AnswerStatus::failed, "an answer longer than the channel takes"};
    }
    return answer;
}

}  // namespace res_mgr::sim::admin
