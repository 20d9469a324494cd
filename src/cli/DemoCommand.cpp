// zlkctl demo: a simulated fleet in this process and a temporary workspace pointing at it, so
// that a new user sees the product work with no device at hand.

#include "cli/CliErrors.h"
#include "cli/Companion.h"
#include "devsim/DemoDevices.h"
#include "devsim/DeviceSimulator.h"
#include "devsim/WorkspaceFile.h"

#include <cstdlib>
#include <filesystem>
#include <ostream>

namespace zlk::cli {
namespace {

namespace fs = std::filesystem;

// A folder for the demo's workspace and backups, removed afterwards.
class DemoFolder {
public:
    // mkdtemp replaces the XXXXXX in place and creates the folder, which is why it is given a
    // writable copy of the pattern. A failure becomes InputError, which gives exit status 2.
    DemoFolder() {
        std::string pattern = (fs::temp_directory_path() / "zlk-demo-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw InputError("cannot create a temporary folder for the demo");
        }
        path_ = pattern;
    }
    ~DemoFolder() {
        // Errors are ignored because a destructor must not throw. The workspace and backups inside
        // the folder are removed with it.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    DemoFolder(const DemoFolder&) = delete;
    DemoFolder& operator=(const DemoFolder&) = delete;
    DemoFolder(DemoFolder&&) = delete;
    DemoFolder& operator=(DemoFolder&&) = delete;

    [[nodiscard]] const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

} // namespace

int RunDemo(const Invocation& inv, Context& context) {
    // A bare 'demo' runs 'status'.
    std::vector<std::string> words =
        inv.inner.empty() ? std::vector<std::string>{"status"} : inv.inner;
    Invocation inner = ParseCommandLine(words);
    static const char* const kNotForDemo[] = {
        "demo", "help", "version", "settings show", "settings set", "mail test", "watch"};
    // Checked before the folder and simulator exist, so a refused command leaves nothing behind.
    for (const char* command : kNotForDemo) {
        if (inner.command == command) {
            throw UsageError("the demo runs a device command (status, devices list, backup, "
                             "reboot, update, firmware, ...), not '" +
                             inner.command + "'");
        }
    }
    // Declared before the simulator, so the folder is destroyed after it.
    DemoFolder folder;
    devsim::DeviceSimulator simulator;
    devsim::AddDemoDevices(simulator, false);
    std::string workspace = (folder.Path() / "demo.zlk").string();
    devsim::WriteWorkspaceFile(simulator, workspace);
    fs::create_directories(folder.Path() / "Backup");

    AppSettings settings;
    settings.backupFolder = (folder.Path() / "Backup").string() + "/";
    // The demo's settings are fixed, so LoadSettings never reads the store. Only the backup folder
    // is set, and it points into the temporary folder.
    Context demo{context.out, context.err, settings, context.showProgress};
    inner.workspace = workspace;
    // The outer options still count: --json on either line applies, and the outer selection is
    // used only when the inner line names none.
    inner.json = inner.json || inv.json;
    if (inner.selection.Default()) {
        inner.selection = inv.selection;
    }
    context.err << "demo: " << simulator.DeviceCount()
                << " simulated devices on 127.0.0.1 (2 over HTTPS), workspace " << workspace << "\n"
                << std::flush;
    return RunCompanion(inner, demo);
}

} // namespace zlk::cli
