#pragma once

// The figures every benchmark prints: min, median and max of three runs, taken either as Google
// Benchmark repetitions (registered through `three_runs`) or from times a benchmark collects
// itself, and a run given as a multiple of a reference measured in the same process.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace wordmere::bench {

// The middle value (the upper one of an even count); 0 for none.
inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    const auto middle = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), middle, v.end());
    return *middle;
}

inline double min_of(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

inline double max_of(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

struct Spread {
    double min = 0;
    double median = 0;
    double max = 0;
};

inline Spread spread(const std::vector<double>& v) {
    return {min_of(v), median(v), max_of(v)};
}

// Three repetitions, with min and max printed beside the library's mean, median and deviation.
inline void three_runs(benchmark::internal::Benchmark* b) {
    b->Repetitions(3)->ComputeStatistics("min", min_of)->ComputeStatistics("max", max_of);
}

// The same for a benchmark that times its one iteration itself (`SetIterationTime`).
inline void three_timed_runs(benchmark::internal::Benchmark* b) {
    three_runs(b);
    b->Iterations(1)->UseManualTime();
}

// What a timed run did, printed per second as counter `counter`.
struct Rate {
    const char* counter;
    std::size_t items;
};

// The times of a reference's runs, registered to run before what is measured against it.
class ReferenceRuns {
  public:
    void add(double seconds) { seconds_.push_back(seconds); }

    // Each iteration of `state` one call of `once`, which answers its seconds: the iteration's
    // time, its rate, and kept as the reference's.
    template <typename Once>
    void measure(benchmark::State& state, const Rate& rate, Once once) {
        for (auto _ : state) {
            const double seconds = once();
            add(seconds);
            put_rate(state, rate, seconds);
        }
    }
    // The same for what is measured against the reference: also printed as a multiple of it in
    // counter `ratio`.
    template <typename Once>
    void measure_against(benchmark::State& state, const Rate& rate, const std::string& ratio,
                         Once once) const {
        for (auto _ : state) {
            const double seconds = once();
            put_rate(state, rate, seconds);
            put_ratio(state, ratio, seconds);
        }
    }

    // Counter `name`: `seconds` as a multiple of the reference's median, once the reference ran.
    void put_ratio(benchmark::State& state, const std::string& name, double seconds) const {
        if (const double reference = median(seconds_); reference > 0) {
            state.counters[name] = seconds / reference;
        }
    }

  private:
    static void put_rate(benchmark::State& state, const Rate& rate, double seconds) {
        state.SetIterationTime(seconds);
        state.counters[rate.counter] = static_cast<double>(rate.items) / seconds;
    }

    std::vector<double> seconds_;
};

}  // namespace wordmere::bench
