#pragma once

// A benchmark's hand on the real window's page: the web engine's own remote inspector (the
// window started with WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:<port>), through which a script
// runs in the page as a user's click would, without an X input device.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace wordmere::bench {

class PageInspector {
  public:
    // Connects to the page the inspector on `port` lists, waiting for it up to `seconds`.
    static std::expected<PageInspector, std::string> connect(std::uint16_t port, double seconds);

    PageInspector(PageInspector&&) noexcept;
    PageInspector& operator=(PageInspector&&) noexcept;
    ~PageInspector();

    // Evaluates `expression` in the page; its value as JSON text, or the engine's error.
    std::expected<std::string, std::string> evaluate(const std::string& expression);

  private:
    struct Session;
    explicit PageInspector(std::unique_ptr<Session> session);
    std::unique_ptr<Session> session_;
};

// A loopback TCP port that was free a moment ago, for the inspector.
std::uint16_t free_port();

}  // namespace wordmere::bench
