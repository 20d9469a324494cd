/*
 * Splits received bytes into SMTP replies by CR LF and reads the three-digit reply code.
 */
#include "mail/SmtpReply.h"

namespace zlk::smtpreply {

std::size_t CompleteLength(std::string_view data) {
    std::size_t position = 0;
    for (;;) {
        std::size_t end = data.find("\r\n", position);
        if (end == std::string_view::npos) {
            return 0;
        }
        std::string_view line = data.substr(position, end - position);
        position = end + 2;
        // A line shorter than four characters, or without '-' in its fourth place, ends the reply.
        // "250-a\r\n250 b\r\n" gives 14, and "250\r\n" gives 5.
        if (line.size() < 4 || line[3] != '-') {
            return position;
        }
    }
}

int Code(std::string_view reply) {
    if (reply.size() < 3) {
        return -1;
    }
    int code = 0;
    for (char c : reply.substr(0, 3)) {
        if (c < '0' || c > '9') {
            return -1;
        }
        // Digits are added in order, so "354" gives 354; characters after the third are ignored.
        code = code * 10 + (c - '0');
    }
    return code;
}

} // namespace zlk::smtpreply
