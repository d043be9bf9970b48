/*
 * Holds the Russian texts shown to the user as constants, so that files refusing for the same
 * reason use the same words.
 */
#pragma once

// The messages that several files of the import stage write beside their codes.

#include <string_view>

namespace wordmere::sources::detail {

// Each view refers to a string literal, which lives as long as the program, so it can be passed on
// without a copy.
inline constexpr std::string_view kSessionClosed = "Окно импорта закрыто";
inline constexpr std::string_view kPlainFileOrFolder = "Выберите обычный файл или каталог";
inline constexpr std::string_view kArchiveLimit = "Превышен допустимый размер источника или ZIP";
inline constexpr std::string_view kUnsafeArchivePath = "ZIP содержит недопустимые имена или ссылки";
inline constexpr std::string_view kPasswordRequired = "Введите пароль ZIP";
inline constexpr std::string_view kPasswordInvalid = "Неверный пароль ZIP";
// The text itself says three attempts, so it is true only while that is the limit.
inline constexpr std::string_view kPasswordExhausted = "Неверный пароль ZIP после трёх попыток.";
inline constexpr std::string_view kInvalidArchive = "Не удалось прочитать ZIP";
inline constexpr std::string_view kArchiveSizeMismatch = "Размер файла ZIP не совпал с каталогом";
inline constexpr std::string_view kMdxSelection = "Выберите один MDX и связанные файлы MDD или CSS";

}  // namespace wordmere::sources::detail
