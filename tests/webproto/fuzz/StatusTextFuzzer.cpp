// Status texts come from the device: any bytes must parse without fault.

#include "webproto/StatusText.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const zlk::StatusRecord record =
        zlk::ParseStatusText(std::string_view(reinterpret_cast<const char*>(data), size));
    if (record.versionFound && !record.firmwareVersion) {
        __builtin_trap(); // a found version always carries its number
    }
    return 0;
}
