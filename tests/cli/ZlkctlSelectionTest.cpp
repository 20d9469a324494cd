// Which devices a zlkctl operation acts on, and how devices that are down are reported.

#include "ZlkctlFixture.h"

#include <algorithm>

namespace zlk::test {
namespace {

using Strings = std::vector<std::string>;

// Four devices, of which c and d are edited through zlkctl itself after the workspace is written;
// config is the file every case uploads.
class ZlkctlSelection : public ZlkctlFixture {
protected:
    // a and b in group "Simulator" (checked, as the simulator writes them), c unchecked and
    // d in group "lab".
    void SetUp() override {
        for (const char* name : {"a", "b", "c", "d"}) {
            AddDevice(name);
        }
        WriteWorkspace();
        // Each edit must succeed, or the selection cases below would start from the wrong
        // workspace.
        for (const Strings& edit : {Strings{"c", "--unchecked"}, Strings{"d", "--group", "lab"}}) {
            Strings args{"-w", workspace, "devices", "edit"};
            args.insert(args.end(), edit.begin(), edit.end());
            RunResult result = Run(args);
            ASSERT_EQ(result.status, 0) << result.err;
        }
        config = File("site.cfg", LegibleConfig("1.2.3"));
    }
    // The names of the devices that received an upload, and clears the records.
    Strings Uploaded() {
        Strings names;
        // Walks devices in simulator order, so the names come out as a, b, c, d, matching the
        // sorted expected lists; a device with two uploads would appear twice.
        for (std::size_t device = 0; device < sim.DeviceCount(); ++device) {
            for (const auto& request : Requests(device)) {
                // Only upload requests count, not status polls.
                if (request.Field("cgiaction") == "do_upload") {
                    names.push_back(sim.Config(device).name);
                }
            }
        }
        sim.ClearRecords();
        return names;
    }
    std::string config;
};

TEST_F(ZlkctlSelection, DefaultAllGroupAndDevice) {
    struct Case {
        Strings selection;
        Strings expected;
    };
    const Case cases[] = {
        {{}, {"a", "b", "d"}},
        {{"--all"}, {"a", "b", "c", "d"}},
        {{"--group", "lab"}, {"d"}},
        {{"--group", "lab", "--group", "Simulator"}, {"a", "b", "c", "d"}},
        {{"--device", "c"}, {"c"}},
        {{"--device", "c", "--device", "a"}, {"a", "c"}},
        {{"--group", "lab", "--device", "b"}, {"b", "d"}},
    };
    for (const Case& c : cases) {
        Strings args{"-w", workspace, "--json"};
        args.insert(args.end(), c.selection.begin(), c.selection.end());
        args.insert(args.end(), {"update", config});
        RunResult result = Run(args);
        EXPECT_EQ(result.status, 0) << testing::PrintToString(c.selection) << result.err;
        FlatJson json = FlattenJson(result.out);
        Strings reported;
        // Reads only as many entries as expected; the count is checked separately just below.
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            reported.push_back(json["devices." + std::to_string(i) + ".name"]);
        }
        std::sort(reported.begin(), reported.end()); // reported as each device finishes
        EXPECT_EQ(json["devices.#"], std::to_string(c.expected.size()));
        EXPECT_EQ(reported, c.expected) << testing::PrintToString(c.selection);
        EXPECT_EQ(Uploaded(), c.expected) << testing::PrintToString(c.selection);
    }
}

TEST_F(ZlkctlSelection, DevicesThatAreDownAreSkipped) {
    // Index 1 is b, the second device added.
    sim.SetBehaviour(1, {.down = true});
    RunResult result = Run({"-w", workspace, "--json", "update", config});
    EXPECT_EQ(result.status, 1) << result.err;
    FlatJson json = FlattenJson(result.out);
    ASSERT_EQ(json["devices.#"], "3");
    std::map<std::string, std::string> outcome;
    for (int i = 0; i < 3; ++i) {
        const std::string key = "devices." + std::to_string(i);
        outcome[json[key + ".name"]] = json[key + ".result"];
        if (json[key + ".name"] == "b") {
            EXPECT_EQ(json[key + ".state"], "Unavailable");
            // A device found down is skipped, with its state in the info text, and the run ends
            // with status 1.
            EXPECT_EQ(json[key + ".info"], "not available (Unavailable)");
        }
    }
    EXPECT_EQ(outcome,
              (std::map<std::string, std::string>{{"a", "ok"}, {"b", "skipped"}, {"d", "ok"}}));
    EXPECT_EQ(json["ok"], "false");
    EXPECT_EQ(Uploaded(), (Strings{"a", "d"}));

    RunResult table = Run({"-w", workspace, "--device", "b", "reboot"});
    EXPECT_EQ(table.status, 1);
    // The table shows the same skip for a reboot, with padded columns.
    EXPECT_NE(table.out.find("b       skipped      not available (Unavailable)"), std::string::npos)
        << table.out;
}

TEST_F(ZlkctlSelection, UnknownNamesAreBadInput) {
    // A single unknown name among known ones is enough to refuse the whole run.
    const Strings cases[] = {
        {"--device", "nobody"}, {"--group", "nowhere"}, {"--device", "a", "--device", "zz"}};
    for (const Strings& selection : cases) {
        Strings args{"-w", workspace};
        args.insert(args.end(), selection.begin(), selection.end());
        args.insert(args.end(), {"update", config});
        RunResult result = Run(args);
        EXPECT_EQ(result.status, 2) << testing::PrintToString(selection);
        EXPECT_TRUE(result.err.starts_with("zlkctl: no device")) << result.err;
        // Refused before any request: no device received an upload.
        EXPECT_EQ(Uploaded(), Strings{});
    }
}

} // namespace
} // namespace zlk::test
