/*
 * Streams a multipart request body whose length is fixed before sending. The constructor takes the
 * field text, AddFile opens a file and adds its header, content and CR LF, and AddClosing adds the
 * end; only then should Read pull bytes. Read walks the pieces with piece_ and offset_, reading
 * file pieces one block at a time through block_ and telling the listener when each file starts,
 * progresses and ends. Each file is counted at its size when it was added, so a file that later
 * shrinks makes reading fail rather than send a short body.
 */
#include "webproto/MultipartBody.h"

#include "webproto/DeviceExchange.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace zlk {

// The self-move check keeps the descriptor from being closed and then handed back to itself.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        Reset();
        fd_ = other.Release();
    }
    return *this;
}

// Returns true when nothing was open; the descriptor is forgotten even if close fails.
bool UniqueFd::Reset() {
    if (fd_ < 0) {
        return true;
    }
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0;
}

MultipartBody::MultipartBody(std::string fieldsText) {
    contentLength_ = fieldsText.size();
    pieces_.push_back(Piece{std::move(fieldsText)});
}

// If open or fstat fails, or the path is not a regular file, nothing is added and false is
// returned; fd closes the descriptor on the way out.
bool MultipartBody::AddFile(const std::string& header, const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!fd.Valid() || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    const std::size_t index = files_.size();
    files_.push_back(FilePart{path, static_cast<std::uint64_t>(info.st_size), std::move(fd)});
    pieces_.push_back(Piece{header});
    pieces_.push_back(Piece{std::string(), index});
    pieces_.push_back(Piece{"\r\n"});
    // Example: a 150-byte header and a 1000-byte file add 1152 to the length.
    contentLength_ += header.size() + files_.back().size + 2;
    return true;
}

void MultipartBody::AddClosing(const std::string& closing) {
    contentLength_ += closing.size();
    pieces_.push_back(Piece{closing});
}

bool MultipartBody::HasUnsentFileContent() const {
    // The search starts at the current piece, and piece_ passes a file only after its last byte,
    // so a half-sent file still counts.
    for (std::size_t i = piece_; i < pieces_.size(); ++i) {
        if (pieces_[i].IsFile()) {
            return true;
        }
    }
    return false;
}

bool MultipartBody::FillBlock(FilePart& part, ReadStatus& status) {
    // The stop is checked once per block, so it takes effect between reads, not within one.
    if (stop_ != nullptr && stop_->IsRequested()) {
        status = ReadStatus::Stopped;
        return false;
    }
    block_.resize(kBlockSize);
    const std::uint64_t left = part.size - fileDone_;
    // Reading no more than what is left keeps a file that grew from sending past its announced
    // size.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlockSize));
    ssize_t got = 0;
    // Retries a read that a signal interrupted.
    do {
        got = ::read(part.fd.Get(), block_.data(), want);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        // The announced length can no longer be met: the request must not go out short.
        fileError_ = "Cannot read file \"" + part.path +
                     "\": " + (got < 0 ? std::string(std::strerror(errno)) : "it became shorter");
        status = ReadStatus::FileError;
        return false;
    }
    block_.resize(static_cast<std::size_t>(got));
    blockPos_ = 0;
    return true;
}

std::size_t MultipartBody::Read(char* buffer, std::size_t capacity, ReadStatus& status) {
    status = ReadStatus::Data;
    std::size_t filled = 0;
    while (filled < capacity && piece_ < pieces_.size()) {
        Piece& piece = pieces_[piece_];
        if (!piece.IsFile()) {
            const std::size_t n = std::min(capacity - filled, piece.text.size() - offset_);
            std::memcpy(buffer + filled, piece.text.data() + offset_, n);
            filled += n;
            offset_ += n;
            if (offset_ == piece.text.size()) {
                ++piece_;
                offset_ = 0;
            }
            continue;
        }
        FilePart& part = files_[piece.file];
        // The first entry into a file piece resets the counters and announces the file.
        if (!fileStarted_) {
            fileStarted_ = true;
            fileDone_ = 0;
            block_.clear();
            blockPos_ = 0;
            if (listener_ != nullptr) {
                listener_->OnFileStarting(piece.file);
            }
        }
        // Refills only when the block is used up and bytes remain. A zero-length file goes
        // straight to its end with no progress call.
        if (fileDone_ < part.size && blockPos_ == block_.size()) {
            if (!FillBlock(part, status)) {
                return 0;
            }
        }
        const std::size_t n = std::min(capacity - filled, block_.size() - blockPos_);
        std::memcpy(buffer + filled, block_.data() + blockPos_, n);
        filled += n;
        blockPos_ += n;
        fileDone_ += n;
        if (listener_ != nullptr && n > 0) {
            listener_->OnFileProgress(piece.file, fileDone_);
        }
        // The descriptor closes as soon as the last byte is copied, before the listener hears of
        // it.
        if (fileDone_ == part.size) {
            part.fd.Reset();
            fileStarted_ = false;
            ++piece_;
            if (listener_ != nullptr) {
                listener_->OnFileSent(piece.file);
            }
        }
    }
    // End is signalled only by a call that copies nothing, so the call that delivers the last
    // bytes still returns Data.
    if (filled == 0 && piece_ >= pieces_.size()) {
        status = ReadStatus::End;
    }
    return filled;
}

} // namespace zlk
