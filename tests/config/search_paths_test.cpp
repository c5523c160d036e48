/*
 * Checks the steps that turn a configured file name into a directory to search. SplitConfigPath
 * separates directory and file, ExpandEnvironment replaces variable references, CleanPath
 * normalizes the text, and ResolveSearchPath yields an absolute directory from a path, a working
 * directory and a lookup. Variables come from an injected map, so the real environment plays no
 * part. Here only "/" separates, and a backslash or a drive letter is an ordinary character.
 */
#include "config/search_paths.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace zf::config {
namespace {

// The returned function owns the map, so it can outlive the caller's argument. An absent name
// gives nullopt, which differs from a variable set to "".
EnvLookup FakeLookup(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    if (auto it = vars.find(name); it != vars.end()) return it->second;
    return std::nullopt;
  };
}

TEST(SplitConfigPathTest, SplitsAtTheLastSlashOnly) {
  struct Case {
    std::string config;
    std::string directory;
    std::string file;
  };
  // The directory keeps its trailing slash, so directory and file joined give the input back.
  // Either part may be empty.
  const Case cases[] = {
      {"./config.ini", "./", "config.ini"},
      {"config.ini", "", "config.ini"},
      {"C:/etc/app/settings.ini", "C:/etc/app/", "settings.ini"},
      {"C:\\etc\\app\\settings.ini", "", "C:\\etc\\app\\settings.ini"},
      {"/etc/app/", "/etc/app/", ""},
      {"/x.ini", "/", "x.ini"},
      {"a\\b/c\\d.ini", "a\\b/", "c\\d.ini"},
  };
  for (const Case& c : cases) {
    const ConfigLocation location = SplitConfigPath(c.config);
    EXPECT_EQ(location.directory, c.directory) << c.config;
    EXPECT_EQ(location.file, c.file) << c.config;
  }
}

TEST(ExpandEnvironmentTest, ExpandsShellStyleReferences) {
  const EnvLookup lookup = FakeLookup({{"APP", "/opt/app"}, {"A_1", "x"}, {"1", "one"}});
  struct Case {
    std::string text;
    std::string expanded;
  };
  // An unset variable expands to nothing, which turns "$UNSET/x" into the absolute "/x". A "$"
  // that no name follows stays, "${}" vanishes, and an unclosed "${APP" loses only its "${". A
  // bare name ends at the first character that is no letter, digit or underscore, so "$A_1.d"
  // looks up A_1.
  const Case cases[] = {
      {"$APP/conf", "/opt/app/conf"},
      {"${APP}conf", "/opt/appconf"},
      {"$A_1.d", "x.d"},
      {"$UNSET/x", "/x"},
      {"$1", "one"},
      {"${1}", "one"},
      {"a$", "a$"},
      {"a$/b", "a$/b"},
      {"a${}b", "ab"},
      {"a${APP", "aAPP"},
      {"no refs", "no refs"},
      {"$APP$APP", "/opt/app/opt/app"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandEnvironment(c.text, lookup), c.expanded) << c.text;
}

TEST(CleanPathTest, CleansLexically) {
  struct Case {
    std::string path;
    std::string clean;
  };
  // A ".." removes the element before it, is dropped at the root, and is kept where a relative
  // path has nothing left to remove: in "a/../.." the first cancels "a" and the second remains. A
  // path that cancels out becomes ".".
  const Case cases[] = {
      {"", "."},          {"/", "/"},           {"/a/b/", "/a/b"},      {"/a//b", "/a/b"},
      {"/a/./b", "/a/b"}, {"/a/b/..", "/a"},    {"/a/b/../..", "/"},    {"/..", "/"},
      {"/../a", "/a"},    {"a/../..", ".."},    {"../../a", "../../a"}, {"a/b/../c", "a/c"},
      {"./", "."},        {"/ab/cd/..", "/ab"}, {"a/..", "."},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.path), c.clean) << c.path;
}

TEST(ResolveSearchPathTest, ExpandsHomeAndMakesAbsolute) {
  const EnvLookup lookup = FakeLookup({{"HOME", "/home/op"}, {"CONF", "/etc/conf"}});
  EXPECT_EQ(ResolveSearchPath(".", "/work", lookup), "/work");
  EXPECT_EQ(ResolveSearchPath("./", "/work", lookup), "/work");
  EXPECT_EQ(ResolveSearchPath("sub/dir/", "/work", lookup), "/work/sub/dir");
  EXPECT_EQ(ResolveSearchPath("/etc/app/", "/work", lookup), "/etc/app");
  // Expansion comes before the test for an absolute path. "$HOME" becomes "/home/op" and the
  // working directory is not used; joined first, it would end up below /work.
  EXPECT_EQ(ResolveSearchPath("$HOME", "/work", lookup), "/home/op");
  EXPECT_EQ(ResolveSearchPath("$HOME/app/", "/work", lookup), "/home/op/app");
  EXPECT_EQ(ResolveSearchPath("${CONF}/x/", "/work", lookup), "/etc/conf/x");
  EXPECT_EQ(ResolveSearchPath("C:/etc/app/", "/work", lookup), "/work/C:/etc/app");
  EXPECT_EQ(ResolveSearchPath("../up/", "/work/dir", lookup), "/work/up");
}

}  // namespace
}  // namespace zf::config
