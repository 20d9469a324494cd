/*
 * Collects one operation's per-device results and turns them into output and an exit status. The
 * constructor prints the table header, and Add prints one padded row per result as it arrives
 * (table mode only) and stores it. Finish, called after the last Add, writes the whole JSON
 * document in selection order and picks the exit code. Column widths come from the longest
 * selected name, fixed at construction.
 */
#include "cli/DeviceReport.h"

#include "cli/CliErrors.h"
#include "cli/TextTable.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace zlk::cli {

const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
    case Outcome::Ok:
        return "ok";
    case Outcome::Failed:
        return "failed";
    case Outcome::Skipped:
        return "skipped";
    case Outcome::Interrupted:
        return "interrupted";
    }
    // Reached only for a value outside the four enumerators, and it reads as a failure.
    return "failed";
}

DeviceReport::DeviceReport(Context& context, const Invocation& invocation, std::string workspace,
                           const std::vector<std::string>& names)
    : context_(context), invocation_(invocation), workspace_(std::move(workspace)), order_(names) {
    // nameWidth_ starts at 6, the width of "DEVICE", so with names "a" and "kitchen" it becomes 7
    // and the header is "DEVICE" plus three spaces.
    for (const std::string& name : names) {
        nameWidth_ = std::max(nameWidth_, name.size());
    }
    if (!invocation_.json) {
        std::string header = "DEVICE";
        header.resize(nameWidth_ + 2, ' ');
        context_.out << header << "RESULT       INFO\n" << std::flush;
    }
}

void DeviceReport::Add(DeviceResult result) {
    if (!invocation_.json) {
        std::string name = PrintableText(result.name);
        // A name longer than every selected one widens only its own row instead of being cut.
        name.resize(std::max(nameWidth_, name.size()) + 2, ' ');
        std::string outcome = OutcomeName(result.outcome);
        // 13 matches "RESULT" plus the seven spaces after it in the header, so the INFO column
        // lines up.
        outcome.resize(13, ' ');
        std::string line = name + outcome + PrintableText(result.info);
        // Drops the padding left when info is empty, so "a" with width 7 gives "a" plus eight
        // spaces and "ok", with nothing after it.
        line.erase(line.find_last_not_of(' ') + 1);
        context_.out << line << "\n" << std::flush;
    }
    results_.push_back(std::move(result));
}

int DeviceReport::Finish(bool interrupted) {
    // An empty result set never counts as success.
    bool allOk = !results_.empty() &&
                 std::all_of(results_.begin(), results_.end(),
                             [](const DeviceResult& r) { return r.outcome == Outcome::Ok; });
    if (invocation_.json) {
        // Lines come as devices finish; the document lists them in the workspace's order.
        auto rank = [this](const DeviceResult& r) {
            // A name missing from order_ ranks order_.size() and sorts last; stable_sort keeps
            // finishing order among equal ranks.
            return std::find(order_.begin(), order_.end(), r.name) - order_.begin();
        };
        std::stable_sort(
            results_.begin(), results_.end(),
            [&](const DeviceResult& a, const DeviceResult& b) { return rank(a) < rank(b); });
        JsonWriter json;
        json.BeginObject()
            .Field("command", invocation_.command)
            .Field("workspace", workspace_)
            .Key("devices")
            .BeginArray();
        for (const DeviceResult& r : results_) {
            json.BeginObject()
                .Field("name", r.name)
                .Field("address", r.address)
                .Field("state", r.state)
                .Field("result", OutcomeName(r.outcome))
                .Field("info", r.info)
                .Field("seconds", r.seconds)
                .EndObject();
        }
        json.EndArray()
            .Field("ok", allOk && !interrupted)
            .Field("interrupted", interrupted)
            .EndObject();
        context_.out << json.Text() << "\n" << std::flush;
    } else if (results_.empty()) {
        context_.err << "zlkctl: no device selected\n";
    }
    // An interruption wins over the outcomes: the status is kExitInterrupted even if every device
    // was Ok.
    if (interrupted) {
        return kExitInterrupted;
    }
    return allOk ? kExitOk : kExitFailed;
}

} // namespace zlk::cli
