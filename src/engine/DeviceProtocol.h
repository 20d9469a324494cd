#pragma once

#include "engine/DeviceTypes.h"
#include "webproto/DeviceExchange.h"

#include <memory>
#include <string>

namespace zlk {

// What a device worker needs of the device web protocol. The engine holds it through a
// std::shared_ptr shared by every worker (also abandoned ones), so it must outlive them.
//
// All calls are made on device worker threads, several at once for different devices; an
// implementation must be thread-safe across devices. Each call is one complete exchange and
// must return within about a second once `stop` is requested. Failures are results, never
// exceptions.
class DeviceProtocol {
public:
    virtual ~DeviceProtocol() = default;

    // A fresh stop signal for one worker run; an implementation may return a subclass that
    // wakes its network wait when Request() is called.
    [[nodiscard]] virtual std::shared_ptr<StopSignal> MakeStopSignal() {
        return std::make_shared<StopSignal>();
    }

    // The status query: sets `status.statusText` to the exchange's info text whatever the
    // outcome, then parses it into the other status fields (fields the text does not
    // reach keep their values). Result true when the device answered 2xx.
    virtual ExchangeResult QueryStatus(const DeviceTarget& target, const ExchangeOptions& options,
                                       StopSignal& stop, const ExchangeHooks& hooks,
                                       DeviceStatus& status) = 0;

    // One device action (never GetInfo or UploadLogo): `file` is the file to send or empty,
    // `extra` is used by UploadScenario only.
    virtual ExchangeResult DoBoardAction(const DeviceTarget& target, DeviceAction action,
                                         const std::string& file, const std::string& extra,
                                         const ExchangeOptions& options, StopSignal& stop,
                                         const ExchangeHooks& hooks) = 0;

    // The company details upload.
    virtual ExchangeResult DoLogoUploadAction(const DeviceTarget& target,
                                              const CompanyDetails& details,
                                              const ExchangeOptions& options, StopSignal& stop,
                                              const ExchangeHooks& hooks) = 0;
};

} // namespace zlk
