#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelorn {

struct JsonMember;

// The subset of JSON the manifest and the progress files use: objects, arrays,
// strings and non-negative numbers without exponent. No true, false or null.
struct JsonValue {
    enum class Kind { kObject, kArray, kString, kNumber };

    Kind kind = Kind::kObject;
    std::string text;                 // a string's content, or a number as written
    std::vector<JsonValue> items;     // an array's elements
    std::vector<JsonMember> members;  // an object's members in file order, keys unique

    const JsonValue* find(std::string_view key) const;
    // A number without fraction that fits 64 bits.
    std::optional<std::uint64_t> as_count() const;
    std::optional<double> as_number() const;
};

struct JsonMember {
    std::string key;
    JsonValue value;
};

// Strict: the whole text must be one value (white space around it allowed), strings
// must be UTF-8, keys unique. A failure says what is wrong and at which byte offset.
std::expected<JsonValue, std::string> parse_json(std::string_view text);

}  // namespace tavelorn
