// Snapshots: the service's state as the configuration text that gives it
// again (config_text.h), written and read by the configuration's own writer
// and reader, and the checks of the keys such a text says are held.
#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "config_text.h"
#include "files.h"
#include "service.h"

namespace res_mgr::sim {

namespace {

// Larger files are refused unread.
constexpr uint64_t kMaxFileSize = 256u << 20;

// What went and what came, in their orders, of two lists of statements.
std::vector<std::string> changed(const std::vector<std::string> &before,
                                 const std::vector<std::string> &after)
{
    // Multisets, so repeated statements are matched one for one. From a, a, b to a, c the result
    // is "- a", "- b", "+ c": the first a pairs with the only a in after, the second finds none
    // left.
    std::multiset<std::string> kept(after.begin(), after.end());
    std::multiset<std::string> came(after.begin(), after.end());
    std::vector<std::string> out;
    for (const std::string &s : before) {
        const auto found = kept.find(s);
        if (found == kept.end()) {
            out.push_back("- " + s);
        } else {
            kept.erase(found);
            // The find cannot miss, because both sets start equal and lose the same entries in
            // this loop. Erasing by iterator removes one copy; erasing by value would remove all
            // equal ones.
            came.erase(came.find(s));
        }
    }
    for (const std::string &s : after) {
        // What is left in came had no partner in before. Walking after instead of the set keeps
        // the order of the new statements.
        const auto found = came.find(s);
        if (found != came.end()) {
            out.push_back("+ " + s);
            came.erase(found);
        }
    }
    return out;
}

}  // namespace

// Returns "" when all holdings and waits are consistent, else the first problem. The two outputs
// are counts on success; on a failure the one for the list at fault becomes the index of the bad
// entry, so the caller can point to it. Holds are checked first, because the waits are judged
// against them.
std::string check_holdings(const Config &config, size_t &held, size_t &waiting)
{
    held = config.held.size();
    waiting = config.waiting.size();
    // Made for the resources named only.
    struct Keys {
        // Points into config.resources, so these records are valid only while that list is
        // unchanged, as it is for this call.
        const res_mgr_sim_resource_t *config;
        std::vector<bool> held;
        std::vector<zel_id_t> holder;
        std::vector<bool> in_use;
    };
    // A map does not move its entries when others are added, so the pointers keys_of returns stay
    // valid.
    std::map<resource_id_t, Keys> by_id;
    // Gives the record for a resource, made with nothing held on first use, or null if the
    // resource is not configured; key_problem turns that null into a message.
    const auto keys_of = [&config, &by_id](resource_id_t res_id) -> Keys * {
        const auto found = by_id.find(res_id);
        if (found != by_id.end()) {
            return &found->second;
        }
        for (const res_mgr_sim_resource_t &r : config.resources) {
            if (r.res_id == res_id) {
                Keys k{&r, std::vector<bool>(r.num_keys), std::vector<zel_id_t>(r.num_keys),
                       std::vector<bool>(r.pool_size)};
                return &by_id.emplace(res_id, std::move(k)).first->second;
            }
        }
        return nullptr;
    };
    // Shared by holds and waits. It must pass before key is used as an index into the vectors,
    // which do no range check of their own.
    const auto key_problem = [](const Keys *k, resource_id_t res_id, uint32_t key) {
        if (k == nullptr) {
            return "resource " + std::to_string(res_id) + " is not configured";
        }
        if (key >= k->config->num_keys) {
            return "resource " + std::to_string(res_id) + " has keys 0 to " +
                   std::to_string(k->config->num_keys - 1) + ", not " + std::to_string(key);
        }
        return std::string();
    };
    // The order of the tests matters: each makes the next one's index valid. It changes nothing;
    // the loop below records the hold once it has passed.
    const auto hold_problem = [&](Keys *k, const Held &h) {
        std::string problem = key_problem(k, h.res_id, h.key);
        if (!problem.empty()) {
            return problem;
        }
        const uint32_t first = k->config->pool_first;
        if (k->held[h.key]) {
            return "key " + std::to_string(h.key) + " held twice";
        }
        // Testing against first before subtracting keeps the difference from wrapping below zero.
        // With a pool from 100 of size 50, 149 gives 49 and passes, while 150 gives 50 and is
        // refused.
        if (h.value < first || h.value - first >= k->config->pool_size) {
            return "value " + std::to_string(h.value) + " outside the pool of resource " +
                   std::to_string(h.res_id);
        }
        // Two keys of one resource may not hold the same value. The same number in another
        // resource is fine, as each has its own in_use.
        if (k->in_use[h.value - first]) {
            return "value " + std::to_string(h.value) + " held twice";
        }
        return problem;
    };
    for (size_t i = 0; i < config.held.size(); ++i) {
        const Held &h = config.held[i];
        Keys *k = keys_of(h.res_id);
        const std::string problem = hold_problem(k, h);
        if (!problem.empty()) {
            held = i;
            return "hold: " + problem;
        }
        // Recorded only now, so that later holds meet this one as a duplicate and the waits below
        // can see who holds the key.
        k->held[h.key] = true;
        k->holder[h.key] = h.holder;
        k->in_use[h.value - k->config->pool_first] = true;
    }
    std::set<std::tuple<resource_id_t, uint32_t, zel_id_t>> waits;
    const auto wait_problem = [&](const Keys *k, const Waiting &w) {
        std::string problem = key_problem(k, w.res_id, w.key);
        if (!problem.empty()) {
            return problem;
        }
        // Only a wait for one's own key is refused here. A wait for a key that another partition
        // holds, or that nobody holds, passes.
        if (k->held[w.key] && k->holder[w.key] == w.zel_id) {
            return "partition " + std::to_string(w.zel_id) + " waits for a key it holds";
        }
        // The insertion is itself the test: emplace reports false if the same resource, key and
        // partition are already there.
        if (!waits.emplace(w.res_id, w.key, w.zel_id).second) {
            return "partition " + std::to_string(w.zel_id) + " waits twice for key " +
                   std::to_string(w.key);
        }
        return problem;
    };
    for (size_t i = 0; i < config.waiting.size(); ++i) {
        const Waiting &w = config.waiting[i];
        const std::string problem = wait_problem(keys_of(w.res_id), w);
        if (!problem.empty()) {
            waiting = i;
            return "wait: " + problem;
        }
    }
    return "";
}

// Builds the running state from a configuration. The holdings must be ones check_holdings accepts,
// since resources, keys and pool values are used here without a check. It does not set the seed;
// restore does that afterwards.
Service::State Service::state_of(const Config &config)
{
    State s;
    s.num_nodes = config.num_nodes;
    s.partitions = config.partitions;
    for (const res_mgr_sim_resource_t &r : config.resources) {
        s.resources.push_back(make_resource(r));
    }
    // Dereferences the search result as it is, so a res_id not among the resources must not reach
    // it.
    const auto find = [&s](resource_id_t res_id) -> Resource & {
        return *std::find_if(s.resources.begin(), s.resources.end(),
                             [res_id](const Resource &r) { return r.config.res_id == res_id; });
    };
    for (const Held &h : config.held) {
        Resource &r = find(h.res_id);
        r.keys[h.key].held = true;
        r.keys[h.key].holder = h.holder;
        r.keys[h.key].value = h.value;
        // in_use is indexed from the pool's start: value 105 in a pool from 100 marks entry 5.
        r.in_use[h.value - r.config.pool_first] = true;
    }
    for (const Waiting &w : config.waiting) {
        // Appending keeps the order of the list, and state() writes waiters in that same order, so
        // each key's queue survives a snapshot and restore.
        find(w.res_id).keys[w.key].waiters.push_back(w.zel_id);
    }
    for (size_t i = 0; i < config.faults.size(); ++i) {
        // The counts may be fewer than the faults, as in a configuration that gives none; faults
        // beyond them start from a default FaultCounts.
        const FaultCounts counts =
            i < config.fault_counts.size() ? config.fault_counts[i] : FaultCounts{};
        s.faults.push_back({config.faults[i], counts.seen, counts.applied});
    }
    s.delays = config.delays;
    s.requests_drawn = config.requests_drawn;
    s.notifications_sent = config.notifications_sent;
    s.stats = config.stats;
    return s;
}

// The reverse of state_of: what one writes the other must read, so a new field of State that
// should survive a snapshot needs a line in both.
Config Service::state() const
{
    const State &s = state_;
    Config c;
    c.num_nodes = s.num_nodes;
    c.partitions = s.partitions;
    for (const Resource &r : s.resources) {
        c.resources.push_back(r.config);
        for (uint32_t key = 0; key < r.config.num_keys; ++key) {
            const KeyState &k = r.keys[key];
            // Free keys are left out; state_of leaves a key free unless a hold names it.
            if (k.held) {
                c.held.push_back({r.config.res_id, key, k.holder, k.value});
            }
        }
        for (uint32_t key = 0; key < r.config.num_keys; ++key) {
            for (zel_id_t z : r.keys[key].waiters) {
                c.waiting.push_back({r.config.res_id, key, z});
            }
        }
    }
    for (const ActiveFault &f : s.faults) {
        c.faults.push_back(f.fault);
        c.fault_counts.push_back({f.seen, f.applied});
    }
    c.delays = s.delays;
    c.seed = s.seed;
    // The default size is written as 0 and any other size as itself.
    c.journal_size = journal_.size() == Journal::kDefaultSize ? 0 : journal_.size();
    c.requests_drawn = s.requests_drawn;
    c.notifications_sent = s.notifications_sent;
    c.stats = s.stats;
    return c;
}

std::string Service::snapshot() const
{
    return state_text(state());
}

bool Service::restore(const std::string &text, std::string &error,
                      std::vector<std::string> *replaced)
{
    Config c;
    // Parsed into a local configuration, so a text that is refused leaves the running state
    // untouched.
    if (!parse_config(text, c, error)) {
        return false;
    }
    // An empty or foreign text would read as a service of nothing.
    if (c.resources.empty()) {
        error = "no resource given: neither a snapshot nor a configuration of the service";
        return false;
    }
    // Taken before the change, for the values to carry over and as the old side of the comparison.
    const Config now = state();
    // The journal stays as it is, and the seed unless one is given.
    c.journal_size = now.journal_size;
    // Tests whether a seed was given, not what it is. now always has one, so the dereference below
    // is sure to find a value.
    c.seed = c.seed ? c.seed : now.seed;
    // Compared after the journal size and seed are filled in, so a text that omits them does not
    // show them as changed.
    if (replaced != nullptr) {
        *replaced = changed(config_statements(now), config_statements(c));
    }
    // Replaces the whole state at once; the seed has to be set after it, because state_of leaves
    // it out.
    state_ = state_of(c);
    state_.seed = *c.seed;
    return true;
}

bool Service::save(const std::string &path, std::string &error) const
{
    return replace_file(path, snapshot(), error);
}

// Tells a file that could not be read from one whose size or content was refused. Only ok means
// the state was replaced.
Loaded Service::load(const std::string &path, std::string &error,
                     std::vector<std::string> *replaced)
{
    std::string text;
    switch (read_regular_file(path, kMaxFileSize, text, error)) {
        case FileRead::ok:
            break;
        case FileRead::unreadable:
            return Loaded::unreadable;
        case FileRead::too_large:
            return Loaded::refused;
    }
    std::string problem;
    if (!restore(text, problem, replaced)) {
        // The path is put in front here because restore sees only the text and cannot name the
        // file.
        error = path + ": " + problem;
        return Loaded::refused;
    }
    return Loaded::ok;
}

}  // namespace res_mgr::sim
