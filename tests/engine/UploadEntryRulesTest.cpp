/*
 * Tests the pure validation rules behind the company-details and scenario upload entries. These
 * cover the extension check per company file field, the order in which CheckCompanyDetails reports
 * the first problem it finds, the length limits, and the checks on a scenario archive name and
 * attendant extension. Each table case starts from values that pass and breaks one rule, so the
 * reported field and message show which rule fired.
 */
#include "engine/UploadEntryRules.h"

#include <gtest/gtest.h>

namespace zlk {
namespace {

// The first three members are empty and the last three hold text; the acceptance test below shows
// this passes unchanged, so each case only has to break one rule.
CompanyDetails Filled() {
    return CompanyDetails{"", "", "", "(c) Example Ltd", "Example", "https://example.com/"};
}

TEST(UploadEntryRules, CompanyFileNames) {
    struct Case {
        CompanyField field;
        const char* path;
        const char* refusal; // nullptr: accepted
    };
    // The extension is matched without regard to case, as RUN.GIF and app.Ico pass, and "/x/gif"
    // is refused because a name merely ending in gif has no ".gif" extension.
    const Case cases[] = {
        {CompanyField::Logo, "/x/logo.gif", nullptr},
        {CompanyField::RunningLogo, "/x/RUN.GIF", nullptr},
        {CompanyField::Logo, "/x/logo.png", "Please, choose a valid GIF file!"},
        {CompanyField::Logo, "/x/gif", "Please, choose a valid GIF file!"},
        {CompanyField::Icon, "/x/app.Ico", nullptr},
        {CompanyField::Icon, "/x/app.gif", "Please, choose a valid icon file!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto refusal = CheckCompanyFileName(c.field, c.path);
        // The message is compared only when both sides refuse; a mismatch in whether a refusal
        // exists is already reported on the line above.
        EXPECT_EQ(refusal.has_value(), c.refusal != nullptr);
        if (refusal && c.refusal) {
            EXPECT_EQ(*refusal, c.refusal);
        }
    }
}

TEST(UploadEntryRules, CompanyDetailsRefusedInTheDialogsOrder) {
    struct Case {
        const char* what;
        void (*change)(CompanyDetails&);
        CompanyField field;
        const char* message;
    };
    const Case cases[] = {
        {"copyright and web site empty: only the first is reported",
         [](CompanyDetails& d) { d.copyrightText.clear(), d.website.clear(); },
         CompanyField::CopyrightText, "Copyright Link Text must not be empty!"},
        {"logo link empty", [](CompanyDetails& d) { d.logoLinkText.clear(); },
         CompanyField::LogoLinkText, "Logo Link Text must not be empty!"},
        {"web site empty", [](CompanyDetails& d) { d.website.clear(); }, CompanyField::Website,
         "Company Website must not be empty!"},
        {"logo link of 21 characters", [](CompanyDetails& d) { d.logoLinkText.assign(21, 'l'); },
         CompanyField::LogoLinkText, "Logo Link Text must be at most 20 characters!"},
        {"copyright of 51 characters", [](CompanyDetails& d) { d.copyrightText.assign(51, 'c'); },
         CompanyField::CopyrightText, "Copyright Link Text must be at most 50 characters!"},
        {"an icon that is not one", [](CompanyDetails& d) { d.icon = "/x/app.bmp"; },
         CompanyField::Icon, "Please, choose a valid icon file!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CompanyDetails details = Filled();
        // The captureless lambdas in the table convert to the plain function pointer in Case.
        c.change(details);
        const auto problem = CheckCompanyDetails(details);
        // ASSERT rather than EXPECT, so problem is never dereferenced when nothing was reported.
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->field, c.field);
        EXPECT_EQ(problem->message, c.message);
    }
}

TEST(UploadEntryRules, CompanyDetailsAcceptedAtTheLimitsAndWithoutFiles) {
    EXPECT_FALSE(CheckCompanyDetails(Filled())); // no file is required
    CompanyDetails full = Filled();
    full.copyrightText.assign(50, 'c');
    full.logoLinkText.clear();
    for (int i = 0; i < 20; ++i) {
        full.logoLinkText += "\xC3\xA9"; // 20 characters of two bytes each
    }
    // Upper-case .GIF and a valid icon show that supplied files pass as well as absent ones.
    full.logo = "/x/logo.GIF";
    full.icon = "/x/app.ico";
    EXPECT_FALSE(CheckCompanyDetails(full));
}

TEST(UploadEntryRules, ScenarioEntries) {
    struct Case {
        const char* archive;
        const char* extension;
        std::optional<ScenarioField> field; // none: accepted
        const char* message;
    };
    // An empty archive is reported before the empty extension, and the extension must be 1 to 5
    // digits: "20a" fails on digits and "123456" on length.
    const Case cases[] = {
        {"/x/welcome.tar.gz", "0201", std::nullopt, ""},
        {"", "", ScenarioField::Archive, "Scenario file name must not be empty!"},
        {"/x/a.gz", "", ScenarioField::Extension, "Attendant name must not be empty!"},
        {"/x/a.gz", "20a", ScenarioField::Extension, "Digits only accepted for Attendant name!"},
        {"/x/a.gz", "123456", ScenarioField::Extension, "Attendant name must be at most 5 digits!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + " " + c.extension);
        const auto problem = CheckScenarioEntry(c.archive, c.extension);
        // ASSERT here guarantees *c.field is only read when a problem was both expected and
        // reported.
        ASSERT_EQ(problem.has_value(), c.field.has_value());
        if (problem) {
            EXPECT_EQ(problem->field, *c.field);
            EXPECT_EQ(problem->message, c.message);
        }
    }
    // The archive name test ignores case on .gz and refuses a plain .tar.
    EXPECT_TRUE(IsScenarioArchiveName("/x/scenario.GZ"));
    EXPECT_FALSE(IsScenarioArchiveName("/x/scenario.tar"));
}

} // namespace
} // namespace zlk
