#pragma once
// The best wall-clock time of several runs of a piece of work.
#include <algorithm>
#include <chrono>

template <typename Run>
double bestSeconds(int runs, Run run) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}
