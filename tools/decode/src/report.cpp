/*
 * Prints one message's report in a fixed order: kind line, dump, then errors, refusals and notes.
 * The findings are computed by the caller and only worded here, with the dump left to write_dump.
 */
#include "report.h"

namespace res_mgr::decode {

bool write_text(Kind kind, const Guess *guess, std::span<const uint8_t> msg, const DumpStyle &style,
                const Findings &findings, FILE *out, FILE *diagnostics)
{
    std::string first = "kind: " + std::string(title_of(kind));
    if (guess != nullptr) {
        const std::string also = listed(guess->also, [](Kind other) {
            const std::string title(title_of(other));
            // The article follows the title's first letter: a title opening with "a" gets "an ",
            // one opening with "f" gets "a ".
            return (title.find_first_of("aeiou") == 0 ? "an " : "a ") + title;
        });
        first +=
            " (guessed from " + guess->reason +
            (also.empty() ? "" : "; the bytes fit " + also + " as well: give --kind to choose") +
            ")";
    }
    static_cast<void>(std::fprintf(out, "%s\n", first.c_str()));
    const bool dumped = write_dump(kind, msg, style, out);
    // Flushed so that the dump comes before the diagnostics when both streams end up in the same
    // terminal or file.
    static_cast<void>(std::fflush(out));

    for (const Problem &problem : findings.errors) {
        static_cast<void>(std::fprintf(diagnostics, "error: %s\n", problem.text.c_str()));
    }
    if (!findings.refused_by.empty()) {
        static_cast<void>(std::fprintf(
            diagnostics, "refused: %s return%s RES_MGR_ERR_MALFORMED (0x41740016) for it\n",
            listed(findings.refused_by, [](const std::string &name) { return name; }).c_str(),
            findings.refused_by.size() == 1 ? "s" : ""));
    }
    for (const std::string &note : findings.notes) {
        static_cast<void>(std::fprintf(diagnostics, "note: %s\n", note.c_str()));
    }
    // Returned only now, so the findings are printed even when the dump failed.
    return dumped;
}

}  // namespace res_mgr::decode
