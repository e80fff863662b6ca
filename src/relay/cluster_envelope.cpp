/*
 * Turns an Envelope into bytes and back: a 26-byte header, the four strings, then data, which has
 * no stored length and takes whatever remains. Encoder and decoder must list the strings in the
 * same order, as nothing in the bytes names them.
 */
#include "relay/cluster_envelope.hpp"

namespace zuva {
namespace {

// kind, flags, client number, then four lengths of the strings before the data.
constexpr std::size_t HEADER_SIZE = 1 + 1 + 8 + 4 * 4;

// Most significant byte first: 258 in 4 bytes becomes 0, 0, 1, 2.
void put_number(std::string& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::uint64_t get_number(std::string_view in, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  // The cast keeps a byte of 0x80 or more from sign-extending over the bits already read.
  for (int i = 0; i < bytes; ++i) value = (value << 8) | static_cast<std::uint8_t>(in[at + i]);
  return value;
}

}  // namespace

std::string encode_envelope(const Envelope& envelope) {
  const std::string* strings[] = {&envelope.node, &envelope.id, &envelope.remote, &envelope.features};
  std::string out;
  out.reserve(HEADER_SIZE + envelope.node.size() + envelope.id.size() + envelope.remote.size() +
              envelope.features.size() + envelope.data.size());
  out.push_back(static_cast<char>(envelope.kind));
  out.push_back(static_cast<char>(envelope.flags));
  put_number(out, envelope.client, 8);
  for (const std::string* s : strings) put_number(out, s->size(), 4);
  for (const std::string* s : strings) out += *s;
  out += envelope.data;
  return out;
}

std::optional<Envelope> decode_envelope(std::string_view bytes) {
  // Makes the fixed-offset reads below stay in bounds.
  if (bytes.size() < HEADER_SIZE) return std::nullopt;
  const auto kind = static_cast<std::uint8_t>(bytes[0]);
  if (kind < static_cast<std::uint8_t>(EnvelopeKind::visit) || kind > static_cast<std::uint8_t>(EnvelopeKind::close)) {
    return std::nullopt;
  }
  Envelope envelope;
  envelope.kind = static_cast<EnvelopeKind>(kind);
  envelope.flags = static_cast<std::uint8_t>(bytes[1]);
  envelope.client = get_number(bytes, 2, 8);
  std::string* strings[] = {&envelope.node, &envelope.id, &envelope.remote, &envelope.features};
  std::size_t at = HEADER_SIZE;
  for (int i = 0; i < 4; ++i) {
    // The lengths start after kind, flags and client, at offsets 10, 14, 18 and 22.
    const std::uint64_t size = get_number(bytes, 10 + 4 * i, 4);
    // at never passes the end, so the subtraction cannot wrap; with 30 bytes and at 26, a size of
    // 5 is refused.
    if (size > bytes.size() - at) return std::nullopt;
    strings[i]->assign(bytes.substr(at, size));
    at += size;
  }
  envelope.data.assign(bytes.substr(at));
  return envelope;
}

}  // namespace zuva
