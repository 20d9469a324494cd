#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zlk {

// The device models a firmware image may name in its header.
struct DeviceModel {
    std::uint32_t id;
    std::string_view productName;
};

// Every accepted model id once, in ascending order. Model 0x37354628 is listed under its
// usual name; DeviceProductName gives the name that depends on the header version.
std::span<const DeviceModel> DeviceModels();

inline constexpr std::uint32_t kModelJt1000Family = 0x37354628;

// The product name of `modelId` as a firmware header of `headerVersion` names it, or an empty
// view for a model id that no device has. 0x37354628 is a "TavrelM IP PBX" in header version
// 2 and a "JT1000/2000" in every other.
std::string_view DeviceProductName(std::uint32_t modelId, std::uint32_t headerVersion);

} // namespace zlk
