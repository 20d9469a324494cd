/*
 * Turns a request record into one line of JSON and answers lookups on its headers, fields and file
 * parts. ToJsonLine writes the keys in a fixed order, passing every string through
 * AppendJsonString, the header and field lists through AppendPairs and the time through IsoTime;
 * JsonQuoted offers the same escaping on its own. The lookups scan their vectors in order and stop
 * at the first match, so a repeated name yields its earliest entry.
 */
#include "devsim/RequestRecord.h"

#include <cstdio>
#include <ctime>
#include <strings.h>

namespace zlk::devsim {
namespace {

void AppendJsonString(std::string& out, const std::string& text) {
    out += '"';
    for (const unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

// Writes each pair as a two-element array inside one outer array, keeping order and duplicates:
// Host: a then Accept: b give [["Host","a"],["Accept","b"]], and an empty list gives [].
void AppendPairs(std::string& out, const std::vector<std::pair<std::string, std::string>>& pairs) {
    out += '[';
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        out += i == 0 ? "[" : ",[";
        AppendJsonString(out, pairs[i].first);
        out += ',';
        AppendJsonString(out, pairs[i].second);
        out += ']';
    }
    out += ']';
}

// Splits milliseconds since the epoch into whole seconds for gmtime_r and a remainder for the
// fraction: 1500 ms gives second 01 and fraction .500, printed in UTC with a Z suffix.
std::string IsoTime(std::chrono::system_clock::time_point time) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

} // namespace

std::string JsonQuoted(const std::string& text) {
    std::string out;
    AppendJsonString(out, text);
    return out;
}

// strcasecmp makes "content-type" find "Content-Type"; an empty result cannot tell a missing
// header from one sent empty.
std::string RequestRecord::Header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0) {
            return value;
        }
    }
    return {};
}

// Case-sensitive, unlike Header; HasField tells a missing field from an empty value.
std::string RequestRecord::Field(const std::string& name) const {
    for (const auto& [key, value] : fields) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

bool RequestRecord::HasField(const std::string& name) const {
    for (const auto& field : fields) {
        if (field.first == name) {
            return true;
        }
    }
    return false;
}

// The pointer points into files and is valid only while the record lives and files is not changed.
const FilePart* RequestRecord::File(const std::string& fieldName) const {
    for (const auto& file : files) {
        if (file.fieldName == fieldName) {
            return &file;
        }
    }
    return nullptr;
}

// The body bytes themselves are left out, so only bodySize and bodySha256 describe the body;
// numbers are written bare and booleans as true or false.
std::string ToJsonLine(const RequestRecord& record) {
    std::string out = "{\"device\":" + std::to_string(record.device) + ",\"time\":";
    AppendJsonString(out, IsoTime(record.time));
    out += ",\"method\":";
    AppendJsonString(out, record.method);
    out += ",\"path\":";
    AppendJsonString(out, record.path);
    out += ",\"version\":";
    AppendJsonString(out, record.version);
    out += ",\"headers\":";
    AppendPairs(out, record.headers);
    out += ",\"fields\":";
    AppendPairs(out, record.fields);
    out += ",\"files\":[";
    for (std::size_t i = 0; i < record.files.size(); ++i) {
        const FilePart& file = record.files[i];
        out += i == 0 ? "{\"field\":" : ",{\"field\":";
        AppendJsonString(out, file.fieldName);
        out += ",\"filename\":";
        AppendJsonString(out, file.fileName);
        out += ",\"contentType\":";
        AppendJsonString(out, file.contentType);
        out += ",\"size\":" + std::to_string(file.size) + ",\"sha256\":";
        AppendJsonString(out, file.sha256);
        out += '}';
    }
    out += "],\"bodySize\":" + std::to_string(record.bodySize) + ",\"bodySha256\":";
    AppendJsonString(out, record.bodySha256);
    out += ",\"bodyComplete\":";
    out += record.bodyComplete ? "true" : "false";
    out += ",\"multipartValid\":";
    out += record.multipartValid ? "true" : "false";
    out += ",\"answerStatus\":" + std::to_string(record.answerStatus) + "}";
    return out;
}

} // namespace zlk::devsim
