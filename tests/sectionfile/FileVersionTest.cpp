// What a document read or wrote, and the check whether someone else has changed the file since.

#include "sectionfile/FileVersion.h"

#include "SectionFileTesting.h"

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace zlk::test {
namespace {

constexpr std::string_view kDevices =
    "section {\r\nname=pbx1\r\n}\r\nsection {\r\nname=pbx2\r\n}\r\n";

struct stat StatOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

// Another program's save of the same path: what a second console or zlkctl does.
void SaveByAnother(const std::string& path, const std::function<void(ConfigFile&)>& change) {
    ConfigFile other(path, false, DeviceListSyntax());
    change(other);
    other.Save();
}

// Changes one byte in place: same inode and size, and the modification time put back.
void RewriteInPlaceKeepingSizeAndMtime(const std::string& path) {
    const struct stat before = StatOf(path);
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const bool written = ::pwrite(fd, "X", 1, static_cast<off_t>(kDevices.find("pbx1"))) == 1;
    const timespec times[2] = {before.st_atim, before.st_mtim};
    const bool stamped = ::futimens(fd, times) == 0;
    ::close(fd);
    ASSERT_TRUE(written && stamped);
    const struct stat after = StatOf(path);
    ASSERT_TRUE(after.st_ino == before.st_ino && after.st_size == before.st_size &&
                after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                after.st_mtim.tv_nsec == before.st_mtim.tv_nsec);
}

class FileVersionTest : public ::testing::Test, public SectionFileFixture {};

TEST_F(FileVersionTest, ChangedOnDiskSinceTheDocumentReadOrWroteIt) {
    struct Case {
        const char* what;
        std::function<void(FileVersionTest&, ConfigFile&)> act;
        bool changed;
    };
    const Case cases[] = {
        {"untouched", [](FileVersionTest&, ConfigFile&) {}, false},
        {"the same bytes saved by another program (a new file)",
         [](FileVersionTest& t, ConfigFile&) {
             const ino_t before = StatOf(t.PathOf()).st_ino;
             SaveByAnother(t.PathOf(), [](ConfigFile&) {});
             ASSERT_NE(StatOf(t.PathOf()).st_ino, before); // so the content decided
         },
         false},
        {"other bytes saved by another program",
         [](FileVersionTest& t, ConfigFile&) {
             SaveByAnother(t.PathOf(), [](ConfigFile& f) { f.SetValue("name", "renamed"); });
         },
         true},
        {"deleted", [](FileVersionTest& t, ConfigFile&) { ::unlink(t.PathOf().c_str()); }, true},
        {"rewritten in place with the same size and modification time",
         [](FileVersionTest& t, ConfigFile&) { RewriteInPlaceKeepingSizeAndMtime(t.PathOf()); },
         true},
        {"saved by this document", [](FileVersionTest&, ConfigFile& doc) { doc.Save(); }, false},
        {"changed and saved by this document",
         [](FileVersionTest&, ConfigFile& doc) {
             doc.SetValue("name", "ours");
             doc.Save();
         },
         false},
        {"saved by this document, then by another program",
         [](FileVersionTest& t, ConfigFile& doc) {
             doc.Save();
             SaveByAnother(t.PathOf(), [](ConfigFile& f) { f.AddSection(""); });
         },
         true},
        {"replaced by a FIFO (must not hang)",
         [](FileVersionTest& t, ConfigFile&) {
             ::unlink(t.PathOf().c_str());
             ASSERT_EQ(::mkfifo(t.PathOf().c_str(), 0600), 0);
         },
         true},
        {"replaced by a folder",
         [](FileVersionTest& t, ConfigFile&) {
             ::unlink(t.PathOf().c_str());
             ASSERT_EQ(::mkdir(t.PathOf().c_str(), 0700), 0);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(PathOf());
        auto doc = OpenBytes(std::string(kDevices));
        c.act(*this, *doc);
        // The version is what the document read or wrote, however late it is asked for: a
        // change made after the reading is never taken for the document's own.
        EXPECT_EQ(ChangedOnDisk(PathOf(), doc->Version()), c.changed);
    }
}

TEST_F(FileVersionTest, VersionIsOfTheBytesOnDiskAsAWhole) {
    // The text ends at the 0x1A and its reading with it, beyond the first part read; the digest
    // still covers the whole file, so an untouched file is unchanged.
    const std::string bytes =
        std::string(kDevices) + "\x1a" + std::string(std::size_t{300} << 10U, 'x');
    auto doc = OpenBytes(bytes);
    EXPECT_EQ(doc->SectionCount(), 2U);
    EXPECT_EQ(doc->Version().digest, Sha256Of(bytes));
    EXPECT_FALSE(ChangedOnDisk(PathOf(), doc->Version()));

    doc->Save();
    EXPECT_EQ(doc->Version().digest, Sha256Of(OnDisk()));
    EXPECT_EQ(doc->Version().identity.inode, StatOf(PathOf()).st_ino);
}

TEST_F(FileVersionTest, NothingSeenIsUnchangedOnlyWhileThereIsNoFile) {
    EXPECT_FALSE(ChangedOnDisk(PathOf(), FileVersion{}));
    WriteFile(PathOf(), "");
    EXPECT_TRUE(ChangedOnDisk(PathOf(), FileVersion{}));
}

TEST_F(FileVersionTest, IdentityIsTrustedOnlyWhenItsTimeStampsWereOldWhenTaken) {
    // A second write within the time stamp's tick keeps the identity: made here by a version
    // whose digest differs from the file's while its identity is the file's own.
    auto doc = OpenBytes(std::string(kDevices));
    FileVersion sameTick = doc->Version();
    sameTick.digest[0] ^= 1U;
    sameTick.takenNs = sameTick.identity.ctimeNs;
    EXPECT_TRUE(ChangedOnDisk(PathOf(), sameTick)); // the content was read and decided

    FileVersion settled = sameTick;
    settled.takenNs = settled.identity.ctimeNs + std::int64_t{60} * 1000 * 1000 * 1000;
    EXPECT_FALSE(ChangedOnDisk(PathOf(), settled)); // answered from the identity alone
}

} // namespace
} // namespace zlk::test
