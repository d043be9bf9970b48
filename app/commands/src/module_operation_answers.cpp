// The module host records answered by the module operation commands.

#include "module_operation_answers.hpp"

#include <memory>
#include <string>
#include <utility>

#include "wordmere/json/codec.hpp"

namespace wordmere::commands::detail {

namespace {

// Owns one record and writes it only when asked, either as text or as a JSON value. Both forms
// come from the same stored value, so they describe the same record.
template <typename T>
class RecordAnswer final : public records::AnswerRecord {
  public:
    explicit RecordAnswer(T value) : value_(std::move(value)) {}
    void write_json(std::string& out) const override { json::write_text(out, value_); }
    records::Json to_json_value() const override { return json::to_value(value_); }

  private:
    T value_;
};

// Hides T behind the shared answer pointer, so callers need no JSON code for the record. The value
// is moved at each step from the overloads below into the holder.
template <typename T>
records::ForeignAnswer make_record_answer(T value) {
    return std::make_shared<RecordAnswer<T>>(std::move(value));
}

}  // namespace

records::ForeignAnswer record_answer_of(module_host::ModuleListPage page) {
    return make_record_answer(std::move(page));
}

records::ForeignAnswer record_answer_of(module_host::PlannedModuleUpdate plan) {
    return make_record_answer(std::move(plan));
}

records::ForeignAnswer record_answer_of(module_host::ModuleOperationStatus status) {
    return make_record_answer(std::move(status));
}

}  // namespace wordmere::commands::detail
