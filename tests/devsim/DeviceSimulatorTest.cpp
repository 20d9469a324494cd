#include "devsim/DeviceSimulator.h"

#include "devsim/CurlRunner.h"
#include "support/TempDir.h"

#include <arpa/inet.h>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zlk::devsim {
namespace {

using namespace std::chrono_literals;
using test::CurlResult;
using test::RunCurl;

std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* const kHex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

// The multipart body the console sends: fields, then at most one file part, then the closing
// delimiter, framed exactly as its HTTP layer frames them.
std::string ConsoleBody(const std::string& boundary,
                        const std::vector<std::pair<std::string, std::string>>& fields,
                        const std::string& fileField = {}, const std::string& fileName = {},
                        const std::string& content = {}) {
    std::string body;
    for (const auto& [name, value] : fields) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
                "\"\r\n\r\n" + value + "\r\n";
    }
    if (!fileField.empty()) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + fileField +
                "\"; filename=\"" + fileName +
                "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
    }
    return body + "--" + boundary + "--\r\n";
}

class DeviceSimulatorTest : public ::testing::Test {
protected:
    std::string Url(std::size_t device, const std::string& object) const {
        return sim.BaseUrl(device) + object;
    }

    // A POST of form fields (and files as field=@path) made by curl's own multipart writer.
    CurlResult Post(std::size_t device, const std::string& object,
                    const std::vector<std::pair<std::string, std::string>>& fields,
                    const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> args = {"-k"};
        for (const auto& [name, value] : fields) {
            args.insert(args.end(), {"--form-string", name + "=" + value});
        }
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(Url(device, object));
        return RunCurl(args);
    }

    CurlResult Command(std::size_t device, const std::string& action,
                       const std::vector<std::string>& extra = {}) const {
        return Post(device, "hiddenputconf.cgi",
                    {{"username", "admin"}, {"passwd", "admin"}, {"cgiaction", action}}, extra);
    }

    DeviceSimulator sim;
    test::TempDir dir;
};

TEST_F(DeviceSimulatorTest, ConsoleFramedUploadArrivesWithFieldsAndDigest) {
    const std::size_t device = sim.AddDevice();
    std::string content;
    for (int i = 0; i < 70000; ++i) {
        content += static_cast<char>((i * 7919) & 0xFF); // binary, CR LF and dashes included
    }
    content += "\r\n--not-the-boundary\r\n";
    const std::string boundary = "---------------------------0029A3F1BEEF";
    const std::string body = ConsoleBody(
        boundary, {{"username", "admin"}, {"passwd", "admin"}, {"cgiaction", "do_upload"}},
        "upload_file", "C:\\configs\\office.cfg", content);
    test::WriteFile(dir / "body", body);

    const CurlResult result =
        RunCurl({"--data-binary", "@" + (dir / "body"), "-H",
                 "Content-Type: multipart/form-data; boundary=" + boundary, "-H", "Expect:", "-A",
                 "ZLK Agent", Url(device, "hiddenputconf.cgi")});

    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "centralized_management;Configuration updated;");
    const auto records = sim.Records(device);
    ASSERT_EQ(records.size(), 1U);
    const RequestRecord& r = records[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/hiddenputconf.cgi");
    EXPECT_EQ(r.Header("User-Agent"), "ZLK Agent");
    EXPECT_EQ(r.Header("content-length"), std::to_string(body.size()));
    const std::vector<std::pair<std::string, std::string>> expectedFields = {
        {"username", "admin"}, {"passwd", "admin"}, {"cgiaction", "do_upload"}};
    EXPECT_EQ(r.fields, expectedFields);
    ASSERT_EQ(r.files.size(), 1U);
    EXPECT_EQ(r.files[0].fieldName, "upload_file");
    EXPECT_EQ(r.files[0].fileName, "C:\\configs\\office.cfg");
    EXPECT_EQ(r.files[0].contentType, "application/octet-stream");
    EXPECT_EQ(r.files[0].size, content.size());
    EXPECT_EQ(r.files[0].sha256, Sha256Hex(content));
    EXPECT_EQ(r.bodySize, body.size());
    EXPECT_EQ(r.bodySha256, Sha256Hex(body));
    EXPECT_EQ(r.body, body);
    EXPECT_TRUE(r.bodyComplete);
    EXPECT_TRUE(r.multipartValid);
    EXPECT_EQ(r.answerStatus, 200);
}

TEST_F(DeviceSimulatorTest, BodyWithoutClosingDelimiterIsNotValidMultipart) {
    const std::size_t device = sim.AddDevice();
    const std::string boundary = "---------------------------00010002000A";
    std::string body = ConsoleBody(boundary, {{"username", "admin"}, {"passwd", "admin"}});
    body.resize(body.size() - (boundary.size() + 6)); // drop "--<boundary>--\r\n"
    test::WriteFile(dir / "body", body);

    RunCurl({"--data-binary", "@" + (dir / "body"), "-H",
             "Content-Type: multipart/form-data; boundary=" + boundary,
             Url(device, "hiddenputconf.cgi")});

    const auto records = sim.Records(device);
    ASSERT_EQ(records.size(), 1U);
    EXPECT_TRUE(records[0].bodyComplete);
    EXPECT_FALSE(records[0].multipartValid);
}

TEST_F(DeviceSimulatorTest, AnswerFormsAreExact) {
    DeviceConfig dollars;
    dollars.statusFormat = StatusFormat::DollarSeparated;
    dollars.softwareVersion = "4.1.8";
    dollars.versionDetail = "R2";
    dollars.hostName = "gw1";
    dollars.backupPayload = std::string("\x00\x01\r\n\xff tail", 9);
    const std::size_t plain = sim.AddDevice();
    const std::size_t dollar = sim.AddDevice(dollars);
    test::WriteFile(dir / "file.bin", "payload");
    const std::string file = "@" + (dir / "file.bin");
    const std::vector<std::pair<std::string, std::string>> login = {{"username", "admin"},
                                                                    {"passwd", "admin"}};
    auto with = [&](std::vector<std::pair<std::string, std::string>> more) {
        auto fields = login;
        fields.insert(fields.end(), more.begin(), more.end());
        return fields;
    };
    struct Case {
        std::size_t device;
        std::string object;
        std::vector<std::pair<std::string, std::string>> fields;
        std::vector<std::string> extra;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {plain,
         "hiddenputconf.cgi",
         with({{"cgiaction", "do_getinfo"}}),
         {},
         "centralized_management;Software version: 5.3.12b - build 7;"},
        {dollar,
         "hiddenputconf.cgi",
         with({{"cgiaction", "do_getinfo"}}),
         {},
         "centralized_management;4.1.8 - R2$$PBX-100$$0 days 00:00:00$$gw1;"},
        {plain,
         "hiddenputconf.cgi",
         with({{"cgiaction", "do_stop_services"}}),
         {},
         "centralized_management;Services stopped;"},
        {plain,
         "hiddenputconf.cgi",
         with({{"cgiaction", "do_upload"}}),
         {},
         "centralized_management;No file received;"},
        {plain,
         "backuprestoreconf.cgi",
         with({{"HiddenOfOperations", "op_upload_restore"}, {"cgiaction", "Save"}}),
         {"-F", "upload_config=" + file},
         "centralized_management_begin\n\nChecking file\n\nRestoring configuration\n\n"
         "centralized_management_end\n\n"},
        {plain,
         "languageupload.cgi",
         with({{"cgiaction", "Save"}}),
         {"-F", "uploadLangPack=" + file},
         "centralized_management_begin\n\nChecking language pack\n\nLanguage pack installed\n\n"
         "centralized_management_end\n\n"},
        {plain,
         "uploadfile.cgi",
         with({{"file_owner", "Reception"}, {"file_type", "2"}, {"cgiaction", "Save"}}),
         {"-F", "uploadFile=" + file},
         "centralized_management_begin\n\nChecking archive\n\nCustom scenario installed\n\n"
         "centralized_management_end\n\n"},
        {plain,
         "loadlogo.cgi",
         with({{"companyUrl", "u"},
               {"companyShortName", "s"},
               {"companyName", "n"},
               {"cgiaction", "Save"}}),
         {},
         "centralized_management_begin\n\nCompany details saved\n\ncentralized_management_end\n\n"},
        {dollar,
         "downloadbackup.cgi",
         with({{"cgiaction", "do_backup_download"}}),
         {},
         "centralized_management_begin" + dollars.backupPayload},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.object + " " + c.fields.back().second);
        const CurlResult result = Post(c.device, c.object, c.fields, c.extra);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.output, c.expected);
    }
}

TEST_F(DeviceSimulatorTest, WrongCredentialsGetTheLoginPage) {
    const std::size_t device = sim.AddDevice();
    const CurlResult result =
        Post(device, "hiddenputconf.cgi",
             {{"username", "admin"}, {"passwd", "wrong"}, {"cgiaction", "do_getinfo"}},
             {"-w", "|%{http_code}"});
    EXPECT_EQ(result.output.rfind("<!DOCTYPE html>", 0), 0U);
    EXPECT_NE(result.output.find("Login"), std::string::npos);
    EXPECT_EQ(result.output.substr(result.output.size() - 4), "|200");
}

} // namespace
} // namespace zlk::devsim
