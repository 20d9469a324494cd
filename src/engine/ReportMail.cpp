#include "engine/ReportMail.h"

namespace zlk {

ReportMailText BuildReportMail(const DeviceFields& fields, DeviceState state) {
    const std::string s = state == DeviceState::Available ? "Available" : "Unavailable";
    ReportMailText mail;
    mail.senderName = fields.name;
    mail.subject = "ZLK report [Device \"" + fields.name + "\" is \"" + s + "\"]";
    mail.body = "Device name: " + fields.name + "\nHost Address: http" +
                (fields.secure ? "s" : "") + "://" + fields.address + ":" +
                (fields.secure ? fields.sport : fields.port) + "\nStatus: " + s;
    return mail;
}

} // namespace zlk
