// The second-generation reader works on an open stream; it must read at most one header,
// never fail loudly, and accept only what its checksum vouches for.
#include "MemoryFile.h"
#include "files/ConfigHeader.h"
#include "files/StdioFile.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static zlk::fuzz::MemoryFile file;
    const std::string& path = file.Hold(data, size);
    std::string_view bytes(reinterpret_cast<const char*>(data), size);

    zlk::StdioFile stream(path, zlk::StdioFile::Mode::Read);
    zlk::ConfigHeader header;
    bool valid = zlk::ReadHeaderV2(stream.Get(), header);
    if (std::ftell(stream.Get()) != static_cast<long>(std::min(size, zlk::kHeaderV2Size))) {
        std::abort();
    }
    if (valid && (size < zlk::kHeaderV2Size || header.typeId != "TavrelMIPPBXcfg" ||
                  header.version != zlk::kSecondGenerationVersion)) {
        std::abort();
    }
    zlk::ConfigHeader parsed;
    if (zlk::ParseHeaderV2(bytes, parsed) != valid) {
        std::abort();
    }
    return 0;
}
