// Any text either decodes to a message whose pure-ASCII JSON decodes again to the same type,
// or throws. (Doubles are not compared: the reader parses them with limited precision.)
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "shared/models.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto message = zuva::ControlMessage::from_json(text);
    const auto written = message.to_json();
    for (const unsigned char c : written) {
      if (c < 0x20 || c > 0x7E) std::abort();
    }
    const auto again = zuva::ControlMessage::from_json(written);
    if (again.type != message.type) std::abort();
  } catch (const std::runtime_error&) {
  }
  return 0;
}
