// zlkctl commands that work on local files and settings only.

#include "cli/CliErrors.h"
#include "cli/Companion.h"
#include "cli/JsonWriter.h"
#include "cli/SettingsKeys.h"
#include "cli/StopSignals.h"
#include "cli/TextTable.h"
#include "files/ConfigHeader.h"
#include "files/UploadFile.h"
#include "mail/SmtpClient.h"
#include "mail/SmtpClientException.h"
#include "settings/MailSettingsFrom.h"
#include "settings/SettingsStore.h"

#include <filesystem>
#include <ostream>

namespace zlk::cli {
namespace {

// Every kind other than these two shows as "none".
const char* KindName(UploadFileKind kind) {
    switch (kind) {
    case UploadFileKind::LegibleConfig:
        return "configuration";
    case UploadFileKind::Firmware:
        return "firmware";
    default:
        return "none";
    }
}

} // namespace

int RunClassify(const Invocation& invocation, Context& context) {
    // All paths pass RequireFile before any is classified or printed.
    for (const std::string& path : invocation.arguments) {
        RequireFile(path);
    }
    bool allKnown = true;
    TextTable table({"FILE", "KIND", "VERSION", "PRODUCT"});
    JsonWriter json;
    json.BeginObject().Field("command", "classify").Key("files").BeginArray();
    for (const std::string& path : invocation.arguments) {
        UploadFileInfo info;
        // Both the table and the JSON are always built, and only the one asked for is printed. An
        // unclassified file still gets a row and makes the exit status kExitFailed.
        bool known = ClassifyUploadFile(path, kTryAnyUploadKind, &info);
        allKnown = allKnown && known;
        table.AddRow({path, KindName(info.kind), info.versionText, info.productName});
        json.BeginObject()
            .Field("file", path)
            .Field("kind", KindName(info.kind))
            .Field("version", info.versionText)
            .Field("packedVersion", static_cast<std::int64_t>(info.packedVersion))
            .Field("product", info.productName)
            .EndObject();
    }
    json.EndArray().Field("ok", allKnown).EndObject();
    context.out << (invocation.json ? json.Text() + "\n" : table.Render());
    // With no files, allKnown stays true and the command succeeds.
    return allKnown ? kExitOk : kExitFailed;
}

int RunCheckConfig(const Invocation& invocation, Context& context) {
    // Assumes at least one argument.
    const std::string& path = invocation.arguments.front();
    RequireFile(path);
    bool valid = IsValidBinaryConfigFile(path);
    if (invocation.json) {
        context.out << JsonWriter()
                           .BeginObject()
                           .Field("command", "check-config")
                           .Field("file", path)
                           .Field("ok", valid)
                           .EndObject()
                           .Text()
                    << "\n";
    } else {
        context.out << path << ": "
                    << (valid ? "valid binary configuration file"
                              : "Please, select a valid binary configuration file!")
                    << "\n";
    }
    // The exit status mirrors the validity check in both output forms.
    return valid ? kExitOk : kExitFailed;
}

int RunSettingsShow(const Invocation& invocation, Context& context) {
    AppSettings settings = context.LoadSettings();
    TextTable table({"KEY", "VALUE"});
    JsonWriter json;
    json.BeginObject().Field("command", "settings show").Field("file", SettingsFilePath());
    json.Key("settings").BeginObject();
    // Keys come in SettingsKeyNames order, and every value is written as its text, so all JSON
    // values are strings.
    for (std::string_view key : SettingsKeyNames()) {
        std::string value = SettingText(settings, key);
        table.AddRow({std::string(key), value});
        json.Field(key, value);
    }
    json.EndObject().EndObject();
    context.out << (invocation.json ? json.Text() + "\n" : table.Render());
    return kExitOk;
}

int RunSettingsSet(const Invocation& invocation, Context& context) {
    const std::string& key = invocation.arguments[0];
    SettingsStore store;
    // Reads the stored settings, changes one key and writes all of them back.
    AppSettings settings = store.Read();
    SetSetting(settings, key, invocation.arguments[1]);
    // On a write failure, only the error stream gets a message.
    if (!store.Write(settings)) {
        context.err << "zlkctl: cannot write the settings file " << SettingsFilePath() << "\n";
        return kExitFailed;
    }
    // Reports the value read back from the changed settings, not the argument as typed.
    std::string used = SettingText(settings, key);
    if (invocation.json) {
        context.out << JsonWriter()
                           .BeginObject()
                           .Field("command", "settings set")
                           .Field("key", key)
                           .Field("value", used)
                           .EndObject()
                           .Text()
                    << "\n";
    } else {
        context.out << key << " = " << used << "\n";
    }
    return kExitOk;
}

int RunMailTest(const Invocation& invocation, Context& context) {
    AppSettings settings = context.LoadSettings();
    SmtpClient client;
    // Ctrl-C or SIGTERM ends the transaction at once, whatever the server does.
    const auto interruptToken = ProcessInterruption().Subscribe([&client] { client.Interrupt(); });
    client.AddMailAsync("JT-Tavrel Configuration Console", "Test email",
                        "This is a test email from JT-Tavrel Configuration Console");
    std::string error;
    // Only SmtpClientException is caught and turned into the error text; other exceptions leave
    // the function.
    try {
        client.SendFirst(MailSettingsFrom(settings));
    } catch (const SmtpClientException& e) {
        error = e.what();
    }
    // Checked before reporting, so an interrupted send prints only to the error stream and exits
    // with kExitInterrupted, whatever error was caught.
    if (client.Interrupted()) {
        context.err << "zlkctl: interrupted\n";
        return kExitInterrupted;
    }
    if (invocation.json) {
        JsonWriter json;
        // ok is true exactly when no error text was caught, and the error field appears only on
        // failure.
        json.BeginObject().Field("command", "mail test").Field("ok", error.empty());
        if (!error.empty()) {
            json.Field("error", error);
        }
        context.out << json.EndObject().Text() << "\n";
    } else {
        context.out << (error.empty() ? "Test email sent successfully." : error) << "\n";
    }
    return error.empty() ? kExitOk : kExitFailed;
}

} // namespace zlk::cli
