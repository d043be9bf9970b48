// A stand-in for a module's worker process, started by the tests: it speaks the frame protocol
// on its standard streams the way a real worker does.
//   fake_worker --job ID --nonce N --module-root DIR [--mode normal|unfinished|garbage]
// normal: hello, then answers "start" with a heartbeat and "cancel" with an "error" frame.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "wordmere/contracts/wire/frames.hpp"

using namespace wordmere::contracts::wire;

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    std::string job, nonce, root, mode = "normal";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        if (flag == "--job") job = argv[i + 1];
        if (flag == "--nonce") nonce = argv[i + 1];
        if (flag == "--module-root") root = argv[i + 1];
        if (flag == "--mode") mode = argv[i + 1];
    }
    if (mode == "garbage") {
        (void)!::write(1, "not json\n", 9);
        return 0;
    }
    if (mode == "unfinished") {
        (void)!::write(1, "{\"protocol_version\":1", 21);
        return 0;
    }
    FrameWriter out(job, 1);
    const nlohmann::json hello = {{"module_id", "xq.fenowl.import.dsl"},
                                  {"version", "1.0.0"},
                                  {"target", "x86_64-unknown-linux-gnu"},
                                  {"nonce", nonce},
                                  {"manifest_sha256", std::string(64, '0')},
                                  {"import_contract", 1},
                                  {"module_root", root}};
    if (!out.write("hello", hello)) return 2;
    FrameReader in(0);
    for (;;) {
        auto frame = in.next_frame();
        if (!frame) return 3;
        if (!*frame) return 0;  // the core closed our input
        const auto envelope = WireEnvelopeV1::from_json_slice(**frame);
        if (!envelope) return 4;
        if (envelope->type == "start") {
            if (!out.write("heartbeat", {{"seen", envelope->body}})) return 5;
        } else if (envelope->type == "cancel") {
            const nlohmann::json error = {
                {"code", "cancelled"}, {"message", "Операция отменена"}, {"retryable", false}};
            return out.write("error", error) ? 0 : 6;
        }
    }
}
