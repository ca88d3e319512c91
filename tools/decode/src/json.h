// A JSON value for the decoder's output: objects that keep the order in
// which their members were added, arrays, strings and unsigned numbers;
// written with two spaces per level. Only what the decoder prints.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace res_mgr::decode {

class Json {
public:
    Json() = default;                                                    // an empty object
    Json(std::string_view text) : kind_(Kind::string), text_(text) {}    // NOLINT
    Json(const std::string &text) : kind_(Kind::string), text_(text) {}  // NOLINT
    Json(const char *text) : kind_(Kind::string), text_(text) {}         // NOLINT
    template <std::unsigned_integral T>
    Json(T number) : kind_(Kind::number), number_(number)  // NOLINT(google-explicit-constructor)
    {
    }
    Json(const std::vector<std::string> &texts);  // NOLINT: an array of strings

    static Json object() { return {}; }
    static Json array()
    {
        Json value;
        value.kind_ = Kind::array;
        return value;
    }

    // The member named `key` of an object, added (as an empty object) if
    // the object has none yet.
    Json &operator[](std::string_view key);
    // Appends to an array.
    void push_back(Json value);
    // An object with no member, or an array with no element.
    bool empty() const { return items_.empty(); }

    std::string dump() const;

private:
    enum class Kind : uint8_t { object, array, string, number };

    void write(std::string &out, int depth) const;

    Kind kind_ = Kind::object;
    std::string text_;
    uint64_t number_ = 0;
    // Members of an object (name, value), or elements of an array (name empty).
    std::vector<std::pair<std::string, Json>> items_;
};

// `text` as a JSON string, quotes included.
std::string json_quoted(std::string_view text);

}  // namespace res_mgr::decode
