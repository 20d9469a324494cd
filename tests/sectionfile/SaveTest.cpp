/*
 * Checks how Save writes a section file. A save that fails midway leaves the previous bytes and no
 * extra files, and a failed save can be retried. File modes and symbolic links are kept. A group
 * member can save a shared file whether or not it may create files in the folder, and a cleared
 * document saves an empty file. InChild runs the steps that change limits or ids in a forked
 * process, so the test process keeps its own, and gets the outcome back through a pipe as a
 * string.
 */
#include "SectionFileTesting.h"

#include <algorithm>
#include <csignal>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zlk::test {
namespace {

// Sorted so the result compares with an expected list whatever the directory order; used to show
// that a save left no other file beside the target.
std::vector<std::string> FilesIn(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Keeps only the permission bits, so the file type does not enter comparisons with 0600 or 0640.
unsigned ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

// Each device is a new section with an empty name holding name and descr; with the 60-byte descr,
// 200 devices come to well over 4 KiB.
void AddDevices(ConfigFile& file, int count) {
    for (int i = 0; i < count; ++i) {
        file.AddSection("");
        file.SetValue("name", "device " + std::to_string(i));
        file.SetValue("descr", std::string(60, 'd'));
    }
}

// Runs `child` in a forked process and returns what it wrote to its pipe.
std::string InChild(const std::function<std::string()>& child) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const std::string said = child();
        (void)!::write(fds[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string said;
    char buffer[512];
    // The read ends only when every write end is closed: the parent closed its own first, and the
    // child's closes when it exits.
    for (ssize_t n = 0; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
        said.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    // A child that crashed or was killed fails here instead of passing with whatever it wrote.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return said;
}

class SaveTest : public ::testing::Test, public SectionFileFixture {};

TEST_F(SaveTest, SaveFailingHalfwayLeavesThePreviousFile) {
    const std::string previous = "# hand-made\r\n{\r\nname=kept\r\n}\r\n";
    WriteFile(PathOf(), previous);
    // The size limit is set in a child, so the test process can still write files afterwards.
    const std::string said = InChild([this] {
        // The file size limit cuts the write after 4 KiB; ignoring SIGXFSZ turns that into
        // EFBIG instead of killing the process.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            auto file = Open();
            AddDevices(*file, 200);
            file->Save();
        } catch (const ConfigException& e) {
            return std::string(e.what());
        }
        return std::string("saved");
    });
    // The message carries the system's text for EFBIG; the old bytes are still on disk and no
    // partial file is left in the folder.
    EXPECT_EQ(said, "Error saving file \"" + PathOf() + "\" : File too large.");
    EXPECT_EQ(OnDisk(), previous);
    EXPECT_EQ(FilesIn(Dir().Path()), std::vector<std::string>{"devices.zlk"});
}

TEST_F(SaveTest, FailedSaveKeepsTheDocumentForAnotherTry) {
    const auto folder = Dir().Path() / "sub";
    std::filesystem::create_directory(folder);
    const std::string path = (folder / "devices.zlk").string();
    ConfigFile file(path, true, DeviceListSyntax());
    AddDevices(file, 3);
    // Removing the folder makes Save fail when it opens the file; the document keeps its three
    // devices, so the Save after the folder is recreated writes all of them.
    std::filesystem::remove_all(folder);
    try {
        file.Save();
        ADD_FAILURE() << "saved into a removed folder";
    } catch (const ConfigException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Error opening file \"" + path + "\" : No such file or directory.");
    }
    std::filesystem::create_directory(folder);
    file.Save();
    ConfigFile reread(path, false, DeviceListSyntax());
    EXPECT_EQ(Dump(reread), Dump(file));
    EXPECT_EQ(reread.SectionCount(), 3U);
}

TEST_F(SaveTest, NewFilesAreOwnerOnlyAndExistingFilesKeepTheirPermissions) {
    // A file that Save creates gets mode 0600, while a file that already had 0640 keeps that mode
    // through a save.
    auto created = Open(true);
    AddDevices(*created, 1);
    created->Save();
    EXPECT_EQ(ModeOf(PathOf()), 0600U);

    const std::string shared = PathOf("shared.zlk");
    WriteFile(shared, "{\nname=a\n}\n");
    ::chmod(shared.c_str(), 0640);
    ConfigFile file(shared, false, DeviceListSyntax());
    file.SetValue("name", "b");
    file.Save();
    EXPECT_EQ(ModeOf(shared), 0640U);
    EXPECT_EQ(ReadFile(shared), "{\r\nname=b\r\n}\r\n");
    EXPECT_EQ(FilesIn(Dir().Path()), (std::vector<std::string>{"devices.zlk", "shared.zlk"}));
}

TEST_F(SaveTest, SymbolicLinkStaysALinkAndItsTargetIsReplaced) {
    const std::string target = PathOf("real.zlk");
    WriteFile(target, "{\nname=a\n}\n");
    std::filesystem::create_symlink("real.zlk", PathOf());
    auto file = Open();
    file->SetValue("name", "b");
    file->Save();
    EXPECT_TRUE(std::filesystem::is_symlink(PathOf()));
    EXPECT_EQ(ReadFile(target), "{\r\nname=b\r\n}\r\n");
}

TEST_F(SaveTest, GroupMemberSavesASharedWorkspace) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to save as a second user in a second group";
    }
    // Made-up ids: the kernel enforces them without any account.
    constexpr uid_t kOwner = 54320;
    constexpr uid_t kSaver = 54321;
    constexpr gid_t kShared = 54322;
    constexpr gid_t kSaversOwn = 54323;
    struct Case {
        const char* what;
        mode_t folderMode;
        // With a 0750 folder the saver cannot create a file there, so the save must keep the
        // file's inode; with 0770 a new inode is expected.
        bool inPlace; // the saver cannot create a file in the folder
    };
    const Case cases[] = {
        {"the group may write the folder", 0770, false},
        {"the group may only read the folder", 0750, true},
    };
    ::chmod(Dir().Path().c_str(), 0755);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto folder = Dir().Path() / "shared";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), 0, kShared), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        const std::string path = (folder / "devices.zlk").string();
        WriteFile(path, "{\nname=a\n}\n");
        ASSERT_EQ(::chown(path.c_str(), kOwner, kShared), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0660), 0);
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);

        const std::string said = InChild([&path] {
            const gid_t groups[] = {kShared};
            // Groups and gid are changed before the uid, since after setuid the process may no
            // longer change them. The saver's own group differs from the file's group, so the
            // group check afterwards shows the saved file kept kShared.
            if (::setgroups(1, groups) != 0 || ::setgid(kSaversOwn) != 0 || ::setuid(kSaver) != 0) {
                return std::string("cannot become the saver");
            }
            try {
                ConfigFile file(path, false, DeviceListSyntax());
                file.SetValue("name", "b");
                file.Save();
                // The version the document holds after Save must match the bytes it wrote, in both
                // folder cases.
                if (ChangedOnDisk(path, file.Version())) {
                    return std::string("saved, but the version is not what was written");
                }
            } catch (const ConfigException& e) {
                return std::string(e.what());
            }
            return std::string("saved");
        });
        EXPECT_EQ(said, "saved");
        EXPECT_EQ(ReadFile(path), "{\r\nname=b\r\n}\r\n");
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_gid, kShared); // not the saver's own group
        EXPECT_EQ(after.st_mode & 07777, 0660U);
        EXPECT_EQ(after.st_ino == before.st_ino, c.inPlace);
        EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"devices.zlk"});
    }
}

// Clear drops every section; Save then writes zero bytes, which reopen as no sections.
TEST_F(SaveTest, ClearedDocumentSavesAnEmptyFile) {
    auto file = OpenBytes("{\nname=a\n}\n");
    file->Clear();
    file->Save();
    EXPECT_EQ(OnDisk(), "");
    EXPECT_EQ(Open()->SectionCount(), 0U);
}

} // namespace
} // namespace zlk::test
