// The plan file under a UTF-8 name with characters outside the ANSI code page: the temporary
// file, the rename and the clean-up all reach the same file.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/platform.h"
#include "support/temp_dir.h"
#include "sync/plan.h"

namespace zf::sync {
namespace {

TEST(PlanWindowsTest, NonAsciiPlanFileNameIsWrittenAndTheTemporaryRemoved) {
  testing::TempDir dir;
  const std::string folder = platform::PathText(dir.path());
  const std::string path = folder + "\\plan-\xD0\x96\xE2\x82\xAC\xF0\x9F\x93\x84.jsonl";
  {
    Plan plan;
    ASSERT_TRUE(plan.OpenFile(path));
    plan.Add("insert", 3, "", "domain", "a.example", "new");
    ASSERT_TRUE(plan.Commit());
  }
  auto content = platform::ReadWholeFile(path);
  ASSERT_TRUE(content) << content.error().message();
  EXPECT_EQ(*content,
            "{\"action\":\"insert\",\"phase\":3,\"id\":\"\",\"type\":\"domain\","
            "\"value\":\"a.example\",\"reason\":\"new\"}\n");
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1) << "no temporary file is left";
}

}  // namespace
}  // namespace zf::sync
