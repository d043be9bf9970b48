/*
 * Sorts the command line into a normal run, a stop with a message or a profile restore, and
 * carries out the restore, whose result becomes exit code 0 or 1.
 */
#include <cstring>

#include "wordmere/shell/entry.hpp"

namespace wordmere::shell {

Road read_command_line(std::span<const char* const> argv) {
    // The flag counts only as the first argument; anywhere later it gives a normal run.
    if (argv.size() < 2 || std::strcmp(argv[1], "--restore-profile") != 0) return RunRoad{};
    if (argv.size() < 3) return StopRoad{"Укажите текущий profile", 101};
    if (argv.size() < 4) return StopRoad{"Укажите совместимый backup", 101};
    return RestoreRoad{std::filesystem::path(argv[2]), std::filesystem::path(argv[3])};
}

int run_restore(const RestoreRoad& road, const RestoreFn& restore, std::FILE* err) {
    auto restored = restore(road.profile, road.backup);
    if (restored) return 0;
    const std::string line = restored.error().to_text() + "\n";
    std::fwrite(line.data(), 1, line.size(), err);
    std::fflush(err);
    return 1;
}

}  // namespace wordmere::shell
