#pragma once

// The checks the company details and custom scenario entries pass before they are queued,
// shared by the console's dialogs and the companion so that both refuse the same input with
// the same words.

#include "webproto/DeviceExchange.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zlk {

// Which entry a refusal is about, so a dialog can focus it.
enum class CompanyField { Logo, RunningLogo, Icon, CopyrightText, LogoLinkText, Website };

struct CompanyEntryProblem {
    CompanyField field;
    std::string message;
};

// The entry limits of the company details dialog, in characters.
inline constexpr std::size_t kMaxCopyrightTextLength = 50;
inline constexpr std::size_t kMaxLogoLinkTextLength = 20;
inline constexpr std::size_t kMaxWebsiteLength = 50;

// A chosen logo (".gif") or icon (".ico") path, its extension compared without regard to
// case: nothing when acceptable, else "Please, choose a valid GIF file!" or "Please, choose
// a valid icon file!". `field` is Logo, RunningLogo or Icon; texts are always acceptable.
std::optional<std::string> CheckCompanyFileName(CompanyField field, std::string_view path);

// The first problem of `details` in the dialog's order: each text empty ("Copyright Link Text
// must not be empty!", ...) or longer than its limit ("... must be at most 50 characters!"),
// then a file path set with the wrong extension. The files are optional.
std::optional<CompanyEntryProblem> CheckCompanyDetails(const CompanyDetails& details);

enum class ScenarioField { Archive, Extension };

struct ScenarioEntryProblem {
    ScenarioField field;
    std::string message;
};

// The attendant extension's limit, in digits.
inline constexpr std::size_t kMaxAttendantLength = 5;

// A scenario archive must be named ".gz" (compared without regard to case); otherwise it is
// refused with kScenarioArchiveRefusal.
bool IsScenarioArchiveName(std::string_view path);
inline constexpr char kScenarioArchiveRefusal[] =
    "Please, choose a valid Custom Scenario Voice Messages file!";

// The first problem of a scenario entry: an empty archive path ("Scenario file name must not be
// empty!"), an empty extension ("Attendant name must not be empty!"), one longer than
// kMaxAttendantLength ("Attendant name must be at most 5 digits!") or one with a character
// that is not a decimal digit ("Digits only accepted for Attendant name!").
std::optional<ScenarioEntryProblem> CheckScenarioEntry(std::string_view archive,
                                                       std::string_view extension);

} // namespace zlk
