#pragma once

#include "engine/DeviceTypes.h"

#include <string>

namespace zlk {

// The mail that reports a device going down or coming back, as queued: sender display name
// (the device name), subject and body, with bare line feeds between the body's lines.
struct ReportMailText {
    std::string senderName;
    std::string subject;
    std::string body;
};

// Any state but Available is reported as "Unavailable".
ReportMailText BuildReportMail(const DeviceFields& fields, DeviceState state);

} // namespace zlk
