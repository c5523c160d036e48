// The vocabulary of generated indicators: malware families, campaigns, sectors, tags, file
// names and domain parts. Constant data; safe from any thread.
#pragma once

#include <span>
#include <string_view>

namespace zorvik_sim::words {

extern const std::span<const std::string_view> kFamilies;
extern const std::span<const std::string_view> kHashKinds;
extern const std::span<const std::string_view> kNetworkKinds;
extern const std::span<const std::string_view> kCampaigns;
extern const std::span<const std::string_view> kSectors;
extern const std::span<const std::string_view> kTags;
extern const std::span<const std::string_view> kFileStems;
extern const std::span<const std::string_view> kFileExtensions;
extern const std::span<const std::string_view> kDomainWords;
extern const std::span<const std::string_view> kTopLevelDomains;
// Descriptions with characters that JSON writers must escape or that are not ASCII.
extern const std::span<const std::string_view> kAwkwardDescriptions;
extern const std::span<const std::string_view> kOtherSources;

}  // namespace zorvik_sim::words
