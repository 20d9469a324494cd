/*
 * Tests pass Session(), a LocalDevice target, options and a Recorder's hooks to the exchange
 * calls, then inspect what the recorder collected. The session is shared by all tests in the
 * process, while each Recorder belongs to one test object.
 */
#pragma once

// A device target, options and recording hooks for exchanges against a local peer.

#include "webproto/CZLKInetSession.h"
#include "webproto/DeviceExchange.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zlk::test {

// A function-local static, so every caller shares one session, created on first use.
inline CZLKInetSession& Session() {
    static CZLKInetSession session;
    return session;
}

// Collects report texts with their levels, and progress done and total values, in call order.
// Clear empties these logs but leaves the hooks in place.
struct Recorder {
    std::vector<std::pair<std::string, int>> reports;
    std::vector<std::uint64_t> progressDone;
    std::vector<std::uint64_t> progressTotal;
    ExchangeHooks hooks;

    Recorder() {
        hooks.report = [this](const std::string& text, int level) {
            reports.emplace_back(text, level);
        };
        hooks.progress = [this](const std::string& /*file*/, std::uint64_t done,
                                std::uint64_t total) {
            progressDone.push_back(done);
            progressTotal.push_back(total);
        };
    }
    Recorder(const Recorder&) = delete; // the hooks point at this object
    Recorder& operator=(const Recorder&) = delete;
    void Clear() {
        reports.clear();
        progressDone.clear();
        progressTotal.clear();
    }
    // Formats each report as its text followed by its level in brackets, for example "Rebooting
    // [1]".
    [[nodiscard]] std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const auto& [text, level] : reports) {
            texts.push_back(text + " [" + std::to_string(level) + "]");
        }
        return texts;
    }
};

// A plain target puts the port in port and leaves sport empty, and a secure one does the reverse;
// for example, port 8443 with secure set gives sport "8443".
inline DeviceTarget LocalDevice(std::uint16_t port, bool secure = false) {
    DeviceTarget target;
    target.devid = 7;
    target.name = "Dev";
    target.address = "127.0.0.1";
    target.secure = secure;
    target.port = secure ? "" : std::to_string(port);
    target.sport = secure ? std::to_string(port) : "";
    target.username = "admin";
    target.password = "s3cret";
    return target;
}

// Default options with only the request time-out changed, set to 2 seconds unless another value is
// given.
inline ExchangeOptions QuickOptions(int timeoutSeconds = 2) {
    ExchangeOptions options;
    options.requestTimeoutSeconds = timeoutSeconds;
    return options;
}

} // namespace zlk::test
