/*
 * Starts the console. It parses the command line before constructing QApplication, so --version
 * and --help are answered on stdout without a display. A parse error is printed with the usage
 * text on stderr and gives status 2. Otherwise the parsed line goes to CZLKApp::Run, whose result
 * is the exit status.
 */
#include "app/CZLKApp.h"
#include "zlk/Version.h"

#include <QApplication>
#include <QStringList>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kUsage = "usage: zlk [--demo] [WORKSPACE.zlk]\n"
                               "  --demo     open a simulated fleet on this computer\n"
                               "  --version  print the version and exit\n";

} // namespace

int main(int argc, char* argv[]) {
    // Answered before Qt starts, so that they work without a display.
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    const zlk::ConsoleCommandLine line = zlk::ConsoleCommandLine::Parse(arguments);
    // When both flags are set, the version is the one printed, because it is checked first.
    if (line.version) {
        std::printf("zlk %s\n", zlk::kVersionText);
        return 0;
    }
    if (line.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!line.error.isEmpty()) {
        std::fprintf(stderr, "zlk: %s\n%s", line.error.toLocal8Bit().constData(), kUsage);
        return 2;
    }
    QApplication app(argc, argv);
    zlk::CZLKApp console;
    return console.Run(line);
}
