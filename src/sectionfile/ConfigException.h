#pragma once

#include <stdexcept>

namespace zlk {

// Raised when a section file cannot be opened, read, parsed or saved. what() is the full
// message shown to the user, such as "File \"/home/a/office.zlk\" is corrupted!".
class ConfigException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace zlk
