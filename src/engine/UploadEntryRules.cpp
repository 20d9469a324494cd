/*
 * Validates the company details and custom scenario entries before they are queued, reporting the
 * first problem with the field to focus, or nothing when the entry is acceptable. Two local
 * helpers serve the checks. HasExtension compares a path's last extension without regard to case,
 * and CharacterCount counts UTF-8 characters rather than bytes. CheckCompanyDetails checks the
 * three texts in a fixed order before any file path, so only one refusal is reported at a time.
 */
#include "engine/UploadEntryRules.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace zlk {
namespace {

// `extension` must be given in lower case with its dot, because only the path side is lowered. The
// comparison uses the last extension of the file name: "LOGO.GIF" gives ".gif" and passes. A name
// without a dot gives "", and by std::filesystem rules so does a bare ".gif", so both are refused.
bool HasExtension(std::string_view path, std::string_view extension) {
    std::string ext = std::filesystem::path(path).extension().string();
    // Each char is passed through unsigned char because std::tolower requires a value
    // representable as unsigned char (or EOF); a negative char would be undefined.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == extension;
}

// Characters, not bytes: a limit of 50 characters holds 50 accented letters as well.
std::size_t CharacterCount(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        // Continuation bytes have the bit pattern 10xxxxxx. Counting only other bytes counts each
        // character once: "café" is 5 bytes (é is C3 A9) but counts as 4. A stray continuation
        // byte is not counted at all.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80; // not a UTF-8 continuation
    }));
}

} // namespace

// An empty path has no extension, so it is refused here; CheckCompanyDetails therefore skips empty
// paths before calling.
std::optional<std::string> CheckCompanyFileName(CompanyField field, std::string_view path) {
    switch (field) {
    case CompanyField::Logo:
    case CompanyField::RunningLogo:
        if (!HasExtension(path, ".gif")) {
            return "Please, choose a valid GIF file!";
        }
        break;
    case CompanyField::Icon:
        if (!HasExtension(path, ".ico")) {
            return "Please, choose a valid icon file!";
        }
        break;
    default:
        break;
    }
    return std::nullopt;
}

std::optional<CompanyEntryProblem> CheckCompanyDetails(const CompanyDetails& details) {
    // The entries hold references into `details`, so the table lives only for this call. Its order
    // decides which problem is reported first.
    struct Text {
        CompanyField field;
        const char* label;
        const std::string& value;
        std::size_t limit;
    };
    const Text texts[] = {
        {CompanyField::CopyrightText, "Copyright Link Text", details.copyrightText,
         kMaxCopyrightTextLength},
        {CompanyField::LogoLinkText, "Logo Link Text", details.logoLinkText,
         kMaxLogoLinkTextLength},
        {CompanyField::Website, "Company Website", details.website, kMaxWebsiteLength},
    };
    for (const Text& text : texts) {
        // Emptiness is tested before length, so an empty text always gets the "must not be empty"
        // message.
        if (text.value.empty()) {
            return CompanyEntryProblem{text.field, std::string(text.label) + " must not be empty!"};
        }
        // The limit counts characters: a Logo Link Text of 21 letters is refused with "Logo Link
        // Text must be at most 20 characters!", while 20 accented letters (40 bytes) pass.
        if (CharacterCount(text.value) > text.limit) {
            return CompanyEntryProblem{text.field, std::string(text.label) + " must be at most " +
                                                       std::to_string(text.limit) + " characters!"};
        }
    }
    // These paths are reached only after all three texts passed.
    const std::pair<CompanyField, const std::string&> files[] = {
        {CompanyField::Logo, details.logo},
        {CompanyField::RunningLogo, details.runningLogo},
        {CompanyField::Icon, details.icon},
    };
    for (const auto& [field, path] : files) {
        if (path.empty()) {
            continue;
        }
        if (auto refusal = CheckCompanyFileName(field, path)) {
            return CompanyEntryProblem{field, *refusal};
        }
    }
    return std::nullopt;
}

// Only the last extension counts, so "voice.tar.GZ" passes.
bool IsScenarioArchiveName(std::string_view path) {
    return HasExtension(path, ".gz");
}

std::optional<ScenarioEntryProblem> CheckScenarioEntry(std::string_view archive,
                                                       std::string_view extension) {
    // The archive's name is only tested for emptiness here; its extension is
    // IsScenarioArchiveName's check. The extension tests run in order: "123456" is refused for its
    // length, while "12a" is refused for its characters.
    if (archive.empty()) {
        return ScenarioEntryProblem{ScenarioField::Archive,
                                    "Scenario file name must not be empty!"};
    }
    if (extension.empty()) {
        return ScenarioEntryProblem{ScenarioField::Extension, "Attendant name must not be empty!"};
    }
    if (extension.size() > kMaxAttendantLength) {
        return ScenarioEntryProblem{ScenarioField::Extension,
                                    "Attendant name must be at most 5 digits!"};
    }
    // Only ASCII '0' to '9' pass; a sign, a blank or a digit from another script is refused.
    if (!std::all_of(extension.begin(), extension.end(),
                     [](char c) { return c >= '0' && c <= '9'; })) {
        return ScenarioEntryProblem{ScenarioField::Extension,
                                    "Digits only accepted for Attendant name!"};
    }
    return std::nullopt;
}

} // namespace zlk
