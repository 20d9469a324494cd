/*
 * Exercises ParseCommandLine by splitting a line into words and checking the Invocation it
 * returns. Global options such as -w, --json, --group and --device may come before or after the
 * command and fill workspace, json and selection. After a command that takes its own option, such
 * as devices add --group, that option is kept for Value and Has instead. Two-word commands are
 * joined with one space, demo keeps everything after it in inner, and -h, --help and --version
 * replace the command. Bad input throws UsageError, whose message must begin with a fixed text.
 */
#include "cli/CommandLine.h"

#include <gtest/gtest.h>
#include <sstream>

namespace zlk::cli {
namespace {

// Splits on runs of whitespace through operator>>, so no word is ever empty and quoting is not
// modelled; an empty line gives no words at all, which is how the "no command given" case is
// reached.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

Invocation Parse(const std::string& line) {
    return ParseCommandLine(Words(line));
}

TEST(CommandLine, GlobalOptionsAndSelection) {
    // Repeated selection options accumulate in order, so two --group give {"east","west"}, and any
    // group or device makes Default() false.
    Invocation inv = Parse("-w fleet.zlk --json --group east --group west --device gw1 status");
    EXPECT_EQ(inv.workspace, "fleet.zlk");
    EXPECT_TRUE(inv.json);
    EXPECT_EQ(inv.selection.groups, (std::vector<std::string>{"east", "west"}));
    EXPECT_EQ(inv.selection.devices, (std::vector<std::string>{"gw1"}));
    EXPECT_FALSE(inv.selection.Default());
    EXPECT_EQ(inv.command, "status");

    // Global options may follow the command and take the --name=value form; a command with no
    // selection at all leaves Default() true.
    Invocation after = Parse("reboot --all --workspace=x.zlk");
    EXPECT_TRUE(after.selection.all);
    EXPECT_EQ(after.workspace, "x.zlk");
    EXPECT_TRUE(Parse("backup").selection.Default());
}

TEST(CommandLine, CommandOptionsAndArguments) {
    // "devices add" becomes one command with pbx1 its only argument; Value yields nullopt for an
    // option never given, and Has reports only flags that were present.
    Invocation add = Parse("devices add pbx1 --address 10.1.1.1 --port=8080 --http --send-mail");
    EXPECT_EQ(add.command, "devices add");
    EXPECT_EQ(add.arguments, (std::vector<std::string>{"pbx1"}));
    EXPECT_EQ(add.Value("--address"), "10.1.1.1");
    EXPECT_EQ(add.Value("--port"), "8080");
    EXPECT_TRUE(add.Has("--http"));
    EXPECT_FALSE(add.Has("--checked"));
    EXPECT_EQ(add.Value("--group"), std::nullopt);

    // The device's group, not a selection; before the command it still selects.
    Invocation grouped = Parse("--group east devices add pbx2 --address 10.1.1.2 --group west");
    EXPECT_EQ(grouped.Value("--group"), "west");
    EXPECT_EQ(grouped.selection.groups, (std::vector<std::string>{"east"}));
    EXPECT_EQ(Parse("devices edit pbx2 --group=lab").Value("--group"), "lab");
    EXPECT_EQ(Parse("status --group lab").selection.groups, (std::vector<std::string>{"lab"}));

    Invocation update = Parse("update a.cfg b.cfg c.cfg");
    EXPECT_EQ(update.arguments.size(), 3u);

    Invocation fw = Parse("firmware image.bin --backup");
    EXPECT_TRUE(fw.Has("--backup"));
    EXPECT_FALSE(fw.Has("--allow-downgrade"));

    Invocation set = Parse("settings set RequestTimeout 30");
    EXPECT_EQ(set.command, "settings set");
    EXPECT_EQ(set.arguments, (std::vector<std::string>{"RequestTimeout", "30"}));

    // "--" ends option parsing, so the next word is an argument even though it starts with a dash.
    Invocation dash = Parse("classify -- -odd-name.cfg");
    EXPECT_EQ(dash.arguments, (std::vector<std::string>{"-odd-name.cfg"}));
}

TEST(CommandLine, DemoTakesTheRestAsItsOwnCommand) {
    // --json before demo is still a global option, while backup --all is not parsed here but
    // handed over untouched in inner.
    Invocation demo = Parse("--json demo backup --all");
    EXPECT_EQ(demo.command, "demo");
    EXPECT_TRUE(demo.json);
    EXPECT_EQ(demo.inner, (std::vector<std::string>{"backup", "--all"}));
    EXPECT_TRUE(Parse("demo").inner.empty());
}

TEST(CommandLine, HelpAndVersion) {
    EXPECT_EQ(Parse("--help").command, "help");
    EXPECT_EQ(Parse("-h status").command, "help");
    EXPECT_EQ(Parse("--version").command, "version");
    EXPECT_NE(UsageText().find("devices add NAME --address A"), std::string::npos);
}

TEST(CommandLine, BadUsageNamesWhatIsWrong) {
    struct Case {
        std::string line;
        std::string message;
    };
    const std::vector<Case> cases{
        {"", "no command given (try --help)"},
        {"frobnicate", "unknown command 'frobnicate'"},
        {"devices", "'devices' needs a sub-command"},
        {"devices rename a", "unknown command 'devices rename'"},
        {"status --bogus", "unknown option --bogus for 'status'"},
        {"--bogus status", "unknown option --bogus"},
        {"reboot --backup", "unknown option --backup for 'reboot'"},
        {"devices add", "'devices add' needs more arguments"},
        {"restore a.bin b.bin", "unexpected argument 'b.bin' for 'restore'"},
        {"update", "'update' needs more arguments"},
        {"status -w", "option -w needs a value"},
        {"devices add x --address", "option --address needs a value"},
        {"devices add x --address a --address b", "option --address given twice"},
        {"firmware f --backup=yes", "option --backup takes no value"},
        {"status --json=yes", "option --json takes no value"},
        {"--all=1 reboot", "option --all takes no value"},
        {"devices add x --group a --group b", "option --group given twice"},
    };
    // Only the start of what() is compared, so the parser may add detail after the expected text;
    // a Parse that returns instead of throwing is itself a failure.
    for (const auto& [line, message] : cases) {
        try {
            Parse(line);
            ADD_FAILURE() << "accepted: " << line;
        } catch (const UsageError& e) {
            EXPECT_EQ(std::string(e.what()).substr(0, message.size()), message) << line;
        }
    }
}

} // namespace
} // namespace zlk::cli
