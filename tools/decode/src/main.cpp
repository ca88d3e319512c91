// res-mgr-decode: explains one message of the resource manager service,
// in the dump lines the library's trace shows or as JSON.
#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "command_line.h"
#include "decode.h"
#include "report.h"
#include "res_mgr_intf.h"

namespace {

using namespace res_mgr::decode;

// An input that cannot be read and a guess that finds no kind both end in kUsage, so kMalformed is
// left for messages that were decoded and found wrong.
constexpr int kDecoded = 0;
constexpr int kMalformed = 1;
constexpr int kUsage = 2;

constexpr const char *kProgram = "res-mgr-decode";

void print_help()
{
    // Shifting kMaxInput right by 20 turns bytes into MiB: 64 << 20 prints as 64, so the help
    // follows the constant if it changes.
    static_cast<void>(std::printf(
        "Usage: %s [OPTION]... [FILE]\n"
        "Decodes one message of the resource manager service, a request the library\n"
        "builds or a reply it reads, from FILE or, without FILE or with \"-\", from\n"
        "standard input, and prints the dump the library's trace shows for it.\n"
        "\n"
        "Input (at most %zu MiB):\n"
        "%s"
        "\n"
        "Options:\n"
        "  -k, --kind KIND    the message's kind; without it the kind is guessed from\n"
        "                     magic, length, counts, format and val_siz, and the first\n"
        "                     line says what the guess rests on\n"
        "      --reader NAME  the reader whose dump to show where several read the\n"
        "                     kind: dissect (the default), parse_reply (free-reply) or\n"
        "                     parse_reply1 (alloc-reply)\n"
        "      --raw          the input is the message's bytes\n"
        "      --hex          the input is hex text\n"
        "      --no-prefix    drop the \"L <name>:<line> \" that opens each line\n"
        "      --offsets      print a dump's addresses as offsets from the message's\n"
        "                     start (msg+N): every decode of one file prints the same\n"
        "      --json         print the fields as JSON: ids and counts as numbers;\n"
        "                     keys, flags, values, magic and statuses as hex strings\n"
        "  -h, --help         print this help\n"
        "      --version      print the version\n"
        "\n"
        "Kinds:\n",
        kProgram, kMaxInput >> 20, kInputForms));
    for (const KindName &kind : all_kinds()) {
        // The names are string_views, which promise no terminating NUL. The option is copied into
        // a std::string so that %s can pad it to 18 columns, and the title is printed with an
        // explicit length.
        static_cast<void>(std::printf("  %-18s %.*s\n", std::string(kind.option).c_str(),
                                      static_cast<int>(kind.title.size()), kind.title.data()));
    }
    static_cast<void>(
        std::printf("\n"
                    "Replies are dumped as their reader writes them, as far as it goes before it\n"
                    "refuses the message, and the readers that return RES_MGR_ERR_MALFORMED for\n"
                    "it are named. Lines numbered 0 are the decoder's own: fields that no reader\n"
                    "dumps (requests, node bitmaps, messages of fixed layout).\n"
                    "\n"
                    "Exit status:\n"
                    "  0  decoded\n"
                    "  1  malformed, or refused by one of the library's readers: what is wrong,\n"
                    "     and at which offset, is on standard error\n"
                    "  2  usage or input error, or no kind fits the bytes (give --kind)\n"));
}

int usage_error(const std::string &text)
{
    // Returning the exit status lets main report and leave in a single return statement.
    res_mgr::command_line::say_usage_error(kProgram, text);
    return kUsage;
}

std::string kind_list()
{
    // Passing ", " as the last separator gives "a, b, c" instead of the default "a, b and c".
    return listed(
        all_kinds(), [](const KindName &kind) { return std::string(kind.option); }, ", ");
}

// The message's bytes from `file` ("-": standard input), or why there are none.
Bytes read_message(const std::string &file, bool raw, bool hex)
{
    const bool from_stdin = file == "-";
    FILE *stream = from_stdin ? stdin : std::fopen(file.c_str(), "rb");
    if (stream == nullptr) {
        // errno is read straight after the failed fopen, before another library call can change
        // it.
        return {{}, std::string("cannot open: ") + std::strerror(errno)};
    }
    struct stat status {};
    // Opening a directory for reading can succeed, with only the later read failing, so the type
    // is checked first to give a clear message. Standard input goes through the same check, since
    // it may be redirected from a directory.
    const bool directory = fstat(fileno(stream), &status) == 0 && S_ISDIR(status.st_mode);
    Bytes input = directory ? Bytes{{}, "is a directory, not a file"} : read_all(stream);
    // Only a stream opened here is closed; stdin belongs to the process.
    if (!from_stdin) {
        static_cast<void>(std::fclose(stream));
    }
    if (input.ok() && input.bytes.empty()) {
        input.error = "the input is empty";
    }
    // This is a view into input.bytes, not a copy, so input has to stay unchanged until parse_hex
    // is done with it.
    const std::string_view text(reinterpret_cast<const char *>(input.bytes.data()),
                                input.bytes.size());
    // A failed read returns with its error, and --raw returns the bytes untouched. With neither
    // flag the content decides, while --hex forces parsing even of input that does not look like
    // text, so that the parser reports what is wrong with it.
    if (!input.ok() || (!hex && (raw || !looks_like_text(text)))) {
        return input;
    }
    Bytes parsed = parse_hex(text);
    // The hint is added only where the text form was inferred; someone who gave --hex has already
    // ruled out raw bytes.
    if (parsed.maybe_raw && !hex) {
        parsed.error += " (give --raw if the input is the message's bytes)";
    }
    return parsed;
}

}  // namespace

int main(int argc, char **argv)
{
    std::optional<Kind> kind;
    DumpStyle style;
    // The flags are int, not bool, because getopt_long stores into them through an int pointer.
    int raw = 0;
    int hex = 0;
    int no_prefix = 0;
    int offsets = 0;
    int json = 0;
    // Values from 256 up lie outside the range of a character, so these long-only options cannot
    // collide with a short option's letter.
    enum : int { kReaderOption = 256, kVersion };
    const option long_options[] = {
        {"kind", required_argument, nullptr, 'k'},
        {"reader", required_argument, nullptr, kReaderOption},
        {"raw", no_argument, &raw, 1},
        {"hex", no_argument, &hex, 1},
        {"no-prefix", no_argument, &no_prefix, 1},
        {"offsets", no_argument, &offsets, 1},
        {"json", no_argument, &json, 1},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    const std::map<std::string_view, Reader> readers = {
        {"dissect", Reader::usual},
        {"parse_reply", Reader::parse_reply},
        {"parse_reply1", Reader::parse_reply1},
    };
    // With opterr at 0 getopt_long prints nothing itself, and the leading ':' in the option string
    // makes a missing argument come back as ':' instead of '?'. Both cases reach the default
    // branch, which words the message.
    opterr = 0;
    for (int option = 0; (option = getopt_long(argc, argv, ":k:h", long_options, nullptr)) != -1;) {
        switch (option) {
            case 0:  // a flag, set by getopt_long
                break;
            case 'k':
                // When --kind is repeated the last one wins, but an unknown name ends the run at
                // once, even if a valid one follows.
                kind = kind_named(optarg);
                if (!kind) {
                    return usage_error("unknown kind '" + std::string(optarg) +
                                       "'; the kinds are " + kind_list());
                }
                break;
            case kReaderOption:
                // Checked before the lookup because at() throws on a missing key.
                if (!readers.contains(optarg)) {
                    return usage_error("unknown reader '" + std::string(optarg) +
                                       "'; the readers are dissect, parse_reply and parse_reply1");
                }
                style.reader = readers.at(optarg);
                break;
            case 'h':
                // Help and version act as soon as they are met: options after them are not
                // examined, but a bad option before them has already ended the run.
                print_help();
                return kDecoded;
            case kVersion:
                res_mgr::command_line::print_version(kProgram, RES_MGR_INTF_VERSION_MAJOR,
                                                     RES_MGR_INTF_VERSION_MINOR,
                                                     RES_MGR_INTF_VERSION_PATCH);
                return kDecoded;
            default:
                return usage_error(res_mgr::command_line::option_problem(option, argv[optind - 1]));
        }
    }
    // Tested after the loop, since the two flags may come in either order.
    if (raw != 0 && hex != 0) {
        return usage_error("--raw and --hex exclude each other");
    }
    style.no_prefix = no_prefix != 0;
    style.offsets = offsets != 0;
    if (argc - optind > 1) {
        return usage_error("one message at a time: more than one FILE given");
    }

    const std::string file = optind < argc ? argv[optind] : "-";
    const Bytes input = read_message(file, raw != 0, hex != 0);
    if (!input.ok()) {
        static_cast<void>(std::fprintf(stderr, "%s: %s: %s\n", kProgram,
                                       file == "-" ? "standard input" : file.c_str(),
                                       input.error.c_str()));
        return kUsage;
    }
    const std::vector<uint8_t> &msg = input.bytes;
    // An empty guess means that --kind was given. A guess that is present may still hold no kind,
    // which is why the next test looks at both levels.
    const std::optional<Guess> guess = kind ? std::nullopt : std::optional(guess_kind(msg));
    if (guess && !guess->kind) {
        return usage_error("cannot tell which message this is: " + guess->reason +
                           "; give --kind (" + kind_list() + ")");
    }
    // From here on kind holds a value, from the option or from the guess, so the dereferences
    // below are valid.
    kind = guess ? guess->kind : kind;
    // This has to wait until the kind is settled, as --reader may be given without --kind.
    if (!reads(style.reader, *kind)) {
        return usage_error("that reader does not read a " + std::string(title_of(*kind)));
    }

    const Findings findings = check_message(*kind, msg);
    // Null when the user named the kind, so neither output form claims a guess.
    const Guess *guessed = guess ? &*guess : nullptr;
    // The JSON carries the errors, refusals and notes itself, so nothing goes to standard error
    // here, and the dump style plays no part in it.
    if (json != 0) {
        static_cast<void>(std::printf("%s\n", json_report(*kind, guessed, msg, findings).c_str()));
    } else {
        if (!write_text(*kind, guessed, msg, style, findings, stdout, stderr)) {
            static_cast<void>(std::fprintf(stderr,
                                           "%s: no dump: cannot make a temporary file: %s\n",
                                           kProgram, std::strerror(errno)));
        }
    }
    // Notes alone do not change the exit status; an error or one refusing reader is enough for
    // kMalformed.
    return findings.errors.empty() && findings.refused_by.empty() ? kDecoded : kMalformed;
}
