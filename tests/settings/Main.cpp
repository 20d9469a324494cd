// Every settings test runs with its home, configuration and state folders inside one fresh
// temporary folder, set before Qt first looks at them, so the real user's settings and
// documents are never touched.
#include "support/TempDir.h"

#include <QCoreApplication>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    zlk::test::TempDir root;
    const std::string home = root / "home";
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    ::unsetenv("XDG_DOCUMENTS_DIR");
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
