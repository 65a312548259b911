/*
 * Writes a progress view and version line as six newline-ended fields and reads them back. The two
 * functions share only the field order, so both must change together, and a newline inside a text
 * would shift the fields after it.
 */
#include "shown_view.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include "platform/text_conversion.h"

namespace solvane::test {

namespace {

// Accepts only a text that is a number from end to end: "12x" stops the parse early and gives
// nothing, as do an empty text and an overflow.
std::optional<std::int64_t> number(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string viewText(const ui::ProgressView& view, std::wstring_view version) {
  return std::to_string(view.value) + '\n' + std::to_string(view.maximum) + '\n' +
         toUtf8(view.progressText) + '\n' + toUtf8(view.percentText) + '\n' +
         toUtf8(view.speedText) + '\n' + toUtf8(version) + '\n';
}

std::optional<ShownView> parseViewText(std::string_view text) {
  std::vector<std::string_view> fields;
  while (fields.size() < 6) {
    // Each field needs its newline, so a text cut off within the last line is refused.
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    fields.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  const auto value = number(fields[0]);
  const auto maximum = number(fields[1]);
  if (!value || !maximum) return std::nullopt;
  ShownView shown;
  shown.view.visible = true;
  shown.view.value = *value;
  shown.view.maximum = *maximum;
  shown.view.progressText = toWide(fields[2]);
  shown.view.percentText = toWide(fields[3]);
  shown.view.speedText = toWide(fields[4]);
  shown.version = toWide(fields[5]);
  return shown;
}

}  // namespace solvane::test
