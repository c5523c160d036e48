// A summary or metrics file under a UTF-8 name with characters outside the ANSI code page.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/outcome_files.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace zf::app {
namespace {

TEST(OutcomeFilesWindowsTest, NonAsciiFileNameIsWrittenInOneStep) {
  testing::TempDir dir;
  const std::string path = platform::PathText(dir.path()) + "\\r\xC3\xA9sum\xC3\xA9-\xE6\x97\xA5.json";
  ASSERT_TRUE(WriteFileAtomically(path, "{}\n"));
  ASSERT_TRUE(WriteFileAtomically(path, "{\"second\":true}\n"));
  auto content = platform::ReadWholeFile(path);
  ASSERT_TRUE(content) << content.error().message();
  EXPECT_EQ(*content, "{\"second\":true}\n");
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace zf::app
