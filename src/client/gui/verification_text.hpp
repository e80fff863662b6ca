// The line both users compare to know that no relay sits between them: the session's code, or
// that the session is not end-to-end encrypted. Plain functions; any thread.
#pragma once

#include <optional>
#include <string>

namespace zuva {

inline constexpr const char* NOT_END_TO_END_TEXT = "Veza nije šifrovana s kraja na kraj";

// "Kod za proveru: 123 456" for the six digits of an end-to-end encrypted session, read out in two
// groups of three; NOT_END_TO_END_TEXT without a code.
std::string verification_text(const std::optional<std::string>& code);

}  // namespace zuva
