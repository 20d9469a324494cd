/*
 * Times how long opening a file waits while a forked LockHolder keeps the store's lock on it. A
 * lock held five seconds delays the open, which then reads the file. A lock held fifteen seconds
 * makes the open give up with the lock error. Each test writes the file before the holder locks it
 * and prints the measured wait.
 */
#include "LockHolder.h"
#include "SectionFileTesting.h"

#include <cstdio>
#include <gtest/gtest.h>

namespace zlk::test {
namespace {

using namespace std::chrono_literals;

class LockingSlowTest : public ::testing::Test, public SectionFileFixture {};

TEST_F(LockingSlowTest, LockHeldFiveSecondsDelaysOpening) {
    WriteFile(PathOf(), "{\nname=a\n}\n");
    LockHolder holder(PathOf(), 5s);
    const auto start = std::chrono::steady_clock::now();
    auto file = Open();
    const double waited = SecondsSince(start);
    std::printf("opening waited %.2f s for a lock held 5 s\n", waited);
    EXPECT_EQ(file->FindValue("name"), "a");
    // The bounds bracket the 5 s hold: over 4 s shows the open really waited, and under 10 s shows
    // it did not give up first.
    EXPECT_GT(waited, 4.0);
    EXPECT_LT(waited, 10.0);
}

TEST_F(LockingSlowTest, LockHeldFifteenSecondsMakesOpeningFail) {
    WriteFile(PathOf(), "{\nname=a\n}\n");
    LockHolder holder(PathOf(), 15s);
    const auto start = std::chrono::steady_clock::now();
    try {
        Open();
        ADD_FAILURE() << "opened a file locked by another process";
    } catch (const ConfigException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Error locking file \"" + PathOf() + "\" : Resource temporarily unavailable.");
    }
    const double waited = SecondsSince(start);
    std::printf("opening gave up after %.2f s\n", waited);
    // Only a lower bound: the open kept retrying for over 9 s before it failed.
    EXPECT_GT(waited, 9.0);
}

} // namespace
} // namespace zlk::test
