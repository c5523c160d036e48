// What a plan run would change, gathered while it reads: counts per action and phase for the
// log, and, when a plan file is wanted, one JSON Lines record per planned change:
//
//   {"action":"delete","phase":1,"id":"...","type":"ipv4","value":"10.0.0.1","reason":"expired"}
//
// The records go to a temporary file next to the plan file as they come (a plan of a million
// changes is never held in memory) and Commit() renames it into place; a plan that is not
// committed leaves no file behind.
//
// Used by the run's thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace zf::sync {

inline constexpr std::string_view kPlanDelete = "delete";
inline constexpr std::string_view kPlanUpdate = "update";
inline constexpr std::string_view kPlanInsert = "insert";

class Plan {
 public:
  Plan() = default;
  ~Plan();
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;

  // Starts the temporary file for `path`. Error: "could not write plan file <path>: <reason>".
  Status OpenFile(const std::string& path);

  // One planned change. `id` is empty for an insert.
  void Add(std::string_view action, int phase, std::string_view id, std::string_view type,
           std::string_view value, std::string_view reason);

  // Changes planned for a phase and action.
  std::int64_t Count(int phase, std::string_view action) const;
  // Inserts planned per indicator type, in type order.
  const std::map<std::string, std::int64_t, std::less<>>& InsertsPerType() const {
    return inserts_per_type_;
  }

  // Closes the temporary file and renames it to the plan file. Error: "could not write plan
  // file <path>: <reason>" (the temporary file is removed then).
  Status Commit();

 private:
  struct Closer {
    void operator()(std::FILE* f) const {
      if (f != nullptr) std::fclose(f);
    }
  };
  Status Failed(std::string reason);

  std::string path_;
  std::string temp_path_;
  std::unique_ptr<std::FILE, Closer> file_;
  bool write_failed_ = false;
  std::map<std::pair<int, std::string>, std::int64_t, std::less<>> counts_;
  std::map<std::string, std::int64_t, std::less<>> inserts_per_type_;
};

}  // namespace zf::sync
