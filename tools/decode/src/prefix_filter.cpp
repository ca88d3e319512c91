/*
 * Passes text through one character at a time and removes a leading "L <name>:<line> " from each
 * line. Characters that may still turn out to be a prefix wait in held_; they are dropped once the
 * prefix is complete and written unchanged once it fails to match. Since state and held text live
 * in the filter, a write may end anywhere in a line. open_prefix_filter puts this behind a stdio
 * stream whose write callback feeds the filter and whose close callback finishes it, so the stream
 * must be closed for the last held text to reach the target.
 */
#include "prefix_filter.h"

#include <sys/types.h>

#include <new>

namespace res_mgr::decode {

namespace {

// Longer than any operation's name: a longer run is not a prefix.
constexpr size_t kMaxPrefix = 256;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

struct FilterCookie {
    PrefixFilter filter;
    FILE *target;
    std::string kept;

    void write_kept()
    {
        static_cast<void>(std::fwrite(kept.data(), 1, kept.size(), target));
        kept.clear();
    }
};

ssize_t write_filtered(void *cookie, const char *data, size_t size)
{
    auto *c = static_cast<FilterCookie *>(cookie);
    c->filter.feed(std::string_view(data, size), c->kept);
    c->write_kept();
    // Held or dropped characters count as written too, since stdio takes a shorter count for a
    // failed write.
    return static_cast<ssize_t>(size);
}

// The held text must be written before the flush, and the cookie freed last. The flush's result
// becomes that of fclose.
int close_filtered(void *cookie)
{
    auto *c = static_cast<FilterCookie *>(cookie);
    c->filter.finish(c->kept);
    c->write_kept();
    const int flushed = std::fflush(c->target);
    delete c;
    return flushed;
}

}  // namespace

void PrefixFilter::give_up(char c, std::string &out)
{
    out += held_;
    held_.clear();
    out += c;
    state_ = c == '\n' ? State::line_start : State::rest;
}

void PrefixFilter::feed(std::string_view in, std::string &out)
{
    for (const char c : in) {
        switch (state_) {
            case State::line_start:
                if (c == 'L') {
                    held_.assign(1, c);
                    state_ = State::after_l;
                } else {
                    out += c;
                    state_ = c == '\n' ? State::line_start : State::rest;
                }
                break;
            case State::after_l:
                if (c == ' ') {
                    held_ += c;
                    state_ = State::name;
                } else {
                    give_up(c, out);
                }
                break;
            case State::name:
                // "L " already takes two characters, so a name needs at least one more: "L :5 x"
                // stays whole.
                if (c == ':' && held_.size() > 2) {
                    held_ += c;
                    state_ = State::first_digit;
                } else if (c == '\n' || c == ' ' || c == ':' || held_.size() >= kMaxPrefix) {
                    give_up(c, out);
                } else {
                    held_ += c;
                }
                break;
            case State::first_digit:
                if (is_digit(c)) {
                    held_ += c;
                    state_ = State::digits;
                } else {
                    give_up(c, out);
                }
                break;
            case State::digits:
                // For "L foo:12 x", held_ grows to "L foo:12", the space discards it, and only "x"
                // goes out.
                if (is_digit(c) && held_.size() < kMaxPrefix) {
                    held_ += c;
                } else if (c == ' ') {
                    held_.clear();  // the whole prefix, dropped
                    state_ = State::rest;
                } else {
                    give_up(c, out);
                }
                break;
            case State::rest:
                out += c;
                if (c == '\n') {
                    state_ = State::line_start;
                }
                break;
        }
    }
}

void PrefixFilter::finish(std::string &out)
{
    out += held_;
    held_.clear();
    state_ = State::line_start;
}

FILE *open_prefix_filter(FILE *target)
{
    auto *cookie = new (std::nothrow) FilterCookie{PrefixFilter{}, target, {}};
    if (cookie == nullptr) {
        return nullptr;
    }
    const cookie_io_functions_t functions{nullptr, write_filtered, nullptr, close_filtered};
    FILE *stream = ::fopencookie(cookie, "w", functions);
    if (stream == nullptr) {
        // A stream that never opened runs no close callback, so the cookie is freed here.
        delete cookie;
    }
    return stream;
}

}  // namespace res_mgr::decode
