// The extensions of the wire protocol a connection may announce (X-Zuva-Features) and the sets of
// them that client and relay compare. Plain values and functions; any thread.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

namespace zuva {

inline constexpr const char* FEATURES_HEADER = "X-Zuva-Features";

enum class Feature : unsigned { input2 = 1, regions = 2, presence = 4, e2e = 8 };

// A set of features, as a bit mask of Feature values.
class FeatureSet {
 public:
  constexpr FeatureSet() = default;
  static constexpr FeatureSet all() { return FeatureSet(15); }
  static constexpr FeatureSet of(std::initializer_list<Feature> features) {
    unsigned bits = 0;
    for (const Feature f : features) bits |= static_cast<unsigned>(f);
    return FeatureSet(bits);
  }
  // The tokens of a header value, comma-separated; unknown tokens are ignored.
  static FeatureSet parse(std::string_view header);
  // The tokens of a JSON array of strings (partner_features); anything else counts as none.
  static FeatureSet from_tokens(const boost::json::value* tokens);

  bool has(Feature feature) const { return (_bits & static_cast<unsigned>(feature)) != 0; }
  FeatureSet common(FeatureSet other) const { return FeatureSet(_bits & other._bits); }
  bool operator==(const FeatureSet&) const = default;
  // "input2, regions, presence, e2e" for the handshake headers.
  std::string header_value() const;
  // ["input2", "regions", "presence", "e2e"] for partner_features.
  boost::json::array tokens() const;

 private:
  constexpr explicit FeatureSet(unsigned bits) : _bits(bits) {}
  unsigned _bits = 0;
};

}  // namespace zuva
