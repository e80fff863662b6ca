/*
 * Turns the raw bytes of a client's WebSocket stream into whole messages. Input gathers in
 * _pending until a frame is complete; the frame is then unmasked and removed. Fragments are joined
 * in _fragmented, which also lasts between calls, and close codes are stored apart from the
 * returned messages.
 */
#include "support/client_frames.hpp"

#include <stdexcept>

namespace zuva::test {
namespace {

constexpr int OP_CONTINUATION = 0;
constexpr int OP_TEXT = 1;
constexpr int OP_BINARY = 2;
constexpr int OP_CLOSE = 8;

// Where char is signed, a byte such as 0x81 would be negative and spoil the shifts.
std::uint8_t byte_at(const std::string& s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

}  // namespace

std::vector<ReceivedMessage> ClientFrames::take(const char* data, std::size_t size) {
  _pending.append(data, size);
  std::vector<ReceivedMessage> complete;
  for (;;) {
    if (_pending.size() < 2) break;
    const bool fin = (byte_at(_pending, 0) & 0x80) != 0;
    const int opcode = byte_at(_pending, 0) & 0x0F;
    if ((byte_at(_pending, 1) & 0x80) == 0) throw std::runtime_error("client frame without a mask");
    std::size_t header = 2;
    std::uint64_t length = byte_at(_pending, 1) & 0x7F;
    // A 7-bit length of 126 or 127 announces a real length in the next 2 or 8 bytes, so 126
    // followed by 01 00 means 256.
    const std::size_t extended = length == 126 ? 2 : length == 127 ? 8 : 0;
    if (_pending.size() < header + extended + 4) break;
    if (extended) {
      length = 0;
      for (std::size_t i = 0; i < extended; ++i) length = (length << 8) | byte_at(_pending, header + i);
    }
    header += extended;
    const std::size_t mask_at = header;
    header += 4;
    // The check above ensures the subtraction can't go below zero. Nothing has been removed yet,
    // so the next call parses this frame again from its start.
    if (_pending.size() - header < length) break;
    std::string payload = _pending.substr(header, length);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= _pending[mask_at + i % 4];
    _pending.erase(0, header + length);

    if (opcode == OP_CLOSE) {
      // The code is big-endian, 03 E8 giving 1000; a close frame without one is recorded as 0.
      _close_codes.push_back(payload.size() >= 2 ? (byte_at(payload, 0) << 8) | byte_at(payload, 1) : 0);
    } else if (opcode == OP_TEXT || opcode == OP_BINARY) {
      _fragmented = ReceivedMessage{opcode == OP_TEXT, std::move(payload)};
    } else if (opcode == OP_CONTINUATION && _fragmented) {
      _fragmented->data += payload;
    } else {
      continue;  // pings and pongs go unanswered
    }
    // A close frame may arrive between fragments and must not complete the unfinished message.
    if (fin && _fragmented && opcode != OP_CLOSE) {
      complete.push_back(std::move(*_fragmented));
      _fragmented.reset();
    }
  }
  return complete;
}

}  // namespace zuva::test
