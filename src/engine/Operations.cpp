/*
 * Performs the registry-side steps around a front-end operation. These are handing a request to
 * available devices in order, listing devices an image would downgrade, and building the report
 * mail a posted change asks for. The first two hold the registry lock across their whole loop.
 */
#include "engine/Operations.h"

#include "engine/DeviceRegistry.h"
#include "log/LogManager.h"

namespace zlk {

DispatchResult DispatchRequest(DeviceRegistry& registry, const std::vector<int>& order,
                               Candidates candidates,
                               const std::function<void(TavrelBoard&)>& request,
                               const std::function<bool()>& stopped) {
    DispatchResult result;
    auto lock = registry.Lock();
    for (int devid : order) {
        LockedDevice board = registry.GetBoard(devid);
        if (!board) {
            continue;
        }
        DispatchedDevice device{devid, board->Fields(), board->State()};
        // The check-mark filter comes first, so with Candidates::Checked an unchecked device lands
        // in neither list. For example, order {3,5,7} with 5 unchecked and 7 Unavailable queues 3
        // and skips 7.
        if (candidates == Candidates::Checked && !device.fields.sel) {
            continue;
        }
        if (device.state != DeviceState::Available || (stopped && stopped())) {
            result.skipped.push_back(std::move(device));
            continue;
        }
        request(*board);
        result.queued.push_back(std::move(device));
    }
    return result;
}

std::vector<NewerFirmware> FindNewerFirmware(DeviceRegistry& registry,
                                             const std::vector<int>& devids,
                                             std::uint32_t imageVersion) {
    std::vector<NewerFirmware> newer;
    auto lock = registry.Lock();
    for (int devid : devids) {
        LockedDevice board = registry.GetBoard(devid);
        if (!board || board->State() != DeviceState::Available) {
            continue;
        }
        const std::uint32_t version = board->Status().firmwareVersion;
        // Packed versions compare as plain unsigned numbers: a device at 0x020100 against an image
        // of 0x020005 is listed.
        if (version > imageVersion) {
            newer.push_back({devid, board->Fields().name, version});
        }
    }
    return newer;
}

std::optional<ReportMailText> ReportMailFor(DeviceRegistry& registry, int devid, unsigned mask) {
    if (mask != ChangeMask::kMailRequest) {
        return std::nullopt;
    }
    LockedDevice board = registry.GetBoard(devid);
    if (!board) {
        return std::nullopt;
    }
    const DeviceFields fields = board->Fields();
    const DeviceState state = board->State();
    // Fields and state are already copies, so the device is released before the mail is built.
    board.Release();
    if (!fields.sendmail) {
        Log("UpdateBoardInfo. Mail send disabled: devid:%d. ", devid);
        return std::nullopt;
    }
    return BuildReportMail(fields, state);
}

} // namespace zlk
