#pragma once

// The failure texts that more than one place in storage writes, each kept once here so that one
// failure always reads the same; the texts the whole system shares are in model's codes table.

#include <string_view>

namespace wordmere::storage::detail::message {

// With integer_out_of_range: a number beyond SQLite's signed 64-bit integer.
inline constexpr std::string_view integer_out_of_range = "Число выходит за диапазон SQLite";
// With unsupported_schema_version: the database was made by a newer release.
inline constexpr std::string_view newer_schema = "База создана более новой версией приложения";
// With invalid_package: the package's tables break its structure.
inline constexpr std::string_view broken_structure = "Нарушена структура пакета словаря";
// With invalid_package: SQLite finds the package's database damaged or no database at all.
inline constexpr std::string_view damaged_database = "База данных пакета словаря повреждена";
// With checksum_mismatch: a resource file is not the bytes the package recorded.
inline constexpr std::string_view resource_checksum = "Контрольная сумма ресурса не совпала";
// With unsafe_resource_path: a resource id that is not of the package's form.
inline constexpr std::string_view bad_resource_id = "Некорректный идентификатор ресурса";
// With invalid_parent: an entry names a parent the package does not hold.
inline constexpr std::string_view parent_missing = "Не найдена родительская статья";
// With staging_exists: the staging folder of a new package is already there.
inline constexpr std::string_view staging_exists = "Временный пакет уже существует";
// With package_exists: the dictionary version is already published.
inline constexpr std::string_view package_exists = "Версия словаря уже существует";

}  // namespace wordmere::storage::detail::message
