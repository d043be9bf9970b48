#pragma once

// The native dialogs in the language the page shows. The dialogs' own texts (titles, the type
// list's labels of the built-in importers) are Russian; under the English page they read in
// English. The toolkit's own texts (its buttons, places, columns, the file list's sizes and types)
// follow the messages locale of the main thread, which builds and fills the dialog: while a dialog
// is shown, that thread takes the page's language, whatever the system's is ("C" for English;
// ru_RU.UTF-8 for Russian where the system has that locale, else the system's own).

#include <string>
#include <string_view>

namespace wordmere::commands::detail {

// `text` in `language` ("en" or "ru"); unknown texts and other languages stay as they are.
std::string dialog_text(std::string_view text, std::string_view language);

// The calling thread's messages locale set to `language` while it lives; the thread's previous
// locale comes back after. Nothing changes for a language it does not know.
class MessagesLocale {
  public:
    explicit MessagesLocale(std::string_view language);
    ~MessagesLocale();
    MessagesLocale(const MessagesLocale&) = delete;
    MessagesLocale& operator=(const MessagesLocale&) = delete;

  private:
    void* taken_ = nullptr;     // locale_t
    void* previous_ = nullptr;  // locale_t
};

}  // namespace wordmere::commands::detail
