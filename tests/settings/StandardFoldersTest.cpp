/*
 * Tests the helpers that build the program's standard folders. PrepareFolder creates each named
 * level under a base and returns the path with a trailing slash. The log folder goes under the XDG
 * state folder, or beside the executable when that cannot be made. A relative state folder is
 * ignored, and the default backup folder sits under the documents folder.
 */
#include "settings/StandardFolders.h"

#include "support/TempDir.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace zlk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Points $XDG_STATE_HOME somewhere else for one test.
class StateHome {
public:
    // Keeps the value in force before the test so that the destructor can restore it; copying is
    // deleted so that only one object restores it.
    explicit StateHome(const std::string& path) : saved_(std::getenv("XDG_STATE_HOME")) {
        ::setenv("XDG_STATE_HOME", path.c_str(), 1);
    }
    ~StateHome() { ::setenv("XDG_STATE_HOME", saved_.c_str(), 1); }
    StateHome(const StateHome&) = delete;
    StateHome& operator=(const StateHome&) = delete;

private:
    std::string saved_;
};

TEST(StandardFolders, PrepareFolderCreatesEachLevel) {
    TempDir dir;
    // The level name "A b" shows that a space in a level is kept as it is.
    std::optional<std::string> made = PrepareFolder(dir / "base/deeper", {"A b", "C", "D"});
    ASSERT_TRUE(made);
    EXPECT_EQ(*made, dir / "base/deeper/A b/C/D/");
    EXPECT_TRUE(fs::is_directory(*made));
    // Existing levels are reused, and asking again gives the same path.
    EXPECT_EQ(PrepareFolder(dir / "base/deeper", {"A b", "C", "D"}), made);
}

TEST(StandardFolders, PrepareFolderFailsWhenALevelIsAFile) {
    TempDir dir;
    fs::create_directories(dir / "base");
    test::WriteFile(dir / "base/A", "x");
    // A file at the first level makes the call fail without creating anything below it.
    EXPECT_FALSE(PrepareFolder(dir / "base", {"A", "B"}));
    EXPECT_FALSE(fs::exists(dir / "base/A/B"));
    // A base that is itself a file, or an empty base, also fails.
    EXPECT_FALSE(PrepareFolder(dir / "base/A", {"B"}));
    EXPECT_FALSE(PrepareFolder("", {"B"}));
}

TEST(StandardFolders, LogFolderUnderTheStateFolder) {
    TempDir dir;
    StateHome state(dir / "state");
    std::string expected = dir / "state/Norvane Technologies/JT-Tavrel Configuration Console/Logs/";
    EXPECT_EQ(PrepareLogFolder(), expected);
    EXPECT_EQ(LogFolder(), expected);
    EXPECT_TRUE(fs::is_directory(expected));
}

TEST(StandardFolders, LogFolderFallsBackBesideTheExecutable) {
    TempDir dir;
    // A plain file at the state path makes the log folder impossible to create.
    test::WriteFile(dir / "state", "a file where the state folder should be");
    StateHome state(dir / "state");
    EXPECT_FALSE(PrepareLogFolder());
    // The fallback is a "logs/" folder next to the running executable, found here through
    // /proc/self/exe.
    std::string beside = fs::read_symlink("/proc/self/exe").parent_path().string();
    EXPECT_EQ(LogFolder(), beside + "/logs/");
}

TEST(StandardFolders, RelativeStateHomeIsIgnored) {
    StateHome state("relative/state");
    // A relative XDG_STATE_HOME is not used; the folder falls back to $HOME/.local/state, as the
    // XDG base directory rules give.
    EXPECT_EQ(StateHomeFolder(), std::string(std::getenv("HOME")) + "/.local/state");
}

TEST(StandardFolders, DefaultBackupFolderUnderDocuments) {
    std::string home = std::getenv("HOME");
    // Removing the documents folder makes the call create every level, down to the Backup folder.
    fs::remove_all(home + "/Documents");
    std::string expected =
        home + "/Documents/Norvane Technologies/JT-Tavrel Configuration Console/Backup/";
    EXPECT_EQ(PrepareDefaultBackupFolder(), expected);
    EXPECT_TRUE(fs::is_directory(expected));
}

} // namespace
} // namespace zlk
