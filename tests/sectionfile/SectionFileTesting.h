#pragma once

#include "sectionfile/ConfigFile.h"
#include "support/TempDir.h"

#include <memory>
#include <string>

namespace zlk::test {

// The syntax of the workspace's device list.
inline SectionSyntax DeviceListSyntax() {
    return {"section", "{\n", "}\n", "=", "#", ""};
}

// A document's sections and entries in one line: "<name>{key=value;key=value}" per section.
inline std::string Dump(ConfigFile& file) {
    std::string out;
    file.ResetSections();
    while (file.NextSection()) {
        out += '<';
        out += file.CurrentSectionName().value_or("?");
        out += ">{";
        bool first = true;
        for (const auto& [key, value] : file.CurrentEntries()) {
            out += (first ? "" : ";") + key + "=" + value;
            first = false;
        }
        out += "}";
    }
    return out;
}

// A folder with one section file in it, written from given bytes and opened on demand.
class SectionFileFixture {
public:
    [[nodiscard]] std::string PathOf(const std::string& name = "devices.zlk") const {
        return dir_ / name;
    }
    std::unique_ptr<ConfigFile> OpenBytes(const std::string& bytes,
                                          const SectionSyntax& syntax = DeviceListSyntax()) {
        WriteFile(PathOf(), bytes);
        return std::make_unique<ConfigFile>(PathOf(), false, syntax);
    }
    std::unique_ptr<ConfigFile> Open(bool createIfMissing = false) {
        return std::make_unique<ConfigFile>(PathOf(), createIfMissing, DeviceListSyntax());
    }
    [[nodiscard]] std::string OnDisk() const { return ReadFile(PathOf()); }
    [[nodiscard]] const TempDir& Dir() const { return dir_; }

private:
    TempDir dir_;
};

} // namespace zlk::test
