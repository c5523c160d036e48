// The part of Falcon's filter language (FQL) that the combined indicator query understands
// here: conditions field:"literal", field:'literal' or field:word, joined by "+", on the
// fields source, type, value and expired. Inside a quoted literal a backslash makes the next
// character literal (\" \' \\). All conditions must hold.
//
// Matching: source, type and value compare whole texts, ignoring ASCII letter case, with no
// wildcards; expired takes true or false. Anything else (other fields, operators such as :!
// or :>, OR with ",", parentheses, spaces between conditions) is refused with a message, so
// that a client's encoding mistake shows up as an error rather than as a silent mismatch.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "indicator.h"

namespace falcon_sim {

enum class FilterField { kSource, kType, kValue, kExpired };

struct Condition {
  FilterField field;
  std::string literal;   // ASCII lower-cased
  bool expired = false;  // for kExpired
};

struct Filter {
  std::vector<Condition> conditions;
  // Partial matching: a source or value condition holds when its literal occurs anywhere in
  // the field (ASCII case ignored), as some of Falcon's text matching does.
  bool partial = false;

  // The first condition on `field`, or null.
  const Condition* Find(FilterField field) const;
};

// Parses `text` (already URL-decoded). On failure returns nothing and sets `error`.
std::optional<Filter> ParseFilter(std::string_view text, std::string& error);

bool Matches(const Filter& filter, const Indicator& indicator, int64_t now);

}  // namespace falcon_sim
