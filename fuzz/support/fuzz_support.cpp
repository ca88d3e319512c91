#include "fuzz_support.h"

#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace fuzz {

namespace {

// ---- Heap watch ----------------------------------------------------------

// The library allocates at most two blocks per call; anything past this
// many is a fault in itself.
constexpr size_t kMaxWatched = 64;

struct Watched {
    const volatile void *ptr;
    size_t size;
    bool live;
};

// Written by the allocator's hooks, which must not allocate themselves.
// Only the thread that makes the call is watched: libFuzzer's own threads
// allocate and free at any time.
Watched g_watched[kMaxWatched];
size_t g_watched_count = 0;
bool g_watch_overflow = false;
thread_local bool t_watching = false;
const volatile void *g_foreign_free = nullptr;

void on_malloc(const volatile void *ptr, size_t size)
{
    if (!t_watching) {
        return;
    }
    if (g_watched_count == kMaxWatched) {
        g_watch_overflow = true;
        return;
    }
    g_watched[g_watched_count++] = {ptr, size, true};
}

void on_free(const volatile void *ptr)
{
    if (!t_watching || ptr == nullptr) {
        return;
    }
    for (size_t i = g_watched_count; i-- > 0;) {
        if (g_watched[i].ptr == ptr && g_watched[i].live) {
            g_watched[i].live = false;
            return;
        }
    }
    g_foreign_free = ptr;
}

void start_watch()
{
    g_watched_count = 0;
    g_watch_overflow = false;
    g_foreign_free = nullptr;
    t_watching = true;
}

// ---- Trace streams -------------------------------------------------------

// What libres_mgr_dbg_log_file held when the library had loaded.
FILE *g_library_default = nullptr;

// The captured stream: a memory stream over a static buffer, rewound
// before every call, so that capturing costs no system call and no heap
// block. One call's trace fits unless its message is many megabytes.
FILE *g_capture = nullptr;
char g_capture_buffer[1u << 26];

void open_capture()
{
    g_capture = ::fmemopen(g_capture_buffer, sizeof g_capture_buffer, "w");
    FUZZ_CHECK(g_capture != nullptr);
    // One write makes stdio allocate the stream's buffer now rather than
    // inside a watched call.
    FUZZ_CHECK(std::fputs("primed\n", g_capture) >= 0);
    FUZZ_CHECK(std::fflush(g_capture) == 0);
}

FILE *stream_for(TraceStream stream)
{
    switch (stream) {
        case TraceStream::none:
            return nullptr;
        case TraceStream::library_default:
            return g_library_default;
        case TraceStream::capture:
            return g_capture;
    }
    return nullptr;
}

[[noreturn]] void bad_line(std::string_view line, const char *why)
{
    static_cast<void>(
        std::fprintf(stderr, "trace line: \"%.*s\"\n", static_cast<int>(line.size()), line.data()));
    fail(__FILE__, __LINE__, why);
}

bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// "   [ " then cells "xx " with at most one "- " among them, then "]".
bool is_row(std::string_view line)
{
    constexpr std::string_view kOpen = "   [ ";
    if (line.substr(0, kOpen.size()) != kOpen || line.size() < kOpen.size() + 1 ||
        line.back() != ']') {
        return false;
    }
    std::string_view cells = line.substr(kOpen.size(), line.size() - kOpen.size() - 1);
    bool separator_seen = false;
    while (!cells.empty()) {
        if (cells.substr(0, 2) == "- " && !separator_seen) {
            separator_seen = true;
            cells.remove_prefix(2);
        } else if (cells.size() >= 3 && is_hex(cells[0]) && is_hex(cells[1]) && cells[2] == ' ') {
            cells.remove_prefix(3);
        } else {
            return false;
        }
    }
    return true;
}

// "L <name>:<digits> " and anything after.
bool is_statement(std::string_view line, const std::vector<const char *> &names)
{
    if (line.substr(0, 2) != "L ") {
        return false;
    }
    line.remove_prefix(2);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    const std::string_view name = line.substr(0, colon);
    bool known = false;
    for (const char *candidate : names) {
        known = known || name == candidate;
    }
    if (!known) {
        return false;
    }
    line.remove_prefix(colon + 1);
    size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') {
        ++digits;
    }
    return digits > 0 && digits < line.size() && line[digits] == ' ';
}

void check_trace(std::string_view text, const std::vector<const char *> &names)
{
    if (text.empty()) {
        return;
    }
    if (text.back() != '\n') {
        const size_t last = text.rfind('\n');
        bad_line(text.substr(last == std::string_view::npos ? 0 : last + 1),
                 "the trace ends inside a line when the call returns");
    }
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (!is_statement(line, names) && !is_row(line)) {
            bad_line(line, "neither a trace statement of this call nor a dump row");
        }
        text.remove_prefix(end + 1);
    }
}

}  // namespace

[[noreturn]] void fail(const char *file, int line, const char *what)
{
    static_cast<void>(std::fprintf(stderr, "%s:%d: broken promise: %s\n", file, line, what));
    static_cast<void>(std::fflush(stderr));
    std::abort();
}

// ---- Message -------------------------------------------------------------

Message::Message(const uint8_t *data, size_t size) : bytes_(new uint8_t[size]), size_(size)
{
    std::memcpy(bytes_.get(), data, size);
}

bool Message::contains(const void *p, uint64_t extent) const
{
    const auto address = reinterpret_cast<uintptr_t>(p);
    const auto start = reinterpret_cast<uintptr_t>(data());
    if (address < start || address - start > size_) {
        return false;
    }
    return extent <= size_ - (address - start);
}

bool Message::unchanged(const uint8_t *original) const
{
    return std::memcmp(data(), original, size_) == 0;
}

// ---- Call ----------------------------------------------------------------

Call::Call(TraceStream stream, std::initializer_list<const char *> names)
    : stream_(stream), names_(names)
{
}

void Call::begin()
{
    if (stream_ == TraceStream::capture) {
        std::rewind(g_capture);
    }
    libres_mgr_dbg_log_file = stream_for(stream_);
    start_watch();
}

void Call::end()
{
    t_watching = false;
    libres_mgr_dbg_log_file = g_library_default;
    if (stream_ != TraceStream::capture) {
        return;
    }
    // Every line must be whole when the call returns: check all that
    // reached the stream, flushed or not.
    FUZZ_CHECK(std::fflush(g_capture) == 0);
    const long written = std::ftell(g_capture);
    FUZZ_CHECK(written >= 0);
    std::string_view text(g_capture_buffer, static_cast<size_t>(written));
    if (text.size() >= sizeof g_capture_buffer - 1) {
        // The trace outgrew the buffer: only its whole lines can be checked.
        text = text.substr(0, text.rfind('\n') + 1);
    }
    check_trace(text, names_);
}

void Call::expect_new_blocks(std::initializer_list<Block> blocks) const
{
    FUZZ_CHECK(!g_watch_overflow);
    FUZZ_CHECK(g_foreign_free == nullptr);  // the call freed a block it had not allocated
    bool matched[kMaxWatched] = {};
    for (const Block &block : blocks) {
        if (block.ptr == nullptr) {
            continue;
        }
        bool found = false;
        for (size_t i = 0; i < g_watched_count && !found; ++i) {
            if (g_watched[i].live && !matched[i] && g_watched[i].ptr == block.ptr) {
                FUZZ_CHECK(g_watched[i].size == block.size);
                FUZZ_CHECK(__sanitizer_get_allocated_size(block.ptr) == block.size);
                matched[i] = true;
                found = true;
            }
        }
        FUZZ_CHECK(found);  // handed back a block that was not allocated during the call
    }
    for (size_t i = 0; i < g_watched_count; ++i) {
        // Allocated during the call, still live, and not handed back: a
        // leak, or an allocation the header does not allow on this path.
        FUZZ_CHECK(!g_watched[i].live || matched[i]);
    }
}

// ---- InputReader ---------------------------------------------------------

uint16_t InputReader::u16()
{
    const unsigned high = u8();
    return static_cast<uint16_t>((high << 8) | u8());
}

uint32_t InputReader::u32()
{
    const uint32_t high = u16();
    return (high << 16) | u16();
}

std::vector<uint8_t> InputReader::bytes(size_t n)
{
    std::vector<uint8_t> out(n, 0);
    const size_t available = at_ < size_ ? size_ - at_ : 0;
    const size_t taken = n < available ? n : available;
    if (taken != 0) {
        std::memcpy(out.data(), data_ + at_, taken);
    }
    at_ += taken;
    return out;
}

const std::vector<TraceStream> &selected_streams()
{
    static const std::vector<TraceStream> streams = [] {
        const char *names = std::getenv("RES_MGR_FUZZ_STREAMS");
        if (names == nullptr || *names == '\0') {
            return std::vector<TraceStream>(std::begin(kAllStreams), std::end(kAllStreams));
        }
        const std::string_view list(names);
        std::vector<TraceStream> chosen;
        const std::pair<std::string_view, TraceStream> known[] = {
            {"none", TraceStream::none},
            {"default", TraceStream::library_default},
            {"capture", TraceStream::capture},
        };
        for (const auto &[name, stream] : known) {
            for (size_t at = 0; at <= list.size();) {
                const size_t end = std::min(list.find(',', at), list.size());
                if (list.substr(at, end - at) == name) {
                    chosen.push_back(stream);
                }
                at = end + 1;
            }
        }
        if (chosen.empty()) {
            std::fprintf(stderr, "RES_MGR_FUZZ_STREAMS names no stream: %s\n", names);
            std::abort();
        }
        return chosen;
    }();
    return streams;
}

}  // namespace fuzz

// Runs once before the first input.
extern "C" int LLVMFuzzerInitialize(int * /*argc*/, char *** /*argv*/)
{
    fuzz::g_library_default = libres_mgr_dbg_log_file;
    fuzz::open_capture();
    FUZZ_CHECK(__sanitizer_install_malloc_and_free_hooks(fuzz::on_malloc, fuzz::on_free) != 0);
    return 0;
}
