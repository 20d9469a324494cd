/*
 * Builds the content of a device's answer from its configuration, reported version, uptime,
 * behaviour and parsed request. BuildAnswer applies the behaviour overrides first, then checks
 * method, object and credentials. It then hands protocol requests to the backup branch, to
 * StreamAnswer for the four upload objects, or to CommandAnswer. The result carries any cut point,
 * reboot request or new version for the caller to act on. The formatting helpers are also used on
 * their own, for example by the simulator's status query.
 */
#include "devsim/DeviceAnswers.h"

#include <cctype>
#include <cstdio>

namespace zlk::devsim {
namespace {

// Same value as the default of Answer::cutAt, so a stream that is not dropped sends its whole
// body.
constexpr std::size_t kNoCut = std::numeric_limits<std::size_t>::max();

Answer Single(const std::string& text) {
    Answer answer;
    // Example: Single("Rebooting") gives "centralized_management;Rebooting;".
    answer.body = std::string(kSinglePrefix) + text + ";";
    return answer;
}

Answer Html(int status, const std::string& title, const std::string& text) {
    Answer answer;
    answer.status = status;
    answer.contentType = "text/html";
    answer.body = HtmlPage(title, text);
    return answer;
}

bool IsStreamObject(const std::string& object) {
    return object == "backuprestoreconf.cgi" || object == "languageupload.cgi" ||
           object == "uploadfile.cgi" || object == "loadlogo.cgi";
}

// The file field each upload object expects; loadlogo.cgi takes its files as optional.
const char* RequiredFileField(const std::string& object) {
    if (object == "backuprestoreconf.cgi") {
        return "upload_config";
    }
    if (object == "languageupload.cgi") {
        return "uploadLangPack";
    }
    if (object == "uploadfile.cgi") {
        return "uploadFile";
    }
    return nullptr;
}

Answer StreamAnswer(const DeviceConfig& config, const DeviceBehaviour& behaviour,
                    const RequestRecord& request, const std::string& object) {
    std::vector<std::string> messages;
    const char* fileField = RequiredFileField(object);
    // The checks run in order, and the first one that fails picks a single error message; that
    // message still goes out as a stream and is cut as the behaviour says.
    if (request.Field("cgiaction") != "Save") {
        messages = {"Unknown action"};
    } else if (object == "backuprestoreconf.cgi" &&
               request.Field("HiddenOfOperations") != "op_upload_restore") {
        messages = {"Unknown operation"};
    } else if (fileField != nullptr && request.File(fileField) == nullptr) {
        messages = {"No file received"};
    } else {
        // Configured messages replace the defaults entirely; an empty configured list gives only
        // the begin and end markers when nothing is cut.
        const auto found = config.streamMessages.find(object);
        messages =
            found != config.streamMessages.end() ? found->second : DefaultStreamMessages(object);
    }
    Answer answer;
    answer.body =
        MessageStream(messages, behaviour.streamCut, behaviour.streamCutAfter, answer.cutAt);
    return answer;
}

Answer CommandAnswer(const DeviceConfig& config, const std::string& version,
                     std::chrono::seconds uptime, const RequestRecord& request) {
    const std::string action = request.Field("cgiaction");
    if (action == "do_getinfo") {
        return Single(FormatStatusText(config, version, uptime));
    }
    if (action == "do_upload") {
        return Single(request.File("upload_file") != nullptr ? "Configuration updated"
                                                             : "No file received");
    }
    if (action == "do_stop_services") {
        return Single("Services stopped");
    }
    if (action == "do_firmware_update") {
        if (request.File("upload_file") == nullptr) {
            return Single("No file received");
        }
        Answer answer = Single("Firmware updated");
        // A configured version wins; otherwise the build number goes up by one, so 4.1.8 becomes
        // 4.1.9.
        answer.newVersion = config.versionAfterFirmwareUpdate.empty()
                                ? NextVersion(version)
                                : config.versionAfterFirmwareUpdate;
        return answer;
    }
    if (action == "do_reboot") {
        Answer answer = Single("Rebooting");
        answer.rebootAfter = true;
        return answer;
    }
    return Single("Unknown action");
}

} // namespace

std::string FormatUptime(std::chrono::seconds uptime) {
    // Negative uptimes are clamped to zero. Example: 273906 s is 3 days; the 14706 s left give 04
    // hours, and the 306 s left give 05 minutes and 06 seconds, so the text is "3 days 04:05:06".
    const long long total = uptime.count() < 0 ? 0 : uptime.count();
    char text[64];
    std::snprintf(text, sizeof text, "%lld days %02lld:%02lld:%02lld", total / 86400,
                  total / 3600 % 24, total / 60 % 60, total % 60);
    return text;
}

std::string FormatStatusText(const DeviceConfig& config, const std::string& version,
                             std::chrono::seconds uptime) {
    if (config.statusFormat == StatusFormat::SoftwareVersion) {
        return "Software version: " + version + " - " + config.versionDetail;
    }
    // Example of the dollar form at 100 s of uptime: "5.2.4 - build 7$$PBX-100$$0 days
    // 00:01:40$$pbx1".
    return version + " - " + config.versionDetail + "$$" + config.productName + "$$" +
           FormatUptime(uptime) + "$$" + config.hostName;
}

std::string NextVersion(const std::string& version) {
    // Only the digits right after the last dot form the build, and any tail after them is kept.
    // Example: "5.3.12b" has its last dot at 3 and digits at 4 and 5, so 12 becomes 13 and "b"
    // follows. Both "5" and "5.3.b" have no build and get ".1" appended.
    const std::size_t lastDot = version.rfind('.');
    if (lastDot == std::string::npos) {
        return version + ".1";
    }
    std::size_t end = lastDot + 1;
    while (end < version.size() && std::isdigit(static_cast<unsigned char>(version[end]))) {
        ++end;
    }
    if (end == lastDot + 1) {
        return version + ".1";
    }
    const long build = std::stol(version.substr(lastDot + 1, end - lastDot - 1));
    return version.substr(0, lastDot + 1) + std::to_string(build + 1) + version.substr(end);
}

std::vector<std::string> DefaultStreamMessages(const std::string& object) {
    if (object == "backuprestoreconf.cgi") {
        return {"Checking file", "Restoring configuration"};
    }
    if (object == "languageupload.cgi") {
        return {"Checking language pack", "Language pack installed"};
    }
    if (object == "uploadfile.cgi") {
        return {"Checking archive", "Custom scenario installed"};
    }
    if (object == "loadlogo.cgi") {
        return {"Company details saved"};
    }
    return {};
}

std::string MessageStream(const std::vector<std::string>& messages, StreamCut cut,
                          std::size_t cutAfter, std::size_t& cutAt) {
    cutAt = kNoCut;
    std::string body = kStreamBegin;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        // cutAfter counts the messages kept before the cut; with None the whole list goes out.
        // Example: for messages A, B, C with cutAfter 1, only A is added here.
        if (cut != StreamCut::None && i == cutAfter) {
            break;
        }
        body += messages[i] + "\n\n";
    }
    // MissingEnd stops here with no end marker, so the body is well formed but short.
    if (cut == StreamCut::MissingEnd) {
        return body;
    }
    // ConnectionDrop builds the full answer but records in cutAt where the kept messages end, so
    // the announced length covers everything while only the first part is sent. When cutAfter is
    // at or beyond the message count, the cut falls just before the end marker.
    if (cut == StreamCut::ConnectionDrop) {
        cutAt = body.size();
        for (std::size_t i = cutAfter; i < messages.size(); ++i) {
            body += messages[i] + "\n\n";
        }
    }
    body += std::string(kStreamEnd) + "\n\n";
    return body;
}

std::string HtmlPage(const std::string& title, const std::string& text) {
    return "<!DOCTYPE html>\n<html><head><title>" + title + "</title></head><body><h1>" + title +
           "</h1><p>" + text + "</p></body></html>\n";
}

Answer BuildAnswer(const DeviceConfig& config, const std::string& version,
                   std::chrono::seconds uptime, const DeviceBehaviour& behaviour,
                   const RequestRecord& request) {
    // The overrides follow the precedence given in DeviceBehaviour.h. A custom body keeps the
    // text/plain content type and uses httpStatus only when it is non-zero.
    if (behaviour.answerBody) {
        Answer answer;
        answer.status = behaviour.httpStatus != 0 ? behaviour.httpStatus : 200;
        answer.body = *behaviour.answerBody;
        return answer;
    }
    if (behaviour.httpStatus != 0) {
        return Html(behaviour.httpStatus, "Error " + std::to_string(behaviour.httpStatus),
                    "The device could not handle the request.");
    }
    if (behaviour.htmlAnswer) {
        return Html(200, "Device", "Welcome to the device web interface.");
    }
    const std::string object =
        request.path.empty() || request.path[0] != '/' ? request.path : request.path.substr(1);
    const bool known =
        object == "hiddenputconf.cgi" || object == "downloadbackup.cgi" || IsStreamObject(object);
    // Non-POST requests to protocol objects get 405, while any other path answers like the
    // device's web interface with status 200.
    if (request.method != "POST") {
        return known ? Html(405, "Method Not Allowed", "Use POST.")
                     : Html(200, config.productName, "Device web interface.");
    }
    if (!known) {
        return Html(404, "Not Found", "No such page.");
    }
    // A device that does not know the user answers with its login page.
    if (request.Field("username") != config.username ||
        request.Field("passwd") != config.password) {
        // Credentials are checked only after method and object, so a known object with wrong
        // credentials gets the login page with status 200.
        return Html(200, "Login", "Please log in.");
    }
    if (object == "downloadbackup.cgi") {
        if (request.Field("cgiaction") != "do_backup_download") {
            return Single("Unknown action");
        }
        Answer answer;
        answer.contentType = "application/octet-stream";
        answer.body = std::string(kBackupMarker) + config.backupPayload;
        // Only ConnectionDrop affects the backup; the cut lands halfway through the payload,
        // rounded down. For example, the default 13-byte payload is cut after the marker plus 6
        // bytes.
        if (behaviour.streamCut == StreamCut::ConnectionDrop) {
            answer.cutAt = std::string(kBackupMarker).size() + config.backupPayload.size() / 2;
        }
        return answer;
    }
    if (IsStreamObject(object)) {
        return StreamAnswer(config, behaviour, request, object);
    }
    // The only known object left here is hiddenputconf.cgi, and its cgiaction picks the command.
    return CommandAnswer(config, version, uptime, request);
}

} // namespace zlk::devsim
