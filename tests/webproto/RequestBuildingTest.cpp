/*
 * Checks how device requests are put together, from plain parts to the streamed upload body.
 * BuildRequestSpec must give each action its CGI object, form fields, file field and answer form;
 * DevicePort picks the port; the Format* helpers produce the exact multipart framing.
 * MultipartBody is tested as the transport drives it: pieces added up front, then Read called with
 * a buffer until the status stops being Data, optionally with a StopSignal and a Listener
 * attached.
 */
#include "support/TempDir.h"
#include "webproto/DeviceExchange.h"
#include "webproto/DeviceRequests.h"
#include "webproto/MultipartBody.h"

#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace zlk {
namespace {

using test::TempDir;
using test::WriteFile;

// One expected request per action; the username and passwd fields always come first, so only the
// fields after them are listed here.
struct TableRow {
    DeviceAction action;
    const char* object;
    std::vector<FormField> fieldsAfterCredentials;
    const char* fileField;
    AnswerForm answer;
};

TEST(RequestBuildingTest, RequestTable) {
    const std::vector<TableRow> rows = {
        {DeviceAction::GetInfo,
         "hiddenputconf.cgi",
         {{"cgiaction", "do_getinfo"}},
         "upload_file",
         AnswerForm::SingleResult},
        {DeviceAction::Upload,
         "hiddenputconf.cgi",
         {{"cgiaction", "do_upload"}},
         "upload_file",
         AnswerForm::SingleResult},
        {DeviceAction::StopServices,
         "hiddenputconf.cgi",
         {{"cgiaction", "do_stop_services"}},
         "upload_file",
         AnswerForm::SingleResult},
        {DeviceAction::FirmwareUpdate,
         "hiddenputconf.cgi",
         {{"cgiaction", "do_firmware_update"}},
         "upload_file",
         AnswerForm::SingleResult},
        {DeviceAction::Reboot,
         "hiddenputconf.cgi",
         {{"cgiaction", "do_reboot"}},
         "upload_file",
         AnswerForm::SingleResult},
        {DeviceAction::UploadRestore,
         "backuprestoreconf.cgi",
         {{"HiddenOfOperations", "op_upload_restore"}, {"cgiaction", "Save"}},
         "upload_config",
         AnswerForm::MessageStream},
        {DeviceAction::BackupDownload,
         "downloadbackup.cgi",
         {{"cgiaction", "do_backup_download"}},
         "upload_file",
         AnswerForm::BackupFile},
        {DeviceAction::UploadLanguage,
         "languageupload.cgi",
         {{"cgiaction", "Save"}},
         "uploadLangPack",
         AnswerForm::MessageStream},
        {DeviceAction::UploadScenario,
         "uploadfile.cgi",
         {{"file_owner", "Reception"}, {"file_type", "2"}, {"cgiaction", "Save"}},
         "uploadFile",
         AnswerForm::MessageStream},
    };
    DeviceTarget target;
    target.username = "admin";
    // The quote and semicolon must come back unchanged in the passwd field, so the spec carries
    // the password as given.
    target.password = "p\"w;";
    for (const TableRow& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.action));
        const RequestSpec spec = BuildRequestSpec(row.action, target, "Reception");
        EXPECT_EQ(spec.object, row.object);
        std::vector<FormField> expected = {{"username", "admin"}, {"passwd", "p\"w;"}};
        expected.insert(expected.end(), row.fieldsAfterCredentials.begin(),
                        row.fieldsAfterCredentials.end());
        // Comparing sizes first stops the loop below from indexing past the end of spec.fields.
        ASSERT_EQ(spec.fields.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(spec.fields[i].name, expected[i].name);
            EXPECT_EQ(spec.fields[i].value, expected[i].value);
        }
        EXPECT_EQ(spec.fileField, row.fileField);
        EXPECT_EQ(spec.answer, row.answer);
    }
}

TEST(RequestBuildingTest, PortRule) {
    struct PortCase {
        bool secure;
        const char* port;
        const char* sport;
        std::uint16_t expected;
    };
    // The expected ports follow from parsing the leading digits, keeping the low 16 bits, and
    // falling back to 80 or 443 when the result is 0: "65616" gives 65616 - 65536 = 80, "-1" gives
    // 65535, " 81x" gives 81, and an sport of "0" gives 443. Only sport counts when secure and
    // only port otherwise.
    const PortCase cases[] = {
        {false, "8080", "9443", 8080}, {true, "8080", "9443", 9443}, {false, "", "", 80},
        {true, "", "", 443},           {false, "0", "1", 80},        {true, "abc", "", 443},
        {false, " 81x", "", 81},       {false, "65616", "", 80},     {false, "65617", "", 81},
        {false, "-1", "", 65535},      {true, "80", "0", 443},
    };
    for (const PortCase& c : cases) {
        DeviceTarget target;
        target.secure = c.secure;
        target.port = c.port;
        target.sport = c.sport;
        EXPECT_EQ(DevicePort(target), c.expected) << c.port << " / " << c.sport;
    }
}

TEST(RequestBuildingTest, BoundariesHaveTheFormatAndDiffer) {
    // Twenty-seven dashes and twelve uppercase hex digits, 39 characters in all.
    const std::regex format("-{27}[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string boundary = NewBoundary();
        ASSERT_EQ(boundary.size(), 39U);
        ASSERT_TRUE(std::regex_match(boundary, format)) << boundary;
        seen.insert(boundary);
    }
    // A thousand draws with no repeat; a set holding fewer entries means two boundaries were
    // equal.
    EXPECT_EQ(seen.size(), 1000U);
}

TEST(RequestBuildingTest, PiecesAreByteExact) {
    const std::string b = "---------------------------0123456789AB";
    EXPECT_EQ(FormatFields(b, {{"username", "admin"}, {"cgiaction", "do_reboot"}}),
              "--" + b + "\r\nContent-Disposition: form-data; name=\"username\"\r\n\r\nadmin\r\n" +
                  "--" + b +
                  "\r\nContent-Disposition: form-data; name=\"cgiaction\"\r\n\r\ndo_reboot\r\n");
    // The filename goes into the header as given, path and space included.
    EXPECT_EQ(FormatFileHeader(b, "upload_file", "/tmp/a b.conf"),
              "--" + b +
                  "\r\nContent-Disposition: form-data; name=\"upload_file\"; "
                  "filename=\"/tmp/a b.conf\"\r\nContent-Type: application/octet-stream\r\n\r\n");
    EXPECT_EQ(FormatClosing(b), "--" + b + "--\r\n");
}

// Reads the whole body the way the transport does, in pieces of `capacity`.
std::string Drain(MultipartBody& body, std::size_t capacity, MultipartBody::ReadStatus& status) {
    std::string out;
    std::vector<char> buffer(capacity);
    for (;;) {
        // The last call can still hand back bytes along with its final status, so they are
        // appended before the status is checked.
        const std::size_t n = body.Read(buffer.data(), capacity, status);
        out.append(buffer.data(), n);
        if (status != MultipartBody::ReadStatus::Data) {
            return out;
        }
    }
}

std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // Each byte depends on its position, so a dropped, repeated or shifted block changes the
        // comparison below.
        bytes[i] = static_cast<char>((i * 131 + i / 7) % 256);
    }
    return bytes;
}

TEST(RequestBuildingTest, BodyIsExactlyItsAnnouncedLength) {
    TempDir dir;
    // 24,593 bytes: three full 8 KiB blocks plus a short tail. Draining with capacities of 1, 100
    // and 65536 covers reads far smaller and far larger than a block.
    const std::string content = Pattern(3 * 8192 + 17);
    WriteFile(dir / "fw.bin", content);
    WriteFile(dir / "empty.bin", "");
    for (const std::size_t capacity : {std::size_t{1}, std::size_t{100}, std::size_t{65536}}) {
        MultipartBody body("FIELDS");
        ASSERT_TRUE(body.AddFile("H1", dir / "fw.bin"));
        ASSERT_TRUE(body.AddFile("H2", dir / "empty.bin"));
        // A failed AddFile must add nothing: the expected body below holds no trace of H3 or H4.
        EXPECT_FALSE(body.AddFile("H3", dir / "missing.bin"));
        EXPECT_FALSE(body.AddFile("H4", dir.Path().string())); // a folder is no file
        body.AddClosing("CLOSE");
        MultipartBody::ReadStatus status{};
        const std::string bytes = Drain(body, capacity, status);
        EXPECT_EQ(status, MultipartBody::ReadStatus::End);
        // Each added file is followed by CRLF, even the empty one, which shows up as "H2\r\n".
        EXPECT_EQ(bytes, "FIELDSH1" + content + "\r\nH2\r\nCLOSE");
        EXPECT_EQ(body.ContentLength(), bytes.size());
        EXPECT_FALSE(body.HasUnsentFileContent());
    }
}

// Keeps the start and sent events in order, and only the latest progress count.
class RecordingListener : public MultipartBody::Listener {
public:
    void OnFileStarting(std::size_t index) override {
        events.push_back("start " + std::to_string(index));
    }
    void OnFileProgress(std::size_t /*index*/, std::uint64_t done) override { last = done; }
    void OnFileSent(std::size_t index) override {
        events.push_back("sent " + std::to_string(index));
    }
    std::vector<std::string> events;
    std::uint64_t last = 0;
};

TEST(RequestBuildingTest, StopEndsTheFileAtTheNextBlock) {
    TempDir dir;
    WriteFile(dir / "fw.bin", Pattern(10 * 8192));
    MultipartBody body("F");
    ASSERT_TRUE(body.AddFile("H", dir / "fw.bin"));
    body.AddClosing("C");
    StopSignal stop;
    RecordingListener listener;
    body.SetStopSignal(&stop);
    body.SetListener(&listener);
    std::vector<char> buffer(8192);
    MultipartBody::ReadStatus status{};
    // With 8192 bytes of room, this one call returns fields, header and the first block, as its
    // comment says; the file itself is 81,920 bytes, so most of it is still unread.
    body.Read(buffer.data(), 8192, status); // fields, header and the first block
    ASSERT_EQ(status, MultipartBody::ReadStatus::Data);
    const std::uint64_t before = listener.last;
    stop.Request();
    // What was already read from the file may still go; no further block is read.
    std::uint64_t handed = 0;
    for (;;) {
        const std::size_t n = body.Read(buffer.data(), 8192, status);
        handed += n;
        if (status != MultipartBody::ReadStatus::Data) {
            break;
        }
    }
    EXPECT_EQ(status, MultipartBody::ReadStatus::Stopped);
    // After the stop, progress and handed bytes may grow by at most one block, the one already
    // read from the file.
    EXPECT_LE(listener.last - before, MultipartBody::kBlockSize);
    EXPECT_LE(handed, MultipartBody::kBlockSize);
    EXPECT_TRUE(body.HasUnsentFileContent());
    // No "sent 0" event: a stopped file never counts as sent.
    EXPECT_EQ(listener.events, std::vector<std::string>{"start 0"});
}

TEST(RequestBuildingTest, FileThatShrinksFailsInsteadOfSendingShort) {
    TempDir dir;
    WriteFile(dir / "fw.bin", Pattern(5 * 8192));
    MultipartBody body("F");
    ASSERT_TRUE(body.AddFile("H", dir / "fw.bin"));
    body.AddClosing("C");
    // 40,960 bytes were announced but only 8,192 remain, so the body must end in FileError and
    // name the file rather than send a short body.
    WriteFile(dir / "fw.bin", Pattern(8192)); // truncated after the length was announced
    MultipartBody::ReadStatus status{};
    Drain(body, 65536, status);
    EXPECT_EQ(status, MultipartBody::ReadStatus::FileError);
    EXPECT_NE(body.FileError().find("fw.bin"), std::string::npos);
}

TEST(RequestBuildingTest, FileThatGrowsIsCutToItsAnnouncedSize) {
    TempDir dir;
    WriteFile(dir / "fw.bin", Pattern(8192));
    MultipartBody body("F");
    ASSERT_TRUE(body.AddFile("H", dir / "fw.bin"));
    body.AddClosing("C");
    // The file grows to 24,576 bytes, but no more than the 8,192 announced may go out, so the
    // length read still equals ContentLength.
    WriteFile(dir / "fw.bin", Pattern(3 * 8192));
    MultipartBody::ReadStatus status{};
    const std::string bytes = Drain(body, 65536, status);
    EXPECT_EQ(status, MultipartBody::ReadStatus::End);
    EXPECT_EQ(bytes.size(), body.ContentLength());
}

TEST(RequestBuildingTest, ActionTexts) {
    EXPECT_EQ(ActionName(DeviceAction::UploadScenario), "do_upload_scenario");
    EXPECT_EQ(ActionCaption(DeviceAction::GetInfo), "");
    EXPECT_EQ(ActionCaption(DeviceAction::BackupDownload), "Backup config");
    EXPECT_EQ(ActionProgressText(DeviceAction::BackupDownload), "Backuping configuration...");
    // 11 is no known action, so its name is empty.
    EXPECT_EQ(ActionName(static_cast<DeviceAction>(11)), "");

    std::vector<std::pair<std::string, int>> lines;
    ExchangeHooks hooks;
    hooks.report = [&](const std::string& text, int level) { lines.emplace_back(text, level); };
    ReportActionMessage(hooks, "Office", DeviceAction::Reboot, "Rebooting", 0);
    ReportActionMessage(hooks, "Office", DeviceAction::Reboot, "", 0);
    ReportActionMessage(hooks, "Office", DeviceAction::GetInfo, "5.3.1", 0);
    ReportActionMessage(hooks, "Office", static_cast<DeviceAction>(11), "x", 0);
    // Of the four calls, only the Reboot one with a message is reported: an empty message, GetInfo
    // (whose caption is empty) and the unknown action produce no line.
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].first, "Office (Reboot): Rebooting");
}

} // namespace
} // namespace zlk
