#include "LockHolder.h"
#include "SectionFileTesting.h"

#include <cerrno>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/file.h>

namespace zlk::test {
namespace {

using namespace std::chrono_literals;

class LockingTest : public ::testing::Test, public SectionFileFixture {};

TEST_F(LockingTest, LockBelongsToTheOpenFileNotTheProcess) {
    WriteFile(PathOf(), "");
    const int first = ::open(PathOf().c_str(), O_RDWR);
    const int second = ::open(PathOf().c_str(), O_RDWR);
    {
        FileLock lock;
        ASSERT_TRUE(lock.Lock(first));
        // Another document of this process is kept out as well...
        EXPECT_EQ(::flock(second, LOCK_EX | LOCK_NB), -1);
        EXPECT_EQ(errno, EWOULDBLOCK);
        // ... and closing some other descriptor of the file does not drop the lock.
        ::close(::open(PathOf().c_str(), O_RDONLY));
        EXPECT_EQ(::flock(second, LOCK_EX | LOCK_NB), -1);
    }
    EXPECT_EQ(::flock(second, LOCK_EX | LOCK_NB), 0); // released with the FileLock
    ::close(first);
    ::close(second);
}

TEST_F(LockingTest, SaveWaitsForAnotherProcessesLock) {
    WriteFile(PathOf(), "{\nname=old\n}\n");
    auto file = Open();
    file->SetValue("name", "new");
    LockHolder holder(PathOf(), 400ms);
    const auto start = std::chrono::steady_clock::now();
    file->Save();
    const double waited = SecondsSince(start);
    std::printf("save waited %.2f s for a lock held 0.4 s\n", waited);
    EXPECT_GE(waited, 0.2);
    EXPECT_EQ(OnDisk(), "{\r\nname=new\r\n}\r\n");
}

TEST_F(LockingTest, ReaderWaitingWhileASaveReplacesTheFileReadsTheNewFile) {
    WriteFile(PathOf(), "{\nname=old\n}\n");
    const std::string path = PathOf();
    // The other process replaces the file the way Save does while it holds the old file's
    // lock; this process has opened the old file by then and waits for its lock.
    LockHolder holder(path, 0ms, [path] {
        std::this_thread::sleep_for(400ms);
        WriteFile(path + ".new", "{\r\nname=new\r\n}\r\n");
        std::rename((path + ".new").c_str(), path.c_str());
    });
    auto file = Open();
    EXPECT_EQ(file->FindValue("name"), "new");
}

} // namespace
} // namespace zlk::test
