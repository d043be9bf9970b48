#pragma once

// The peak memory of one benchmark run, of the benchmark's own process and of the processes it
// starts (the workers): anonymous memory (RssAnon of /proc/<pid>/status), sampled every few
// milliseconds because the kernel keeps a high-water mark only of the whole resident set
// (VmHWM), which also counts the file pages of mapped databases; VmHWM is read beside it, the
// benchmark's own reset at the start of the run.

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "wordmere/base/thread.hpp"

namespace wordmere::bench {

class MemoryPeaks {
  public:
    struct Peak {
        std::uint64_t anon_bytes = 0;  // the largest RssAnon seen
        std::uint64_t hwm_bytes = 0;   // VmHWM, the largest resident set
    };

    // Resets this process's VmHWM and starts sampling.
    MemoryPeaks() {
        std::ofstream("/proc/self/clear_refs") << "5";
        sample();
        if (auto t = base::spawn("bench-memory", [this] { run(); })) thread_.emplace(std::move(*t));
    }
    MemoryPeaks(const MemoryPeaks&) = delete;
    MemoryPeaks& operator=(const MemoryPeaks&) = delete;
    ~MemoryPeaks() { stop(); }

    // Ends the sampling; the figures below are final from here on.
    void stop() {
        stop_.store(true, std::memory_order_relaxed);
        if (thread_) (void)thread_->wait();
        thread_.reset();
    }

    Peak core() const { return core_; }
    // The largest of the started processes' peaks, each taken alone.
    Peak workers() const {
        Peak out;
        for (const auto& [pid, peak] : children_) {
            out.anon_bytes = std::max(out.anon_bytes, peak.anon_bytes);
            out.hwm_bytes = std::max(out.hwm_bytes, peak.hwm_bytes);
        }
        return out;
    }

    // Counters core_anon_MiB, core_hwm_MiB, worker_anon_MiB and worker_hwm_MiB of `state`.
    void put(benchmark::State& state) const {
        const auto mib = [](std::uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; };
        state.counters["core_anon_MiB"] = mib(core_.anon_bytes);
        state.counters["core_hwm_MiB"] = mib(core_.hwm_bytes);
        const Peak w = workers();
        state.counters["worker_anon_MiB"] = mib(w.anon_bytes);
        state.counters["worker_hwm_MiB"] = mib(w.hwm_bytes);
    }

  private:
    void run() {
        while (!stop_.load(std::memory_order_relaxed)) {
            sample();
            ::usleep(5000);
        }
        sample();
    }

    // A process's peaks so far; nothing once it is gone.
    static std::optional<Peak> read_status(const std::string& pid) {
        std::ifstream in("/proc/" + pid + "/status");
        if (!in) return std::nullopt;
        const auto bytes = [](const std::string& line, std::size_t field) {
            return std::stoull(line.substr(field)) * 1024;  // given in kB
        };
        Peak now;
        std::string line;
        while (std::getline(in, line)) {
            if (line.starts_with("VmHWM:")) {
                now.hwm_bytes = bytes(line, 6);
            } else if (line.starts_with("RssAnon:")) {
                now.anon_bytes = bytes(line, 8);
                return now;  // after VmHWM in the file
            }
        }
        return std::nullopt;
    }

    // The process ids this one started, and theirs, from the children lists of every thread.
    static std::vector<std::string> descendants() {
        std::vector<std::string> out;
        std::vector<std::string> parents{std::to_string(::getpid())};
        while (!parents.empty()) {
            const std::string pid = parents.back();
            parents.pop_back();
            const std::string tasks = "/proc/" + pid + "/task";
            DIR* dir = ::opendir(tasks.c_str());
            if (dir == nullptr) continue;
            while (const dirent* d = ::readdir(dir)) {
                if (d->d_name[0] == '.') continue;
                std::ifstream in(tasks + "/" + d->d_name + "/children");
                std::string child;
                while (in >> child) {
                    out.push_back(child);
                    parents.push_back(child);
                }
            }
            ::closedir(dir);
        }
        return out;
    }

    static void widen(Peak& into, const Peak& seen) {
        into.anon_bytes = std::max(into.anon_bytes, seen.anon_bytes);
        into.hwm_bytes = std::max(into.hwm_bytes, seen.hwm_bytes);
    }

    // The program a process runs.
    static std::string program_of(const std::string& pid) {
        std::error_code ec;
        return std::filesystem::read_symlink("/proc/" + pid + "/exe", ec).string();
    }

    void sample() {
        if (auto self = read_status("self")) widen(core_, *self);
        for (const auto& pid : descendants()) {
            // Between fork and exec a child is a copy of this process, its pages counted again.
            if (program_of(pid) == self_program_) continue;
            if (auto seen = read_status(pid)) widen(children_[pid], *seen);
        }
    }

    const std::string self_program_ = program_of("self");
    std::atomic<bool> stop_{false};
    Peak core_;
    std::map<std::string, Peak> children_;
    std::optional<base::Thread<void>> thread_;  // last: joined before what it uses goes
};

}  // namespace wordmere::bench
