#include "webproto/AnswerReaders.h"

#include <algorithm>

namespace zlk {

AnswerKind SingleResultReader::Feed(std::string_view chunk) {
    if (state_ != AnswerKind::Pending) {
        return state_;
    }
    if (foreign_) {
        return state_; // the rest of a body that is not ours is read and dropped
    }
    for (const char c : chunk) {
        if (offset_ % kReadSize == 0) {
            cutInRead_ = false; // a new read begins
        }
        ++offset_;
        if (cutInRead_) {
            continue;
        }
        if (c == '\0') {
            cutInRead_ = true;
            continue;
        }
        text_.push_back(c);
    }
    Evaluate();
    return state_;
}

void SingleResultReader::Evaluate() {
    if (!prefixFound_) {
        if (text_.size() < kSingleResultPrefix.size()) {
            return;
        }
        if (text_.compare(0, kSingleResultPrefix.size(), kSingleResultPrefix) != 0) {
            // Text is only ever appended: a body that does not open with the prefix never will.
            // It is still read to its end, so that a stall or a reset in the rest counts as the
            // transport failure it is; Finish() decides.
            foreign_ = true;
            text_.clear();
            return;
        }
        text_.erase(0, kSingleResultPrefix.size());
        prefixFound_ = true;
    }
    if (text_.size() < 2) {
        return;
    }
    const std::size_t end = text_.find(';');
    if (end == std::string::npos) {
        return;
    }
    result_ = text_.substr(0, end);
    state_ = AnswerKind::Result;
}

AnswerKind SingleResultReader::Finish() {
    if (state_ == AnswerKind::Pending) {
        state_ = AnswerKind::NotSupported;
    }
    return state_;
}

AnswerKind MessageStreamReader::Finish() {
    messages_.clear();
    if (body_.empty() || body_.find(kStreamBeginMarker) == std::string::npos) {
        return AnswerKind::NotSupported;
    }
    std::string_view rest(body_);
    rest.remove_prefix(kStreamBeginMarker.size());
    for (;;) {
        const std::size_t separator = rest.find(kMessageSeparator);
        if (separator == std::string_view::npos) {
            return AnswerKind::NotSupported; // the stream stopped without its end message
        }
        const std::string_view message = rest.substr(0, separator);
        if (message == kStreamEndMessage) {
            return AnswerKind::StreamEnded;
        }
        messages_.emplace_back(message);
        rest.remove_prefix(separator + kMessageSeparator.size());
    }
}

AnswerKind LogoAnswerReader::Feed(std::string_view chunk) {
    if (state_ != AnswerKind::Pending) {
        return state_;
    }
    if (head_.size() < kStreamBeginMarker.size()) {
        const std::size_t take = std::min(kStreamBeginMarker.size() - head_.size(), chunk.size());
        head_.append(chunk.substr(0, take));
        chunk.remove_prefix(take);
        if (head_.size() < kStreamBeginMarker.size()) {
            return state_;
        }
        if (head_ != kStreamBeginMarker) {
            state_ = AnswerKind::NotSupported;
            return state_;
        }
    }
    text_.append(chunk);
    std::size_t separator = 0;
    while ((separator = text_.find(kMessageSeparator)) != std::string::npos) {
        std::string message = text_.substr(0, separator);
        text_.erase(0, separator + kMessageSeparator.size());
        if (message == kStreamEndMessage) {
            state_ = AnswerKind::StreamEnded;
            break;
        }
        ready_.push_back(std::move(message));
    }
    return state_;
}

AnswerKind LogoAnswerReader::Finish() {
    if (state_ == AnswerKind::Pending) {
        state_ = AnswerKind::NotSupported;
    }
    return state_;
}

std::vector<std::string> LogoAnswerReader::TakeMessages() {
    std::vector<std::string> messages;
    messages.swap(ready_);
    return messages;
}

AnswerKind BackupAnswerReader::Feed(std::string_view chunk, std::string_view& content) {
    content = {};
    if (state_ == AnswerKind::Result) {
        content = chunk;
        return state_;
    }
    if (state_ != AnswerKind::Pending) {
        return state_;
    }
    const std::size_t take = std::min(kBackupMarker.size() - head_.size(), chunk.size());
    head_.append(chunk.substr(0, take));
    if (head_.size() < kBackupMarker.size()) {
        return state_;
    }
    state_ = head_ == kBackupMarker ? AnswerKind::Result : AnswerKind::NotSupported;
    if (state_ == AnswerKind::Result) {
        content = chunk.substr(take);
    }
    return state_;
}

AnswerKind BackupAnswerReader::Finish() {
    if (state_ == AnswerKind::Pending) {
        state_ = AnswerKind::NotSupported;
    }
    return state_;
}

} // namespace zlk
