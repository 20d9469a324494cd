#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <vector>

namespace zlk {

// The enabling rules of the window's commands, evaluated from counters and the current
// selection, never from a walk of the devices: at most ten times a second however many
// events ask for it (Schedule), and at once when a menu opens (EvaluateNow). Each owner of
// commands adds its rules. GUI thread only.
class CommandRules : public QObject {
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 100;

    explicit CommandRules(QObject* parent);

    void Add(std::function<void()> rule);
    // Evaluates within kIntervalMs; further calls meanwhile add nothing.
    void Schedule();
    void EvaluateNow();

private:
    std::vector<std::function<void()>> rules_;
    QTimer timer_;
};

} // namespace zlk
