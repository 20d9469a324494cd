/*
 * Runs a Python script as a child process, with its standard input and output on pipes, and keeps
 * the first line the script prints. The constructor puts the interpreter path in front of the
 * arguments and spawns the child. It then reads until a newline, 20 s of silence or end of file,
 * keeps only the text before the newline, and refuses anything not starting with "READY ". Words
 * splits the rest of that line on single spaces. Stop closes the child's input, waits for the
 * child and kills it if needed. It resets pid_, so a later call does nothing.
 */
#pragma once

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace zlk::test {

// A peer written in Python, run with Debian's interpreter for the life of the object. The
// script announces itself with one line on its standard output ("READY ..."), which is kept,
// and ends when its standard input closes.
class ScriptPeer {
public:
    // args is taken by value, so putting the interpreter in front does not touch the caller's
    // vector.
    explicit ScriptPeer(std::vector<std::string> args) {
        args.insert(args.begin(), "/usr/bin/python3");
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        // If the second pipe fails, the first pair is closed before throwing.
        if (::pipe2(output, O_CLOEXEC) != 0) {
            ::close(input[0]);
            ::close(input[1]);
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        // Only the write end of the child's input is kept. Closing it is what tells the script to
        // end.
        toPeer_ = input[1];
        if (spawned != 0) {
            ::close(output[0]);
            ::close(toPeer_);
            throw std::runtime_error("cannot start /usr/bin/python3");
        }
        pollfd watch{output[0], POLLIN, 0};
        while (line_.find('\n') == std::string::npos && ::poll(&watch, 1, 20000) > 0) {
            char chunk[512];
            const ssize_t got = ::read(output[0], chunk, sizeof chunk);
            if (got <= 0) {
                break;
            }
            line_.append(chunk, static_cast<std::size_t>(got));
        }
        ::close(output[0]);
        // Output after the first newline is dropped. With no newline, find gives npos and the
        // whole text is kept.
        line_ = line_.substr(0, line_.find('\n'));
        if (line_.rfind("READY ", 0) != 0) {
            // A constructor that throws gets no destructor call, so the child is stopped and
            // reaped here.
            Stop();
            throw std::runtime_error("the peer did not start: " + line_);
        }
    }
    ~ScriptPeer() { Stop(); }
    ScriptPeer(const ScriptPeer&) = delete;
    ScriptPeer& operator=(const ScriptPeer&) = delete;

    // The words of the READY line after "READY".
    [[nodiscard]] std::vector<std::string> Words() const {
        std::vector<std::string> words;
        // Starts past "READY ". For "READY 4000 abc", the first word ends at the space at 10,
        // giving "4000". The next starts at 11 and runs to the end, giving "abc". Two spaces in a
        // row give an empty word. A bare "READY " gives no words.
        std::size_t at = 6;
        while (at < line_.size()) {
            const std::size_t end = line_.find(' ', at);
            words.push_back(line_.substr(at, end - at));
            at = end == std::string::npos ? line_.size() : end + 1;
        }
        return words;
    }

private:
    void Stop() {
        // pid_ is -1 once the child has been reaped.
        if (pid_ <= 0) {
            return;
        }
        ::close(toPeer_);
        int status = 0;
        // 100 tries, 20 ms apart, give the script about 2 s to exit on its own.
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            ::usleep(20000);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    pid_t pid_ = -1;
    int toPeer_ = -1;
    std::string line_;
};

} // namespace zlk::test
