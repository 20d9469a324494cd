/*
 * Implements DeviceProtocol by forwarding each call to the web protocol library's free functions
 * with the shared session. Only QueryStatus does more: it runs a GetInfo action and parses the
 * returned info text into the caller's DeviceStatus.
 */
#include "engine/WebDeviceProtocol.h"

#include "webproto/CZLKInetSession.h"
#include "webproto/StatusText.h"

namespace zlk {

WebDeviceProtocol::WebDeviceProtocol(std::shared_ptr<CZLKInetSession> session)
    : session_(std::move(session)) {}

void ApplyStatusText(const std::string& text, DeviceStatus& status) {
    status.statusText = text;
    // statusText is replaced every time, even by an empty or unparsable text. The parsed fields
    // change only where the parse found a value, so a partial reply keeps previously known
    // versions.
    StatusRecord record = ParseStatusText(text);
    // A generic lambda, so one helper serves every field type; `parsed` is tested and dereferenced
    // like an optional.
    auto apply = [](auto& field, const auto& parsed) {
        if (parsed) {
            field = *parsed;
        }
    };
    apply(status.softwareVersion, record.softwareVersion);
    apply(status.productName, record.productName);
    apply(status.uptime, record.uptime);
    apply(status.hostName, record.hostName);
    apply(status.firmwareVersion, record.firmwareVersion);
    apply(status.versionSuffix, record.versionSuffix);
    apply(status.versionDetail, record.versionDetail);
}

ExchangeResult WebDeviceProtocol::QueryStatus(const DeviceTarget& target,
                                              const ExchangeOptions& options, StopSignal& stop,
                                              const ExchangeHooks& hooks, DeviceStatus& status) {
    // GetInfo needs no file or extra argument. The status is applied from result.info whatever the
    // outcome of the exchange.
    ExchangeResult result =
        zlk::DoBoardAction(*session_, target, DeviceAction::GetInfo, {}, {}, options, stop, hooks);
    ApplyStatusText(result.info, status);
    return result;
}

ExchangeResult WebDeviceProtocol::DoBoardAction(const DeviceTarget& target, DeviceAction action,
                                                const std::string& file, const std::string& extra,
                                                const ExchangeOptions& options, StopSignal& stop,
                                                const ExchangeHooks& hooks) {
    // The zlk:: qualification is required: inside the class, an unqualified name would find this
    // member function and recurse.
    return zlk::DoBoardAction(*session_, target, action, file, extra, options, stop, hooks);
}

ExchangeResult WebDeviceProtocol::DoLogoUploadAction(const DeviceTarget& target,
                                                     const CompanyDetails& details,
                                                     const ExchangeOptions& options,
                                                     StopSignal& stop, const ExchangeHooks& hooks) {
    // Qualified for the same reason as DoBoardAction above.
    return zlk::DoLogoUploadAction(*session_, target, details, options, stop, hooks);
}

} // namespace zlk
