// Several zlkctl processes changing one workspace at once, and saves killed half-way.

#include "ZlkctlFixture.h"

#include <csignal>

namespace zlk::test {
namespace {

using Strings = std::vector<std::string>;

// Appends the decimal number to the stem, so ("devices.", 2) gives "devices.2", the key prefix
// FlattenJson gives the third array element, and ("round", 7) gives "round7".
std::string Numbered(const std::string& stem, int number) {
    return std::string(stem).append(std::to_string(number));
}

// Every command run through this fixture addresses the fixture's one workspace file.
class ZlkctlConcurrency : public ZlkctlFixture {
protected:
    // Prepends "-w workspace" so that each command targets the same file; args is taken by value,
    // so the caller's vector is left as it was.
    Strings Cmd(Strings args) const {
        args.insert(args.begin(), {"-w", workspace});
        return args;
    }
    // The devices of the workspace as "name descr" lines.
    std::string Listed() const {
        // The loop stops at the first index without a ".name" key. A device with no description
        // yields "name \n", with a trailing space, which the final check of the first test relies
        // on.
        FlatJson json = FlattenJson(Run(Cmd({"devices", "list", "--json"})).out);
        std::string text;
        for (int i = 0; json.contains(Numbered("devices.", i) + ".name"); ++i) {
            const std::string at = Numbered("devices.", i) + ".";
            text += json[at + "name"] + " " + json[at + "description"] + "\n";
        }
        return text;
    }
    // Runs every command as its own process at the same time; each must succeed.
    void RunTogether(const std::vector<Strings>& commands) const {
        // Every child is started before any is waited on, so the processes overlap; waiting then
        // goes in order.
        std::vector<std::unique_ptr<Child>> children;
        for (const Strings& command : commands) {
            children.push_back(env.Start(Cmd(command)));
        }
        for (auto& child : children) {
            // Each process must exit with status 0 within 30 seconds; its stderr is printed if
            // not.
            ASSERT_EQ(child->Wait(std::chrono::seconds(30)), 0) << child->Err();
        }
    }
};

// Two processes edit different devices at the same moment. If one save overwrote the other's, one
// device would keep the previous round's text and the listing would not match.
TEST_F(ZlkctlConcurrency, ConcurrentEditsAndAddsAreNeverLost) {
    for (const char* name : {"alpha", "beta"}) {
        ASSERT_EQ(Run(Cmd({"devices", "add", name, "--address", "127.0.0.1"})).status, 0);
    }
    // Twenty rounds give the two saves many chances to overlap.
    for (int round = 0; round < 20; ++round) {
        const std::string text = Numbered("round", round);
        RunTogether({{"devices", "edit", "alpha", "--descr", text},
                     {"devices", "edit", "beta", "--descr", text}});
        ASSERT_EQ(Listed(), "alpha " + text + "\nbeta " + text + "\n") << "round " << round;
    }
    // Adds to a workspace that does not exist yet, too.
    std::filesystem::remove(workspace);
    std::vector<Strings> adds;
    for (int i = 0; i < 4; ++i) {
        adds.push_back({"devices", "add", Numbered("d", i), "--address", "127.0.0.1"});
    }
    RunTogether(adds);
    std::string listed = Listed();
    for (int i = 0; i < 4; ++i) {
        // The added devices have no description, so each line is the name, a space and an empty
        // description, e.g. "d2 \n".
        EXPECT_NE(listed.find(Numbered("d", i) + " \n"), std::string::npos) << listed;
    }
}

TEST_F(ZlkctlConcurrency, RefusedAddToAMissingWorkspaceLeavesNoFile) {
    // An invalid address makes zlkctl refuse with status 2, and no workspace file may be created.
    RunResult refused = Run(Cmd({"devices", "add", "x", "--address", "not an address!"}));
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(workspace));
}

TEST_F(ZlkctlConcurrency, StaleTemporaryFilesOfTheWorkspaceGoAtTheNextSave) {
    ASSERT_EQ(Run(Cmd({"devices", "add", "alpha", "--address", "127.0.0.1"})).status, 0);
    // Only this name is expected to be removed. The kept names differ by a five-character suffix,
    // an extra ".bak" extension, or another workspace's base name.
    const std::string stale = workspace + ".tmp-Ab3xYz";
    const Strings kept = {workspace + ".tmp-short", workspace + ".tmp-Ab3xYz.bak",
                          dir / "other.zlk.tmp-Ab3xYz"};
    for (const std::string& path : kept) {
        WriteFile(path, "not ours");
    }
    WriteFile(stale, "left by a killed save");
    // This edit is the next save after the stale file was written.
    ASSERT_EQ(Run(Cmd({"devices", "edit", "alpha", "--descr", "x"})).status, 0);
    EXPECT_FALSE(std::filesystem::exists(stale));
    for (const std::string& path : kept) {
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
    }
}

TEST_F(ZlkctlConcurrency, SaveThatTheSystemRefusesSaysWhyAndKeepsTheOldFile) {
    // A 900-character description makes the saved file close to 1 KiB, so adding one more device
    // goes past the limit set below.
    ASSERT_EQ(Run(Cmd({"devices", "add", "alpha", "--address", "127.0.0.1", "--descr",
                       std::string(900, 'd')}))
                  .status,
              0);
    const std::string before = ReadFile(workspace);
    // A file size limit of 1 KiB stands in for a full disk: the save's write fails.
    Child child({"/bin/bash", "-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\"", ZLKCTL_PROGRAM,
                 "-w", workspace, "devices", "add", "beta", "--address", "127.0.0.1"},
                env.Variables(), std::nullopt);
    // The trap makes the shell ignore SIGXFSZ, and an ignored signal stays ignored across exec.
    // The oversized write therefore fails with "File too large" instead of killing zlkctl, which
    // must exit 1 and leave the old file byte for byte.
    EXPECT_EQ(child.Wait(std::chrono::seconds(30)), 1) << child.Err();
    EXPECT_TRUE(child.Err().starts_with("zlkctl: cannot save the workspace: ")) << child.Err();
    EXPECT_NE(child.Err().find("File too large"), std::string::npos) << child.Err();
    EXPECT_EQ(ReadFile(workspace), before);
}

} // namespace
} // namespace zlk::test
