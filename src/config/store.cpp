/*
 * Resolves configuration values from four layers and loads the two that come from the command line
 * and the file. Loading runs in a fixed order: parse the arguments, bind the declared options,
 * derive the search directories, switch on the environment layer, then read and parse the first
 * matching file. The getters share one lookup that returns the raw value of the highest layer
 * holding the key, and convert it afterwards. A load that fails leaves the store unset, so it may
 * be tried again.
 */
#include "config/store.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "config/command_line.h"
#include "config/ini_reader.h"
#include "config/progress_line.h"
#include "config/quoting.h"
#include "config/search_paths.h"
#include "platform/platform.h"
#include "text/lower_case.h"

namespace zf::config {
namespace {

Error NotFound(std::string_view key) {
  return Error(fmt::format("config parameter {} not found", key));
}

// "[/a /b]": the search list as the messages show it.
std::string PathList(const std::vector<std::string>& paths) {
  std::string out = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += paths[i];
  }
  out.push_back(']');
  return out;
}

// Cleaning removes the doubled slash when the directory is the root: "/" and "config.ini" give
// "/config.ini".
std::string JoinPath(const std::string& directory, const std::string& name) {
  return CleanPath(directory + "/" + name);
}

// A status error, such as an unreadable parent directory, counts as no candidate, so the search
// goes on with the next directory.
bool IsFileCandidate(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(platform::FsPath(path), error);
  return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

// The operating system's reason in lower case, as in "open /x/config.ini: permission denied".
std::string SystemReason(int error_number) {
  std::string reason = std::generic_category().message(error_number);
  if (!reason.empty())
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

Result<std::string> ReadWholeFile(const std::string& path) {
  // Cleared so that a value left by an earlier call is not reported as the reason; if opening sets
  // none, EIO stands in.
  errno = 0;
  std::ifstream in(platform::FsPath(path), std::ios::binary);
  if (!in) return Fail(fmt::format("open {}: {}", path, SystemReason(errno != 0 ? errno : EIO)));
  std::ostringstream content;
  content << in.rdbuf();
  // Only the input stream is tested. An empty file sets the fail bit on `content` instead, and so
  // reads as empty text rather than as an error.
  if (in.bad()) return Fail(fmt::format("read {}: {}", path, SystemReason(EIO)));
  return std::move(content).str();
}

}  // namespace

std::string EnvironmentName(std::string_view key) {
  std::string name(key);
  for (char& c : name) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // bytes above 127 can have where char is signed.
    c = c == '.' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return name;
}

// Integer and boolean options have a default in every case, so only a text option can be declared
// and still come out as not found.
std::optional<OptionValue> DeclaredDefault(const OptionDeclaration& option) {
  switch (option.kind) {
    case OptionKind::kText:
      if (!option.text_default) return std::nullopt;
      return *option.text_default;
    case OptionKind::kInt:
      return option.int_default;
    case OptionKind::kBool:
      return option.bool_default;
  }
  return std::nullopt;
}

std::string ValueText(const OptionValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  // With text and number ruled out, the variant can hold only a bool, so this get cannot throw.
  return std::get<bool>(value) ? "true" : "false";
}

bool ValueBool(const OptionValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return ParseBoolText(*text);
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number != 0;
  return std::get<bool>(value);
}

// Text that ParseIntText rejects reads as 0, so callers cannot tell it from a configured 0.
std::int64_t ValueInt(const OptionValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return ParseIntText(*text).value_or(0);
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
  return std::get<bool>(value) ? 1 : 0;
}

// Text goes through the duration parser, while a plain number is taken as nanoseconds unchanged.
std::int64_t ValueDuration(const OptionValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    return ParseDurationText(*text).value_or(0);
  }
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
  return 0;  // a boolean is no length of time
}

// After this the three functions can be called throughout the class without a test for empty ones.
Store::Store(Environment env) : env_(std::move(env)) {
  // A partly filled environment (as in tests) reads as unset variables and silent streams.
  if (!env_.getenv) env_.getenv = [](const std::string&) { return std::optional<std::string>(); };
  if (!env_.out) env_.out = [](std::string_view) {};
  if (!env_.err) env_.err = [](std::string_view) {};
}

// A redeclaration is matched without regard to case and takes over the earlier one's position, so
// `options_` holds one entry per name.
void Store::Declare(OptionDeclaration declared) {
  const std::string wanted = text::AsciiLower(declared.name);
  for (OptionDeclaration& option : options_) {
    if (text::AsciiLower(option.name) == wanted) {
      option = std::move(declared);
      return;
    }
  }
  options_.push_back(std::move(declared));
}

void Store::DeclareText(std::string name, std::optional<std::string> default_value,
                        std::string help, Sensitivity sensitivity) {
  // The initialisers follow the member order of OptionDeclaration; `secret` is left at false here
  // and set below.
  OptionDeclaration declared{std::move(name), OptionKind::kText, std::move(default_value), 0,
                             false,           std::move(help)};
  declared.secret = sensitivity == Sensitivity::kSecret;
  Declare(std::move(declared));
}

void Store::DeclareInt(std::string name, std::int64_t default_value, std::string help) {
  Declare({std::move(name), OptionKind::kInt, std::nullopt, default_value, false, std::move(help)});
}

void Store::DeclareBool(std::string name, bool default_value, std::string help) {
  Declare({std::move(name), OptionKind::kBool, std::nullopt, 0, default_value, std::move(help)});
}

// Expects a name already in lower case. Before the command line is accepted the bound count is 0,
// so no declared default is found.
const OptionDeclaration* Store::BoundOption(std::string_view lower_name) const {
  for (std::size_t i = 0; i < bound_options_ && i < options_.size(); ++i) {
    if (text::AsciiLower(options_[i].name) == lower_name) return &options_[i];
  }
  return nullptr;
}

// The first layer with the key wins, even if a lower one differs. For "crowdstrike.clientID" it
// tries "crowdstrike.clientid" on the command line, CROWDSTRIKE_CLIENTID in the environment, the
// lower-case key in the file, then the default. An empty variable falls through, but an empty text
// on the command line or in the file is a value and ends the search.
std::optional<OptionValue> Store::Lookup(std::string_view key) const {
  const std::string lower = text::AsciiLower(key);
  if (auto it = command_line_.find(lower); it != command_line_.end()) return it->second;
  if (env_layer_on_) {
    if (auto value = env_.getenv(EnvironmentName(key)); value && !value->empty()) {
      return std::move(*value);
    }
  }
  if (auto it = file_.find(lower); it != file_.end()) return it->second;
  const OptionDeclaration* option = BoundOption(lower);
  if (option == nullptr) return std::nullopt;
  return DeclaredDefault(*option);
}

Result<std::string> Store::GetString(std::string_view key) const {
  auto value = Lookup(key);
  if (!value) return Fail(NotFound(key));
  return ValueText(*value);
}

Result<bool> Store::GetBool(std::string_view key) const {
  auto value = Lookup(key);
  if (!value) return Fail(NotFound(key));
  return ValueBool(*value);
}

// Fails only for an absent key. A present value that is not a number succeeds with 0, so a
// caller's value_or(-1) does not catch it.
Result<std::int64_t> Store::GetInt(std::string_view key) const {
  auto value = Lookup(key);
  if (!value) return Fail(NotFound(key));
  return ValueInt(*value);
}

Result<std::int64_t> Store::GetDuration(std::string_view key) const {
  auto value = Lookup(key);
  if (!value) return Fail(NotFound(key));
  return ValueDuration(*value);
}

std::variant<Status, ExitRequest> Store::LoadINI() { return Load("ini"); }

std::variant<Status, ExitRequest> Store::Load(std::string_view typ) {
  if (is_set_) return Status{};
  // A caller may declare "config" beforehand with its own default. Otherwise it is added here,
  // before parsing, so that the parser knows --config.
  if (std::none_of(options_.begin(), options_.end(), [](const OptionDeclaration& o) {
        return text::AsciiLower(o.name) == "config";
      })) {
    DeclareText("config", "./config." + std::string(typ), "configuration file");
  }

  auto parsed = ParseCommandLine(options_, env_.args);
  // Help and a rejected argument both end with kExitUsage, before any parsed value is stored or
  // any option bound.
  if (auto* problem = std::get_if<CommandLineProblem>(&parsed)) {
    const std::string usage = UsageListing(env_.program, options_);
    if (problem->help_requested) {
      env_.err(usage);
      env_.out("help requested\n");
    } else {
      env_.err(problem->message + "\n");
      env_.err(usage);
      env_.out(problem->message + "\n");
    }
    return ExitRequest{kExitUsage};
  }
  command_line_ = std::get<CommandLineValues>(std::move(parsed));
  // Set after "config" has been declared, so that option is bound too and its default can be found
  // below.
  bound_options_ = options_.size();

  // Only the command line and the declared default can name the file: the environment is not
  // consulted yet and no file is loaded.
  std::string config;
  if (auto it = command_line_.find("config"); it != command_line_.end()) {
    config = ValueText(it->second);
  } else if (const OptionDeclaration* option = BoundOption("config")) {
    // A "config" option without a default gives an empty text, which ParseConfig turns into an
    // error.
    config = option->text_default.value_or("");
  }
  return ParseConfig(config, typ);
}

// Names come out sorted and in lower case because they are the keys of the map; the list is empty
// until a file has been parsed.
std::vector<std::string> Store::FileKeys() const {
  std::vector<std::string> keys;
  for (const auto& [key, value] : file_) keys.push_back(key);
  return keys;
}

// Tests presence, not value: a boolean given as false still counts as given.
bool Store::GivenOnCommandLine(std::string_view key) const {
  return command_line_.contains(text::AsciiLower(key));
}

Status Store::ParseConfig(std::string_view config, std::string_view typ) {
  if (is_set_) return {};
  if (config.empty()) return Fail("config not set in env");

  const ConfigLocation location = SplitConfigPath(config);
  // A --config naming only a directory searches for the usual file name there.
  const std::string name = !location.file.empty()
                               ? location.file
                               : "config." + text::AsciiLower(typ.empty() ? "ini" : typ);

  // A file named on the command line is read from the place it names; a file of the same name
  // that happens to lie in the working directory must not take its place.
  if (ConfigGiven()) {
    AddSearchPath(location.directory);
    AddSearchPath(".");
  } else {
    // With the default "./config.ini" both calls resolve to the working directory, and the second
    // is dropped as a duplicate.
    AddSearchPath(".");
    AddSearchPath(location.directory);
  }
  // Affects Lookup only; references inside the directories above were expanded through getenv
  // directly. It stays on even if reading the file fails.
  env_layer_on_ = true;
  env_.out(fmt::format("loading configuration {}\n", name));

  if (auto read = ReadConfigFile(name); !read) {
    return FailWrap("Fatal error config file: %w \n", read.error());
  }
  // Reached only after a successful read; from then on further loads return at once.
  is_set_ = true;
  return {};
}

void Store::AddSearchPath(std::string_view path) {
  // A --config without a slash has an empty directory part and adds nothing, which leaves the
  // working directory as its place.
  if (path.empty()) return;
  Progress("trying to resolve absolute path", "path", path);
  const std::string absolute = ResolveSearchPath(path, env_.working_dir, env_.getenv);
  Progress("adding path to search paths", "path", absolute);
  // Compared after resolving, so different spellings of one directory are searched once. The order
  // of insertion is the order of search.
  if (std::find(search_paths_.begin(), search_paths_.end(), absolute) == search_paths_.end()) {
    search_paths_.push_back(absolute);
  }
}

Status Store::ReadConfigFile(const std::string& name) {
  Progress("attempting to read in config file");
  const std::string list = PathList(search_paths_);
  Progress("searching for config in paths", "paths", list);

  // The first directory holding the name decides. If that file cannot be read or parsed, the load
  // fails instead of trying the next directory.
  const auto found =
      std::find_if(search_paths_.begin(), search_paths_.end(),
                   [&](const std::string& dir) { return IsFileCandidate(JoinPath(dir, name)); });
  if (found == search_paths_.end()) {
    return Fail(fmt::format("Config File {} Not Found in {}", Quote(name), Quote(list)));
  }
  const std::string path = JoinPath(*found, name);
  auto content = ReadWholeFile(path);
  if (!content) return std::unexpected(content.error());
  auto values = ParseIni(*content);
  if (!values) return FailWrap("While parsing config: %w", values.error());
  // Both members are assigned only after parsing succeeded, so a failure leaves no half-loaded
  // file behind.
  file_ = std::move(*values);
  config_file_ = path;
  return {};
}

// Goes to the error stream, which keeps these lines out of the standard output.
void Store::Progress(std::string_view message, std::string_view field,
                     std::string_view value) const {
  env_.err(ProgressLine(std::time(nullptr), message, field, value));
}

}  // namespace zf::config
