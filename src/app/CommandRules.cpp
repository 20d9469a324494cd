/*
 * Runs each rule once when it is added. After that, Schedule starts a single-shot 100 ms timer
 * only while none is pending, and EvaluateNow runs every rule at once.
 */
#include "app/CommandRules.h"

namespace zlk {

CommandRules::CommandRules(QObject* parent) : QObject(parent) {
    timer_.setSingleShot(true);
    timer_.setInterval(kIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &CommandRules::EvaluateNow);
}

void CommandRules::Add(std::function<void()> rule) {
    rules_.push_back(std::move(rule));
    rules_.back()();
}

void CommandRules::Schedule() {
    if (!timer_.isActive()) {
        timer_.start();
    }
}

void CommandRules::EvaluateNow() {
    // Stopping the timer keeps a pending Schedule from running the rules a second time right
    // after.
    timer_.stop();
    for (const auto& rule : rules_) {
        rule();
    }
}

} // namespace zlk
