// Windows paths in the configuration-file search: "\" separates like "/", and a drive letter
// begins an absolute path.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "config/search_paths.h"

namespace zf::config {
namespace {

// Names match by exact spelling, so a test must set the very variable the code asks for.
EnvLookup FakeLookup(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    if (auto it = vars.find(name); it != vars.end()) return it->second;
    return std::nullopt;
  };
}

TEST(WindowsSearchPathsTest, SplitsAtEitherSeparator) {
  struct Case {
    std::string config;
    std::string directory;
    std::string file;
  };
  // The last separator of either kind decides: "a\b/c\d.ini" splits at its second backslash.
  // Splitting leaves the separators as written; they become "/" only in CleanPath.
  const Case cases[] = {
      {"C:\\etc\\app\\settings.ini", "C:\\etc\\app\\", "settings.ini"},
      {"C:/etc/app/settings.ini", "C:/etc/app/", "settings.ini"},
      {"a\\b/c\\d.ini", "a\\b/c\\", "d.ini"},
      {"config.ini", "", "config.ini"},
  };
  for (const Case& c : cases) {
    const ConfigLocation location = SplitConfigPath(c.config);
    EXPECT_EQ(location.directory, c.directory) << c.config;
    EXPECT_EQ(location.file, c.file) << c.config;
  }
}

TEST(WindowsSearchPathsTest, CleansDriveLetterPaths) {
  struct Case {
    const char* path;
    const char* clean;
  };
  // The drive root acts like "/": in C:\a\..\..\b the first ".." removes "a", the second has
  // nothing left to remove and is dropped, giving C:/b. A bare root keeps its slash, and the
  // letter keeps its case.
  for (const Case& c : {Case{"C:\\ProgramData\\zorvik\\", "C:/ProgramData/zorvik"},
                        Case{"C:\\a\\..\\..\\b", "C:/b"}, Case{"c:/x/./y", "c:/x/y"},
                        Case{"C:\\", "C:/"}, Case{"dir\\sub\\..\\f.ini", "dir/f.ini"}}) {
    EXPECT_EQ(CleanPath(c.path), c.clean) << c.path;
  }
}

TEST(WindowsSearchPathsTest, ResolvesAgainstADriveLetterWorkingDirectory) {
  // HOME is left unset on purpose: the "$HOME" cases below are answered from USERPROFILE.
  const EnvLookup lookup = FakeLookup({{"USERPROFILE", "C:\\Users\\op"}});
  EXPECT_EQ(ResolveSearchPath(".", "C:\\work", lookup), "C:/work");
  EXPECT_EQ(ResolveSearchPath("sub\\dir\\", "C:\\work", lookup), "C:/work/sub/dir");
  // A path with its own drive letter is already absolute, so the working directory on C: has no
  // influence.
  EXPECT_EQ(ResolveSearchPath("D:\\conf\\", "C:\\work", lookup), "D:/conf");
  EXPECT_EQ(ResolveSearchPath("$HOME\\app", "C:\\work", lookup), "C:/Users/op/app");
  EXPECT_EQ(ResolveSearchPath("$HOME", "C:\\work", lookup), "C:/Users/op");
}

}  // namespace
}  // namespace zf::config
