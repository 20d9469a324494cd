#pragma once

#include "mail/SmtpError.h"

#include <exception>

namespace zlk {

// A failed mail transaction. The error says which step failed; `what()` gives its fixed text
// ("SMTP: Undefined error id" for an error without a text of its own).
class SmtpClientException : public std::exception {
public:
    explicit SmtpClientException(SmtpError error) noexcept : error_(error) {}

    [[nodiscard]] SmtpError Error() const noexcept { return error_; }
    // The error's number, as the log and the code table know it.
    [[nodiscard]] int Code() const noexcept { return static_cast<int>(error_); }
    [[nodiscard]] const char* what() const noexcept override { return SmtpErrorText(error_); }

private:
    SmtpError error_;
};

} // namespace zlk
