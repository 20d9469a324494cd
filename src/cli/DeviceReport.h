#pragma once

#include "cli/Companion.h"
#include "cli/JsonWriter.h"

#include <string>
#include <vector>

namespace zlk::cli {

enum class Outcome { Ok, Failed, Skipped, Interrupted };
const char* OutcomeName(Outcome outcome);

// One device's line of an operation's result.
struct DeviceResult {
    std::string name;
    std::string address;
    std::string state; // the state the operation found the device in
    Outcome outcome = Outcome::Failed;
    std::string info;
    double seconds = 0;
};

// An operation's results: in table form one line per device as each finishes, with --json
// one document at the end. The exit status follows from the outcomes.
class DeviceReport {
public:
    DeviceReport(Context& context, const Invocation& invocation, std::string workspace,
                 const std::vector<std::string>& names);

    void Add(DeviceResult result);
    // Prints the JSON document (with --json) and returns the exit status: 130 when
    // interrupted, 0 when every device succeeded, else 1.
    int Finish(bool interrupted);

private:
    Context& context_;
    const Invocation& invocation_;
    std::string workspace_;
    std::size_t nameWidth_ = 6;
    std::vector<std::string> order_; // the selection's order, for the JSON document
    std::vector<DeviceResult> results_;
};

} // namespace zlk::cli
