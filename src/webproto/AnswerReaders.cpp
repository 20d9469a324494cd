/*
 * Four incremental parsers each keep their state between Feed calls, so a marker or separator
 * split across chunks is still recognised. Feed may run any number of times, then Finish once the
 * body ends; Finish turns a still-pending answer into NotSupported. SingleResultReader rebuilds
 * text read by read and waits for the prefix and a closing semicolon. MessageStreamReader and
 * LogoAnswerReader split messages at double line feeds up to the end message, and
 * BackupAnswerReader checks a leading marker, then passes file bytes through.
 */
#include "webproto/AnswerReaders.h"

#include <algorithm>

namespace zlk {

AnswerKind SingleResultReader::Feed(std::string_view chunk) {
    if (state_ != AnswerKind::Pending) {
        return state_;
    }
    if (foreign_) {
        // The rest of a body that is not ours is read and dropped, up to the same bound.
        offset_ += chunk.size();
        if (offset_ > kMaxSingleResultAnswer) {
            state_ = AnswerKind::NotSupported;
        }
        return state_;
    }
    for (const char c : chunk) {
        // Read boundaries fall at offsets 0, 2047, 4094 and so on: a zero byte at offset 10 drops
        // offsets 10 to 2046, and text resumes at offset 2047.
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
    // Checked after Evaluate, so a result completed by the same bytes that cross the bound still
    // counts.
    if (state_ == AnswerKind::Pending && offset_ > kMaxSingleResultAnswer) {
        state_ = AnswerKind::NotSupported;
    }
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
    // Fewer than two characters after the prefix wait for more: a lone ";" stays Pending, while
    // ";x" yields an empty result.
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

bool MessageStreamReader::Feed(std::string_view chunk) {
    if (seen_ > kMaxMessageStreamAnswer) {
        return false;
    }
    if (!markerFound_) {
        // The marker may straddle chunks: search the new bytes with the tail of the old ones.
        markerTail_.append(chunk.substr(0, std::min(chunk.size(), kMaxMessageStreamAnswer)));
        markerFound_ = markerTail_.find(kStreamBeginMarker) != std::string::npos;
        // Keeping one byte fewer than the marker keeps any partial marker at the end of the old
        // bytes: a chunk ending with the marker's first 20 bytes and the next starting with its
        // other 10 still match.
        const std::size_t keep = kStreamBeginMarker.size() - 1;
        if (markerFound_) {
            markerTail_.clear();
        } else if (markerTail_.size() > keep) {
            markerTail_.erase(0, markerTail_.size() - keep);
        }
    }
    for (const char c : chunk) {
        // seen_ counts every byte, including skipped ones and those after the end message, so the
        // size bound covers the whole body.
        if (seen_++ < kStreamBeginMarker.size() || ended_) {
            continue; // the first 30 bytes are dropped, wherever the marker is
        }
        FeedMessageByte(c);
    }
    return seen_ <= kMaxMessageStreamAnswer;
}

void MessageStreamReader::FeedMessageByte(char c) {
    // A single line feed is held until the next byte shows whether it is a separator: in
    // "a\n\n\nb" the first two end "a", and the third is held, then put back before "b", giving
    // "\nb".
    if (c == '\n') {
        if (!lastWasLineFeed_) {
            lastWasLineFeed_ = true; // maybe the first of a separator: held back
            return;
        }
        lastWasLineFeed_ = false;
        // The end message is compared before it is stored, so it never appears in Messages().
        if (current_ == kStreamEndMessage) {
            ended_ = true;
            return;
        }
        // Only the newest kKeptMessages stay: the 65th message pushes out the first.
        if (messages_.size() == kKeptMessages) {
            messages_.erase(messages_.begin());
        }
        messages_.push_back(std::move(current_));
        current_.clear();
        return;
    }
    if (lastWasLineFeed_) {
        lastWasLineFeed_ = false;
        if (current_.size() < kMaxMessageLength) {
            current_.push_back('\n');
        }
    }
    if (current_.size() < kMaxMessageLength) {
        current_.push_back(c);
    }
}

AnswerKind MessageStreamReader::Finish() {
    // Without a marker anywhere, or with an oversized body, the collected messages are discarded,
    // so none are reported.
    if (!markerFound_ || seen_ > kMaxMessageStreamAnswer) {
        messages_.clear();
        return AnswerKind::NotSupported;
    }
    // A stream that stopped without its end message.
    return ended_ ? AnswerKind::StreamEnded : AnswerKind::NotSupported;
}

AnswerKind LogoAnswerReader::Feed(std::string_view chunk) {
    if (state_ != AnswerKind::Pending) {
        return state_;
    }
    // The head may arrive over several chunks; only its missing bytes are taken from this chunk,
    // and the rest of the chunk is message text.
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
        // Messages before the end message stay in ready_; text after it is left unread, because
        // later Feed calls return at once.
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
    // Swapping empties ready_, so each message is handed out once.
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
    // With the 28-byte marker, a chunk of its first 20 bytes leaves the reader Pending; a next
    // chunk of the other 8 bytes plus "DATA" matches and sets content to "DATA".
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
