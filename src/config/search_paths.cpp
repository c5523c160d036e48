/*
 * Turns a configured path into a clean one for the store to search. ResolveSearchPath is the main
 * path through the code: it replaces a leading $HOME, expands the remaining variables, puts the
 * working directory in front of a relative result and lets CleanPath remove ".", ".." and doubled
 * slashes. The environment is reached only through the lookup passed in. Platform differences hang
 * on platform::kDrivePaths, which adds drive letters and the backslash as a separator.
 */
#include "config/search_paths.h"

#include <algorithm>

#include "platform/platform.h"

namespace zf::config {
namespace {

// These names are one character long, so "$12" is the variable "1" followed by a literal "2".
bool IsShellSpecial(char c) {
  switch (c) {
    case '*':
    case '#':
    case '$':
    case '@':
    case '!':
    case '?':
    case '-':
      return true;
    default:
      return c >= '0' && c <= '9';
  }
}

bool IsNameChar(char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// An empty name has two meanings told apart by the width: above 0 it is bad syntax to skip, 0
// means the "$" begins no variable.
struct ShellName {
  std::string_view name;
  std::size_t width = 0;  // characters consumed after the "$"
};

// The variable name after a "$" (`s` is not empty).
ShellName ReadShellName(std::string_view s) {
  if (s[0] == '{') {
    if (s.size() > 2 && IsShellSpecial(s[1]) && s[2] == '}') return {s.substr(1, 1), 3};
    for (std::size_t i = 1; i < s.size(); ++i) {
      if (s[i] == '}') {
        if (i == 1) return {{}, 2};
        return {s.substr(1, i - 1), i + 1};
      }
    }
    // No closing brace: only the "{" is consumed, so "${abc" comes out as "abc".
    return {{}, 1};
  }
  if (IsShellSpecial(s[0])) return {s.substr(0, 1), 1};
  std::size_t i = 0;
  while (i < s.size() && IsNameChar(s[i])) ++i;
  return {s.substr(0, i), i};
}

std::string HomeDirectory(const EnvLookup& lookup) {
  if constexpr (platform::kDrivePaths) {
    if (auto home = lookup("USERPROFILE"); home && !home->empty()) return *home;
    return lookup("HOMEDRIVE").value_or("") + lookup("HOMEPATH").value_or("");
  }
  return lookup("HOME").value_or("");
}

// "\" read as "/" where the system separates paths with either.
std::string Separators(std::string_view path) {
  std::string out(path);
  // Elsewhere a backslash is an ordinary file name character and must stay.
  if (platform::kDrivePaths) std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// The length of the root that begins `path` (after Separators): "/" or, where paths have
// drive letters, "C:/"; 0 for a relative path.
std::size_t RootLength(std::string_view path) {
  if (platform::kDrivePaths && path.size() >= 3 && path[1] == ':' && path[2] == '/' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return 3;
  }
  return !path.empty() && path[0] == '/' ? 1 : 0;
}

}  // namespace

// The directory keeps its trailing slash, so the two parts joined give the input again:
// "conf/config.ini" splits into "conf/" and "config.ini". Without a slash the directory is empty.
ConfigLocation SplitConfigPath(std::string_view config) {
  const std::size_t slash = platform::kDrivePaths ? config.find_last_of("/\\") : config.rfind('/');
  if (slash == std::string_view::npos) return {"", std::string(config)};
  return {std::string(config.substr(0, slash + 1)), std::string(config.substr(slash + 1))};
}

std::string ExpandEnvironment(std::string_view text, const EnvLookup& lookup) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t j = 0; j < text.size(); ++j) {
    // A "$" at the very end starts no variable and is copied as plain text by the final append.
    if (text[j] != '$' || j + 1 >= text.size()) continue;
    out.append(text.substr(copied, j - copied));
    const ShellName shell = ReadShellName(text.substr(j + 1));
    if (shell.name.empty() && shell.width > 0) {
      // bad syntax such as "${}": the characters are dropped
    } else if (shell.name.empty()) {
      out.push_back('$');
    } else {
      // An unset variable becomes empty text. The value goes straight to the output, so a "$"
      // inside it is not expanded in this pass.
      out.append(lookup(std::string(shell.name)).value_or(""));
    }
    // Skips the name; the loop's own ++j steps past the last character. In "a$X/c" j goes from 1
    // to 2 and `copied` becomes 3, the slash.
    j += shell.width;
    copied = j + 1;
  }
  out.append(text.substr(std::min(copied, text.size())));
  return out;
}

// Works on the text alone and never looks at the disk, so symbolic links are not followed.
// "/a/../../b" gives "/b", as ".." cannot climb above the root, while "a/../../b" gives "../b".
std::string CleanPath(std::string_view original) {
  if (original.empty()) return ".";
  const std::string separated = Separators(original);
  const std::string_view path = separated;
  const std::size_t root = RootLength(path);
  const bool rooted = root > 0;
  const std::size_t n = path.size();
  std::string out;
  std::size_t r = 0;
  std::size_t dotdot = 0;  // out[0, dotdot) cannot be backtracked by ".."
  if (rooted) {
    out.append(path.substr(0, root));
    r = dotdot = root;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        // Removes the last element, then the slash before it, but never cuts into the root or a
        // kept "..": "/a/b" becomes "/a", and "/a" becomes "/".
        out.pop_back();
        while (out.size() > dotdot && out.back() != '/') out.pop_back();
        if (out.size() > dotdot && out.back() == '/') out.pop_back();
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        // Moves the barrier behind the kept "..", so a second one is added after it, giving
        // "../..", instead of cancelling it.
        dotdot = out.size();
      }
    } else {
      // The root already ends in a slash, so the first element after it gets none.
      if ((rooted && out.size() != root) || (!rooted && !out.empty())) out.push_back('/');
      for (; r < n && path[r] != '/'; ++r) out.push_back(path[r]);
    }
  }
  return out.empty() ? "." : out;
}

std::string ResolveSearchPath(std::string_view path, std::string_view working_dir,
                              const EnvLookup& lookup) {
  std::string expanded(path);
  if (path == "$HOME" || path.starts_with("$HOME/") ||
      (platform::kDrivePaths && path.starts_with("$HOME\\"))) {
    // Handled apart from other variables because the home directory may come from USERPROFILE.
    // Dropping five characters keeps the separator; "$HOMEX" does not match and is expanded as a
    // variable of its own.
    expanded = HomeDirectory(lookup) + std::string(path.substr(5));
  }
  expanded = ExpandEnvironment(expanded, lookup);
  // Tested after expansion, so a variable holding an absolute path counts: with DIR=/etc, "$DIR/x"
  // becomes "/etc/x" and the working directory is not used.
  if (RootLength(Separators(expanded)) > 0) return CleanPath(expanded);
  return CleanPath(std::string(working_dir) + "/" + expanded);
}

}  // namespace zf::config
