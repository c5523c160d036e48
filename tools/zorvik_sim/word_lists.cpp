/*
 * Holds the fixed vocabulary for generated indicators and publishes each list as a read-only span.
 * The arrays stay private to this file, and the spans at the end are the only way in from outside.
 * The element type matches what Random::Pick takes, so a list can be passed to it directly. The
 * views point at string literals, so a picked word stays valid for the whole run.
 */
#include "word_lists.h"

#include <array>

namespace zorvik_sim::words {
namespace {

using namespace std::string_view_literals;

// Order and length are part of the reproducible output, because Pick scales a draw by the list
// size. A draw of 2^63 gives index 12 of these 25 names, "GuLoader"; with one more name appended
// it gives index 13, "SocGholish". A list must not be empty, since Pick would then read past its
// end.
constexpr std::array kFamilyList{
    "Emotet"sv,  "QakBot"sv,        "IcedID"sv,   "AgentTesla"sv, "Cobalt Strike"sv,
    "LockBit"sv, "BlackCat"sv,      "RedLine"sv,  "Raccoon"sv,    "AsyncRAT"sv,
    "Remcos"sv,  "FormBook"sv,      "GuLoader"sv, "SocGholish"sv, "Bumblebee"sv,
    "PlugX"sv,   "ShadowPad"sv,     "TrickBot"sv, "Dridex"sv,     "NjRAT"sv,
    "Vidar"sv,   "Lumma Stealer"sv, "DarkGate"sv, "Pikabot"sv,    "Sliver"sv};
constexpr std::array kHashKindList{"loader"sv,
                                   "dropper"sv,
                                   "payload"sv,
                                   "stealer"sv,
                                   "backdoor"sv,
                                   "installer"sv,
                                   "ransomware binary"sv,
                                   "macro document"sv,
                                   "DLL side-loading module"sv};
// The sv suffix gives every element the same type, from which std::array deduces type and length,
// so a new entry needs no count changed.
constexpr std::array kNetworkKindList{
    "command-and-control server"sv, "payload host"sv, "phishing landing page"sv,
    "exfiltration endpoint"sv,      "redirector"sv,   "staging server"sv};
constexpr std::array kCampaignList{
    "invoice-themed"sv, "fake browser update"sv, "tax season"sv,   "shipping notice"sv,
    "HR benefits"sv,    "cracked software"sv,    "malvertising"sv, "supply chain"sv,
    "OneNote lure"sv,   "ISO attachment"sv};
constexpr std::array kSectorList{"finance"sv,    "healthcare"sv, "manufacturing"sv,
                                 "government"sv, "retail"sv,     "education"sv,
                                 "energy"sv,     "logistics"sv,  "telecommunications"sv};
constexpr std::array kTagList{"malware"sv,   "c2"sv,        "phishing"sv,        "ransomware"sv,
                              "stealer"sv,   "loader"sv,    "botnet"sv,          "apt"sv,
                              "crimeware"sv, "exploit"sv,   "high-confidence"sv, "zorvik-curated"sv,
                              "tlp:amber"sv, "tlp:green"sv, "initial-access"sv};
// Stems and extensions are stored without the dot, so whoever joins them has to add it.
constexpr std::array kFileStemList{"invoice"sv, "update"sv,        "setup"sv,         "document"sv,
                                   "scan"sv,    "payment"sv,       "report"sv,        "installer"sv,
                                   "svchost"sv, "chrome_update"sv, "order_details"sv, "readme"sv};
constexpr std::array kFileExtensionList{"exe"sv,  "dll"sv, "js"sv,  "vbs"sv, "docm"sv,
                                        "xlsm"sv, "iso"sv, "lnk"sv, "msi"sv, "ps1"sv};
// Lowercase letters only, so each word can stand as a host name label or be joined to others.
constexpr std::array kDomainWordList{
    "secure"sv,  "login"sv,  "update"sv,  "cloud"sv,   "mail"sv,   "cdn"sv,   "portal"sv,
    "account"sv, "verify"sv, "service"sv, "support"sv, "online"sv, "files"sv, "docs"sv,
    "pay"sv,     "bank"sv,   "office"sv,  "sync"sv,    "data"sv,   "track"sv, "shop"sv,
    "news"sv,    "static"sv, "media"sv,   "api"sv,     "app"sv,    "web"sv,   "host"sv};
constexpr std::array kTopLevelDomainList{"com"sv, "net"sv,  "org"sv,    "info"sv, "biz"sv,
                                         "xyz"sv, "top"sv,  "ru"sv,     "cn"sv,   "io"sv,
                                         "co"sv,  "site"sv, "online"sv, "club"sv};
constexpr std::array kAwkwardDescriptionList{
    "Dropper named \"invoice.pdf.exe\" & friends"sv,
    "Path C:\\Users\\Public\\svc.exe used for persistence"sv,
    "Landing page serves <script>eval(atob(...))</script>"sv,
    "Kampagne gegen Behörden, Dateiname Rechnung_Ärzte.exe"sv,
    "Tab\tseparated\tnotes from the analyst"sv,
    "日本の金融機関を狙うフィッシング"sv,
    "Emoji lure 📦 parcel notification"sv,
    "Line separator\u2028inside the text"sv};
constexpr std::array kOtherSourceList{"Analyst"sv, "MISP-Import"sv, "ThreatConnect"sv,
                                      "Manual entry"sv, "Partner Feed"sv};

}  // namespace

// These definitions need the extern declarations from the header, as a const object at namespace
// scope is otherwise local to its file. Each span is built from a constexpr array at compile time,
// so static initializers in other files can already use it.
const std::span<const std::string_view> kFamilies = kFamilyList;
const std::span<const std::string_view> kHashKinds = kHashKindList;
const std::span<const std::string_view> kNetworkKinds = kNetworkKindList;
const std::span<const std::string_view> kCampaigns = kCampaignList;
const std::span<const std::string_view> kSectors = kSectorList;
const std::span<const std::string_view> kTags = kTagList;
const std::span<const std::string_view> kFileStems = kFileStemList;
const std::span<const std::string_view> kFileExtensions = kFileExtensionList;
const std::span<const std::string_view> kDomainWords = kDomainWordList;
const std::span<const std::string_view> kTopLevelDomains = kTopLevelDomainList;
const std::span<const std::string_view> kAwkwardDescriptions = kAwkwardDescriptionList;
const std::span<const std::string_view> kOtherSources = kOtherSourceList;

}  // namespace zorvik_sim::words
