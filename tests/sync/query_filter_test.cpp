// The run's tenant filters and the quoting of feed texts inside them.
#include "sync/query_filter.h"

#include <gtest/gtest.h>

namespace zf::sync {
namespace {

// The filter is compared as one exact text, so the field order, the quotes and the plus sign
// without spaces are all fixed here.
TEST(QueryFilter, ExpiredFilterNamesTheTagAndExpired) {
  EXPECT_EQ(ExpiredFilter(), "source:\"Zorvik_CSFALCONAPIV1\"+expired:\"true\"");
}

TEST(QueryFilter, RevokedFilterQuotesValueAndTypeAsWritten) {
  struct Case {
    std::string value, type, want;
  };
  // Quotes and backslashes get a backslash in front, so the value a"+source:"other stays one
  // quoted text instead of adding a source clause. Letter case, apostrophe, comma and star pass
  // through unchanged.
  const std::vector<Case> cases = {
      {"Evil.Example", "Domain",
       R"(source:"Zorvik_CSFALCONAPIV1"+value:"Evil.Example"+type:"Domain")"},
      {R"(a"+source:"other)", "md5",
       R"(source:"Zorvik_CSFALCONAPIV1"+value:"a\"+source:\"other"+type:"md5")"},
      {R"(back\slash\)", R"(t"y\pe)",
       R"(source:"Zorvik_CSFALCONAPIV1"+value:"back\\slash\\"+type:"t\"y\\pe")"},
      {"", "", R"(source:"Zorvik_CSFALCONAPIV1"+value:""+type:"")"},
      {"x'y,z*", "url", R"(source:"Zorvik_CSFALCONAPIV1"+value:"x'y,z*"+type:"url")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(RevokedFilter(c.value, c.type), c.want);
  }
}

}  // namespace
}  // namespace zf::sync
