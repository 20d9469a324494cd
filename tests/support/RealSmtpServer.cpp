/*
 * Starts a Python SMTP script as a child process, inside a fresh temporary folder that holds the
 * test certificate, its key and a "mail" folder where the script stores what it receives. The
 * constructor builds the argument list, wires one pipe to the child's standard input and another
 * to its standard output, then blocks until the child prints "READY <port>". The input pipe stays
 * open for the object's life. The destructor closes it so the script ends, then reaps the child.
 * Messages reads the numbered files the script left in the mail folder.
 */
#include "support/RealSmtpServer.h"

#include "support/TestTls.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zlk::test {

RealSmtpServer::RealSmtpServer(const std::string& mode, const std::string& auth,
                               const std::string& refuse) {
    const std::string script = std::string(ZLK_SOURCE_DIR) + "/tests/support/smtp_server.py";
    // TempDir's operator/ yields a plain string, so the folder path can go straight into the
    // argument list.
    const std::string out = dir_ / "mail";
    std::filesystem::create_directory(out);
    const TestCertificate& certificate = TestCertificate::Get();
    WriteFile(dir_ / "cert.pem", certificate.certificatePem);
    WriteFile(dir_ / "key.pem", certificate.keyPem);

    std::vector<std::string> args{
        "/usr/bin/python3", script,  "--out",         out, "--mode", mode, "--cert",
        dir_ / "cert.pem",  "--key", dir_ / "key.pem"};
    if (!auth.empty()) {
        args.insert(args.end(), {"--auth", auth});
    }
    if (!refuse.empty()) {
        args.insert(args.end(), {"--refuse", refuse});
    }
    // argv points into the buffers of the strings in args, so args must not change between here
    // and the spawn.
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    int input[2];
    int output[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. The dup2 actions below give the
    // child copies on 0 and 1 that have the flag cleared.
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    // posix_spawn does not search PATH, so argv[0] must be a full path. It reports failure through
    // its return value, not errno.
    int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    // Only the write end of the child's input is kept. Closing the child's ends here lets read see
    // end of file if the child dies.
    toServer_ = input[1];
    if (spawned != 0) {
        ::close(output[0]);
        throw std::runtime_error("cannot start /usr/bin/python3");
    }

    // Wait for "READY <port>".
    std::string line;
    pollfd watch{output[0], POLLIN, 0};
    // Stops on the first newline, on 20 s without data, or when read reports end of file or an
    // error. For example, if the script exits silently, line stays empty and the error below
    // carries no text.
    while (line.find('\n') == std::string::npos && ::poll(&watch, 1, 20000) > 0) {
        char chunk[256];
        ssize_t got = ::read(output[0], chunk, sizeof chunk);
        if (got <= 0) {
            break;
        }
        line.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(output[0]);
    if (line.rfind("READY ", 0) != 0) {
        throw std::runtime_error("aiosmtpd did not start: " + line);
    }
    // stoi reads the digits after "READY " and stops at the newline, so "READY 2525\n" gives 2525.
    port_ = std::stoi(line.substr(6));
}

RealSmtpServer::~RealSmtpServer() {
    ::close(toServer_); // the script ends when its stdin closes
    int status = 0;
    // Polls 100 times, 20 ms apart, about 2 s in all, before killing the child and blocking until
    // it is reaped.
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            return;
        }
        ::usleep(20000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
}

std::vector<RealSmtpServer::Stored> RealSmtpServer::Messages() const {
    std::vector<Stored> stored;
    // Numbering starts at 1 and stops at the first missing .eml file, so a gap ends the list. A
    // missing .env reads as an empty string.
    for (int n = 1;; ++n) {
        std::string base = dir_ / ("mail/" + std::to_string(n));
        if (!std::filesystem::exists(base + ".eml")) {
            return stored;
        }
        stored.push_back({ReadFile(base + ".eml"), ReadFile(base + ".env")});
    }
}

} // namespace zlk::test
