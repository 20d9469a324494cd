/*
 * Checks that CheckBackupFolder stops at the first failing rule for a folder path and logs its own
 * error line for each one: an empty path, a relative path, a folder it cannot create, and a path
 * that is not an accessible folder. It accepts an absolute folder that it can create or that
 * already exists. All cases share one log, so each expected line is searched for in the whole log
 * text written so far.
 */
#include "settings/BackupFolderCheck.h"

#include "SettingsFixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace zlk::test {
namespace {

class BackupFolderCheckTest : public SettingsFixture {
protected:
    // A fresh temporary folder for each test, holding the plain file and the folders that the
    // cases create.
    TempDir dir;
};

// Each failure stops the check with its own log line; a missing folder is made first.
TEST_F(BackupFolderCheckTest, FailuresAreLoggedInOrder) {
    // This path exists but is not a folder, so it gets past creation and fails at the access rule.
    WriteFile(dir / "file", "x");
    struct Case {
        std::string folder;
        bool ok;
        std::string logged;
    };
    const Case cases[] = {
        {"", false, "ERROR: Backup Folder is empty: "},
        {"backups/", false, "ERROR: Backup Folder path is relative: backups/"},
        {dir / "missing/deeper/", false,
         "ERROR: Create Director failed: " + (dir / "missing/deeper/") + ". GetLastError = 2"},
        {dir / "file", false, "ERROR: Access is not permitted: " + (dir / "file")},
        {dir / "made/", true, ""},
        {dir.Path().string() + "/", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(CheckBackupFolder(c.folder), c.ok);
        // An empty expected line marks a case that must succeed, so only failing cases look for a
        // log line.
        if (!c.logged.empty()) {
            EXPECT_NE(LogText().find(c.logged), std::string::npos) << LogText();
        }
    }
    // The check must actually create the one-level folder and then pass its access rule for it,
    // not only return true.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "made"));
    EXPECT_EQ(LogText().find("ERROR: Access is not permitted: " + (dir / "made/")),
              std::string::npos);
}

} // namespace
} // namespace zlk::test
