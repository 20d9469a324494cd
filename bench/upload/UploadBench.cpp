// Firmware upload throughput: one 64 MiB image to one simulated device, and the same image to
// 50 devices at once, each side by side with the curl program posting the very same body
// (`--data-binary @file` with our headers). Every upload is checked on the device's side
// (complete body, valid multipart, the image's digest).

#include "devsim/DeviceSimulator.h"
#include "webproto/CZLKInetSession.h"
#include "webproto/DeviceExchange.h"
#include "webproto/DeviceRequests.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <openssl/sha.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// 64 << 20 is 67108864 bytes, or 64 MiB.
constexpr std::size_t kImageSize = 64U << 20U;
constexpr int kFleet = 50;
constexpr int kRounds = 3;

// Turns the digest into lowercase hex, two characters per byte: 32 bytes give 64 characters. The
// three-byte buffer holds the two digits plus the terminating null.
std::string Hex(const unsigned char* digest) {
    std::string hex;
    char two[3];
    for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// Takes its own copy to sort. It needs at least one value; with kRounds = 3 it returns the middle
// value at index 1.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Counts what the devices received intact.
struct Receipts {
    // The image's digest as hex, compared with the digest the simulator records for the received
    // upload_file part.
    std::string digest;
    // Atomic because records may arrive from the simulator's several worker threads at the same
    // time.
    std::atomic<int> good{0};
    std::atomic<int> bad{0};
    // A record counts as good only if the body is complete, the multipart is valid, the file part
    // exists and its digest matches; anything else, including a missing part, counts as bad.
    void Take(const zlk::devsim::RequestRecord& record) {
        const auto* file = record.File("upload_file");
        if (record.bodyComplete && record.multipartValid && file != nullptr &&
            file->sha256 == digest) {
            ++good;
        } else {
            ++bad;
        }
    }
};

// The body our exchange sends for a firmware update, written out for the curl program.
std::string WriteCurlBody(const std::string& image, const std::string& bodyPath,
                          const std::string& content) {
    const std::string boundary = zlk::NewBoundary();
    zlk::DeviceTarget target;
    target.username = "admin";
    target.password = "admin";
    // Built by the same request builder the exchange uses, so curl sends the same fields and file
    // field name as the exchange.
    const zlk::RequestSpec spec =
        zlk::BuildRequestSpec(zlk::DeviceAction::FirmwareUpdate, target, {});
    std::ofstream out(bodyPath, std::ios::binary);
    const std::string head = zlk::FormatFields(boundary, spec.fields) +
                             zlk::FormatFileHeader(boundary, spec.fileField, image);
    // The leading CRLF ends the file content before the closing boundary.
    const std::string tail = "\r\n" + zlk::FormatClosing(boundary);
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    // The boundary is returned so curl's Content-Type header names the boundary that is actually
    // in the body.
    return boundary;
}

pid_t StartCurl(const std::string& bodyPath, const std::string& boundary, std::uint16_t port) {
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/hiddenputconf.cgi";
    const std::string type = "Content-Type: multipart/form-data; boundary=" + boundary;
    const std::string data = "@" + bodyPath;
    // The child replaces itself with curl. The empty "Expect:" and "Accept:" headers stop curl
    // from sending its default versions of those headers, so the request carries only the headers
    // set here.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execlp("curl", "curl", "-s", "-o", "/dev/null", "--data-binary", data.c_str(), "-H",
                 type.c_str(), "-H", "Expect:", "-H", "Accept:", "-A", "ZLK Agent", url.c_str(),
                 static_cast<char*>(nullptr));
        // Reached only if exec fails. _Exit skips the stdio flush and exit handlers in the child,
        // and status 127 makes WaitCurl report a failure.
        std::_Exit(127);
    }
    return pid;
}

bool WaitCurl(pid_t pid) {
    int status = 0;
    // True only when this child was reaped, exited normally and returned status 0.
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main() {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zlk-upload-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string image = (dir / "firmware.img").string();
    const std::string bodyPath = (dir / "body.bin").string();

    // Filled eight random bytes at a time; 64 MiB is a multiple of 8, so no byte is left at zero.
    // The fixed seed gives the same image on every run.
    std::string content(kImageSize, '\0');
    std::mt19937_64 random(42);
    for (std::size_t i = 0; i + 8 <= content.size(); i += 8) {
        const std::uint64_t word = random();
        std::memcpy(&content[i], &word, 8);
    }
    std::ofstream(image, std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest);
    Receipts receipts;
    receipts.digest = Hex(digest);
    const std::string boundary = WriteCurlBody(image, bodyPath, content);
    // The 64 MiB buffer is freed once the image, digest and curl body exist; the uploads read from
    // the files.
    content.clear();
    content.shrink_to_fit();

    zlk::devsim::DeviceSimulator::Options simOptions;
    simOptions.workerThreads = 4;
    simOptions.maxRecords = 0;
    simOptions.rawBodyLimit = 0;
    simOptions.onRecord = [&receipts](const zlk::devsim::RequestRecord& record) {
        receipts.Take(record);
    };
    zlk::devsim::DeviceSimulator simulator(simOptions);
    const std::vector<std::size_t> devices = simulator.AddDevices(kFleet);

    zlk::CZLKInetSession session;
    zlk::ExchangeOptions options;
    options.requestTimeoutSeconds = 60;
    // A failed upload is only printed here; whether it counts depends on the receipts the device
    // side records.
    auto ours = [&](std::size_t device) {
        zlk::DeviceTarget target;
        target.devid = static_cast<int>(device);
        target.name = "sim";
        target.address = "127.0.0.1";
        target.secure = false;
        target.port = std::to_string(simulator.Port(device));
        target.username = "admin";
        target.password = "admin";
        // A new stop signal per upload, never triggered, so each transfer runs to completion or to
        // its 60 s timeout.
        zlk::StopSignal stop;
        const zlk::ExchangeResult result = zlk::DoBoardAction(
            session, target, zlk::DeviceAction::FirmwareUpdate, image, {}, options, stop, {});
        if (!result.result || !result.fileSent) {
            std::fprintf(stderr, "upload to device %zu failed: %s\n", device, result.info.c_str());
        }
    };

    std::printf("Upload of a %zu MiB firmware image (body %ju bytes) to simulated devices\n",
                kImageSize >> 20U,
                static_cast<std::uintmax_t>(std::filesystem::file_size(bodyPath)));

    // One device: alternate ours and curl, take the median of each.
    ours(devices[0]); // warm-up: page cache, DNS, simulator threads
    std::vector<double> oursTimes;
    std::vector<double> curlTimes;
    for (int round = 0; round < kRounds; ++round) {
        auto start = Clock::now();
        ours(devices[0]);
        oursTimes.push_back(Seconds(Clock::now() - start));
        start = Clock::now();
        // Timed from fork to reap, so curl's time includes starting the process.
        if (!WaitCurl(StartCurl(bodyPath, boundary, simulator.Port(devices[0])))) {
            std::fprintf(stderr, "curl failed\n");
        }
        curlTimes.push_back(Seconds(Clock::now() - start));
    }
    const double oursOne = Median(oursTimes);
    const double curlOne = Median(curlTimes);
    // Dividing by 1 << 20 gives 64.0, so the printed rate is in MiB per second; a 0.5 s upload
    // shows 128.
    const double mib = static_cast<double>(kImageSize) / (1 << 20);
    std::printf("one device:  ours %.3f s (%.0f MB/s)   curl %.3f s (%.0f MB/s)\n", oursOne,
                mib / oursOne, curlOne, mib / curlOne);

    // 50 devices at once.
    auto start = Clock::now();
    std::vector<std::thread> threads;
    for (const std::size_t device : devices) {
        // One thread per device, 50 in all, sharing one session.
        threads.emplace_back(ours, device);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const double oursFleet = Seconds(Clock::now() - start);
    start = Clock::now();
    std::vector<pid_t> curls;
    // All 50 curl processes start before any is waited for, so they upload concurrently.
    for (const std::size_t device : devices) {
        curls.push_back(StartCurl(bodyPath, boundary, simulator.Port(device)));
    }
    for (const pid_t pid : curls) {
        if (!WaitCurl(pid)) {
            std::fprintf(stderr, "curl failed\n");
        }
    }
    const double curlFleet = Seconds(Clock::now() - start);
    std::printf("50 devices:  ours %.3f s (%.0f MB/s aggregate)   curl %.3f s (%.0f MB/s)\n",
                oursFleet, kFleet * mib / oursFleet, curlFleet, kFleet * mib / curlFleet);

    simulator.Stop();
    // One warm-up, three rounds of ours and curl, and 50 of each in the fleet: 1 + 6 + 100 = 107.
    const int expected = 1 + 2 * kRounds + 2 * kFleet;
    std::printf("device receipts: %d intact, %d bad (expected %d intact)\n", receipts.good.load(),
                receipts.bad.load(), expected);
    std::filesystem::remove_all(dir);
    std::printf("figure upload_vs_curl_ratio %.3f x\n", oursOne / curlOne);
    std::printf("figure upload50_aggregate_mbps %.0f MB/s\n", kFleet * mib / oursFleet);
    // Exits with 1 unless exactly the expected number of uploads arrived intact and none arrived
    // bad.
    return receipts.good.load() == expected && receipts.bad.load() == 0 ? 0 : 1;
}
