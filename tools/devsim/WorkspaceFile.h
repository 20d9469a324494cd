#pragma once

// The workspace file that points the console at simulated devices: one anonymous section per
// device with the console's eleven keys, CR LF line ends, passwords scrambled as the console
// stores them.

#include "devsim/DeviceSimulator.h"

#include <string>

namespace zlk::devsim {

// The file's text for every device of `simulator`, in index order.
std::string WorkspaceText(const DeviceSimulator& simulator, const std::string& group = "Simulator");

// Writes the text to `path` (readable by its owner only, as it holds credentials), through a
// temporary file renamed over the old one. Throws std::runtime_error on failure.
void WriteWorkspaceFile(const DeviceSimulator& simulator, const std::string& path);

} // namespace zlk::devsim
