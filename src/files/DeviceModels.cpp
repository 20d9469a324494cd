/*
 * Maps a firmware header's model id to a product name through a constant table kept in ascending
 * id order, so a lookup is a binary search; the one header-version exception is settled before the
 * search.
 */
#include "files/DeviceModels.h"

#include <algorithm>
#include <array>

namespace zlk {
namespace {

constexpr std::array kModels{
    DeviceModel{0x17354628, "Tavrel(4x/16x)"},
    DeviceModel{0x17354629, "Ostrel4000"},
    DeviceModel{0x27354628, "Tavrel2x"},
    DeviceModel{0x27354629, "Ostrel2000"},
    DeviceModel{0x37354628, "JT1000/2000"},
    DeviceModel{0x47354628, "TavrelCS"},
    DeviceModel{0x57395763, "Tavrel(FXO/ISDN)"},
    DeviceModel{0x57395767, "Tavrel6L"},
    DeviceModel{0x67354628, "TavrelE1/T1"},
    DeviceModel{0x68354628, "TavrelM E1/T1"},
    DeviceModel{0x89348028, "JT200/JT50"},
    DeviceModel{0x89348029, "JTFXS24"},
    DeviceModel{0x89348030, "JTE1T1"},
    DeviceModel{0x89348031, "JTISDN"},
    DeviceModel{0x89348032, "JTFXO"},
};

// The build fails if an entry is added out of order, because the lower_bound lookup below depends
// on ascending ids.
static_assert(std::is_sorted(kModels.begin(), kModels.end(),
                             [](const DeviceModel& a, const DeviceModel& b) {
                                 return a.id < b.id;
                             }));

} // namespace

std::span<const DeviceModel> DeviceModels() {
    return kModels;
}

std::string_view DeviceProductName(std::uint32_t modelId, std::uint32_t headerVersion) {
    if (modelId == kModelJt1000Family && headerVersion == 2) {
        return "TavrelM IP PBX";
    }
    // lower_bound gives the first entry whose id is not below modelId, so a missing id lands on a
    // larger one: 0x27354630 stops at 0x37354628, and the id check below turns that into an empty
    // view.
    const auto* it =
        std::lower_bound(kModels.begin(), kModels.end(), modelId,
                         [](const DeviceModel& m, std::uint32_t id) { return m.id < id; });
    if (it == kModels.end() || it->id != modelId) {
        return {};
    }
    return it->productName;
}

} // namespace zlk
