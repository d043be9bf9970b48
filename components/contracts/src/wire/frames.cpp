#include "wordmere/contracts/wire/frames.hpp"

#include <unistd.h>

#include <cerrno>

#include "wordmere/json/writer.hpp"

namespace wordmere::contracts::wire {

namespace {
constexpr std::size_t kReadBuffer = 8192;
constexpr std::size_t kInitialFrameBuffer = 128;
}  // namespace

model::AppError frame_too_large_error() {
    return model::AppError::make(model::code::worker_frame_too_large,
                                 "Превышен предел frame worker");
}

void frame_json_write_escaped_str(std::string_view text, std::string& out) {
    json::write_string(out, text);
}

void frame_json_write_number(const nlohmann::json& number, std::string& out) {
    json::write_value(out, number);
}

void frame_json_write_value(const nlohmann::json& value, std::string& out) {
    json::write_value(out, value);
}

void to_worker_frame_json(const WireEnvelopeV1& envelope, std::string& out) {
    out += "{\"protocol_version\":";
    json::write_unsigned(out, envelope.protocol_version);
    out += ",\"job_id\":";
    frame_json_write_escaped_str(envelope.job_id, out);
    out += ",\"sequence\":";
    frame_json_write_escaped_str(envelope.sequence, out);
    out += ",\"type\":";
    frame_json_write_escaped_str(envelope.type, out);
    out += ",\"body\":";
    frame_json_write_value(envelope.body, out);
    out += '}';
}

model::Result<void> FrameWriter::write(std::string_view type, const nlohmann::json& body) {
    if (counter_ == UINT64_MAX)
        return model::fail(model::code::worker_sequence_invalid, "Исчерпан sequence");
    WireEnvelopeV1 envelope;
    envelope.job_id = job_id_;
    envelope.sequence = std::to_string(counter_ + 1);
    envelope.type = std::string(type);
    envelope.body = body;
    std::string text;
    text.reserve(kInitialFrameBuffer);
    to_worker_frame_json(envelope, text);
    if (text.size() >= kMaxFrameBytes) return std::unexpected(frame_too_large_error());
    text += '\n';
    // The number is used once the frame is formed; a frame refused above leaves no gap.
    ++counter_;
    std::size_t done = 0;
    while (done < text.size()) {
        const auto n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(model::AppError::from_errno(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

model::Result<std::optional<std::string>> FrameReader::next_frame() {
    std::size_t scanned = 0;
    for (;;) {
        const auto lf = pending_.find('\n', scanned);
        if (lf != std::string::npos) {
            if (lf + 1 > kMaxFrameBytes) return std::unexpected(frame_too_large_error());
            std::string frame = pending_.substr(0, lf + 1);
            pending_.erase(0, lf + 1);
            return frame;
        }
        if (pending_.size() > kMaxFrameBytes) return std::unexpected(frame_too_large_error());
        scanned = pending_.size();
        if (eof_) {
            if (pending_.empty()) return std::nullopt;
            return model::fail(model::code::worker_invalid_json, "Незавершённый frame worker");
        }
        char buf[kReadBuffer];
        // Never read past the byte that would break the limit.
        const std::size_t room = kMaxFrameBytes + 1 - pending_.size();
        const auto n = ::read(fd_, buf, std::min(room, sizeof buf));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(model::AppError::from_errno(errno));
        }
        if (n == 0) {
            eof_ = true;
            continue;
        }
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

model::Result<std::optional<WireEnvelopeV1>> read_worker_frame(FrameReader& reader) {
    auto frame = reader.next_frame();
    if (!frame) return std::unexpected(std::move(frame.error()));
    if (!*frame) return std::nullopt;
    auto envelope = WireEnvelopeV1::from_json_slice(**frame);
    if (!envelope)
        return model::fail(model::code::worker_invalid_json, "Мусор в управляющем канале worker");
    return std::move(*envelope);
}

}  // namespace wordmere::contracts::wire
