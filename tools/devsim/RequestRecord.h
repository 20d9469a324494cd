#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zlk::devsim {

// One file part of a multipart body, as the device's multipart parser saw it.
struct FilePart {
    std::string fieldName;
    std::string fileName;
    std::string contentType;
    std::uint64_t size = 0;
    std::string sha256; // lower-case hexadecimal digest of the content
};

// One request as a device received it.
struct RequestRecord {
    std::size_t device = 0;
    std::chrono::system_clock::time_point time; // when its headers arrived
    std::string method;
    std::string path; // as sent, e.g. "/hiddenputconf.cgi"
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers; // in arrival order
    std::vector<std::pair<std::string, std::string>> fields;  // form fields, in body order
    std::vector<FilePart> files;                              // file parts, in body order
    std::uint64_t bodySize = 0;                               // body bytes received
    std::string bodySha256;                                   // of those bytes
    std::string body;            // the first bytes of the body (up to the simulator's limit)
    bool bodyComplete = false;   // the whole announced body arrived
    bool multipartValid = false; // the multipart parser accepted the body to its closing line
    int answerStatus = 0;        // HTTP status answered; 0 when no answer was given

    // The first header / field of that name (headers case-insensitively); empty if none.
    [[nodiscard]] std::string Header(const std::string& name) const;
    [[nodiscard]] std::string Field(const std::string& name) const;
    [[nodiscard]] bool HasField(const std::string& name) const;
    // The first file part of that field name, or nullptr.
    [[nodiscard]] const FilePart* File(const std::string& fieldName) const;
};

// `text` as a JSON string, quotes included; bytes outside ASCII are escaped as \u00XX.
std::string JsonQuoted(const std::string& text);

// The record as one line of JSON (no line end); bytes outside ASCII are escaped as \u00XX.
std::string ToJsonLine(const RequestRecord& record);

} // namespace zlk::devsim
