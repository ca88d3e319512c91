/*
 * Builds a tree of values and prints it as indented JSON text. Objects and arrays share one vector
 * of name and value pairs, so lookup, appending and printing work on the same storage. dump starts
 * write at depth 0, and write calls itself one level deeper for nested values, sending strings and
 * member names through json_quoted.
 */
#include "json.h"

#include <cstdio>

namespace res_mgr::decode {

Json::Json(const std::vector<std::string> &texts) : kind_(Kind::array)
{
    for (const std::string &text : texts) {
        push_back(text);
    }
}

Json &Json::operator[](std::string_view key)
{
    for (auto &[name, value] : items_) {
        if (name == key) {
            return value;
        }
    }
    // Growing the vector may move its elements, so a reference returned earlier for another member
    // of this object can dangle after this.
    items_.emplace_back(std::string(key), Json());
    return items_.back().second;
}

void Json::push_back(Json value)
{
    items_.emplace_back(std::string(), std::move(value));
}

std::string json_quoted(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, UTF-8 bytes would be negative and pass the test for control
        // characters below.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            char escaped[7];
            static_cast<void>(std::snprintf(escaped, sizeof escaped, "\\u%04x", byte));
            out += escaped;
        } else {
            out += c;  // UTF-8 passes as it is
        }
    }
    return out + "\"";
}

void Json::write(std::string &out, int depth) const
{
    switch (kind_) {
        case Kind::string:
            out += json_quoted(text_);
            return;
        case Kind::number:
            out += std::to_string(number_);
            return;
        case Kind::object:
        case Kind::array:
            break;
    }
    const bool is_object = kind_ == Kind::object;
    if (items_.empty()) {
        out += is_object ? "{}" : "[]";
        return;
    }
    out += is_object ? '{' : '[';
    const std::string indent(static_cast<size_t>(depth + 1) * 2, ' ');
    for (size_t i = 0; i < items_.size(); ++i) {
        out += i == 0 ? "\n" : ",\n";
        out += indent;
        if (is_object) {
            out += json_quoted(items_[i].first);
            out += ": ";
        }
        items_[i].second.write(out, depth + 1);
    }
    out += '\n';
    out += std::string(static_cast<size_t>(depth) * 2, ' ');
    out += is_object ? '}' : ']';
}

std::string Json::dump() const
{
    std::string out;
    write(out, 0);
    return out;
}

}  // namespace res_mgr::decode
