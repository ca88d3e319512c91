/*
 * Translates between configuration text and Config, in both directions. Reading splits a line into
 * Words, and parse_statement hands them to the parser of the keyword, which returns an empty
 * string or the reason for refusing. parse_config collects a whole text in a Config of its own,
 * checks it and only then replaces the caller's, while parse_rule reads a single fault or delay.
 * Writing goes through Statement, and the words and their order must match what the parsers
 * accept, since state_text is meant to be read back.
 */
#include "config_text.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <vector>

namespace res_mgr::sim {

// Bytes outside printable ASCII become \x and two hexadecimal digits, so a newline shows as \x0a.
// The backslash is escaped too, so that an escape in the output cannot be confused with the same
// characters in the input.
std::string printable(const std::string &text)
{
    std::string out;
    for (const char c : text) {
        // Without the unsigned type a byte from 0x80 up could be negative, and would be printed
        // with more than two digits.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7f || byte == '\\') {
            char escaped[5];
            static_cast<void>(std::snprintf(escaped, sizeof escaped, "\\x%02x", byte));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

// The word is cut to 64 bytes before it is escaped, so up to 256 characters can appear between the
// quotes. The dots after the closing quote tell that something was cut.
std::string quoted(const std::string &word)
{
    constexpr size_t kShown = 64;
    return word.size() > kShown ? "'" + printable(word.substr(0, kShown)) + "'..."
                                : "'" + printable(word) + "'";
}

namespace {

// Whether the word is written as a number (decimal or 0x hexadecimal),
// whatever its size.
bool number_like(const std::string &word)
{
    // A bare "0x" has only two characters, so it is not taken as hexadecimal, and its x then fails
    // as a decimal digit.
    const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
    const size_t first = hex ? 2 : 0;
    if (word.size() == first) {
        return false;
    }
    for (size_t i = first; i < word.size(); ++i) {
        const char c = word[i];
        const bool digit = c >= '0' && c <= '9';
        const bool hex_digit = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!digit && !(hex && hex_digit)) {
            return false;
        }
    }
    return true;
}

// The words of one statement, read in order.
class Words {
public:
    // Everything from the first # on is dropped, and white space alone separates words. There is
    // no quoting, so no word, a path included, can hold a space or a #.
    explicit Words(const std::string &line)
    {
        std::istringstream in(line.substr(0, line.find('#')));
        std::string word;
        while (in >> word) {
            words_.push_back(word);
        }
    }
    bool empty() const { return words_.empty(); }
    bool done() const { return next_ == words_.size(); }
    bool take(std::string &word)
    {
        if (done()) {
            return false;
        }
        word = words_[next_++];
        return true;
    }
    // Consumes the word only when it matches, so callers can try one keyword after another on the
    // same word.
    bool take_if(const char *keyword)
    {
        if (!done() && words_[next_] == keyword) {
            ++next_;
            return true;
        }
        return false;
    }
    // A number up to `max`; when the word is one beyond it, too_large() says so.
    bool number(uint32_t &value, uint32_t max = UINT32_MAX)
    {
        std::string word;
        uint64_t v = 0;
        // Both are set anew before anything can fail, so that why() speaks of this call. With no
        // word left, too_large_ stays false and why() gives the caller's text.
        max_ = max;
        too_large_ = false;
        if (!take(word)) {
            return false;
        }
        if (!parse_unsigned(word.c_str(), max, v)) {
            // Tells a number that is too big from a word that is no number: with a limit of 100,
            // "101" is out of range while "ten" gets the caller's expected text. The value is left
            // as it was in both cases.
            too_large_ = number_like(word);
            return false;
        }
        value = static_cast<uint32_t>(v);
        return true;
    }
    // Why the last number() failed: out of range, else `expected`.
    std::string why(const std::string &expected) const
    {
        return too_large_ ? "out of range (at most " + std::to_string(max_) + ")" : expected;
    }
    // A decimal fraction, read the same whatever the locale.
    bool fraction(double &value)
    {
        std::string word;
        if (!take(word)) {
            return false;
        }
        const char *end = word.data() + word.size();
        const auto [stop, error] = std::from_chars(word.data(), end, value);
        // The whole word must be used up, so "0.5x" is refused although its start is a number.
        // Words such as "nan" do pass, so callers must check the range.
        return error == std::errc() && stop == end;
    }

private:
    std::vector<std::string> words_;
    size_t next_ = 0;
    uint32_t max_ = UINT32_MAX;
    bool too_large_ = false;
};

// One byte can tell 256 keys apart; wider keys get the most keys allowed.
uint32_t default_keys(uint32_t key_siz)
{
    return key_siz >= 2 ? kMaxKeys : 256u;
}

// The id comes first, then key_size, keys and pool in any order. A word given again replaces its
// earlier value. The resource is added only when all its words were read, and limits between
// fields are left to check_config.
std::string parse_resource(Words &w, Config &config)
{
    res_mgr_sim_resource_t r{};
    bool have_size = false;
    bool have_keys = false;
    bool have_pool = false;
    if (!w.number(r.res_id)) {
        return "resource: " + w.why("expected its id");
    }
    while (!w.done()) {
        if (w.take_if("key_size")) {
            have_size = w.number(r.key_siz, kMaxKeySize);
            if (!have_size) {
                return "key_size: " + w.why("expected a number");
            }
        } else if (w.take_if("keys")) {
            have_keys = w.number(r.num_keys, kMaxKeys);
            if (!have_keys) {
                return "keys: " + w.why("expected a number");
            }
        } else if (w.take_if("pool")) {
            have_pool = w.number(r.pool_first) && w.number(r.pool_size, kMaxPool);
            if (!have_pool) {
                return "pool: " + w.why("expected the first value and the number of values");
            }
        } else {
            std::string word;
            w.take(word);
            return "resource: unknown word " + quoted(word);
        }
    }
    if (!have_size || !have_pool) {
        return "resource: key_size and pool are required";
    }
    // Decided after the loop, because keys may be missing and key_size may stand anywhere. An
    // explicit "keys 0" is kept as 0 and does not get the default.
    if (!have_keys) {
        r.num_keys = default_keys(r.key_siz);
    }
    config.resources.push_back(r);
    return "";
}

// A fault's action: its word and whether a number follows.
struct Action {
    const char *name;
    res_mgr_sim_fault_kind_t kind;
    bool takes_arg;
};
// Shared by parse_fault, which looks up the word, and fault_action, which looks up the kind.
// takes_arg must agree with fault_statement, which writes a number after every action except drop
// and duplicate.
constexpr Action kActions[] = {
    {"transport", RES_MGR_SIM_FAULT_TRANSPORT, true},
    {"drop", RES_MGR_SIM_FAULT_DROP, false},
    {"delay", RES_MGR_SIM_FAULT_DELAY, true},
    {"duplicate", RES_MGR_SIM_FAULT_DUPLICATE, false},
    {"truncate", RES_MGR_SIM_FAULT_TRUNCATE, true},
    {"corrupt", RES_MGR_SIM_FAULT_CORRUPT, true},
    {"status", RES_MGR_SIM_FAULT_STATUS, true},
};

// Reads conditions in any order until a word that is none of them; that word is the action. In
// "fault opcode 0x4c05 count 1 drop" the loop stores the opcode and the count, stops at "drop",
// finds it in kActions and expects no further word. Conditions after the action are therefore
// refused.
std::string parse_fault(Words &w, Config &config)
{
    res_mgr_sim_fault_t f{};
    FaultCounts counts;
    std::string action;
    while (true) {
        if (!w.take(action)) {
            // When the words run out, action still holds the last condition. Cleared, it makes
            // "fault skip 1" report a missing action and not an unknown action 'skip'.
            action.clear();
            break;
        }
        if (action == "opcode") {
            if (!w.number(f.opcode) || f.opcode == 0) {
                return "opcode: " + w.why("expected a non-zero number");
            }
        } else if (action == "resource") {
            f.match_resource = 1;
            if (!w.number(f.res_id)) {
                return "resource: " + w.why("expected its id");
            }
        } else if (action == "skip") {
            if (!w.number(f.skip)) {
                return "skip: " + w.why("expected a number");
            }
        } else if (action == "count") {
            if (!w.number(f.count)) {
                return "count: " + w.why("expected a number");
            }
        } else if (action == "probability") {
            // Written as a negated range so that NaN, which compares false with everything, is
            // refused as well.
            if (!w.fraction(f.probability) || !(f.probability >= 0 && f.probability <= 1)) {
                return "probability: expected a number from 0 to 1";
            }
        } else if (action == "seen" || action == "applied") {
            if (!w.number(action == "seen" ? counts.seen : counts.applied)) {
                return action + ": " + w.why("expected a number");
            }
        } else {
            break;
        }
    }
    const Action *chosen = nullptr;
    for (const Action &a : kActions) {
        if (action == a.name) {
            chosen = &a;
        }
    }
    if (chosen == nullptr) {
        return action.empty() ? "fault: expected an action"
                              : "fault: unknown action " + quoted(action);
    }
    f.kind = chosen->kind;
    if (chosen->takes_arg && !w.number(f.arg)) {
        return action + ": " + w.why("expected a number");
    }
    // The mask is an optional second number that only corrupt accepts. why("") is empty unless the
    // number was too big, which is how the two messages are told apart.
    if (f.kind == RES_MGR_SIM_FAULT_CORRUPT && !w.done() && !w.number(f.mask, kMaxMask)) {
        return w.why("").empty() ? "corrupt: the mask must be a number"
                                 : "corrupt: the mask is " + w.why("");
    }
    if (!w.done()) {
        return action + ": too many words";
    }
    std::string problem = check_fault(f);
    if (!problem.empty()) {
        return problem;
    }
    // A fault cannot have been applied more often than it was seen, nor more often than a count
    // other than 0 allows: count 2 with applied 3 is refused, while count 0 sets no limit here.
    if (counts.applied > counts.seen || (f.count != 0 && counts.applied > f.count)) {
        return "applied: more often than seen or than its count";
    }
    if (config.faults.size() >= kMaxFaults) {
        return "fault: at most " + std::to_string(kMaxFaults) + " faults";
    }
    config.faults.push_back(f);
    // Pushed together with the fault, whether or not counts were given, so that the same index
    // finds both in the two lists.
    config.fault_counts.push_back(counts);
    return "";
}

// hold resource ID key N partition ZEL_ID value V, wait resource ID key N
// partition ZEL_ID: the words in this order.
bool parse_key_of(Words &w, resource_id_t &res_id, uint32_t &key, zel_id_t &zel_id)
{
    uint32_t z = 0;
    // The chain stops at the first mismatch, and its order is the order of the words. The id is
    // compared with 0xffff before it is narrowed, as 65537 would otherwise turn into partition 1.
    if (!w.take_if("resource") || !w.number(res_id) || !w.take_if("key") || !w.number(key) ||
        !w.take_if("partition") || !w.number(z) || z > 0xffff) {
        return false;
    }
    zel_id = static_cast<zel_id_t>(z);
    return true;
}

// What has been given once, and may not be again.
struct Given {
    bool nodes = false;
    bool sequence = false;
    bool stats = false;
};

// Called only with hold, wait, sequence or stats, so the last branch takes the keyword to be
// stats. Holds and waits are appended in the order of the text and are not compared with the
// resources here, as those may follow on later lines; parse_config does that at the end.
std::string parse_state(const std::string &keyword, Words &w, Config &config, Given &given)
{
    if (keyword == "hold") {
        Held h{};
        if (!parse_key_of(w, h.res_id, h.key, h.holder) || !w.take_if("value") ||
            !w.number(h.value)) {
            return "hold: expected 'hold resource ID key N partition ZEL_ID value V'";
        }
        config.held.push_back(h);
    } else if (keyword == "wait") {
        Waiting waiting{};
        if (!parse_key_of(w, waiting.res_id, waiting.key, waiting.zel_id)) {
            return "wait: expected 'wait resource ID key N partition ZEL_ID'";
        }
        config.waiting.push_back(waiting);
    } else if (keyword == "sequence") {
        std::string word;
        if (given.sequence) {
            return "sequence given twice";
        }
        given.sequence = true;
        // The count of requests has 64 bits, more than Words::number() can return, so its word is
        // parsed directly.
        if (!w.take_if("requests") || !w.take(word) ||
            !parse_unsigned(word.c_str(), UINT64_MAX, config.requests_drawn) ||
            !w.take_if("notifications") || !w.number(config.notifications_sent)) {
            return "sequence: expected 'sequence requests N notifications N'";
        }
    } else {
        if (given.stats) {
            return "stats given twice";
        }
        given.stats = true;
        res_mgr_sim_stats_t &s = config.stats;
        if (!w.take_if("requests") || !w.number(s.requests) || !w.take_if("malformed") ||
            !w.number(s.malformed) || !w.take_if("replies") || !w.number(s.replies) ||
            !w.take_if("notifications") || !w.number(s.notifications) || !w.take_if("faults") ||
            !w.number(s.faults)) {
            return "stats: expected 'stats requests N malformed N replies N notifications N "
                   "faults N'";
        }
    }
    return "";
}

std::string parse_delay(Words &w, Config &config)
{
    res_mgr_sim_delay_t d{};
    // An opcode is accepted only before the kind, and 0 is refused because a delay holding opcode
    // 0 is written back as one without an opcode.
    if (w.take_if("opcode") && (!w.number(d.opcode) || d.opcode == 0)) {
        return "opcode: " + w.why("expected a non-zero number");
    }
    if (w.take_if("fixed")) {
        d.kind = RES_MGR_SIM_DELAY_FIXED;
        if (!w.number(d.ms)) {
            return "fixed: " + w.why("expected the delay in ms");
        }
    } else if (w.take_if("uniform")) {
        d.kind = RES_MGR_SIM_DELAY_UNIFORM;
        if (!w.number(d.ms) || !w.number(d.max_ms)) {
            return "uniform: " + w.why("expected the least and the most delay in ms");
        }
    } else if (w.take_if("lognormal")) {
        d.kind = RES_MGR_SIM_DELAY_LOGNORMAL;
        if (!w.number(d.ms)) {
            return "lognormal: " + w.why("expected the median in ms and sigma");
        }
        if (!w.fraction(d.sigma)) {
            return "lognormal: expected the median in ms and sigma";
        }
        // Without "max" the field stays 0, which delay_statement takes as no maximum to write.
        if (w.take_if("max") && !w.number(d.max_ms)) {
            return "max: " + w.why("expected a number");
        }
    } else {
        return "delay: expected fixed, uniform or lognormal";
    }
    std::string problem = check_delay(d);
    // The limit is tested only when the delay itself passed, so a bad delay is reported for its
    // own fault first. "lognormal 10 0.5 max 100" gives ms 10, sigma 0.5 and max_ms 100.
    if (problem.empty() && config.delays.size() >= kMaxDelays) {
        problem = "delay: at most " + std::to_string(kMaxDelays) + " delays";
    }
    if (problem.empty()) {
        config.delays.push_back(d);
    }
    return problem;
}

// "replay FILE [serial] [status STATUS]": the trace's replies instead of
// the model's.
std::string parse_replay(Words &w, Config &config)
{
    std::string path;
    if (config.replay || !w.take(path)) {
        return config.replay ? "replay given twice"
                             : "replay: expected 'replay FILE [serial] [status S]'";
    }
    // serial must come before status. After it, the word is left over and parse_statement refuses
    // the line for too many words.
    const bool serial = w.take_if("serial");
    if (w.take_if("status")) {
        std::string word;
        uint64_t status = 0;
        if (!w.take(word) || !parse_unsigned(word.c_str(), UINT32_MAX, status)) {
            return "replay: status: expected a 32-bit number";
        }
        config.replay_status = static_cast<quorin_t>(status);
    }
    std::string error;
    // The file is loaded while the statement is parsed, so a trace that cannot be read is reported
    // with this statement's line. On failure config.replay stays empty.
    config.replay = ReplaySource::load(path, serial, error);
    return config.replay ? std::string() : "replay: " + error;
}

// Runs one statement and adds to config what it yields. The parsers may leave words unread, since
// the check at the end refuses leftovers for every keyword. Values that depend on other statements
// are not checked here.
std::string parse_statement(Words &w, Config &config, Given &given)
{
    std::string keyword;
    w.take(keyword);
    std::string problem;
    if (keyword == "nodes") {
        if (given.nodes) {
            return "nodes given twice";
        }
        given.nodes = true;
        if (!w.number(config.num_nodes, kMaxNodes)) {
            return "nodes: " + w.why("expected a number");
        }
    } else if (keyword == "resource") {
        problem = parse_resource(w, config);
    } else if (keyword == "partition") {
        res_mgr_sim_partition_t p{};
        uint32_t zel_id = 0;
        if (!w.number(zel_id) || zel_id > 0xffff || !w.take_if("node") || !w.number(p.node)) {
            return "partition: expected 'partition ZEL_ID node N' with a 16-bit id";
        }
        p.zel_id = static_cast<zel_id_t>(zel_id);
        config.partitions.push_back(p);
    } else if (keyword == "fault") {
        problem = parse_fault(w, config);
    } else if (keyword == "delay") {
        problem = parse_delay(w, config);
    } else if (keyword == "seed") {
        std::string word;
        uint64_t seed = 0;
        if (config.seed || !w.take(word) || !parse_unsigned(word.c_str(), UINT64_MAX, seed)) {
            return config.seed ? "seed given twice" : "seed: expected a 64-bit number";
        }
        config.seed = seed;
    } else if (keyword == "replay") {
        problem = parse_replay(w, config);
    } else if (keyword == "journal") {
        // Zero is refused because a journal_size of 0 stands for no journal statement when the
        // configuration is written.
        if (!w.number(config.journal_size, kMaxJournal) || config.journal_size == 0) {
            return "journal: " + w.why("expected the number of entries to keep");
        }
    } else if (keyword == "hold" || keyword == "wait" || keyword == "sequence" ||
               keyword == "stats") {
        problem = parse_state(keyword, w, config, given);
    } else {
        return "unknown statement " + quoted(keyword);
    }
    if (problem.empty() && !w.done()) {
        return keyword + ": too many words";
    }
    return problem;
}

}  // namespace

// Takes one fault or delay, keyword included, and appends it to rules. What rules holds counts
// only when the result is empty, as the last check comes after the rule was added.
std::string parse_rule(const std::string &statement, Config &rules)
{
    // Words would treat a newline as a space and drop all that follows a #, so either could pass
    // unnoticed in what should be one statement.
    if (statement.find_first_of("\n#") != std::string::npos) {
        return "a rule is one statement, without a comment";
    }
    Words words(statement);
    std::string keyword;
    // The keyword is read from a copy, because parse_statement needs to find it again as the first
    // word.
    Words peek = words;
    if (!peek.take(keyword) || (keyword != "fault" && keyword != "delay")) {
        return "expected a fault or a delay";
    }
    Given given;
    std::string problem = parse_statement(words, rules, given);
    if (problem.empty() && !rules.fault_counts.empty() &&
        (rules.fault_counts.back().seen != 0 || rules.fault_counts.back().applied != 0)) {
        return "seen and applied are a snapshot's counts, not a new rule's";
    }
    return problem;
}

// digits is a minimum, filled with zeros: with 4, the value 0x5 gives 0x0005, and a longer value
// is not cut. The buffer holds the prefix, 16 digits and the terminating zero.
std::string hex_text(uint64_t value, int digits)
{
    char text[24];
    static_cast<void>(std::snprintf(text, sizeof text, "0x%0*llx", digits,
                                    static_cast<unsigned long long>(value)));
    return text;
}

std::string fraction_text(double value)
{
    char text[32];
    // Gives the shortest text that reads back as the same double, whatever the locale, which
    // Words::fraction() relies on. No terminating zero is written, so the string is made from the
    // two ends.
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : std::string("0");
}

const char *fault_action(uint32_t kind)
{
    for (const Action &a : kActions) {
        if (static_cast<uint32_t>(a.kind) == kind) {
            return a.name;
        }
    }
    return "none";
}

const char *delay_kind(uint32_t kind)
{
    switch (kind) {
        case RES_MGR_SIM_DELAY_UNIFORM:
            return "uniform";
        case RES_MGR_SIM_DELAY_LOGNORMAL:
            return "lognormal";
        default:
            return "fixed";
    }
}

namespace {

// Words joined by spaces, each appended in place.
class Statement {
public:
    explicit Statement(const char *first) : text_(first) {}
    // Returns the object so that calls can be chained. Where a chain starts from a temporary,
    // text() refers into it and must be copied before the expression ends, as push_back does.
    Statement &add(const std::string &word)
    {
        text_ += ' ';
        text_ += word;
        return *this;
    }
    Statement &add(const char *keyword, const std::string &word) { return add(keyword).add(word); }
    const std::string &text() const { return text_; }

private:
    std::string text_;
};

}  // namespace

// Conditions are written before the action because parse_fault stops reading them there. A
// condition that is 0 is left out: skip 2, count 1 and truncate with 16 give "fault skip 2 count 1
// truncate 16". Pass null for counts to get the rule alone, which parse_rule accepts; counts other
// than 0 would make it refuse the text.
std::string fault_statement(const res_mgr_sim_fault_t &fault, const FaultCounts *counts)
{
    Statement s("fault");
    if (counts != nullptr && (counts->seen != 0 || counts->applied != 0)) {
        s.add("seen", std::to_string(counts->seen)).add("applied", std::to_string(counts->applied));
    }
    if (fault.opcode != 0) {
        s.add("opcode", hex_text(fault.opcode));
    }
    if (fault.match_resource != 0) {
        s.add("resource", std::to_string(fault.res_id));
    }
    if (fault.skip != 0) {
        s.add("skip", std::to_string(fault.skip));
    }
    if (fault.count != 0) {
        s.add("count", std::to_string(fault.count));
    }
    if (fault.probability > 0 && fault.probability < 1) {
        s.add("probability", fraction_text(fault.probability));
    }
    const uint32_t kind = stored_kind(fault.kind);
    s.add(fault_action(kind));
    // These two take no number, and parse_fault would refuse one as a word too many.
    if (kind == RES_MGR_SIM_FAULT_DROP || kind == RES_MGR_SIM_FAULT_DUPLICATE) {
        return s.text();
    }
    const bool status = kind == RES_MGR_SIM_FAULT_TRANSPORT || kind == RES_MGR_SIM_FAULT_STATUS;
    s.add(status ? hex_text(fault.arg) : std::to_string(fault.arg));
    if (kind == RES_MGR_SIM_FAULT_CORRUPT && fault.mask != 0) {
        s.add(hex_text(fault.mask));
    }
    return s.text();
}

std::string delay_statement(const res_mgr_sim_delay_t &delay)
{
    Statement s("delay");
    if (delay.opcode != 0) {
        s.add("opcode", hex_text(delay.opcode));
    }
    const uint32_t kind = stored_kind(delay.kind);
    s.add(delay_kind(kind), std::to_string(delay.ms));
    // Uniform has its second number always, as the parser requires it; lognormal has "max" only
    // when one was set. The results look like "delay uniform 5 20" and "delay lognormal 10 0.5 max
    // 100".
    if (kind == RES_MGR_SIM_DELAY_UNIFORM) {
        s.add(std::to_string(delay.max_ms));
    } else if (kind == RES_MGR_SIM_DELAY_LOGNORMAL) {
        s.add(fraction_text(delay.sigma));
        if (delay.max_ms != 0) {
            s.add("max", std::to_string(delay.max_ms));
        }
    }
    return s.text();
}

namespace {

// The statements of a configuration, of its state too when `state`.
std::vector<std::string> statements(const Config &c, bool state)
{
    std::vector<std::string> out;
    out.push_back("nodes " + std::to_string(c.num_nodes));
    for (const res_mgr_sim_resource_t &r : c.resources) {
        out.push_back(Statement("resource")
                          .add(std::to_string(r.res_id))
                          .add("key_size", std::to_string(r.key_siz))
                          .add("keys", std::to_string(r.num_keys))
                          .add("pool", std::to_string(r.pool_first))
                          .add(std::to_string(r.pool_size))
                          .text());
    }
    for (const res_mgr_sim_partition_t &p : c.partitions) {
        out.push_back(Statement("partition")
                          .add(std::to_string(p.zel_id))
                          .add("node", std::to_string(p.node))
                          .text());
    }
    for (size_t i = 0; i < c.faults.size(); ++i) {
        // The counts are looked up by the fault's index, and the size is tested because a Config
        // may carry fewer counts than faults.
        const bool counted = state && i < c.fault_counts.size();
        out.push_back(fault_statement(c.faults[i], counted ? &c.fault_counts[i] : nullptr));
    }
    for (const res_mgr_sim_delay_t &d : c.delays) {
        out.push_back(delay_statement(d));
    }
    if (c.seed) {
        out.push_back("seed " + hex_text(*c.seed, 16));
    }
    if (c.journal_size != 0) {
        out.push_back("journal " + std::to_string(c.journal_size));
    }
    if (!state) {
        return out;
    }
    for (const Held &h : c.held) {
        out.push_back(Statement("hold")
                          .add("resource", std::to_string(h.res_id))
                          .add("key", std::to_string(h.key))
                          .add("partition", std::to_string(h.holder))
                          .add("value", std::to_string(h.value))
                          .text());
    }
    for (const Waiting &w : c.waiting) {
        out.push_back(Statement("wait")
                          .add("resource", std::to_string(w.res_id))
                          .add("key", std::to_string(w.key))
                          .add("partition", std::to_string(w.zel_id))
                          .text());
    }
    // Both numbers are written when either is not 0, since the parser accepts the statement only
    // with both.
    if (c.requests_drawn != 0 || c.notifications_sent != 0) {
        out.push_back(Statement("sequence")
                          .add("requests", std::to_string(c.requests_drawn))
                          .add("notifications", std::to_string(c.notifications_sent))
                          .text());
    }
    const res_mgr_sim_stats_t &s = c.stats;
    if (s.requests != 0 || s.malformed != 0 || s.replies != 0 || s.notifications != 0 ||
        s.faults != 0) {
        out.push_back(Statement("stats")
                          .add("requests", std::to_string(s.requests))
                          .add("malformed", std::to_string(s.malformed))
                          .add("replies", std::to_string(s.replies))
                          .add("notifications", std::to_string(s.notifications))
                          .add("faults", std::to_string(s.faults))
                          .text());
    }
    return out;
}

}  // namespace

std::vector<std::string> config_statements(const Config &config)
{
    return statements(config, false);
}

std::string state_text(const Config &config)
{
    // The first line starts with #, so Words drops it and the text can be given to parse_config as
    // it stands.
    std::string text = "# res-mgr-sim state: read as a configuration, it gives this state again\n";
    for (const std::string &line : statements(config, true)) {
        text += line;
        text += '\n';
    }
    return text;
}

// Works in three steps: read every line into parsed, check the statements in growing groups to
// find the line at fault, then check the whole. The caller's config is replaced only at the end,
// so a refusal leaves it as it was.
bool parse_config(const std::string &text, Config &config, std::string &error)
{
    Config parsed;
    std::istringstream in(text);
    std::string line;
    Given given;
    // The line of each statement the checks below may refuse.
    uint32_t nodes_line = 0;
    std::vector<uint32_t> resource_lines;
    std::vector<uint32_t> partition_lines;
    std::vector<uint32_t> held_lines;
    std::vector<uint32_t> waiting_lines;
    const auto refuse = [&error](uint32_t number, const std::string &problem) {
        error = "line " + std::to_string(number) + ": " + problem;
        return false;
    };
    // Blank and comment lines are skipped but still counted, so the numbers match the text.
    for (uint32_t number = 1; std::getline(in, line); ++number) {
        Words words(line);
        if (words.empty()) {
            continue;
        }
        const std::string problem = parse_statement(words, parsed, given);
        if (!problem.empty()) {
            return refuse(number, problem);
        }
        // Keeps the line of the nodes statement, and stays 0 when there is none.
        nodes_line = given.nodes && nodes_line == 0 ? number : nodes_line;
        resource_lines.resize(parsed.resources.size(), number);
        partition_lines.resize(parsed.partitions.size(), number);
        held_lines.resize(parsed.held.size(), number);
        waiting_lines.resize(parsed.waiting.size(), number);
    }
    // Each statement checked with those before it: the first refused is
    // the one to name.
    Config prefix;
    prefix.num_nodes = parsed.num_nodes;
    std::string problem = check_config(prefix);
    if (!problem.empty()) {
        return refuse(nodes_line, problem);
    }
    // The resources before this one have passed already, so a new problem belongs to the one just
    // added. This costs one check_config per resource, and the partitions below are handled
    // likewise.
    for (size_t i = 0; i < parsed.resources.size(); ++i) {
        prefix.resources.push_back(parsed.resources[i]);
        problem = check_config(prefix);
        if (!problem.empty()) {
            return refuse(resource_lines[i], problem);
        }
    }
    for (size_t i = 0; i < parsed.partitions.size(); ++i) {
        prefix.partitions.push_back(parsed.partitions[i]);
        problem = check_config(prefix);
        if (!problem.empty()) {
            return refuse(partition_lines[i], problem);
        }
    }
    // Holdings come last, when prefix has all the resources and partitions they refer to, so they
    // may stand above those in the text.
    prefix.held = parsed.held;
    prefix.waiting = parsed.waiting;
    size_t held = 0;
    size_t waiting = 0;
    problem = check_holdings(prefix, held, waiting);
    if (!problem.empty()) {
        // An index within held_lines names a hold; otherwise the problem is put down to the wait
        // at the other index.
        return refuse(held < held_lines.size() ? held_lines[held] : waiting_lines[waiting],
                      problem);
    }
    problem = check_config(parsed);
    if (!problem.empty()) {
        return refuse(0, problem);
    }
    config = std::move(parsed);
    return true;
}

}  // namespace res_mgr::sim
