#include "wordmere/modules/catalog_fetch.hpp"

#include "wordmere/model/codes/catalog.hpp"
#include "wordmere/net/https_client.hpp"

namespace wordmere::modules {

namespace code = model::code;
using model::AppError;

namespace {

// The body in memory; whether a head came tells a failed request from a broken transfer.
class DocumentSink final : public net::Sink {
  public:
    bool begin(const net::Response&) override {
        began_ = true;
        return true;
    }
    bool write(std::span<const std::byte> chunk) override {
        text_.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return true;
    }
    bool began() const { return began_; }
    std::string& text() { return text_; }

  private:
    bool began_ = false;
    std::string text_;
};

AppError fetch_failure(const net::Failure& failure, const DocumentSink& sink) {
    using net::FailureKind;
    switch (failure.kind) {
        case FailureKind::cancelled:
            return model::CancelToken::cancelled_error();
        case FailureKind::setup:
            return AppError::make(code::module_catalog_download_failed,
                                  "Не удалось создать загрузчик каталога");
        case FailureKind::http_status:
            return AppError::make(code::module_catalog_download_failed,
                                  "Сервер не вернул каталог или подпись");
        case FailureKind::too_large:
            return AppError::make(code::module_catalog_oversize,
                                  "Каталог или подпись превышают допустимый размер");
        default:
            break;
    }
    if (sink.began()) {
        return AppError::make(code::module_catalog_download_failed, "Передача каталога прервана");
    }
    return AppError::make(code::module_catalog_download_failed,
                          "Не удалось скачать каталог или подпись");
}

}  // namespace

Result<std::string> fetch_module_catalog(std::string_view address, std::size_t limit,
                                         const model::CancelToken& cancel,
                                         const CatalogFetchOptions& options) {
    auto url = base::parse_url(address);
    if (!url) return model::fail(code::module_catalog_url_invalid, "Некорректный адрес каталога");
    if (!is_public_https_url(*url)) {
        return model::fail(code::module_catalog_url_invalid,
                           "Укажите прямой HTTPS-адрес каталога и подписи");
    }
    if (auto r = cancel.check(); !r) return std::unexpected(std::move(r.error()));
    net::GetOptions get;
    get.total_budget = options.request_budget;
    get.max_bytes = limit;
    get.ca_file = options.extra_ca_file.string();
    get.cancel = cancel;
    // No redirect rule: every redirect is refused.
    DocumentSink sink;
    auto response = net::get(*url, get, sink);
    if (!response) return std::unexpected(fetch_failure(response.error(), sink));
    return std::move(sink.text());
}

}  // namespace wordmere::modules
