/*
 * Parses a device's status text in either its labelled form or its $$-separated form.
 * ParseStatusText finds the version text and any detail, and fills the displayed fields it
 * reaches. ReadVersion then splits the version into a packed number and a suffix. Text in neither
 * form gives a record with every field unset.
 */
#include "webproto/StatusText.h"

#include "webproto/NumberText.h"

#include <cctype>
#include <climits>

namespace zlk {
namespace {

constexpr std::string_view kVersionLabel = "Software version: ";
constexpr std::string_view kDash = " - ";
constexpr std::string_view kItemSeparator = "$$";

// Splits "<major>.<minor>.<build><suffix>" into the packed number, the suffix and the detail.
bool ReadVersion(std::string_view version, std::string_view detail, StatusRecord& record) {
    // Two dots are required: "4.2" fails and leaves every version field unset.
    const std::size_t dot1 = version.find('.');
    if (dot1 == std::string_view::npos) {
        return false;
    }
    const std::size_t dot2 = version.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos) {
        return false;
    }
    const std::string_view major = version.substr(0, dot1);
    const std::string_view minor = version.substr(dot1 + 1, dot2 - dot1 - 1);
    std::string_view build = version.substr(dot2 + 1);
    std::string_view suffix;
    // The build ends at its first non-digit: "3.1.7b" gives build "7" and suffix "b".
    for (std::size_t i = 0; i < build.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(build[i])) == 0) {
            suffix = build.substr(i);
            build = build.substr(0, i);
            break;
        }
    }
    // Unsigned arithmetic: the packing wraps like the 32-bit field it fills, never overflows.
    const auto packed = static_cast<std::uint32_t>(ReadLong(build)) +
                        (static_cast<std::uint32_t>(ReadLong(major)) << 16U) +
                        static_cast<std::uint32_t>(ReadLong(minor)) * 256U;
    // For example, 3.1.7 packs to 7 + 196608 + 256 = 196871.
    record.firmwareVersion = packed;
    record.versionSuffix = std::string(suffix);
    record.versionDetail = std::string(detail);
    record.versionFound = true;
    return true;
}

} // namespace

StatusRecord ParseStatusText(std::string_view text) {
    StatusRecord record;
    std::string_view version;
    std::string_view detail;
    if (const std::size_t label = text.find(kVersionLabel); label != std::string_view::npos) {
        // The dash is searched from the label onward; without one the record stays empty.
        const std::size_t dash = text.find(kDash, label);
        if (dash == std::string_view::npos) {
            return record;
        }
        const std::size_t start = label + kVersionLabel.size();
        // A dash right after the label gives an empty version, which ReadVersion rejects.
        version = text.substr(start, dash > start ? dash - start : 0);
        detail = text.substr(dash + kDash.size());
        // The device always puts the label first; the shown text is what follows it.
        record.softwareVersion = std::string(text.substr(kVersionLabel.size()));
    } else if (const std::size_t q1 = text.find(kItemSeparator); q1 != std::string_view::npos) {
        const std::string_view shown = text.substr(0, q1);
        record.softwareVersion = std::string(shown);
        if (const std::size_t dash = shown.find(kDash); dash != std::string_view::npos) {
            // For shown text "3.1.7 - x", version becomes "3.1.7 ", and ReadVersion reads its
            // suffix as " ".
            version = shown.substr(0, dash + 1); // keeps the blank before the dash
        }
        const std::size_t from2 = q1 + kItemSeparator.size();
        // Each later item is set only when its separator exists; the host name is everything after
        // the third $$.
        if (const std::size_t q2 = text.find(kItemSeparator, from2); q2 != std::string_view::npos) {
            record.productName = std::string(text.substr(from2, q2 - from2));
            const std::size_t from3 = q2 + kItemSeparator.size();
            if (const std::size_t q3 = text.find(kItemSeparator, from3);
                q3 != std::string_view::npos) {
                record.uptime = std::string(text.substr(from3, q3 - from3));
                record.hostName = std::string(text.substr(q3 + kItemSeparator.size()));
            }
        }
    } else {
        return record;
    }
    // The detail is always empty in the $$ form. If no version is found, the number fields stay
    // unset, but the displayed fields already filled are kept.
    ReadVersion(version, detail, record);
    return record;
}

} // namespace zlk
