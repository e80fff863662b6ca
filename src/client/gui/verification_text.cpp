/*
 * Formats the session's code for display, splitting only a six-byte code: "123456" is shown as
 * "123 456".
 */
#include "client/gui/verification_text.hpp"

namespace zuva {

std::string verification_text(const std::optional<std::string>& code) {
  if (!code) return NOT_END_TO_END_TEXT;
  if (code->size() != 6) return "Kod za proveru: " + *code;
  return "Kod za proveru: " + code->substr(0, 3) + " " + code->substr(3);
}

}  // namespace zuva
