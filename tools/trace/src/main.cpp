// res-mgr-trace: reads the library's trace files back, lists the calls
// their markers show and rebuilds every message a reader dumped.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "command_line.h"
#include "decode.h"
#include "json_writer.h"
#include "report.h"
#include "res_mgr_intf.h"
#include "trace_reader.h"
#include "wire.h"
#if RES_MGR_TRACE_PCAPNG
#include "capture.h"
#endif

namespace {

namespace tr = res_mgr::trace_reader;

#if RES_MGR_TRACE_PCAPNG
using Capture = res_mgr::sim::Capture;
#else
// Built without the simulator, whose capture writer writes the pcapng.
struct Capture {
    static bool open(const std::string &, std::string &error, const char *)
    {
        error = "no pcapng: built without the simulator's capture writer";
        return false;
    }
    static bool recording() { return false; }
};
#endif
namespace decode = res_mgr::decode;

constexpr const char *kProgram = "res-mgr-trace";

// The opcodes under which the service answers list requests and contention
// queries.
constexpr uint32_t kListOpcode = 0x4c05;
constexpr uint32_t kNodeBitmapOpcode = 0x4c09;

// Exit statuses.
constexpr int kAllRebuilt = 0;
// main keeps the largest status over its files, so a worse outcome needs a larger number.
constexpr int kNotAllRebuilt = 1;
constexpr int kUsage = 2;
constexpr int kInput = 3;

void print_help()
{
    // The help text is a printf format with one argument, the program name: a percent sign added
    // to it must be doubled. Its list of exit statuses has to agree with the constants above.
    static_cast<void>(std::printf(
        "Usage: %s [OPTION]... FILE|DIRECTORY...\n"
        "Reads the library's trace files (a DIRECTORY: every file in it, by name, as the\n"
        "trace folder comes off a device; \"-\": standard input), lists the calls their\n"
        "markers show and rebuilds every message a reader dumped, byte for byte.\n"
        "\n"
        "What to show (without any of these: calls, messages and counts):\n"
        "      --calls        each entry and exit marker, with its line\n"
        "      --messages     each rebuilt message, and each dump not rebuilt, with why\n"
        "      --counts       calls per operation and the totals\n"
        "  -d, --decode       each message decoded, as res-mgr-decode prints it\n"
        "  -x, --bytes        each message's bytes in hex\n"
        "      --json         JSON Lines: one object per call, message, dump not\n"
        "                     rebuilt, unclaimed lines and counts\n"
        "  -w, --pcapng FILE  write the rebuilt messages to FILE as pcapng, in the\n"
        "                     simulator's capture format, each with a comment naming\n"
        "                     the trace file, its lines and the reader\n"
        "\n"
        "How to read:\n"
        "      --serial       the process ran one call at a time: a dump that stops\n"
        "                     early ends where the next call begins (without it, a\n"
        "                     dump of a reader that another call of the same reader\n"
        "                     could have written lines into is not rebuilt)\n"
        "      --progress     a progress line on standard error (the default on a\n"
        "                     terminal, for files over 64 MiB); --no-progress: none\n"
        "  -h, --help         print this help\n"
        "      --version      print the version\n"
        "\n"
        "A message is reported only where the lines make it certain whose they are;\n"
        "the rest is reported as not rebuilt, with the reason and the lines. A refused\n"
        "reply's dump ends early: its message is then the prefix the reader read.\n"
        "\n"
        "Exit status:\n"
        "  0  read; every dump rebuilt and every line understood\n"
        "  1  read; some dump not rebuilt, or some lines unclaimed or cut\n"
        "  2  usage error\n"
        "  3  a file cannot be read or is not a trace\n",
        kProgram));
}

// Hands back the exit status, so that main can print the problem and leave in one return
// statement.
int usage_error(const std::string &text)
{
    res_mgr::command_line::say_usage_error(kProgram, text);
    return kUsage;
}

std::string hex(const std::vector<uint8_t> &bytes)
{
    return decode::hex_bytes(bytes.data(), bytes.size());
}

// JSON on one line: the writer indents, and no string holds a raw line end.
std::string one_line(const std::string &json)
{
    std::string out;
    out.reserve(json.size());
    // Drops each line end together with the indentation after it, so an object written over three
    // lines, with its only member indented by two spaces, comes out as one line without those
    // spaces. Spaces that do not follow a line end are kept, which leaves the text inside strings
    // as it was.
    for (size_t i = 0; i < json.size(); ++i) {
        if (json[i] == '\n') {
            while (i + 1 < json.size() && json[i + 1] == ' ') {
                ++i;
            }
            continue;
        }
        out += json[i];
    }
    return out;
}

// Filled once by main and then only read. With json set, decoded and bytes add nothing of their
// own: the object for a message carries its bytes and its decoding in either case.
struct Show {
    bool calls = false;
    bool messages = false;
    bool counts = false;
    bool decoded = false;
    bool bytes = false;
    bool json = false;
    // 1 forces the progress line and 0 turns it off; -1 leaves the choice to read_file.
    int progress = -1;  // -1: on a terminal
};

// Two readers share each list reply kind, since the kind describes the message and not who read
// it. The switch has no default, so a compiler that checks enum switches can point out a reader
// added later.
decode::Kind kind_of(tr::Dumper dumper)
{
    switch (dumper) {
        case tr::Dumper::alloc_parse_reply1:
        case tr::Dumper::alloc_dissect:
            return decode::Kind::alloc_reply;
        case tr::Dumper::free_parse_reply:
        case tr::Dumper::free_dissect:
            return decode::Kind::free_reply;
        case tr::Dumper::contention_dissect:
            return decode::Kind::node_bitmap_reply;
    }
    // Reached only with a value that is none of the enumerators; the function must still return
    // something.
    return decode::Kind::alloc_reply;
}

// Matters only for the text decoding of --decode. The parsing readers have a style of their own,
// and the dissecting ones share the usual one.
decode::Reader reader_of(tr::Dumper dumper)
{
    switch (dumper) {
        case tr::Dumper::alloc_parse_reply1:
            return decode::Reader::parse_reply1;
        case tr::Dumper::free_parse_reply:
            return decode::Reader::parse_reply;
        default:
            return decode::Reader::usual;
    }
}

// One trace file being shown.
class FileShow {
public:
    // Keeps a reference to show and a plain pointer to the capture, so both must outlive this
    // object. The pointer is null when no pcapng file was asked for.
    FileShow(const Show &show, std::string file, Capture *pcapng)
        : show_(show), file_(std::move(file)), pcapng_(pcapng)
    {
    }

    // The callbacks hold this object's address, so it must stay alive and in place for as long as
    // the reader may call them. read_file declares it before the reader for that reason: locals
    // are destroyed in reverse order. The callbacks are matched by position, so their order must
    // follow the fields of tr::Events.
    tr::Events events()
    {
        return {
            [this](const tr::Marker &m) { marker(m); },
            [this](const tr::Message &m) { message(m); },
            [this](const tr::NotRebuilt &n) { not_rebuilt(n); },
            [this](const tr::Unclaimed &u) { unclaimed(u); },
        };
    }

    // JSON output gets no heading, because each object names its file itself.
    void heading(const std::string &pid)
    {
        if (!show_.json) {
            static_cast<void>(std::printf("trace %s%s\n", file_.c_str(), pid.c_str()));
        }
    }

    // The count is raised before the check of what to show, so that totals is complete even when
    // the calls are not listed.
    void marker(const tr::Marker &m)
    {
        // The first marker of an operation creates its entry with both counts at zero.
        Calls &calls = per_operation_[m.name];
        (m.enter ? calls.entered : calls.left) += 1;
        if (!show_.calls) {
            return;
        }
        if (show_.json) {
            res_mgr::JsonWriter json;
            // A negative source_line is written as 0; the cast alone would turn -1 into
            // 18446744073709551615.
            json.open({}, '{')
                .put("event", "call")
                .put("file", file_)
                .put("line", m.line)
                .put("marker", m.enter ? "enter" : "leave")
                .put("operation", m.name)
                .put("source_line", static_cast<uint64_t>(std::max(m.source_line, 0)));
            // entered_at is 0 where a leave marker has no entry to go with it, and both keys are
            // then left out.
            if (!m.enter && m.entered_at != 0) {
                json.put("entered_at", m.entered_at).put("others_open", m.others_open);
            }
            json.close();
            static_cast<void>(std::printf("%s\n", one_line(json.text()).c_str()));
            return;
        }
        std::string paired;
        if (!m.enter && m.entered_at != 0) {
            paired = "  (entered at line " + std::to_string(m.entered_at) +
                     (m.others_open != 0
                          ? "; " + std::to_string(m.others_open) + " more calls of it open: a guess"
                          : "") +
                     ")";
        }
        static_cast<void>(std::printf("%8llu  %s  %s%s\n", static_cast<unsigned long long>(m.line),
                                      m.enter ? "enter" : "leave", m.name.c_str(), paired.c_str()));
    }

    void message(const tr::Message &m)
    {
        // Counted before any filtering, so a message has the same number whatever options are
        // given. The numbers start at 1 in each file, as each has its own FileShow.
        ++messages_;
        const decode::Kind kind = kind_of(m.dumper);
        // The packet is written before the check below, so --counts together with --pcapng still
        // captures every message.
        if (pcapng_ != nullptr) {
            const std::string comment = file_ + " lines " + std::to_string(m.first_line) + "-" +
                                        std::to_string(m.last_line) + " " + tr::name_of(m.dumper) +
                                        " " + tr::verdict_name(m.verdict) +
                                        (m.prefix ? " (prefix read)" : "");
            write_packet(m, comment);
        }
        if (!show_.messages) {
            return;
        }
        // Checked only once it is known that the message is shown, which spares the work when just
        // counts or packets are wanted.
        const decode::Findings findings = decode::check_message(kind, m.bytes);
        if (show_.json) {
            res_mgr::JsonWriter json;
            json.open({}, '{')
                .put("event", "message")
                .put("file", file_)
                .put("number", messages_)
                .put("first_line", m.first_line)
                .put("last_line", m.last_line)
                .put("operation", tr::name_of(m.dumper))
                .put("verdict", tr::verdict_name(m.verdict))
                .put("why", m.why)
                .put_bool("prefix", m.prefix)
                .put("length", m.bytes.size())
                .put("bytes", decode::hex_bytes(m.bytes.data(), m.bytes.size(), ""))
                .put_number("decoded",
                            one_line(decode::json_report(kind, nullptr, m.bytes, findings)))
                .close();
            static_cast<void>(std::printf("%s\n", one_line(json.text()).c_str()));
            return;
        }
        // For a dump that ended early the line closes with, say, "the prefix it read: the first 40
        // bytes", so the length is not mistaken for that of the whole reply.
        static_cast<void>(std::printf("message %llu: lines %llu-%llu  %s  %s, %s%zu bytes\n",
                                      static_cast<unsigned long long>(messages_),
                                      static_cast<unsigned long long>(m.first_line),
                                      static_cast<unsigned long long>(m.last_line),
                                      tr::name_of(m.dumper), tr::verdict_name(m.verdict),
                                      m.prefix ? "the prefix it read: the first " : "",
                                      m.bytes.size()));
        static_cast<void>(std::printf("  %s\n", m.why.c_str()));
        if (show_.bytes) {
            static_cast<void>(std::printf("  bytes: %s\n", hex(m.bytes).c_str()));
        }
        if (show_.decoded) {
            decode::DumpStyle style;
            style.reader = reader_of(m.dumper);
            // What was printed so far goes out before write_text is given the same stream.
            static_cast<void>(std::fflush(stdout));
            // A decoding that fails only adds a line to the output. The exit status comes from the
            // reader's counts and does not change.
            if (!decode::write_text(kind, nullptr, m.bytes, style, findings, stdout, stdout)) {
                static_cast<void>(std::printf("  (no decoding: cannot make a temporary file: %s)\n",
                                              std::strerror(errno)));
            }
        }
    }

    // As the simulator captures a reply: its head, then the message.
#if RES_MGR_TRACE_PCAPNG
    void write_packet(const tr::Message &m, const std::string &comment)
    {
        // The braces zero the fields that are not set below.
        res_mgr_sim_journal_entry_t entry{};
        entry.what = RES_MGR_SIM_JOURNAL_REPLY;
        // Only the contention reader's messages go under the node bitmap opcode; both alloc and
        // both free readers dump list replies.
        entry.opcode = m.dumper == tr::Dumper::contention_dissect ? kNodeBitmapOpcode : kListOpcode;
        entry.length = static_cast<uint32_t>(m.bytes.size());
        // A prefix may end before the zel_id or in the middle of it. The two bytes are loaded only
        // if both are there, and otherwise the entry keeps 0.
        if (m.bytes.size() >= res_mgr::wire::head::kZelIdAt + 2) {
            entry.zel_id = res_mgr::wire::load_be16(m.bytes.data() + res_mgr::wire::head::kZelIdAt);
        }
        // No clock in a trace: the packets are a microsecond per line apart.
        pcapng_->write(entry, m.bytes.data(), m.first_line * 1000, comment);
    }

#else
    // message names write_packet in both builds, so this one needs it too. It is never reached
    // here, because main stops when the capture cannot be opened.
    static void write_packet(const tr::Message &, const std::string &) {}
#endif

    // Nothing is counted here: the reader keeps that number itself, so hiding these lines changes
    // neither the totals nor the exit status.
    void not_rebuilt(const tr::NotRebuilt &n)
    {
        if (!show_.messages) {
            return;
        }
        // The reader of a dump may be unknown, in which case the name is empty.
        const char *name = n.dumper ? tr::name_of(*n.dumper) : "";
        if (show_.json) {
            res_mgr::JsonWriter json;
            json.open({}, '{')
                .put("event", "not_rebuilt")
                .put("file", file_)
                .put("first_line", n.first_line)
                .put("last_line", n.last_line)
                .put("operation", name)
                .put("reason", n.reason)
                .close();
            static_cast<void>(std::printf("%s\n", one_line(json.text()).c_str()));
            return;
        }
        static_cast<void>(std::printf(
            "not rebuilt: lines %llu-%llu  %s: %s\n", static_cast<unsigned long long>(n.first_line),
            static_cast<unsigned long long>(n.last_line), name, n.reason.c_str()));
    }

    void unclaimed(const tr::Unclaimed &u)
    {
        // Unclaimed lines bear on calls and messages alike, so either one shows them. With
        // --counts alone only their number appears, in the totals.
        if (!show_.messages && !show_.calls) {
            return;
        }
        if (show_.json) {
            res_mgr::JsonWriter json;
            json.open({}, '{')
                .put("event", "unclaimed")
                .put("file", file_)
                .put("first_line", u.first_line)
                .put("last_line", u.last_line)
                .put("reason", u.reason)
                .close();
            static_cast<void>(std::printf("%s\n", one_line(json.text()).c_str()));
            return;
        }
        static_cast<void>(std::printf(
            "unclaimed: lines %llu-%llu: %s\n", static_cast<unsigned long long>(u.first_line),
            static_cast<unsigned long long>(u.last_line), u.reason.c_str()));
    }

    // To be called after the whole file has been read, since both the reader's counts and the
    // markers counted here grow until then.
    void totals(const tr::Counts &counts)
    {
        if (!show_.counts) {
            return;
        }
        if (show_.json) {
            res_mgr::JsonWriter json;
            // Two objects are open after this line. The first close after the loop ends
            // "operations", so the keys that follow belong to the outer object again.
            json.open({}, '{').put("event", "counts").put("file", file_).open("operations", '{');
            // The map is sorted by its key, so operations come out by name and not in the order of
            // the trace.
            for (const auto &[name, calls] : per_operation_) {
                json.open(name, '{').put("entered", calls.entered).put("left", calls.left).close();
            }
            json.close()
                .put("lines", counts.lines)
                .put("trace_lines", counts.trace_lines)
                .put("rows", counts.rows)
                .put("messages", counts.messages)
                .put("not_rebuilt", counts.not_rebuilt)
                .put("unclaimed_lines", counts.unclaimed_lines)
                .close();
            static_cast<void>(std::printf("%s\n", one_line(json.text()).c_str()));
            return;
        }
        static_cast<void>(std::printf("counts:\n"));
        for (const auto &[name, calls] : per_operation_) {
            static_cast<void>(std::printf("  %-56s entered %llu, left %llu\n", name.c_str(),
                                          static_cast<unsigned long long>(calls.entered),
                                          static_cast<unsigned long long>(calls.left)));
        }
        static_cast<void>(std::printf(
            "  %llu lines (%llu trace lines, %llu rows): %llu messages rebuilt, %llu dumps not "
            "rebuilt, %llu lines unclaimed\n",
            static_cast<unsigned long long>(counts.lines),
            static_cast<unsigned long long>(counts.trace_lines),
            static_cast<unsigned long long>(counts.rows),
            static_cast<unsigned long long>(counts.messages),
            static_cast<unsigned long long>(counts.not_rebuilt),
            static_cast<unsigned long long>(counts.unclaimed_lines)));
    }

private:
    // Entries and exits are counted apart and not matched: five calls of which one never left give
    // 5 and 4.
    struct Calls {
        uint64_t entered = 0;
        uint64_t left = 0;
    };
    const Show &show_;
    std::string file_;
    Capture *pcapng_;
    std::map<std::string, Calls> per_operation_;
    uint64_t messages_ = 0;
};

// The files to read: each argument, or the files of a directory by name.
bool expand(const std::string &argument, std::vector<std::string> &files)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // The error_code form does not throw, and it gives false for a path that does not exist. Such
    // a path is then added like a file, and read_file reports that it cannot be opened.
    if (argument != "-" && fs::is_directory(argument, error)) {
        std::vector<std::string> found;
        for (const fs::directory_entry &entry : fs::directory_iterator(argument, error)) {
            // Subdirectories are passed over, not searched.
            if (entry.is_regular_file(error)) {
                found.push_back(entry.path().string());
            }
        }
        if (error) {
            static_cast<void>(std::fprintf(stderr, "%s: %s: cannot list: %s\n", kProgram,
                                           argument.c_str(), error.message().c_str()));
            return false;
        }
        // A directory is listed in no particular order, hence the sort. Only this directory's
        // files are sorted, so the arguments keep the order in which they were given.
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
        return true;
    }
    files.push_back(argument);
    return true;
}

// Reads one file; kInput when it cannot be read or is no trace.
int read_file(const std::string &file, const Show &show, Capture *pcapng,
              const tr::Options &options)
{
    const bool from_stdin = file == "-";
    // A null stream returns before the file's size or contents are looked at, and main goes on
    // with the next file.
    FILE *stream = from_stdin ? stdin : std::fopen(file.c_str(), "rb");
    if (stream == nullptr) {
        static_cast<void>(std::fprintf(stderr, "%s: %s: cannot open: %s\n", kProgram, file.c_str(),
                                       std::strerror(errno)));
        return kInput;
    }
    // Closes the file on every return below. For standard input it holds null, and a unique_ptr
    // does not call its deleter on null, so stdin stays open.
    std::unique_ptr<FILE, int (*)(FILE *)> closer(from_stdin ? nullptr : stream, std::fclose);
    struct stat status {};
    // Only a regular file has a size that tells how much there is to read; a pipe does not.
    const bool sized = fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode);
    const std::string shown = from_stdin ? "standard input" : file;

    // The first bytes say whether it is a trace at all; the reading goes
    // on from them.
    std::string head(size_t{64} << 10, '\0');
    // The buffer is cut to what was read, so a file of 100 bytes gives a head of 100. These bytes
    // are handed to read_stream later, because standard input may be a pipe that cannot be
    // rewound.
    head.resize(std::fread(head.data(), 1, head.size(), stream));
    const tr::Sniff sniffed = tr::sniff(head);
    if (!sniffed.trace) {
        static_cast<void>(std::fprintf(stderr, "%s: %s: not a trace: %s\n", kProgram, shown.c_str(),
                                       sniffed.why.c_str()));
        return kInput;
    }

    std::string pid;
    // Only the last part of the path is parsed. A name of another form is no error: the heading
    // then just has no process number.
    const std::string base = std::filesystem::path(file).filename().string();
    if (const std::optional<tr::FileName> name = tr::parse_file_name(base)) {
        pid = " (process " + std::to_string(name->pid) + ")";
    }
    FileShow out(show, shown, pcapng);
    out.heading(pid);
    tr::Reader reader(out.events(), options);

    // An explicit choice wins. Left open, progress needs a terminal on standard error and a
    // regular file of more than 64 MiB.
    const bool progress =
        show.progress == 1 || (show.progress == -1 && isatty(STDERR_FILENO) != 0 && sized &&
                               status.st_size > (off_t{64} << 20));
    const uint64_t total = sized ? static_cast<uint64_t>(status.st_size) : 0;
    // The carriage return makes each report overwrite the one before, and the line end comes after
    // the reading. Without a known size, or with size 0, no percentage is worked out, which also
    // avoids dividing by zero. 32 of 128 MiB shows as 25%.
    auto say_progress = [&](uint64_t done) {
        if (total != 0) {
            static_cast<void>(std::fprintf(stderr, "\r%s: %s: %llu of %llu MiB (%llu%%)", kProgram,
                                           shown.c_str(),
                                           static_cast<unsigned long long>(done >> 20),
                                           static_cast<unsigned long long>(total >> 20),
                                           static_cast<unsigned long long>(done * 100 / total)));
        } else {
            static_cast<void>(std::fprintf(stderr, "\r%s: %s: %llu MiB", kProgram, shown.c_str(),
                                           static_cast<unsigned long long>(done >> 20)));
        }
    };

    const bool read_ok = tr::read_stream(
        stream, reader, head, progress ? std::function<void(uint64_t)>(say_progress) : nullptr);
    if (progress) {
        static_cast<void>(std::fprintf(stderr, "\n"));
    }
    if (!read_ok) {
        static_cast<void>(std::fprintf(stderr, "%s: %s: read error: %s\n", kProgram, shown.c_str(),
                                       std::strerror(errno)));
        return kInput;
    }
    // A read error has returned by now, so totals are printed only for a file read to its end.
    out.totals(reader.counts());
    const tr::Counts &counts = reader.counts();
    return counts.not_rebuilt == 0 && counts.unclaimed_lines == 0 ? kAllRebuilt : kNotAllRebuilt;
}

}  // namespace

// Options are settled first, then every argument is expanded and the capture opened, and only then
// is the first file read. A directory that cannot be listed or a capture that cannot be opened
// thus ends the run before any trace output.
int main(int argc, char **argv)
{
    Show show;
    tr::Options options;
    // Plain ints, because getopt_long stores a flag through a pointer to int. They are carried
    // over into show and options after the loop.
    int calls = 0;
    int messages = 0;
    int counts = 0;
    int json = 0;
    int serial = 0;
    std::string pcapng_path;
    // Starting at 256 keeps these values apart from the option letters, which are character codes.
    enum : int { kVersion = 256, kProgress, kNoProgress };
    const option long_options[] = {
        {"calls", no_argument, &calls, 1},
        {"messages", no_argument, &messages, 1},
        {"counts", no_argument, &counts, 1},
        {"decode", no_argument, nullptr, 'd'},
        {"bytes", no_argument, nullptr, 'x'},
        {"json", no_argument, &json, 1},
        {"pcapng", required_argument, nullptr, 'w'},
        {"serial", no_argument, &serial, 1},
        {"progress", no_argument, nullptr, kProgress},
        {"no-progress", no_argument, nullptr, kNoProgress},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    // With opterr at 0 and the leading colon in the option string, getopt_long prints nothing
    // itself. It returns ':' for a missing argument and '?' for an unknown option, and both land
    // in the default case.
    opterr = 0;
    for (int option = 0;
         (option = getopt_long(argc, argv, ":dxw:h", long_options, nullptr)) != -1;) {
        switch (option) {
            // A long option with a flag pointer has already stored its 1.
            case 0:
                break;
            case 'd':
                show.decoded = true;
                break;
            case 'x':
                show.bytes = true;
                break;
            case 'w':
                // Given twice, the last path wins.
                pcapng_path = optarg;
                break;
            case kProgress:
                show.progress = 1;
                break;
            case kNoProgress:
                show.progress = 0;
                break;
            case 'h':
                print_help();
                return kAllRebuilt;
            case kVersion:
                res_mgr::command_line::print_version(kProgram, RES_MGR_INTF_VERSION_MAJOR,
                                                     RES_MGR_INTF_VERSION_MINOR,
                                                     RES_MGR_INTF_VERSION_PATCH);
                return kAllRebuilt;
            default:
                return usage_error(res_mgr::command_line::option_problem(option, argv[optind - 1]));
        }
    }
    if (optind == argc) {
        return usage_error("no trace file given");
    }
    // --decode and --bytes do not count as a choice here, though they switch messages on. So -d
    // alone still shows calls and counts, while --counts -d shows counts and messages but no
    // calls.
    const bool chosen = calls != 0 || messages != 0 || counts != 0;
    show.calls = calls != 0 || !chosen;
    show.messages = messages != 0 || !chosen || show.decoded || show.bytes;
    show.counts = counts != 0 || !chosen;
    show.json = json != 0;
    options.serial = serial != 0;

    std::vector<std::string> files;
    for (int i = optind; i < argc; ++i) {
        if (!expand(argv[i], files)) {
            return kInput;
        }
    }
    // Stays null without --pcapng, which is how FileShow knows to write no packets. One capture
    // takes the messages of all files.
    std::unique_ptr<Capture> pcapng;
    if (!pcapng_path.empty()) {
        pcapng = std::make_unique<Capture>();
        std::string error;
        if (!pcapng->open(pcapng_path, error, kProgram)) {
            static_cast<void>(std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str()));
            return kInput;
        }
    }
    int result = kAllRebuilt;
    for (const std::string &file : files) {
        // A file that cannot be read does not stop the others: statuses 0, 3 and 1 give 3.
        result = std::max(result, read_file(file, show, pcapng.get(), options));
    }
    // A capture that is not recording at the end outweighs the result of the files, even if each
    // was fully rebuilt.
    if (pcapng && !pcapng->recording()) {
        return kInput;  // the capture said why
    }
    return result;
}
