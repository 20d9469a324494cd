// Restore reads headers of files the user picks: the first-generation reader and the Restore
// check must cope with any bytes, and the reader must fill the header only from a full read.
#include "MemoryFile.h"
#include "files/ConfigHeader.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static zlk::fuzz::MemoryFile file;
    const std::string& path = file.Hold(data, size);
    std::string_view bytes(reinterpret_cast<const char*>(data), size);

    zlk::ConfigHeader header;
    header.typeId = "untouched";
    zlk::HeaderV1Result result = zlk::ReadHeaderV1(path, header);
    if ((result == zlk::HeaderV1Result::Unreadable) != (size < zlk::kHeaderV1Size)) {
        std::abort();
    }
    if (result == zlk::HeaderV1Result::Unreadable && header.typeId != "untouched") {
        std::abort();
    }
    if (header.typeId.size() > zlk::kHeaderTypeIdSize) {
        std::abort();
    }
    zlk::ConfigHeader parsed;
    if (zlk::ParseHeaderV1(bytes, parsed) != result) {
        std::abort();
    }
    if (zlk::IsValidBinaryConfigFile(path) != zlk::IsValidBinaryConfigBytes(bytes)) {
        std::abort();
    }
    return 0;
}
