#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zlk::cli {

// Writes one JSON document in order, placing commas itself. Texts from devices are bytes, not
// always UTF-8: bytes that are not valid UTF-8 are written as \u00XX of their Latin-1 reading,
// so the document always parses.
class JsonWriter {
public:
    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    JsonWriter& Key(std::string_view key);
    JsonWriter& String(std::string_view value);
    JsonWriter& Number(std::int64_t value);
    JsonWriter& Number(double value);
    JsonWriter& Bool(bool value);
    JsonWriter& Null();

    // Key and value in one call.
    template <typename T> JsonWriter& Field(std::string_view key, const T& value) {
        Key(key);
        return Value(value);
    }

    [[nodiscard]] const std::string& Text() const { return text_; }

private:
    JsonWriter& Value(std::string_view v) { return String(v); }
    JsonWriter& Value(const std::string& v) { return String(v); }
    JsonWriter& Value(const char* v) { return String(v); }
    JsonWriter& Value(bool v) { return Bool(v); }
    JsonWriter& Value(int v) { return Number(static_cast<std::int64_t>(v)); }
    JsonWriter& Value(unsigned v) { return Number(static_cast<std::int64_t>(v)); }
    JsonWriter& Value(std::int64_t v) { return Number(v); }
    JsonWriter& Value(std::uint64_t v) { return Number(static_cast<std::int64_t>(v)); }
    JsonWriter& Value(double v) { return Number(v); }

    void BeforeValue();

    std::string text_;
    std::vector<bool> needComma_; // one per open container
    bool afterKey_ = false;
};

// `text` as a JSON string literal, quotes included.
std::string JsonQuote(std::string_view text);

} // namespace zlk::cli
