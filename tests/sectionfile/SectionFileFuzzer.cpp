// Opens arbitrary bytes as a device list file, walks and changes it, and checks that what it
// saves reads back the same.

#include "sectionfile/ConfigFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

zlk::SectionSyntax Syntax() {
    return {"section", "{\n", "}\n", "=", "#", ""};
}

// The run's folder, removed at exit; a plain array, so that it outlives every static object.
char folder[64];

const char* Folder() {
    if (folder[0] == '\0') {
        // A memory file system where there is one: the run writes two files per input.
        std::snprintf(folder, sizeof folder, "%s/zlk-fuzz-XXXXXX",
                      ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
        if (::mkdtemp(folder) == nullptr) {
            std::abort();
        }
        std::atexit([] { std::filesystem::remove_all(folder); });
    }
    return folder;
}

void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Dump(zlk::ConfigFile& file) {
    std::string out;
    file.ResetSections();
    while (file.NextSection()) {
        out += "<" + file.CurrentSectionName().value_or("?") + ">";
        for (const auto& [key, value] : file.CurrentEntries()) {
            // Reading never keeps white space at the end of a value.
            out += key + "\x01" + std::string(zlk::TrimEnd(value)) + "\x02";
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = std::string(Folder()) + "/input.zlk";
    Write(path, std::string(reinterpret_cast<const char*>(data), size));
    std::unique_ptr<zlk::ConfigFile> file;
    try {
        file = std::make_unique<zlk::ConfigFile>(path, false, Syntax());
    } catch (const zlk::ConfigException&) {
        return 0; // refusing bad input is fine; crashing or reading out of bounds is not
    }
    char buffer[64];
    file->GetValue("name", buffer, sizeof buffer);
    // Changes must never produce a file that reads differently, or not at all.
    const std::string value(reinterpret_cast<const char*>(data), size < 40 ? size : 40);
    file->SetValue("name", value);
    file->AddEntry(value, "x");
    file->AddSection(value);
    file->SetValue("descr", value);
    const std::string bytes = file->Serialize();
    Write(path, bytes);
    zlk::ConfigFile reread(path, false, Syntax()); // an exception here aborts the run
    if (Dump(reread) != Dump(*file) || reread.Serialize() != bytes) {
        std::abort();
    }
    return 0;
}
