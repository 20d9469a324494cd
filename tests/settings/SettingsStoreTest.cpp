/*
 * Tests reading and writing the application settings through the QSettings user store. With
 * nothing stored, reading gives the defaults. Out-of-range numbers are corrected, and recipient
 * lists are split. Unusable mail texts are kept but logged. The file is narrowed to its owner, and
 * an unusable backup folder falls back to the default. A SettingsStore writes back only after it
 * has read. Each test starts with an empty store, no documents folder and a fresh log, so the log
 * lines it checks come only from that test.
 */
#include "SettingsFixture.h"
#include "settings/FolderAccess.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

namespace zlk {
namespace {

using test::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

// Adds nothing to the fixture; each test relies on the store, documents folder and log that the
// fixture has just reset.
class SettingsStoreTest : public test::SettingsFixture {};

TEST_F(SettingsStoreTest, NothingStoredGivesTheDefaults) {
    AppSettings read = ReadSettings();
    AppSettings expected;
    // When no folder is stored, ReadSettings fills in the default backup folder under the
    // documents folder, so the expected record is given it too.
    expected.backupFolder = DefaultBackupFolder();
    EXPECT_EQ(read, expected);
    EXPECT_THAT(LogText(), HasSubstr("ReadSettings. RT:60, PT: 30, UCN:1, ID: 1, IN:1, BF: " +
                                     DefaultBackupFolder() + "\r\n"));
}

TEST_F(SettingsStoreTest, StoredValuesAndWhatIsUsed) {
    struct Case {
        const char* key;
        QVariant stored;
        // A pointer to member lets one table check several int fields of the record that is read.
        int AppSettings::*field;
        int used;
    };
    using S = AppSettings;
    // Traced values: a RequestTimeout below 30, zero, negative or beyond int range becomes 30,
    // while unreadable text ("ten") gives the default 60. A PingTimeout below 20 becomes 20, and
    // an SmtpPort outside 1..65535 becomes 25. A SecurityType outside 0..2 becomes 0, and
    // UnsuccessfullPolls below 1 becomes 1.
    const Case cases[] = {
        {"RequestTimeout", 10, &S::requestTimeout, 30},
        {"RequestTimeout", 29, &S::requestTimeout, 30},
        {"RequestTimeout", 30, &S::requestTimeout, 30},
        {"RequestTimeout", 0, &S::requestTimeout, 30},
        {"RequestTimeout", -1, &S::requestTimeout, 30}, // negatives are corrected too
        {"RequestTimeout", "4294967295", &S::requestTimeout, 30},
        {"RequestTimeout", "ten", &S::requestTimeout, 60},
        {"PingTimeout", 5, &S::pingTimeout, 20},
        {"PingTimeout", 19, &S::pingTimeout, 20},
        {"PingTimeout", 20, &S::pingTimeout, 20},
        {"PingTimeout", 3600, &S::pingTimeout, 3600},
        {"SmtpPort", 0, &S::smtpPort, 25},
        {"SmtpPort", 70000, &S::smtpPort, 25},
        {"SmtpPort", 65536, &S::smtpPort, 25},
        {"SmtpPort", -1, &S::smtpPort, 25},
        {"SmtpPort", 65535, &S::smtpPort, 65535},
        {"SmtpPort", 465, &S::smtpPort, 465},
        {"SecurityType", 3, &S::securityType, 0},
        {"SecurityType", -1, &S::securityType, 0},
        {"SecurityType", 1, &S::securityType, 1},
        {"SecurityType", 2, &S::securityType, 2},
        {"UnsuccessfullPolls", 0, &S::unsuccessfulPolls, 1},
        {"UnsuccessfullPolls", -4, &S::unsuccessfulPolls, 1},
        {"UnsuccessfullPolls", 1, &S::unsuccessfulPolls, 1},
        {"UnsuccessfullPolls", 9, &S::unsuccessfulPolls, 9},
    };
    for (const Case& c : cases) {
        // Each case overwrites only its own key; values stored by earlier cases stay, which is
        // harmless because each case checks only its own field.
        Store(c.key, c.stored);
        EXPECT_EQ(ReadSettings().*c.field, c.used)
            << c.key << " = " << c.stored.toString().toStdString();
    }
}

TEST_F(SettingsStoreTest, TimeOutsAreLoggedAsStoredAndUsedCorrected) {
    // The log line shows the values as stored (RT:10, PT: 5), while the record holds the corrected
    // 30 and 20.
    Store("RequestTimeout", 10);
    Store("PingTimeout", 5);
    // IgnoreInvalidCN maps to ignoreUnknownAuthority (UCN in the log). The date flag is left
    // unstored and so keeps its default of true (ID: 1).
    Store("IgnoreInvalidCN", 0);
    Store("IgnoreInvalidName", 0);
    AppSettings read = ReadSettings();
    EXPECT_EQ(read.requestTimeout, 30);
    EXPECT_EQ(read.pingTimeout, 20);
    EXPECT_FALSE(read.ignoreUnknownAuthority);
    EXPECT_TRUE(read.ignoreInvalidDate);
    EXPECT_FALSE(read.ignoreInvalidName);
    EXPECT_THAT(LogText(), HasSubstr("ReadSettings. RT:10, PT: 5, UCN:0, ID: 1, IN:0, BF: "));
}

TEST_F(SettingsStoreTest, RecipientsSkipEmptyPartsAndAreLoggedOneByOne) {
    // Both ';' and ',' split the list, and the leading, doubled and trailing separators give empty
    // pieces that are dropped.
    Store("Recipients", ";ops@example.org;;noc@example.org,");
    AppSettings read = ReadSettings();
    EXPECT_EQ(read.recipients, (std::vector<std::string>{"ops@example.org", "noc@example.org"}));
    std::string log = LogText();
    std::size_t first = log.find("Insert: ops@example.org\r\n");
    std::size_t second = log.find("Insert: noc@example.org\r\n");
    ASSERT_NE(first, std::string::npos) << log;
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_LT(log.find("ReadSettings. RT:"), first);
    EXPECT_LT(first, second);
    // No empty piece reaches the list, so no bare "Insert: " line appears.
    EXPECT_EQ(log.find("Insert: \r\n"), std::string::npos);

    // Writing back joins the list with ';' alone, so the stray separators of the stored text are
    // gone.
    ASSERT_TRUE(WriteSettings(read));
    EXPECT_EQ(Stored("Recipients").toString(), "ops@example.org;noc@example.org");

    // Pieces are not trimmed: the spaces around each address survive into the record.
    Store("Recipients", " a@x.org , b@y.org");
    EXPECT_EQ(ReadSettings().recipients, (std::vector<std::string>{" a@x.org ", " b@y.org"}));
}

// A hand-edited mail setting that no front end would store is kept as it is (nothing lost, a
// write-back keeps it) but said in the log, naming the key.
TEST_F(SettingsStoreTest, UnusableHandEditedMailTextsAreKeptAndSaid) {
    // Each stored text breaks a rule: line breaks in the sender, 300 characters in the host, and a
    // NUL inside the password.
    const struct {
        const char* key;
        QString stored;
        std::string said;
    } cases[] = {
        {"Sender", "ops@example.org\r\nRCPT TO:<x@evil.example>",
         "ReadSettings. Sender must not hold line breaks or control characters.\r\n"},
        {"SmtpHost", QString(300, 'h'),
         "ReadSettings. SmtpHost is too long (at most 255 characters).\r\n"},
        {"SmtpPass", QString("pass") + QChar(0) + "word",
         "ReadSettings. SmtpPass must not hold line breaks or control characters.\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        Store(c.key, c.stored);
        const AppSettings read = ReadSettings();
        EXPECT_THAT(LogText(), HasSubstr(c.said));
        // The rejected text still goes back into the store unchanged, so a write-back loses
        // nothing.
        ASSERT_TRUE(WriteSettings(read));
        EXPECT_EQ(Stored(c.key).toString(), c.stored);
        // Clearing the key keeps it from being logged again during later reads.
        Store(c.key, "");
    }
    // Only the log written after this point is checked, to show that empty mail texts raise no
    // complaint.
    const std::string before = LogText();
    ReadSettings();
    EXPECT_THAT(LogText().substr(before.size()), Not(HasSubstr(" must not hold ")));
}

TEST_F(SettingsStoreTest, WriteThenReadGivesTheSameRecord) {
    TempDir backups;
    AppSettings written;
    written.requestTimeout = 45;
    written.pingTimeout = 120;
    written.ignoreUnknownAuthority = false;
    written.ignoreInvalidDate = true;
    written.ignoreInvalidName = false;
    written.backupFolder = backups.Path().string() + "/";
    written.smtpHost = "mail.example.org";
    written.smtpPort = 587;
    written.recipients = {"ops@example.org", "Night Shift <noc@example.org>"};
    written.sender = "zlk@example.org";
    written.checkAuth = true;
    written.smtpUser = "zlk";
    // The password holds quotes, backslash, ';', ',', '=', '#', brackets, '%' and outer spaces,
    // all characters with meaning in the INI text of the native Unix store, and it must still come
    // back byte for byte.
    written.smtpPass = R"( p;a,s=s"w\o#rd[1]%% )";
    written.securityType = 2;
    written.unsuccessfulPolls = 5;

    ASSERT_TRUE(WriteSettings(written));
    EXPECT_THAT(LogText(), HasSubstr("WriteSettings. RT:45, PT: 120, UCN:0, ID: 1, IN:0, BF: " +
                                     written.backupFolder + "\r\n"));
    EXPECT_EQ(Stored("SmtpPass").toString().toStdString(), written.smtpPass);
    EXPECT_EQ(ReadSettings(), written);
}

TEST_F(SettingsStoreTest, SettingsFileIsReadableByItsOwnerOnly) {
    // A file left readable by others (an older run, a copy) is narrowed on the next write.
    std::filesystem::create_directories(std::filesystem::path(SettingsFilePath()).parent_path());
    // A settings file that already exists with a password in it is made readable by all before any
    // write.
    test::WriteFile(SettingsFilePath(), "[Settings]\nSmtpPass=old\n");
    ::chmod(SettingsFilePath().c_str(), 0644);
    // The first round narrows a loose file that already exists; the second checks that rewriting
    // an already narrowed file keeps mode 0600.
    for (int round = 0; round < 2; ++round) {
        AppSettings settings;
        settings.smtpPass = "secret" + std::to_string(round);
        ASSERT_TRUE(WriteSettings(settings));
        struct stat info {};
        ASSERT_EQ(::stat(SettingsFilePath().c_str(), &info), 0);
        // Only the permission bits are compared, not the file type bits of st_mode.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << "round " << round;
        EXPECT_THAT(test::ReadFile(SettingsFilePath()), HasSubstr(settings.smtpPass));
    }
}

TEST_F(SettingsStoreTest, BackupFolderRule) {
    TempDir usable;
    std::string file = usable / "plain-file";
    test::WriteFile(file, "x");
    const std::string folder = usable.Path().string();
    struct Case {
        std::string stored;
        std::string used;
    };
    // Empty, relative, "./" and "~/" paths (the tilde is not expanded), a missing folder and a
    // plain file all fall back to the default. An existing absolute folder is kept and given a
    // trailing slash.
    const Case cases[] = {
        {"", DefaultBackupFolder()},
        {"backup", DefaultBackupFolder()},
        {"./backup/", DefaultBackupFolder()},
        {"~/backup/", DefaultBackupFolder()},
        {folder + "/missing/", DefaultBackupFolder()},
        {file, DefaultBackupFolder()},
        {folder + "/", folder + "/"},
        {folder, folder + "/"}, // device folders are appended to it directly
    };
    for (const Case& c : cases) {
        // Removing the documents folder each round means every read that falls back must create
        // the default folder again, which the next check confirms.
        std::filesystem::remove_all(DocumentsFolder());
        Store("BackupFolder", QString::fromStdString(c.stored));
        EXPECT_EQ(ReadSettings().backupFolder, c.used) << '"' << c.stored << '"';
        EXPECT_EQ(std::filesystem::is_directory(c.used), true) << c.used;
    }
    // The missing-folder case reaches the access check, which logs the failed lookup with its
    // error number.
    EXPECT_THAT(LogText(), HasSubstr("GetFileSecurity failed: 2\n"));
}

TEST_F(SettingsStoreTest, BackupFolderIsEmptyWhenTheDefaultCannotBeMade) {
    std::filesystem::create_directories(DocumentsFolder());
    // A plain file stands where the first level of the default path should be, so the default
    // folder cannot be created either.
    test::WriteFile(DocumentsFolder() + "/Norvane Technologies", "in the way");
    Store("BackupFolder", "relative");
    AppSettings read = ReadSettings();
    // With neither the stored nor the default folder usable, the record keeps an empty folder and
    // the log shows "BF: " with nothing after it.
    EXPECT_EQ(read.backupFolder, "");
    EXPECT_THAT(LogText(), HasSubstr(", BF: \r\n"));
}

TEST_F(SettingsStoreTest, OnlyARunThatReadTheSettingsWritesThemBack) {
    Store("SmtpHost", "kept.example.org");
    Store("RequestTimeout", 90);
    {
        SettingsStore failedStart; // a second instance or a start that failed early
        EXPECT_FALSE(failedStart.WasRead());
        // A store that never read refuses to write and returns false, so the values stored by an
        // earlier run survive untouched.
        EXPECT_FALSE(failedStart.WriteIfRead(AppSettings{}));
    }
    EXPECT_EQ(Stored("SmtpHost").toString(), "kept.example.org");
    EXPECT_EQ(Stored("RequestTimeout").toInt(), 90);
    EXPECT_THAT(LogText(), Not(HasSubstr("WriteSettings.")));

    SettingsStore run;
    AppSettings settings = run.Read();
    EXPECT_TRUE(run.WasRead());
    settings.smtpHost = "changed.example.org";
    // After Read, the changed host is written, and RequestTimeout stays 90 because the record that
    // was read carried it within range.
    EXPECT_TRUE(run.WriteIfRead(settings));
    EXPECT_EQ(Stored("SmtpHost").toString(), "changed.example.org");
    EXPECT_EQ(Stored("RequestTimeout").toInt(), 90);
}

TEST_F(SettingsStoreTest, FolderAccessCheck) {
    TempDir dir;
    test::WriteFile(dir / "file", "x");
    // An existing folder is accepted with or without a trailing slash. A file, a missing path, a
    // path under a file and an empty path are all refused.
    EXPECT_TRUE(IsFolderAccessible(dir.Path().string()));
    EXPECT_TRUE(IsFolderAccessible(dir.Path().string() + "/"));
    EXPECT_FALSE(IsFolderAccessible(dir / "file"));
    EXPECT_FALSE(IsFolderAccessible(dir / "missing"));
    EXPECT_FALSE(IsFolderAccessible(dir / "file/below"));
    EXPECT_FALSE(IsFolderAccessible(""));
    std::string log = LogText();
    EXPECT_THAT(log, HasSubstr("GetFileSecurity failed: 2\n"));  // ENOENT
    EXPECT_THAT(log, HasSubstr("GetFileSecurity failed: 20\n")); // ENOTDIR
}

} // namespace
} // namespace zlk
