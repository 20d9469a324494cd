/*
 * Turns zlkctl's argument words into an Invocation, checked against one fixed table of commands
 * and their options. Parser walks the words once with a single cursor. Global options (workspace,
 * JSON, selection) may come before or after the command, but once the command is known, its own
 * option of the same name wins. Other words after the command become arguments. After 'demo',
 * every remaining word is kept unparsed for a nested parse, and '--' turns the rest into
 * arguments. Check then enforces the table's argument counts, and UsageText prints the same
 * table's synopses.
 */
#include "cli/CommandLine.h"

#include <algorithm>
#include <array>

namespace zlk::cli {
namespace {

// One option a command accepts. takesValue makes the next word, or the text after '=', its value.
// repeatable lets it appear again with each value appended, but no entry in the table sets it, so
// any command option given twice is a usage error.
struct OptionSpec {
    std::string_view name;
    bool takesValue = false;
    bool repeatable = false;
};

// minArgs and maxArgs bound the positional arguments that Check accepts. The synopsis is printed
// both by UsageText and in Check's 'needs more arguments' message.
struct CommandSpec {
    std::string_view name;
    int minArgs = 0;
    int maxArgs = 0; // -1: any number
    std::string_view synopsis;
    std::vector<OptionSpec> options;
};

// The options shared by add and edit. Editing adds the ones that reverse a choice (--https,
// --no-send-mail, --unchecked) and --rename.
std::vector<OptionSpec> DeviceFieldOptions(bool editing) {
    std::vector<OptionSpec> options{{"--address", true},  {"--group", true}, {"--port", true},
                                    {"--sport", true},    {"--http"},        {"--user", true},
                                    {"--password-stdin"}, {"--descr", true}, {"--send-mail"},
                                    {"--checked"}};
    if (editing) {
        options.insert(options.end(),
                       {{"--https"}, {"--no-send-mail"}, {"--unchecked"}, {"--rename", true}});
    }
    return options;
}

// Built once on the first call as a function-local static and never changed, so FindCommand can
// hand out pointers into it. A name with a space is a two-word command whose first word must be in
// kGroupWords.
const std::vector<CommandSpec>& Commands() {
    static const std::vector<CommandSpec> commands{
        {"devices list", 0, 0, "devices list", {}},
        {"devices add", 1, 1,
         "devices add NAME --address A [--group G] [--port P] [--sport S] [--http] [--user U] "
         "[--password-stdin] [--descr D] [--send-mail] [--checked]",
         DeviceFieldOptions(false)},
        {"devices edit", 1, 1,
         "devices edit NAME [same options as add] [--https] [--no-send-mail] [--unchecked] "
         "[--rename NEW]",
         DeviceFieldOptions(true)},
        {"devices remove", 1, 1, "devices remove NAME [--delete-backups]", {{"--delete-backups"}}},
        {"status", 0, 0, "status", {}},
        {"update", 1, -1, "update FILE...", {}},
        {"firmware",
         1,
         1,
         "firmware FILE [--backup] [--allow-downgrade]",
         {{"--backup"}, {"--allow-downgrade"}}},
        {"backup", 0, 0, "backup", {}},
        {"restore", 1, 1, "restore FILE", {}},
        {"language", 1, 1, "language FILE", {}},
        {"reboot", 0, 0, "reboot", {}},
        {"company",
         0,
         0,
         "company --logo F --running-logo F --icon F --copyright T --logo-link T --website U",
         {{"--logo", true},
          {"--running-logo", true},
          {"--icon", true},
          {"--copyright", true},
          {"--logo-link", true},
          {"--website", true}}},
        {"scenario", 1, 1, "scenario ARCHIVE --attendant EXT", {{"--attendant", true}}},
        {"watch", 0, 0, "watch", {}},
        {"settings show", 0, 0, "settings show", {}},
        {"settings set", 2, 2, "settings set KEY VALUE", {}},
        {"mail test", 0, 0, "mail test", {}},
        {"classify", 1, -1, "classify FILE...", {}},
        {"check-config", 1, 1, "check-config FILE", {}},
        {"demo", 0, -1, "demo [COMMAND [ARGS]]", {}},
    };
    return commands;
}

// First words that never stand alone. TakeCommand joins each of them with the following word, so
// 'devices list' is looked up as one name.
constexpr std::array<std::string_view, 3> kGroupWords{"devices", "settings", "mail"};

// Linear search on the full command name; an unknown name gives null.
const CommandSpec* FindCommand(std::string_view name) {
    const auto& commands = Commands();
    auto it = std::find_if(commands.begin(), commands.end(),
                           [name](const CommandSpec& c) { return c.name == name; });
    return it == commands.end() ? nullptr : &*it;
}

// Splits "--name=value" into its parts; other words come back unchanged.
std::pair<std::string, std::optional<std::string>> SplitOption(const std::string& word) {
    std::size_t eq = word.find('=');
    // Only words starting with '--' split, at the first '='. '--descr=a=b' gives '--descr' and
    // 'a=b', while '-w=x' stays one word and is later rejected as an unknown option.
    if (word.starts_with("--") && eq != std::string::npos) {
        return {word.substr(0, eq), word.substr(eq + 1)};
    }
    return {word, std::nullopt};
}

// pos_ is the cursor over args_, and each Take method advances it past the words it consumes. inv_
// accumulates the result and is moved out by Parse, so a Parser is used only once.
class Parser {
public:
    explicit Parser(std::span<const std::string> args) : args_(args) {}

    Invocation Parse() {
        while (pos_ < args_.size()) {
            const std::string& word = args_[pos_];
            // Once the command is demo, the remaining words, options included, go verbatim to
            // inner for RunDemo to parse. For example, 'demo --json status' leaves '--json status'
            // in inner.
            if (!inv_.command.empty() && inv_.command == "demo") {
                inv_.inner.assign(args_.begin() + static_cast<std::ptrdiff_t>(pos_), args_.end());
                break;
            }
            if (word == "--") {
                TakeRestAsArguments();
                break;
            }
            // A lone '-' is not treated as an option; it falls through to become the command or an
            // argument.
            if (word.size() > 1 && word[0] == '-') {
                TakeOption();
            } else if (inv_.command.empty()) {
                TakeCommand();
            } else {
                inv_.arguments.push_back(word);
                ++pos_;
            }
        }
        Check();
        return std::move(inv_);
    }

private:
    // Consumes the following word as the value even when it starts with '-', so '--descr -x' gives
    // the value '-x'.
    std::string Next(std::string_view option) {
        if (pos_ >= args_.size()) {
            throw UsageError("option " + std::string(option) + " needs a value");
        }
        return args_[pos_++];
    }

    void TakeOption() {
        // Named variables, not a structured binding: the lambdas below capture them, which
        // clang before 16 refuses for bindings.
        const auto split = SplitOption(args_[pos_++]);
        const std::string& name = split.first;
        const std::optional<std::string>& inlineValue = split.second;
        // value() and flag() are evaluated only in the branch that uses them. value() takes the
        // inline text or else consumes the next word; flag() rejects an inline value.
        auto value = [&]() { return inlineValue ? *inlineValue : Next(name); };
        auto flag = [&]() {
            if (inlineValue) {
                throw UsageError("option " + name + " takes no value");
            }
            return true;
        };
        // Help and version overwrite the command even after another one, and Check then skips the
        // argument checks, so 'status --help' asks for usage.
        if (name == "-h" || name == "--help") {
            inv_.command = "help";
        } else if (name == "--version") {
            inv_.command = "version";
        } else if (CommandTakes(name)) {
            // The command's own option of that name wins: `devices add --group G` names the
            // new device's group, not a selection.
            TakeCommandOption(name, inlineValue);
        } else if (name == "-w" || name == "--workspace") {
            inv_.workspace = value();
        } else if (name == "--json") {
            inv_.json = flag();
        } else if (name == "--all") {
            inv_.selection.all = flag();
        } else if (name == "--group") {
            inv_.selection.groups.push_back(value());
        } else if (name == "--device") {
            inv_.selection.devices.push_back(value());
        } else {
            TakeCommandOption(name, inlineValue);
        }
    }

    // Returns false before any command has been seen, so options placed ahead of the command are
    // always read as global ones.
    bool CommandTakes(const std::string& name) const {
        const CommandSpec* spec = inv_.command.empty() ? nullptr : FindCommand(inv_.command);
        return spec != nullptr && std::any_of(spec->options.begin(), spec->options.end(),
                                              [&](const OptionSpec& o) { return o.name == name; });
    }

    void TakeCommandOption(const std::string& name, const std::optional<std::string>& inlineValue) {
        const CommandSpec* spec = inv_.command.empty() ? nullptr : FindCommand(inv_.command);
        const OptionSpec* option = nullptr;
        if (spec != nullptr) {
            auto it = std::find_if(spec->options.begin(), spec->options.end(),
                                   [&](const OptionSpec& o) { return o.name == name; });
            option = it == spec->options.end() ? nullptr : &*it;
        }
        // Also reached for a non-global option that comes before any command; the message then
        // names no command.
        if (option == nullptr) {
            throw UsageError("unknown option " + name +
                             (inv_.command.empty() ? "" : " for '" + inv_.command + "'"));
        }
        // The map is checked before insertion, so it is the second occurrence that is rejected.
        if (inv_.options.contains(name) && !option->repeatable) {
            throw UsageError("option " + name + " given twice");
        }
        if (!option->takesValue && inlineValue) {
            throw UsageError("option " + name + " takes no value");
        }
        // A flag is stored with an empty value, so Has finds it and Value returns an empty string
        // rather than nullopt.
        auto& values = inv_.options[name];
        values.push_back(option->takesValue ? (inlineValue ? *inlineValue : Next(name)) : "");
    }

    // A group word consumes the next word unconditionally, so 'devices --json list' fails as the
    // unknown command 'devices --json'.
    void TakeCommand() {
        std::string word = args_[pos_++];
        bool grouped = std::find(kGroupWords.begin(), kGroupWords.end(), word) != kGroupWords.end();
        if (grouped) {
            if (pos_ >= args_.size()) {
                throw UsageError("'" + word + "' needs a sub-command");
            }
            word += " " + args_[pos_++];
        }
        if (FindCommand(word) == nullptr) {
            throw UsageError("unknown command '" + word + "'");
        }
        inv_.command = word;
    }

    void TakeRestAsArguments() {
        // Starts just past the '--' itself. Every later word becomes an argument, even an option
        // or a command name, so '-- status' with no command before it fails with 'no command
        // given'.
        for (++pos_; pos_ < args_.size(); ++pos_) {
            inv_.arguments.push_back(args_[pos_]);
        }
    }

    void Check() const {
        if (inv_.command.empty()) {
            throw UsageError("no command given (try --help)");
        }
        if (inv_.command == "help" || inv_.command == "version") {
            return;
        }
        // FindCommand cannot return null here, because every command except help and version was
        // set by TakeCommand only after a successful lookup.
        const CommandSpec& spec = *FindCommand(inv_.command);
        auto count = static_cast<int>(inv_.arguments.size());
        if (count < spec.minArgs) {
            throw UsageError("'" + inv_.command +
                             "' needs more arguments: " + std::string(spec.synopsis));
        }
        // For 'restore a b' (maxArgs 1), the message names arguments[1], which is 'b', the first
        // extra word.
        if (spec.maxArgs >= 0 && count > spec.maxArgs) {
            throw UsageError("unexpected argument '" +
                             inv_.arguments[static_cast<std::size_t>(spec.maxArgs)] + "' for '" +
                             inv_.command + "'");
        }
    }

    std::span<const std::string> args_;
    std::size_t pos_ = 0;
    Invocation inv_;
};

} // namespace

// Returns the last value given, or nullopt when the option is absent. Since no option is
// repeatable, that last value is also the only one.
std::optional<std::string> Invocation::Value(std::string_view option) const {
    auto it = options.find(option);
    if (it == options.end() || it->second.empty()) {
        return std::nullopt;
    }
    return it->second.back();
}

Invocation ParseCommandLine(std::span<const std::string> args) {
    return Parser(args).Parse();
}

// Lists the commands in table order, using the same synopses that Check quotes.
std::string UsageText() {
    std::string text = "usage: zlkctl [-w|--workspace FILE] [--json] [--all | --group NAME... | "
                       "--device NAME...] COMMAND [ARGS]\n\ncommands:\n";
    for (const CommandSpec& spec : Commands()) {
        text += "  " + std::string(spec.synopsis) + "\n";
    }
    return text;
}

} // namespace zlk::cli
