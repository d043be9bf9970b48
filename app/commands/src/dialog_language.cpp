#include "dialog_language.hpp"

#include <locale.h>

#include <array>
#include <utility>

namespace wordmere::commands::detail {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kEnglish = {{
    {"Выберите словарь и связанные файлы ресурсов", "Choose a dictionary and its resource files"},
    {"Выберите словарь и связанные файлы", "Choose a dictionary and its files"},
    {"Выберите папку ресурсов", "Choose the resource folder"},
    {"Выберите папку результата", "Choose the folder for the result"},
    {"Выберите рабочую папку Wordmere", "Choose the Wordmere working folder"},
    {"Descriptor установленного Core для recovery cache",
     "Descriptor of the installed Core for the recovery cache"},
    {"Подписанный descriptor", "Signed descriptor"},
    {"Словари и связанные файлы", "Dictionaries and their files"},
    {"Архив ZIP", "ZIP archive"},
    {"Словари DSL", "DSL dictionaries"},
    {"Аннотации и ресурсы DSL", "DSL annotations and resources"},
    {"Словари MDict", "MDict dictionaries"},
    {"Ресурсы и стили MDict", "MDict resources and styles"},
}};

}  // namespace

std::string dialog_text(std::string_view text, std::string_view language) {
    if (language == "en") {
        for (const auto& [russian, english] : kEnglish) {
            if (russian == text) return std::string(english);
        }
    }
    return std::string(text);
}

MessagesLocale::MessagesLocale(std::string_view language) {
    const char* name = language == "en" ? "C" : language == "ru" ? "ru_RU.UTF-8" : nullptr;
    if (name == nullptr) return;
    // Every other category stays the process's: only the messages change.
    locale_t base = duplocale(LC_GLOBAL_LOCALE);
    if (base == static_cast<locale_t>(0)) return;
    locale_t taken = newlocale(LC_MESSAGES_MASK, name, base);
    if (taken == static_cast<locale_t>(0)) {
        freelocale(base);  // the system lacks that locale: its own messages stay
        return;
    }
    taken_ = taken;
    previous_ = uselocale(taken);
}

MessagesLocale::~MessagesLocale() {
    if (taken_ == nullptr) return;
    uselocale(static_cast<locale_t>(previous_));
    freelocale(static_cast<locale_t>(taken_));
}

}  // namespace wordmere::commands::detail
