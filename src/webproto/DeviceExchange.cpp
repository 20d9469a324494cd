/*
 * Runs one multipart POST exchange with a device for an action and returns its ExchangeResult.
 * DoBoardAction and DoLogoUploadAction each build an ExchangeContext and assemble a MultipartBody
 * from fields, optional files and a closing boundary. Each sets an UploadReporter as the body's
 * listener, picks a response sink and hands everything to Exchange, which runs RunPost and maps a
 * stop or a transport error onto the result. The context's ExchangeResult is the one state every
 * piece writes into; Exit logs it and returns a copy of it. Backup refusals all go through
 * Refused, so a refusal from RefuseBackup reads the same as one from DoBoardAction.
 */
#include "webproto/DeviceExchange.h"

#include "log/LogManager.h"
#include "webproto/AnswerSinks.h"
#include "webproto/BackupDownload.h"
#include "webproto/CZLKInetSession.h"
#include "webproto/DeviceRequests.h"
#include "webproto/ExchangeContext.h"
#include "webproto/MultipartBody.h"
#include "webproto/PostExchange.h"

#include <array>
#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

namespace zlk {
namespace {

// Turns the body's file events into the upload's reports, log lines and progress.
class UploadReporter : public MultipartBody::Listener {
public:
    // `announcedExtra`: bytes added to a file's size in its "Uploading file" text.
    UploadReporter(ExchangeContext& context, const MultipartBody& body,
                   std::uint64_t announcedExtra)
        : context_(context), body_(body), announcedExtra_(announcedExtra) {}

    // Called just before a file's first byte is read. The text carries part.size plus
    // announcedExtra_, so a 100-byte logo with an extra of 2 reads "(102 bytes)", while progress
    // keeps the bare size. fileSent is reset here, so with several files it reflects only the file
    // in flight or the last one finished.
    void OnFileStarting(std::size_t index) override {
        const MultipartBody::FilePart& part = body_.File(index);
        const std::uint64_t size = part.size + announcedExtra_;
        ExchangeResult& result = context_.Result();
        result.info = "Uploading file \"" + part.path + "\" (" + std::to_string(size) + " bytes)";
        context_.Report(result.info, 0);
        Log("%s. Uploading file: devid:%d. file:%s, size:%llu.", context_.Operation(),
            context_.Devid(), part.path.c_str(), static_cast<unsigned long long>(size));
        result.fileSent = false;
        // Marked final so this zero line always gets past the progress throttle.
        context_.Progress(part.path, 0, part.size, true);
    }
    void OnFileProgress(std::size_t index, std::uint64_t done) override {
        const MultipartBody::FilePart& part = body_.File(index);
        // Only the call where done reaches the size is forced through the throttle; earlier calls
        // may be dropped.
        context_.Progress(part.path, done, part.size, done == part.size);
    }
    // Fires as soon as the file's last byte is copied, before the CR LF that follows the file goes
    // out.
    void OnFileSent(std::size_t /*index*/) override {
        context_.Report("Upload completed", 0);
        Log("%s. Upload completed: devid:%d.", context_.Operation(), context_.Devid());
        context_.Result().fileSent = true;
    }

private:
    ExchangeContext& context_;
    const MultipartBody& body_;
    std::uint64_t announcedExtra_;
};

// The port comes from DevicePort, which reads the same secure flag passed here, so the scheme and
// port agree.
PostTarget MakeTarget(const DeviceTarget& device, std::string object, std::string boundary) {
    return PostTarget{device.address, DevicePort(device), device.secure, std::move(object),
                      std::move(boundary)};
}

// Sends the request and turns the transport's outcome into the exchange's result; the sink
// has set it when the device answered.
void Exchange(CZLKInetSession& session, ExchangeContext& context, const PostTarget& target,
              MultipartBody& body, const ExchangeOptions& options, StopSignal& stop,
              ResponseSink& sink) {
    Log("%s. Sending request: devid:%d.", context.Operation(), context.Devid());
    // Blocks until the request ends. For a Completed outcome the sink has already filled the
    // result, so that case leaves it alone.
    const PostOutcome outcome = RunPost(session, target, body, options, stop, sink);
    ExchangeResult& result = context.Result();
    switch (outcome.kind) {
    case PostOutcome::Kind::Completed:
        break;
    case PostOutcome::Kind::Interrupted:
        // Only an upload cut short counts as done; any other wait just ends.
        result.info = "Interrupted";
        // Example: a stop while the file piece, or one still ahead, is unread gives true; a stop
        // while waiting for the answer after the whole body went out gives false.
        result.result = body.HasUnsentFileContent();
        result.outcome = ExchangeOutcome::Interrupted;
        Log("%s. Interrupted: devid:%d.", context.Operation(), context.Devid());
        break;
    // The transport's message becomes the info text; its code goes only to the log.
    case PostOutcome::Kind::TransportError:
        result.info = outcome.message;
        result.result = false;
        result.outcome = ExchangeOutcome::Failed;
        Log("%s. Got CInternetException: devid:%d. code:%d.", context.Operation(), context.Devid(),
            outcome.code);
        break;
    }
}

// Common exit of every path that reached a real attempt: logs the result as 1 or 0 with the info
// text, then returns a copy of the context's result.
ExchangeResult Exit(ExchangeContext& context) {
    const ExchangeResult& result = context.Result();
    Log("%s. Exiting: devid:%d. retval:%d (info:%s).", context.Operation(), context.Devid(),
        result.result ? 1 : 0, result.info.c_str());
    return result;
}

// Reports a Warning (level 1) and logs EINVAL together with the device folder that would have been
// used, the backup folder followed by the device name. The outcome keeps its default of Failed.
ExchangeResult Refused(ExchangeContext& context, const std::string& backupFolder) {
    context.Result().info = "Cannot create backup file!"; // the device's result says why
    context.Report(context.Result().info, 1);
    Log("%s. Create backup file failed: devid:%d. error:%d, file:%s.", context.Operation(),
        context.Devid(), EINVAL, (backupFolder + context.Target().name).c_str());
    context.Result().result = false;
    return Exit(context);
}

// SingleResult, and any form not listed, gets a SingleResultSink; only the backup sink also needs
// the backup folder.
std::unique_ptr<ResponseSink> MakeSink(AnswerForm form, ExchangeContext& context,
                                       const ExchangeOptions& options) {
    switch (form) {
    case AnswerForm::MessageStream:
        return std::make_unique<MessageStreamSink>(context);
    case AnswerForm::BackupFile:
        return std::make_unique<BackupSink>(context, options.backupFolder);
    case AnswerForm::SingleResult:
        break;
    }
    return std::make_unique<SingleResultSink>(context);
}

} // namespace

ExchangeResult DoBoardAction(CZLKInetSession& session, const DeviceTarget& target,
                             DeviceAction action, const std::string& file, const std::string& extra,
                             const ExchangeOptions& options, StopSignal& stop,
                             const ExchangeHooks& hooks) {
    ExchangeContext context("DoBoardAction", target, action, hooks);
    Log("DoBoardAction. Entering: devid:%d. action:%d.", target.devid, static_cast<int>(action));
    // No action returns the default result (false, empty info, Failed) without the exit log line.
    if (action == DeviceAction::None) {
        return context.Result();
    }
    // Out-of-range codes have an empty name. The company details upload is refused here; it goes
    // through DoLogoUploadAction instead.
    if (ActionName(action).empty() || action == DeviceAction::UploadLogo) {
        context.Result().info = "Unsupported action";
        return Exit(context);
    }
    // Reported before the backup check, so a refused backup shows the same two lines as
    // RefuseBackup.
    context.Report(std::string(ActionProgressText(action)), 0);
    if (action == DeviceAction::BackupDownload &&
        !BackupFolderUsable(options.backupFolder, target.name)) {
        return Refused(context, options.backupFolder);
    }

    const RequestSpec spec = BuildRequestSpec(action, target, extra);
    // One boundary per request; the same string must frame every field, the file header and the
    // closing.
    const std::string boundary = NewBoundary();
    MultipartBody body(FormatFields(boundary, spec.fields));
    if (!file.empty()) {
        // A file that cannot be opened is left out: the request goes with its fields only.
        body.AddFile(FormatFileHeader(boundary, spec.fileField, file), file);
    }
    // Added last: Read emits pieces in the order they were added.
    body.AddClosing(FormatClosing(boundary));
    // An extra of 0 announces each file at its own size.
    UploadReporter reporter(context, body, 0);
    // The reporter lives on this frame and is called while Exchange sends the body, so it must
    // stay alive until Exchange returns.
    body.SetListener(&reporter);

    const std::unique_ptr<ResponseSink> sink = MakeSink(spec.answer, context, options);
    Exchange(session, context, MakeTarget(target, spec.object, boundary), body, options, stop,
             *sink);
    return Exit(context);
}

ExchangeResult DoLogoUploadAction(CZLKInetSession& session, const DeviceTarget& target,
                                  const CompanyDetails& details, const ExchangeOptions& options,
                                  StopSignal& stop, const ExchangeHooks& hooks) {
    ExchangeContext context("DoLogoUploadAction", target, DeviceAction::UploadLogo, hooks);
    Log("DoLogoUploadAction. Entering: devid:%d. action:%d.", target.devid,
        static_cast<int>(DeviceAction::UploadLogo));
    // The action is fixed here, so there is no unsupported-action check.
    context.Report(std::string(ActionProgressText(DeviceAction::UploadLogo)), 0);

    const std::string boundary = NewBoundary();
    // Fields go out in this order; the three texts from CompanyDetails travel under the device's
    // field names.
    const std::vector<FormField> fields = {
        {"username", target.username},          {"passwd", target.password},
        {"companyUrl", details.website},        {"companyShortName", details.logoLinkText},
        {"companyName", details.copyrightText}, {"cgiaction", "Save"},
    };
    MultipartBody body(FormatFields(boundary, fields));
    // Fixed order: logo, running logo, icon. The pointers point into details, which outlives the
    // loop.
    const std::array<std::pair<const char*, const std::string*>, 3> files = {{
        {"uploadNewLogo", &details.logo},
        {"uploadNewRunningLogo", &details.runningLogo},
        {"uploadNewIcon", &details.icon},
    }};
    for (const auto& [field, path] : files) {
        // Empty paths are skipped here; unreadable ones are dropped by AddFile, whose result is
        // not checked.
        if (!path->empty()) {
            body.AddFile(FormatFileHeader(boundary, field, *path), *path);
        }
    }
    body.AddClosing(FormatClosing(boundary));
    UploadReporter reporter(context, body, 2); // announced with the CR LF that follows it
    body.SetListener(&reporter);

    // The answer is read by LogoAnswerSink; the request table is not consulted for this action.
    LogoAnswerSink sink(context);
    Exchange(session, context, MakeTarget(target, "loadlogo.cgi", boundary), body, options, stop,
             sink);
    return Exit(context);
}

bool BackupFolderUsable(const std::string& backupFolder, const std::string& name) {
    // Example: "" or "backups/" fails before the name is looked at; "/srv/b/" passes only if
    // IsSafeFolderName accepts the device name.
    return !backupFolder.empty() && backupFolder.front() == '/' && IsSafeFolderName(name);
}

ExchangeResult RefuseBackup(const DeviceTarget& target, const ExchangeOptions& options,
                            const ExchangeHooks& hooks) {
    // Uses DoBoardAction's operation name so its log lines match a refusal made inside
    // DoBoardAction.
    ExchangeContext context("DoBoardAction", target, DeviceAction::BackupDownload, hooks);
    Log("DoBoardAction. Entering: devid:%d. action:%d.", target.devid,
        static_cast<int>(DeviceAction::BackupDownload));
    context.Report(std::string(ActionProgressText(DeviceAction::BackupDownload)), 0);
    return Refused(context, options.backupFolder);
}

} // namespace zlk
