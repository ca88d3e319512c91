// A streaming JSON writer for the tools' output (the decoder's --json, the
// simulator's administration answers): members are written in the order
// they are put, two spaces of indent per level, "{}" and "[]" for what
// stays empty. Header only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace res_mgr {

class JsonWriter {
public:
    // Opens an object ('{') or array ('[') as a member named `key`, or as
    // an element where `key` is empty.
    JsonWriter &open(std::string_view key, char bracket)
    {
        start(key);
        out_ += bracket;
        open_.push_back({bracket == '{' ? '}' : ']', false});
        return *this;
    }
    JsonWriter &close()
    {
        const Level level = open_.back();
        open_.pop_back();
        if (level.any) {
            out_ += '\n' + std::string(open_.size() * 2, ' ');
        }
        out_ += level.closing;
        return *this;
    }
    JsonWriter &put(std::string_view key, std::string_view text)
    {
        start(key);
        quote(text);
        return *this;
    }
    JsonWriter &put(std::string_view key, uint64_t number)
    {
        start(key);
        out_ += std::to_string(number);
        return *this;
    }
    JsonWriter &put_bool(std::string_view key, bool value)
    {
        start(key);
        out_ += value ? "true" : "false";
        return *this;
    }
    // A number already written out as JSON takes it (a fraction, say).
    JsonWriter &put_number(std::string_view key, std::string_view text)
    {
        start(key);
        out_ += text;
        return *this;
    }
    template <typename Items>
    JsonWriter &put_all(std::string_view key, const Items &items)
    {
        open(key, '[');
        for (const auto &item : items) {
            put({}, item);
        }
        return close();
    }

    // What was written; every object and array is closed by then.
    const std::string &text() const { return out_; }

private:
    struct Level {
        char closing;
        bool any;  // a member or element was written
    };

    void start(std::string_view key)
    {
        if (!open_.empty()) {
            out_ += open_.back().any ? ",\n" : "\n";
            open_.back().any = true;
            out_ += std::string(open_.size() * 2, ' ');
        }
        if (!key.empty()) {
            quote(key);
            out_ += ": ";
        }
    }
    void quote(std::string_view text)
    {
        out_ += '"';
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                out_ += '\\';
                out_ += c;
            } else if (byte < 0x20 || byte == 0x7f) {
                char escaped[7];
                static_cast<void>(std::snprintf(escaped, sizeof escaped, "\\u%04x", byte));
                out_ += escaped;
            } else {
                out_ += c;  // UTF-8 passes as it is
            }
        }
        out_ += '"';
    }

    std::string out_;
    std::vector<Level> open_;
};

}  // namespace res_mgr
