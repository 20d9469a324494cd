/*
 * Checks the application settings helpers: default values, the functions that turn stored numbers
 * into the values actually used, splitting and joining the recipient list, the backup folder test,
 * and the check period. It also checks that SharedSettings snapshots stay consistent while another
 * thread updates them.
 */
#include "engine/AppSettings.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <thread>

namespace zlk {
namespace {

TEST(AppSettings, DefaultsAreTheDocumentedOnes) {
    AppSettings s;
    EXPECT_EQ(s.requestTimeout, 60);
    EXPECT_EQ(s.pingTimeout, 30);
    EXPECT_TRUE(s.ignoreUnknownAuthority && s.ignoreInvalidDate && s.ignoreInvalidName);
    EXPECT_EQ(s.smtpPort, 25);
    EXPECT_FALSE(s.checkAuth);
    EXPECT_EQ(s.securityType, 0);
    EXPECT_EQ(s.unsuccessfulPolls, 3);
    EXPECT_TRUE(s.backupFolder.empty() && s.recipients.empty());
}

// Each case pairs a stored value with the value used. The request timeout is raised to 30 and the
// ping timeout to 20. Ports outside 1–65535 become 25, security types 3 and -1 become 0, and poll
// counts are raised to 1.
TEST(AppSettings, Corrections) {
    struct Case {
        int (*correct)(int);
        int stored;
        int used;
    };
    const Case cases[] = {
        {CorrectRequestTimeout, 10, 30},  {CorrectRequestTimeout, 30, 30},
        {CorrectRequestTimeout, 31, 31},  {CorrectRequestTimeout, -1, 30},
        {CorrectPingTimeout, 0, 20},      {CorrectPingTimeout, 19, 20},
        {CorrectPingTimeout, 25, 25},     {CorrectPingTimeout, -5, 20},
        {CorrectSmtpPort, 0, 25},         {CorrectSmtpPort, 65536, 25},
        {CorrectSmtpPort, -1, 25},        {CorrectSmtpPort, 65535, 65535},
        {CorrectSmtpPort, 587, 587},      {CorrectSecurityType, 3, 0},
        {CorrectSecurityType, -1, 0},     {CorrectSecurityType, 2, 2},
        {CorrectUnsuccessfulPolls, 0, 1}, {CorrectUnsuccessfulPolls, -7, 1},
        {CorrectUnsuccessfulPolls, 1, 1}, {CorrectUnsuccessfulPolls, 9, 9},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.correct(c.stored), c.used) << "stored " << c.stored;
    }
}

TEST(AppSettings, RecipientsSplitSkipsEmptyPartsAndJoinWithSemicolon) {
    // Both ';' and ',' separate recipients, empty parts are dropped, and spaces are kept as they
    // are.
    auto list = SplitRecipients(";a@x.org;;b@y.org,");
    EXPECT_EQ(list, (std::vector<std::string>{"a@x.org", "b@y.org"}));
    EXPECT_EQ(JoinRecipients(list), "a@x.org;b@y.org");
    EXPECT_EQ(SplitRecipients(" a , b"), (std::vector<std::string>{" a ", " b"}));
    EXPECT_TRUE(SplitRecipients(",;,").empty());
    EXPECT_EQ(JoinRecipients({}), "");
}

// An empty path, a relative path and a folder that does not exist all need the default; an
// existing absolute folder does not.
TEST(AppSettings, BackupFolderNeedsDefault) {
    test::TempDir dir;
    EXPECT_TRUE(BackupFolderNeedsDefault(""));
    EXPECT_TRUE(BackupFolderNeedsDefault("backup/"));
    EXPECT_TRUE(BackupFolderNeedsDefault(dir / "missing/"));
    EXPECT_FALSE(BackupFolderNeedsDefault(dir.Path().string() + "/"));
}

TEST(AppSettings, CheckPeriodDoesNotOverflow) {
    AppSettings s;
    s.pingTimeout = -1;
    // A timeout of -1 is taken as 4294967295 seconds, and the times-1000 product must fit without
    // wrapping.
    EXPECT_EQ(CheckPeriodMs(s), 4294967295ULL * 1000U);
    s.pingTimeout = 20;
    EXPECT_EQ(CheckPeriodMs(s), 20000U);
}

// The writer changes two fields in one update. Each snapshot must show a host that matches its
// timeout, or an empty host from before the first update, so a half-applied update fails the test.
TEST(AppSettings, SnapshotsAreWholeRecordsUnderConcurrentWrites) {
    SharedSettings shared;
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            shared.Update([i](AppSettings& s) {
                s.pingTimeout = 20 + i;
                s.smtpHost = "host" + std::to_string(20 + i);
            });
        }
    });
    for (int i = 0; i < 2000; ++i) {
        AppSettings s = shared.Snapshot();
        ASSERT_TRUE(s.smtpHost.empty() || s.smtpHost == "host" + std::to_string(s.pingTimeout));
    }
    writer.join();
}

} // namespace
} // namespace zlk
