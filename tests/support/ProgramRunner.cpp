/*
 * Runs test programs in their own process and captures what they print. Child forks and execs the
 * exact argv and environment given (execve, with no PATH search). Its stdin is fed from a pipe or
 * /dev/null, and two reader threads drain stdout and stderr into strings under a mutex, waking
 * WaitForOutput on each chunk. Wait reaps the program and then joins the readers, so Out and Err
 * are complete. The destructor kills and reaps a program that was never waited for. FlattenJson
 * uses a Child running python3 to turn a JSON text into a map of path=value entries.
 */
#include "support/ProgramRunner.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace zlk::test {
namespace {
// A file descriptor closed with its owner unless taken.
class Fd {
public:
    // Owns one descriptor; copying and moving are deleted, so ownership only leaves through Take.
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&&) = delete;
    Fd& operator=(Fd&&) = delete;
    [[nodiscard]] int Get() const { return fd_; }
    // Gives up ownership, leaving -1, so that this object no longer closes the descriptor.
    int Take() { return std::exchange(fd_, -1); }
    void Close() {
        if (fd_ >= 0) {
            ::close(std::exchange(fd_, -1));
        }
    }

private:
    int fd_;
};

struct Pipe {
    // Delegating to the private constructor lets both ends come from a single pipe2 call before
    // the members are built.
    Pipe() : Pipe(Make()) {}
    Fd read;
    Fd write;

private:
    explicit Pipe(std::array<int, 2> fds) : read(fds[0]), write(fds[1]) {}
    static std::array<int, 2> Make() {
        std::array<int, 2> fds{};
        // O_CLOEXEC keeps these ends from leaking into other programs started by concurrent
        // threads. In the child, dup2 clears the flag on 0, 1 and 2, so only those descriptors
        // survive exec.
        if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        return fds;
    }
};

// The pointers point into `texts`, which must outlive them and must not be resized. The final
// nullptr ends the array, as execve requires.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

void WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    // Loops over partial writes and retries after EINTR. It stops silently once the pipe refuses
    // more bytes.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return; // the program closed its stdin early: what it read is what it got
        }
        done += static_cast<std::size_t>(n);
    }
}

// The Python script prints one line per leaf. For example, {"d":[{"n":"a"}]} gives "d.#=1" and
// "d.0.n=a". Newlines inside strings become \n, so every entry stays on one line.
const char* const kFlatten = R"(import json, sys
def walk(path, value):
    if isinstance(value, dict):
        for key, item in value.items():
            walk(path + [key], item)
    elif isinstance(value, list):
        print('.'.join(path + ['#']) + '=' + str(len(value)))
        for index, item in enumerate(value):
            walk(path + [str(index)], item)
    else:
        text = value if isinstance(value, str) else json.dumps(value)
        print('.'.join(path) + '=' + text.replace('\n', '\\n'))
walk([], json.loads(sys.stdin.read()))
)";

} // namespace

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::optional<std::string>& input) {
    // The copies provide non-const storage, because execve takes char* arrays.
    std::vector<std::string> args = argv;
    std::vector<std::string> vars = env;
    std::vector<char*> argp = Pointers(args);
    std::vector<char*> envp = Pointers(vars);
    // The pipes are made before fork so that parent and child share both ends.
    Pipe out;
    Pipe err;
    Pipe in;
    Fd devnull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    // In the child, only descriptors 0, 1 and 2 are rewired before exec.
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec: the test has threads.
        ::dup2(input ? in.read.Get() : devnull.Get(), 0);
        ::dup2(out.write.Get(), 1);
        ::dup2(err.write.Get(), 2);
        // fork copies the calling thread's signal mask and exec keeps it, so the mask is cleared
        // to let the program receive signals normally.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    pid_ = pid;
    // The parent closes the ends used by the child; if it kept the write ends open, the readers
    // would never see end of file.
    devnull.Close();
    out.write.Close();
    err.write.Close();
    in.read.Close();
    // The readers own their ends and close them at end of file.
    outReader_ = std::thread([this, fd = out.read.Take()] { Read(fd, out_); });
    errReader_ = std::thread([this, fd = err.read.Take()] { Read(fd, err_); });
    // The readers are already running, so a program that prints a lot while still reading its
    // input cannot block the write. `in` closes its write end when the constructor returns, giving
    // the program end of file.
    if (input) {
        WriteAll(in.write.Get(), *input);
    }
}

Child::~Child() {
    // A negative status means Wait never reaped the program, so it is killed and reaped here.
    // Joining the readers then waits for its pipes to close.
    if (status_ < 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    outReader_.join();
    errReader_.join();
}

void Child::Read(int fd, std::string& into) {
    char buffer[4096];
    for (;;) {
        // Each chunk is appended under the mutex and announced, so WaitForOutput sees the text
        // grow. End of file or an error stops the loop.
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        std::lock_guard lock(mutex_);
        into.append(buffer, static_cast<std::size_t>(n));
        grew_.notify_all();
    }
    ::close(fd);
}

void Child::Signal(int signal) const {
    // Only a program that has not been reaped is signalled, since its pid may be reused once it
    // has been reaped.
    if (status_ < 0) {
        ::kill(pid_, signal);
    }
}

int Child::Wait(std::chrono::milliseconds limit) {
    // Once reaped, the stored status is returned again. For example, a program killed by SIGKILL
    // (9) reports 137.
    if (status_ >= 0) {
        return status_;
    }
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        // Polls without blocking every 2 ms, so a program still running at the deadline gives -1
        // and stays unreaped.
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The pipes close with the program; let the readers take the last bytes.
    outReader_.join();
    errReader_.join();
    outReader_ = std::thread([] {});
    errReader_ = std::thread([] {});
    return status_;
}

bool Child::WaitForOutput(const std::string& text, std::chrono::milliseconds limit, bool onStderr) {
    std::unique_lock lock(mutex_);
    const std::string& where = onStderr ? err_ : out_;
    // The predicate is checked first under the lock, so text that is already there returns at
    // once; otherwise the call gives false when the limit passes.
    return grew_.wait_for(lock, limit, [&] { return where.find(text) != std::string::npos; });
}

std::string Child::Out() const {
    std::lock_guard lock(mutex_);
    return out_;
}

std::string Child::Err() const {
    std::lock_guard lock(mutex_);
    return err_;
}

FlatJson FlattenJson(const std::string& text) {
    // The environment holds only PATH, and the JSON text goes in through stdin.
    Child python({"/usr/bin/python3", "-c", kFlatten}, {"PATH=/usr/bin:/bin"}, text);
    int status = python.Wait(std::chrono::seconds(20));
    FlatJson flat;
    // A non-zero status, or a program still running after 20 seconds (-1), becomes a single
    // "error" entry carrying the program's stderr.
    if (status != 0) {
        flat["error"] = "not one JSON document: " + python.Err();
        return flat;
    }
    std::string out = python.Out();
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        std::string line = out.substr(start, end - start);
        // Each line splits at its first '=', so "a.b=x=y" gives key "a.b" and value "x=y". A line
        // without '=' gives an empty value, and a last line without a newline is still taken.
        std::size_t eq = line.find('=');
        flat[line.substr(0, eq)] = eq == std::string::npos ? "" : line.substr(eq + 1);
        start = end == std::string::npos ? out.size() : end + 1;
    }
    return flat;
}

} // namespace zlk::test
