// The README's configuration reference must match the declared options exactly: every key in
// declaration order with its kind, default, environment variable and help text.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "config/init.h"

namespace zf::config {
namespace {

// The newline belongs to the begin marker, so the extracted text starts at the header row. The end
// marker has none before it, so the last row's newline stays in the table, as in ExpectedTable().
constexpr std::string_view kBegin = "<!-- BEGIN OPTION TABLE -->\n";
constexpr std::string_view kEnd = "<!-- END OPTION TABLE -->";

std::string KindName(OptionKind kind) {
  switch (kind) {
    case OptionKind::kText:
      return "text";
    case OptionKind::kInt:
      return "whole number";
    case OptionKind::kBool:
      return "boolean";
  }
  return "?";
}

// Only a text option can lack a default and so be required. That test comes before the
// dereference, and an empty default gets its own wording because a pair of backticks with nothing
// between would show no value.
std::string DefaultText(const OptionDeclaration& option) {
  switch (option.kind) {
    case OptionKind::kText:
      if (!option.text_default) return "(none: required)";
      if (option.text_default->empty()) return "(empty)";
      return "`" + *option.text_default + "`";
    case OptionKind::kInt:
      return "`" + std::to_string(option.int_default) + "`";
    case OptionKind::kBool:
      return option.bool_default ? "`true`" : "`false`";
  }
  return "?";
}

std::string ExpectedTable() {
  std::ostringstream out;
  out << "| Key | Kind | Default | Environment variable | Help text |\n"
      << "|---|---|---|---|---|\n";
  for (const OptionDeclaration& option : OptionTable()) {
    out << "| `" << option.name << "` | " << KindName(option.kind) << " | " << DefaultText(option)
        << " | `" << EnvironmentName(option.name) << "` | " << option.help << " |\n";
  }
  // The `config` row is written by hand after the declared options. It names no environment
  // variable because the store does not consult the environment for the file name.
  out << "| `config` | text | `./config.ini` | (none) | configuration file |\n";
  return out.str();
}

TEST(ReadmeTest, ConfigurationReferenceMatchesTheDeclaredOptions) {
  std::ifstream in(std::string(ZF_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(in) << "README.md not found";
  const std::string readme(std::istreambuf_iterator<char>(in), {});
  const auto begin = readme.find(kBegin);
  const auto end = readme.find(kEnd);
  // Both markers must be found before their positions enter the arithmetic below, where npos would
  // give a meaningless range.
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  const std::string table = readme.substr(begin + kBegin.size(), end - begin - kBegin.size());
  // A mismatch prints the whole expected table, ready to be pasted between the markers.
  EXPECT_EQ(table, ExpectedTable()) << "Replace the README table with:\n" << ExpectedTable();
}

}  // namespace
}  // namespace zf::config
