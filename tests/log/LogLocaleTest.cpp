// Log time stamps under a German desktop: the console's Qt start-up takes the locale from the
// environment, and the stamps must still carry English month names.

#include "log/LogManager.h"
#include "log/LogStamp.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <array>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace zlk {
namespace {

constexpr const char* kGerman = "de_DE.UTF-8";

// Makes the locale when the system lacks it (as root, from the system's locale sources). Asked
// in a child first: this process maps the locale archive at its first look-up and would not see
// a locale made after that.
bool GermanLocaleAvailable() {
    if (std::system("locale -a | grep -qix 'de_DE.utf-\\?8' || "
                    "localedef -i de_DE -f UTF-8 de_DE.UTF-8 >/dev/null 2>&1") != 0) {
        return false;
    }
    locale_t german = ::newlocale(LC_ALL_MASK, kGerman, nullptr);
    if (german == nullptr) {
        return false;
    }
    ::freelocale(german);
    return true;
}

// One application for the whole suite: Qt sets the process locale once, at its first start.
class LogLocaleTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        available_ = GermanLocaleAvailable();
        if (available_) {
            ::setenv("LC_ALL", kGerman, 1);
            app_ = std::make_unique<QCoreApplication>(argc_, argv_.data());
        }
    }
    static void TearDownTestSuite() {
        app_.reset();
        std::setlocale(LC_ALL, "C");
        ::unsetenv("LC_ALL");
    }
    void SetUp() override {
        if (!available_) {
            GTEST_SKIP() << "the de_DE.UTF-8 locale is missing and cannot be made here "
                            "(needs root and the glibc locale sources)";
        }
        std::tm december{};
        december.tm_mon = 11;
        char month[16];
        std::strftime(month, sizeof month, "%b", &december);
        ASSERT_STREQ(month, "Dez") << "the German locale is not in effect";
    }

    static inline bool available_ = false;
    static inline int argc_ = 1;
    static inline char program_[] = "zlk_log_locale_tests";
    static inline std::array<char*, 2> argv_{program_, nullptr};
    static inline std::unique_ptr<QCoreApplication> app_;
};

TEST_F(LogLocaleTest, StampsUseEnglishMonthNames) {
    const std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int month = 0; month < 12; ++month) {
        std::tm local{};
        local.tm_mday = 7;
        local.tm_mon = month;
        local.tm_hour = 14;
        local.tm_min = 5;
        local.tm_sec = 9;
        char stamp[64];
        const std::size_t length = FormatLogStamp(local, stamp, sizeof stamp);
        EXPECT_EQ(std::string(stamp, length), "07 " + std::string(months[month]) + " 14:05:09.");
    }
}

TEST_F(LogLocaleTest, LogLinesOfThisMonthUseItsEnglishName) {
    test::TempDir dir;
    {
        LogManager manager((dir / "zlk.log"));
        manager.Log("hello");
    }
    const std::string text = test::ReadFile(dir / "zlk00.log");
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    const std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::size_t line = text.find("hello");
    ASSERT_NE(line, std::string::npos) << text;
    const std::size_t start = text.rfind('\n', line) + 1;
    EXPECT_EQ(text.substr(start + 3, 3), months[local.tm_mon]) << text.substr(start, line - start);
}

} // namespace
} // namespace zlk
