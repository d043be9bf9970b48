// The module packing tool of the build:
//   wordmere-pack-module pack --manifest T --out P [--git-sha S] [--key K --key-id I]
//                        --file SRC=payload/PATH[:x] ...
//   wordmere-pack-module sign --key K --key-id I P
// ":x" marks an executable file. Without a key the package is left unsigned, for signing later.

#include <cstdio>
#include <exception>
#include <string>

#include "pack.hpp"

namespace {

int usage() {
    std::fputs("usage: wordmere-pack-module pack|sign ...\n", stderr);
    return 2;
}

int run(int argc, char** argv) {
    using namespace wordmere::packer;
    if (argc < 2) return usage();
    const std::string command = argv[1];
    PackRequest request;
    std::string key, key_id = "author", package;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--manifest") {
            request.manifest_template = value();
        } else if (arg == "--out") {
            request.output = value();
        } else if (arg == "--git-sha") {
            request.git_sha = value();
        } else if (arg == "--key") {
            key = value();
        } else if (arg == "--key-id") {
            key_id = value();
        } else if (arg == "--file") {
            std::string spec = value();
            PayloadFile file;
            if (spec.ends_with(":x")) {
                file.executable = true;
                spec.resize(spec.size() - 2);
            }
            const auto eq = spec.find('=');
            if (eq == std::string::npos) return usage();
            file.source = spec.substr(0, eq);
            file.path = spec.substr(eq + 1);
            request.files.push_back(std::move(file));
        } else {
            package = arg;
        }
    }
    if (command == "pack") {
        if (auto packed = pack_module(request); !packed) {
            std::fprintf(stderr, "%s\n", packed.error().message.c_str());
            return 1;
        }
        package = request.output.string();
    } else if (command != "sign") {
        return usage();
    }
    if (!key.empty()) {
        if (auto signed_ = sign_package(package, key, key_id); !signed_) {
            std::fprintf(stderr, "%s\n", signed_.error().message.c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A build tool still answers a failure with a message and a status, never an abort.
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "wordmere-pack-module: %s\n", e.what());
    } catch (...) {
        std::fputs("wordmere-pack-module: unexpected failure\n", stderr);
    }
    return 1;
}
