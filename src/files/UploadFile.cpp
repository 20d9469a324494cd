/*
 * Recognises an uploadable file from its first bytes: a legible configuration by its text prefix
 * and version line, or a firmware image by a fixed-layout header whose header version and model id
 * must both be known. Each classifier fills UploadFileInfo only when it succeeds, and
 * ClassifyUploadBytes tries them in order under the caller's kind bits. ClassifyUploadFile only
 * reads a file's head and passes it on.
 */
#include "files/UploadFile.h"

#include "files/ByteOrder.h"
#include "files/DeviceModels.h"
#include "files/StdioFile.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace zlk {
namespace {

constexpr std::size_t kModelIdOffset = 0;
constexpr std::size_t kFirmwareVersionOffset = 20;
constexpr std::size_t kHeaderVersionOffset = 28;
constexpr std::size_t kSuffixOffset = 292;
constexpr std::uint32_t kMinHeaderVersion = 1;
constexpr std::uint32_t kMaxHeaderVersion = 5;

// atol's reading of a version part: leading blanks, a sign, digits; anything else ends it.
std::uint32_t VersionPart(std::string_view text) {
    std::string part(text);
    return static_cast<std::uint32_t>(std::strtol(part.c_str(), nullptr, 10));
}

// Needs two dots. "3.10.7" gives 3, 10 and 7, packed to 196608 + 2560 + 7 = 199175, while "3.10"
// gives 0. The patch part runs to the end, so "7-beta" counts as 7.
std::uint32_t PackVersionText(std::string_view text) {
    std::size_t first = text.find('.');
    if (first == std::string_view::npos) {
        return 0;
    }
    std::size_t second = text.find('.', first + 1);
    if (second == std::string_view::npos) {
        return 0;
    }
    return PackVersion(VersionPart(text.substr(0, first)),
                       VersionPart(text.substr(first + 1, second - first - 1)),
                       VersionPart(text.substr(second + 1)));
}

bool ClassifyLegible(std::string_view head, UploadFileInfo& info) {
    if (!head.starts_with(kLegibleConfigPrefix)) {
        return false;
    }
    // At most kVersionLineLimit bytes after the prefix are kept, then cut at a NUL and at the
    // first CRLF, or else LF. With no line end the whole piece stays, so "VERSION=3.10.7\r\nX"
    // yields "3.10.7".
    std::string_view line = head.substr(kLegibleConfigPrefix.size(), kVersionLineLimit);
    line = line.substr(0, line.find('\0'));
    std::size_t end = line.find("\r\n");
    if (end == std::string_view::npos) {
        end = line.find('\n');
    }
    line = line.substr(0, end);
    info.kind = UploadFileKind::LegibleConfig;
    info.versionText = line;
    info.packedVersion = PackVersionText(line);
    return true;
}

bool ClassifyFirmware(std::string_view head, UploadFileInfo& info) {
    if (head.size() < kFirmwareHeaderSize) {
        return false;
    }
    std::uint32_t headerVersion = LoadBigEndian32(head, kHeaderVersionOffset);
    if (headerVersion < kMinHeaderVersion || headerVersion > kMaxHeaderVersion) {
        return false;
    }
    std::string_view product =
        DeviceProductName(LoadBigEndian32(head, kModelIdOffset), headerVersion);
    if (product.empty()) {
        return false;
    }
    std::uint32_t version = LoadBigEndian32(head, kFirmwareVersionOffset);
    // The suffix must end inside the header; an unterminated one is cut at the header's end
    // rather than read beyond it.
    std::string_view suffix = head.substr(kSuffixOffset, kFirmwareHeaderSize - kSuffixOffset);
    suffix = suffix.substr(0, suffix.find('\0'));

    std::array<char, 16> number{};
    // The version word's three low bytes become the dotted number, highest first: 0x00030A07 gives
    // "3.10.7". That is at most 11 characters, so the 16-byte buffer never truncates, while
    // packedVersion keeps the whole word.
    std::snprintf(number.data(), number.size(), "%u.%u.%u", (version >> 16) & 0xFFU,
                  (version >> 8) & 0xFFU, version & 0xFFU);
    info.kind = UploadFileKind::Firmware;
    info.packedVersion = version;
    info.versionText = std::string(number.data()).append(suffix);
    info.productName = product;
    return true;
}

} // namespace

bool ClassifyUploadBytes(std::string_view head, unsigned kinds, UploadFileInfo* info) {
    UploadFileInfo found;
    // Because of short-circuit order, a head that starts with the legible prefix is never tried as
    // firmware whenever the legible kind is requested.
    bool classified = ((kinds & kTryLegibleConfig) != 0 && ClassifyLegible(head, found)) ||
                      ((kinds & kTryFirmware) != 0 && ClassifyFirmware(head, found));
    if (!classified) {
        found = UploadFileInfo{};
    }
    if (info != nullptr) {
        *info = std::move(found);
    }
    return classified;
}

bool ClassifyUploadFile(const std::string& path, unsigned kinds, UploadFileInfo* info) {
    std::optional<std::string> head = ReadFileHead(path, kUploadClassifyBytes);
    // A file that cannot be opened or read becomes an empty head, which neither classifier
    // accepts.
    return ClassifyUploadBytes(head.value_or(std::string()), kinds, info);
}

} // namespace zlk
