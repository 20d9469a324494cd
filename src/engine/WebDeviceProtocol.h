#pragma once

#include "engine/DeviceProtocol.h"

#include <memory>

namespace zlk {

class CZLKInetSession;

// The device protocol over HTTP(S): the engine's seam bound to the web protocol library.
// Shares the one process-wide session; it must outlive every worker (the application waits
// for abandoned workers before it lets go of the session).
class WebDeviceProtocol : public DeviceProtocol {
public:
    explicit WebDeviceProtocol(std::shared_ptr<CZLKInetSession> session);

    ExchangeResult QueryStatus(const DeviceTarget& target, const ExchangeOptions& options,
                               StopSignal& stop, const ExchangeHooks& hooks,
                               DeviceStatus& status) override;
    ExchangeResult DoBoardAction(const DeviceTarget& target, DeviceAction action,
                                 const std::string& file, const std::string& extra,
                                 const ExchangeOptions& options, StopSignal& stop,
                                 const ExchangeHooks& hooks) override;
    ExchangeResult DoLogoUploadAction(const DeviceTarget& target, const CompanyDetails& details,
                                      const ExchangeOptions& options, StopSignal& stop,
                                      const ExchangeHooks& hooks) override;

private:
    std::shared_ptr<CZLKInetSession> session_;
};

// Applies a parsed status text to the status fields: only the fields the parse reached change.
void ApplyStatusText(const std::string& text, DeviceStatus& status);

} // namespace zlk
