#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace zlk::bench {

// Runs `body` `rounds` times and returns the fastest wall time in seconds: the least disturbed
// run is the best estimate of the code's own cost on a shared machine.
inline double BestSeconds(int rounds, const std::function<void()>& body) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        body();
        times.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return *std::min_element(times.begin(), times.end());
}

// The closing lines of every benchmark: `figure <name> <value> <unit>`.
inline void PrintFigure(const std::string& name, double value, const std::string& unit) {
    std::printf("figure %s %.3f %s\n", name.c_str(), value, unit.c_str());
}

} // namespace zlk::bench
