// A stand-in for the application in the install tests: started as the old build it installs the
// given installer by the given layout and restarts into the result; started as the new build
// (its file ends with the marker) it only records that it ran. Each start appends
// "<old|new> <count>" to the record file.
//   restart_probe <record file> <installer file> <single_file|folder>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "wordmere/update/install.hpp"
#include "wordmere/update/restart.hpp"

namespace {

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string out(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace wordmere::update;
    if (argc != 4) return 2;
    const std::string self = read_all("/proc/self/exe");
    const bool is_new = self.ends_with("WORDMERE-NEW-BUILD");
    const std::string record = read_all(argv[1]);
    const auto starts = std::count(record.begin(), record.end(), '\n') + 1;
    {
        std::ofstream out(argv[1], std::ios::app);
        out << (is_new ? "new " : "old ") << starts << "\n";
    }
    if (is_new) return 0;
    if (starts > 1) return 3;  // the old build came back: the install did not take
    auto exe = running_executable();
    if (!exe) return 4;
    const std::string layout = argv[3];
    const InstallTarget target{
        layout == "folder" ? InstallLayout::folder : InstallLayout::single_file, *exe};
    const std::string installer = read_all(argv[2]);
    if (!preflight_install(target, installer.size(), volume_free_bytes)) return 5;
    if (!install_build(target, std::as_bytes(std::span(installer.data(), installer.size())))) {
        return 6;
    }
    set_restart_executable(target.executable);
    restart_process(argv);
}
