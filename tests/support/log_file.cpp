/*
 * Polls a growing log by reading it whole on each try, so text written before the wait began can
 * match too.
 */
#include "support/log_file.hpp"

#include <fstream>
#include <sstream>

namespace zuva::test {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<std::string> wait_for_log(const std::string& path, const std::regex& pattern,
                                        std::chrono::milliseconds timeout) {
  std::optional<std::string> found;
  eventually(
      [&] {
        const std::string text = read_file(path);
        std::smatch match;
        if (!std::regex_search(text, match, pattern)) return false;
        // match[0] is the whole match, so a size above 1 means that the pattern has a capture
        // group.
        found = match.size() > 1 ? match[1].str() : match[0].str();
        return true;
      },
      timeout);
  return found;
}

}  // namespace zuva::test
