/*
 * Converts feature sets between their bit mask and the two forms that travel, a comma-separated
 * header and a JSON array. Both readers go through bit_of and both writers walk TOKENS, so that
 * table alone decides the spelling and the output order.
 */
#include "shared/features.hpp"

#include <array>
#include <utility>

namespace zuva {
namespace {

namespace json = boost::json;

// A feature without an entry here is neither read nor written.
constexpr std::array<std::pair<Feature, std::string_view>, 4> TOKENS{{
    {Feature::input2, "input2"},
    {Feature::regions, "regions"},
    {Feature::presence, "presence"},
    {Feature::e2e, "e2e"},
}};

std::string_view trimmed(std::string_view token) {
  while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
  return token;
}

// Matching is case-sensitive. An unknown or empty token gives 0, which leaves the mask unchanged
// when or-ed in.
unsigned bit_of(std::string_view token) {
  for (const auto& [feature, name] : TOKENS) {
    if (token == name) return static_cast<unsigned>(feature);
  }
  return 0;
}

}  // namespace

FeatureSet FeatureSet::parse(std::string_view header) {
  unsigned bits = 0;
  while (!header.empty()) {
    const auto comma = header.find(',');
    // Without a comma, substr takes the whole rest. "input2, e2e" gives 1 | 8 = 9.
    bits |= bit_of(trimmed(header.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return FeatureSet(bits);
}

FeatureSet FeatureSet::from_tokens(const json::value* tokens) {
  unsigned bits = 0;
  if (const auto* list = tokens == nullptr ? nullptr : tokens->if_array()) {
    for (const auto& token : *list) {
      if (const auto* text = token.if_string()) bits |= bit_of(*text);
    }
  }
  return FeatureSet(bits);
}

std::string FeatureSet::header_value() const {
  std::string value;
  for (const auto& [feature, name] : TOKENS) {
    if (!has(feature)) continue;
    if (!value.empty()) value += ", ";
    value += name;
  }
  return value;
}

json::array FeatureSet::tokens() const {
  json::array list;
  for (const auto& [feature, name] : TOKENS) {
    if (has(feature)) list.emplace_back(name);
  }
  return list;
}

}  // namespace zuva
