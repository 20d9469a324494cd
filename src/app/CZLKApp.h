#pragma once

#include <QString>
#include <QStringList>
#include <memory>

namespace zlk {

class CMainFrame;
class ConsoleEngine;
class EngineEventQueue;
class LogManager;
class SingleInstance;
class TerminationSignals;
class UserPrompts;

// What the command line asks for: a workspace to open, the demo fleet, or the version.
struct ConsoleCommandLine {
    QString workspace;
    bool demo = false;
    bool version = false;
    bool help = false;
    QString error; // not empty: bad usage, with the reason

    static ConsoleCommandLine Parse(const QStringList& arguments); // without the program name
};

// The console application: start-up in the order the console has always used (log, single
// instance, main window, settings, "Ready", the file of the command line), the event loop,
// and exit (window hidden, abandoned workers waited for, settings written back only if this
// run read them, log closed last). Lives on the stack of main(), after the QApplication.
class CZLKApp {
public:
    CZLKApp();
    ~CZLKApp();
    CZLKApp(const CZLKApp&) = delete;
    CZLKApp& operator=(const CZLKApp&) = delete;
    CZLKApp(CZLKApp&&) = delete;
    CZLKApp& operator=(CZLKApp&&) = delete;

    // Runs the console to the end; the process's exit status.
    int Run(const ConsoleCommandLine& commandLine);

    // The organisation and application names the settings store and the single instance use.
    static void SetIdentity();

private:
    void StartLog();
    void Exit();

    std::unique_ptr<LogManager> log_;
    std::unique_ptr<SingleInstance> instance_;
    std::unique_ptr<TerminationSignals> termination_;
    std::shared_ptr<EngineEventQueue> events_;
    std::unique_ptr<UserPrompts> prompts_;
    std::unique_ptr<ConsoleEngine> engine_;
    std::unique_ptr<CMainFrame> frame_;
};

} // namespace zlk
