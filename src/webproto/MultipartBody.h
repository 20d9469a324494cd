#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zlk {

class StopSignal;

// An open file descriptor, closed on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    [[nodiscard]] int Get() const { return fd_; }
    [[nodiscard]] bool Valid() const { return fd_ >= 0; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes; returns false when close reported an error (a write may not have reached disk).
    bool Reset();

private:
    int fd_ = -1;
};

// The body of one request as a sequence of pieces: the form fields, then per file its part
// header, its content streamed from disk in 8192-byte blocks and CR LF, then the closing
// delimiter. The length is known before the first byte goes out and is exactly what Read
// produces: a file that grows is cut to its announced size, one that shrinks fails the read.
// Used by one thread at a time.
class MultipartBody {
public:
    static constexpr std::size_t kBlockSize = 8192;

    // Told about the file parts as the body is produced (on the thread that calls Read).
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void OnFileStarting(std::size_t index) = 0;
        virtual void OnFileProgress(std::size_t index, std::uint64_t done) = 0;
        virtual void OnFileSent(std::size_t index) = 0;
    };

    struct FilePart {
        std::string path;
        std::uint64_t size = 0;
        UniqueFd fd;
    };

    enum class ReadStatus { Data, End, Stopped, FileError };

    explicit MultipartBody(std::string fieldsText);

    // Opens `path` for reading; when it is not an existing regular file that can be read,
    // returns false and adds nothing. Otherwise adds the header, the content and CR LF.
    bool AddFile(const std::string& header, const std::string& path);
    void AddClosing(const std::string& closing);

    [[nodiscard]] std::uint64_t ContentLength() const { return contentLength_; }
    [[nodiscard]] std::size_t FileCount() const { return files_.size(); }
    [[nodiscard]] const FilePart& File(std::size_t index) const { return files_[index]; }
    // Some file content has not been handed out yet (a stop now interrupts an upload).
    [[nodiscard]] bool HasUnsentFileContent() const;
    [[nodiscard]] const std::string& FileError() const { return fileError_; }

    void SetListener(Listener* listener) { listener_ = listener; }
    // Checked before each block read from a file; a request makes Read return Stopped.
    void SetStopSignal(const StopSignal* stop) { stop_ = stop; }

    // Copies the next bytes into `buffer`; returns how many and, in `status`, Data while bytes
    // came, End once the body is complete, Stopped or FileError when it cannot go on.
    std::size_t Read(char* buffer, std::size_t capacity, ReadStatus& status);

private:
    struct Piece {
        std::string text;                                // a text piece, or
        std::size_t file = static_cast<std::size_t>(-1); // the content of files_[file]
        [[nodiscard]] bool IsFile() const { return file != static_cast<std::size_t>(-1); }
    };

    bool FillBlock(FilePart& part, ReadStatus& status);

    std::vector<Piece> pieces_;
    std::vector<FilePart> files_;
    std::uint64_t contentLength_ = 0;
    Listener* listener_ = nullptr;
    const StopSignal* stop_ = nullptr;
    std::string fileError_;

    std::size_t piece_ = 0;
    std::size_t offset_ = 0;     // within a text piece
    std::uint64_t fileDone_ = 0; // bytes of the current file handed out
    bool fileStarted_ = false;
    std::vector<char> block_; // one block read from the file
    std::size_t blockPos_ = 0;
};

} // namespace zlk
