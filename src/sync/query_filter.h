// The tenant-side filters of the synchronisation run, in Falcon's filter language. Every filter
// names the source tag, so the run only ever deletes indicators it owns.
#pragma once

#include <string>
#include <string_view>

namespace zf::sync {

// The source every indicator the program writes carries, and the mark of the rows it owns.
inline constexpr std::string_view kSourceTag = "Zorvik_CSFALCONAPIV1";

// `text` as a double-quoted literal of the filter language: backslash and double quote are
// escaped with a backslash, so the literal can only ever match `text` itself.
std::string QuoteFilterLiteral(std::string_view text);

// The tagged indicators that Falcon reports as expired:
// source:"Zorvik_CSFALCONAPIV1"+expired:"true".
std::string ExpiredFilter();

// The tagged indicator with this exact value and type (as the feed wrote them):
// source:"Zorvik_CSFALCONAPIV1"+value:"<value>"+type:"<type>".
std::string RevokedFilter(std::string_view value, std::string_view type);

}  // namespace zf::sync
