/*
 * Builds what each device request carries. BuildRequestSpec maps an action to a CGI object, form
 * fields, a file field and an answer form, and DevicePort picks the port. The Format functions
 * produce the multipart text that MultipartBody sends. Every piece of one request must use the
 * same boundary from NewBoundary, and the caller joins fields, file headers and the closing in
 * that order.
 */
#include "webproto/DeviceRequests.h"

#include "webproto/NumberText.h"

#include <cctype>
#include <cstdio>
#include <mutex>
#include <random>

namespace zlk {

RequestSpec BuildRequestSpec(DeviceAction action, const DeviceTarget& target,
                             const std::string& extra) {
    // These defaults hold for every action the switch does not name: hiddenputconf.cgi, file field
    // upload_file, a single-result answer, and cgiaction set to the action's own name.
    RequestSpec spec;
    spec.object = "hiddenputconf.cgi";
    spec.fileField = "upload_file";
    spec.fields = {{"username", target.username}, {"passwd", target.password}};
    const std::string ownName(ActionName(action));
    switch (action) {
    // The restore sends cgiaction Save and names its operation in HiddenOfOperations, instead of
    // using its own name.
    case DeviceAction::UploadRestore:
        spec.object = "backuprestoreconf.cgi";
        spec.fileField = "upload_config";
        spec.fields.push_back({"HiddenOfOperations", "op_upload_restore"});
        spec.fields.push_back({"cgiaction", "Save"});
        spec.answer = AnswerForm::MessageStream;
        break;
    case DeviceAction::BackupDownload:
        spec.object = "downloadbackup.cgi";
        spec.fields.push_back({"cgiaction", ownName});
        spec.answer = AnswerForm::BackupFile;
        break;
    case DeviceAction::UploadLanguage:
        spec.object = "languageupload.cgi";
        spec.fileField = "uploadLangPack";
        spec.fields.push_back({"cgiaction", "Save"});
        spec.answer = AnswerForm::MessageStream;
        break;
    case DeviceAction::UploadScenario:
        spec.object = "uploadfile.cgi";
        spec.fileField = "uploadFile";
        // extra goes out unchanged as file_owner; no other action reads it.
        spec.fields.push_back({"file_owner", extra});
        spec.fields.push_back({"file_type", "2"});
        spec.fields.push_back({"cgiaction", "Save"});
        spec.answer = AnswerForm::MessageStream;
        break;
    default:
        spec.fields.push_back({"cgiaction", ownName});
        break;
    }
    return spec;
}

std::uint16_t DevicePort(const DeviceTarget& target) {
    const std::string& text = target.secure ? target.sport : target.port;
    // atoi's reading, cut to the low 16 bits.
    const auto port =
        static_cast<std::uint16_t>(static_cast<unsigned long>(ReadLong(text)) & 0xFFFFU);
    // Zero covers a text ReadLong reads as 0 and any value whose low 16 bits are 0. For example
    // "65536" gives 443 or 80, "65616" gives 80, and "-1" gives 65535.
    if (port == 0) {
        return target.secure ? 443 : 80;
    }
    return port;
}

std::string NewBoundary() {
    // The generator is shared process-wide and mt19937 is not safe for concurrent use, so the
    // mutex guards every draw.
    static std::mutex mutex;
    static std::mt19937 generator{std::random_device{}()};
    unsigned r1 = 0;
    unsigned r2 = 0;
    unsigned r3 = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Masking to 16 bits makes each %04X exactly four digits. The 12 digits plus the
        // terminator then fit in 16 bytes, and the boundary is always 39 characters.
        r1 = generator() & 0xFFFFU;
        r2 = generator() & 0xFFFFU;
        r3 = generator() & 0xFFFFU;
    }
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04X%04X%04X", r1, r2, r3);
    return std::string(27, '-') + digits;
}

std::string FormatFields(const std::string& boundary, const std::vector<FormField>& fields) {
    std::string text;
    for (const FormField& field : fields) {
        // Each field is a delimiter line, a disposition line, a blank line and the value; an empty
        // list gives empty text.
        text.append("--").append(boundary).append("\r\n");
        text.append("Content-Disposition: form-data; name=\"").append(field.name).append("\"\r\n");
        text.append("\r\n").append(field.value).append("\r\n");
    }
    return text;
}

std::string FormatFileHeader(const std::string& boundary, const std::string& fieldName,
                             const std::string& fileName) {
    std::string text;
    text.append("--").append(boundary).append("\r\n");
    text.append("Content-Disposition: form-data; name=\"")
        .append(fieldName)
        .append("\"; filename=\"")
        .append(fileName)
        .append("\"\r\n");
    // The header ends with the blank line, so the file's bytes follow directly; MultipartBody adds
    // the CR LF after them.
    text.append("Content-Type: application/octet-stream\r\n\r\n");
    return text;
}

std::string FormatClosing(const std::string& boundary) {
    // The two trailing hyphens mark the final delimiter.
    return "--" + boundary + "--\r\n";
}

} // namespace zlk
