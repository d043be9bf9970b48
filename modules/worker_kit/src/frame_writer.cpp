/*
 * Builds protocol frames as text and writes them to a descriptor until the last byte is out. The
 * envelope is put together by hand around the dumped body, with the job id and the type going
 * through the JSON string escaper. The sequence number is the only state that changes between
 * frames, so one side's frames for a job must all go through one writer.
 */
#include "wordmere/worker_kit/frame_writer.hpp"

#include <unistd.h>

#include <cerrno>

#include "wordmere/model/codes/importers.hpp"

namespace wordmere::worker_kit {

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            default:
                if (b < 0x20) {
                    out.append("\\u00");
                    out.push_back(kHex[b >> 4]);
                    out.push_back(kHex[b & 15]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

model::Result<void> FrameWriter::write(std::string_view type, const nlohmann::json& body) {
    std::string frame = "{\"protocol_version\":1,\"job_id\":";
    append_json_string(frame, job_id_);
    frame.append(",\"sequence\":\"");
    frame.append(std::to_string(sequence_ + 1));
    frame.append("\",\"type\":");
    append_json_string(frame, type);
    frame.append(",\"body\":");
    // Text that is not UTF-8 is written with replacement characters rather than dropped.
    frame.append(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    frame.append("}\n");
    // The line feed is already counted, so a frame of exactly 1048576 bytes still goes out. The
    // test comes before the increment, so a refused frame uses up no number.
    if (frame.size() > kMaxFrameBytes) {
        return model::fail(model::code::importer_protocol_failed, "Сообщение больше 1 МиБ");
    }
    ++sequence_;
    std::string_view rest = frame;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd_, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(model::AppError::from_errno(n < 0 ? errno : EPIPE));
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace wordmere::worker_kit
