#pragma once

// A fixture for running zlkctl against simulated devices: a temporary environment, a
// workspace written from the simulator, and makers of the files the commands take.

#include "ZlkctlRunner.h"
#include "devsim/DeviceSimulator.h"
#include "devsim/WorkspaceFile.h"
#include "files/UploadFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace zlk::test {

inline std::string BigEndian32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// A legible configuration file.
inline std::string LegibleConfig(const std::string& version) {
    return "VERSION=" + version + "\r\nSIP=1\r\nCODEC=G711\r\n";
}

// A firmware image: a 512-byte header of a known model ("JT1000/2000") with `packedVersion`
// ((major << 16) + (minor << 8) + patch), then `payloadSize` bytes.
inline std::string FirmwareImage(std::uint32_t packedVersion, std::size_t payloadSize = 4096) {
    std::string image(512, '\0');
    image.replace(0, 4, BigEndian32(0x37354628));
    image.replace(4, 16, "unused-unused-un");
    image.replace(20, 4, BigEndian32(packedVersion));
    image.replace(28, 4, BigEndian32(1));
    image.replace(292, 4, "-rc1");
    for (std::size_t i = 0; i < payloadSize; ++i) {
        image.push_back(static_cast<char>(i * 7));
    }
    return image;
}

// A binary configuration file (a device's backup) with a first-generation header.
inline std::string BinaryConfig() {
    std::string bytes(56, '\0');
    bytes.replace(0, 10, "Tavrel cfg");
    bytes.replace(16, 4, BigEndian32(1));
    bytes.replace(20, 4, BigEndian32(1000));
    bytes.replace(28, 4, BigEndian32(0x1972CDAA));
    return bytes + std::string(2000, '\x33');
}

class ZlkctlFixture : public ::testing::Test {
protected:
    [[nodiscard]] RunResult Run(const std::vector<std::string>& args,
                                const std::optional<std::string>& input = std::nullopt) const {
        return env.Run(args, input);
    }
    // Runs with -w the workspace and --json, and flattens the output.
    [[nodiscard]] FlatJson RunJson(std::vector<std::string> args, int expectedStatus) const {
        args.insert(args.begin(), {"-w", workspace, "--json"});
        RunResult result = Run(args);
        EXPECT_EQ(result.status, expectedStatus) << result.out << result.err;
        FlatJson json = FlattenJson(result.out);
        EXPECT_FALSE(json.contains("error")) << json["error"] << "\n" << result.out;
        return json;
    }
    std::size_t AddDevice(const std::string& name, bool secure = false) {
        devsim::DeviceConfig config;
        config.name = name;
        config.secure = secure;
        config.hostName = name + "-host";
        config.rebootDuration = std::chrono::milliseconds(300);
        return sim.AddDevice(config);
    }
    void WriteWorkspace() { devsim::WriteWorkspaceFile(sim, workspace); }
    void SetBackupFolder() {
        std::filesystem::create_directories(backups);
        RunResult set = Run({"settings", "set", "BackupFolder", backups});
        ASSERT_EQ(set.status, 0) << set.err;
    }
    // Replaces the settings file with `text` (QSettings' INI form).
    void WriteSettings(const std::string& text) const {
        std::filesystem::create_directories(
            std::filesystem::path(env.SettingsFile()).parent_path());
        WriteFile(env.SettingsFile(), text);
    }
    // Makes the default backup folder impossible to create (a file where its parent
    // folder would be), so that an unusable configured folder is not replaced by it.
    void BlockDefaultBackupFolder() const { WriteFile(env.home + "/Documents", "a file"); }
    [[nodiscard]] std::string File(const std::string& name, const std::string& bytes) const {
        std::string path = dir / name;
        WriteFile(path, bytes);
        return path;
    }
    // The device's requests other than polls, oldest first.
    [[nodiscard]] std::vector<devsim::RequestRecord> Requests(std::size_t device) const {
        std::vector<devsim::RequestRecord> requests;
        for (auto& record : sim.Records(device)) {
            if (record.Field("cgiaction") != "do_getinfo") {
                requests.push_back(record);
            }
        }
        return requests;
    }
    [[nodiscard]] std::vector<std::string> Actions(std::size_t device) const {
        std::vector<std::string> actions;
        for (const auto& record : Requests(device)) {
            actions.push_back(record.path + " " + record.Field("cgiaction"));
        }
        return actions;
    }

    TempDir dir;
    ZlkctlEnvironment env{dir.Path().string()};
    std::string workspace = dir / "fleet.zlk";
    std::string backups = dir / "backups";
    devsim::DeviceSimulator sim;
};

} // namespace zlk::test
