#include "cli/JsonWriter.h"

#include <cmath>
#include <cstdio>

namespace zlk::cli {
namespace {

// Length of the valid UTF-8 sequence starting at `i`, or 0.
std::size_t Utf8Length(std::string_view s, std::size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    // Lead bytes F0–F4 start four bytes, E0–FF three and C2–DF two, while ASCII, continuation
    // bytes and C0/C1 give 0. F5–FF are rejected by the next check. For example, C3 A9 gives 2.
    std::size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (length == 0 || c > 0xF4 || i + length > s.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

void AppendEscape(std::string& out, unsigned char c) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\u%04x", c);
    out += hex;
}

} // namespace

std::string JsonQuote(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        default:
            break;
        }
        if (c < 0x20 || c == 0x7F) {
            AppendEscape(out, c);
        } else if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (std::size_t length = Utf8Length(text, i); length > 0) {
            out.append(text.substr(i, length));
            // The loop's own ++i steps past the last byte of the sequence.
            i += length - 1;
        } else {
            AppendEscape(out, c);
        }
    }
    out += "\"";
    return out;
}

void JsonWriter::BeforeValue() {
    // A value right after a key never gets a comma, because the key already placed one if it was
    // needed.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!needComma_.empty()) {
        if (needComma_.back()) {
            text_ += ",";
        }
        needComma_.back() = true;
    }
}

JsonWriter& JsonWriter::BeginObject() {
    BeforeValue();
    text_ += "{";
    needComma_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::EndObject() {
    // Each call must close the innermost container opened by BeginObject, just as EndArray must
    // close one opened by BeginArray.
    needComma_.pop_back();
    text_ += "}";
    return *this;
}

JsonWriter& JsonWriter::BeginArray() {
    BeforeValue();
    text_ += "[";
    needComma_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::EndArray() {
    needComma_.pop_back();
    text_ += "]";
    return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key) {
    BeforeValue();
    text_ += JsonQuote(key);
    text_ += ":";
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::String(std::string_view value) {
    BeforeValue();
    text_ += JsonQuote(value);
    return *this;
}

JsonWriter& JsonWriter::Number(std::int64_t value) {
    BeforeValue();
    text_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::Number(double value) {
    // JSON has no NaN or infinity, so those become null.
    if (!std::isfinite(value)) {
        return Null();
    }
    BeforeValue();
    char text[32];
    // Always three decimals: 1.23456 gives 1.235 and 2 gives 2.000.
    std::snprintf(text, sizeof text, "%.3f", value);
    text_ += text;
    return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
    BeforeValue();
    text_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::Null() {
    BeforeValue();
    text_ += "null";
    return *this;
}

} // namespace zlk::cli
