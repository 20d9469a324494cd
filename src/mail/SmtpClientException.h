#pragma once

#include <exception>

namespace zlk {

// A failed mail transaction. The code says which step failed; `what()` gives the fixed text
// of the code table ("SMTP: Undefined error id" for a code without a text of its own).
class SmtpClientException : public std::exception {
public:
    explicit SmtpClientException(int code) noexcept : code_(code) {}

    [[nodiscard]] int Code() const noexcept { return code_; }
    [[nodiscard]] const char* what() const noexcept override { return ErrorText(code_); }

    // The text of a code; never null, static storage.
    static const char* ErrorText(int code) noexcept;

private:
    int code_;
};

} // namespace zlk
