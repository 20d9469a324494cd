#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace zlk::cli {

// zlkctl's exit statuses.
inline constexpr int kExitOk = 0;       // every selected device (or the one check) succeeded
inline constexpr int kExitFailed = 1;   // something failed or a device was skipped
inline constexpr int kExitBadInput = 2; // bad usage or bad input; nothing was changed
inline constexpr int kExitInterrupted = 130;

// Bad input that is not a usage error: a missing file, an invalid host address, a duplicate
// device name, an unreadable workspace. One line naming what is wrong; exit status 2.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file named on the command line must exist as a regular file; the refusal says what the path
// names instead. Throws InputError.
inline void RequireFile(const std::string& path) {
    std::error_code ec;
    const auto type = std::filesystem::status(path, ec).type();
    switch (type) {
    case std::filesystem::file_type::regular:
        return;
    case std::filesystem::file_type::not_found:
    case std::filesystem::file_type::none:
        throw InputError("no such file: " + path);
    case std::filesystem::file_type::directory:
        throw InputError("a folder, not a file: " + path);
    case std::filesystem::file_type::fifo:
        throw InputError("a named pipe (FIFO), not a file: " + path);
    default:
        throw InputError("not a regular file: " + path);
    }
}

} // namespace zlk::cli
