#pragma once

// What each device action sends: the CGI object, the form fields, the file field, how the
// answer is read; and the multipart framing shared by every request. Pure functions.

#include "webproto/DeviceExchange.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zlk {

struct FormField {
    std::string name;
    std::string value;
};

enum class AnswerForm {
    SingleResult,  // "centralized_management;<result>;"
    MessageStream, // begin marker, messages separated by two line feeds, end message
    BackupFile,    // "centralized_management_begin" then the file's bytes
};

struct RequestSpec {
    std::string object; // bare CGI name, e.g. "hiddenputconf.cgi"
    std::vector<FormField> fields;
    std::string fileField; // name of the file part, used only when a file is sent
    AnswerForm answer = AnswerForm::SingleResult;
};

// The request table: fields always start with username and passwd, in clear.
[[nodiscard]] RequestSpec BuildRequestSpec(DeviceAction action, const DeviceTarget& target,
                                           const std::string& extra);

// The port in effect: the secure port for HTTPS, else the HTTP port, read like atoi and cut to
// 16 bits; 0 means the scheme's default (443 or 80).
[[nodiscard]] std::uint16_t DevicePort(const DeviceTarget& target);

// 27 hyphens and 12 upper-case hexadecimal digits from a process-wide generator; thread-safe.
[[nodiscard]] std::string NewBoundary();

// The multipart pieces, byte for byte. Names and values go in as they are (the devices expect
// no escaping).
[[nodiscard]] std::string FormatFields(const std::string& boundary,
                                       const std::vector<FormField>& fields);
[[nodiscard]] std::string FormatFileHeader(const std::string& boundary,
                                           const std::string& fieldName,
                                           const std::string& fileName);
[[nodiscard]] std::string FormatClosing(const std::string& boundary);

} // namespace zlk
