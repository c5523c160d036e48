/*
 * Keeps the indicators in a map ordered by sequence number, with indexes that lead back to those
 * numbers. A query turns its filter into a plan that names the candidates, walks them in ascending
 * order and tests each with Matches. Create and Update check their input before taking the lock,
 * then change the map and its indexes together. Load sends its records through the same Build and
 * Insert as Create, and takes them back on failure. The private helpers do not lock, so their
 * callers must hold mutex_.
 */
#include "tenant.h"

#include <algorithm>
#include <iterator>
#include <mutex>

namespace falcon_sim {
namespace {

using nlohmann::json;

// The text of a request element's member, for the rows that echo type and value.
std::string_view ElementText(const json& element, const char* name) {
  // The view points into the element's own string and lasts no longer than it. Malformed elements
  // give an empty text, so an error row can still be written for them.
  if (element.is_object()) {
    auto it = element.find(name);
    if (it != element.end() && it->is_string()) return it->get_ref<const std::string&>();
  }
  return {};
}

void AppendErrorRow(std::string& out, std::size_t row, const json& element, std::string_view field,
                    std::string_view message) {
  AppendMessageRowJson(out, row, ElementText(element, "value"), ElementText(element, "type"),
                       "error", field, message);
}

// Writes rows one by one as a JSON array at the end of a text.
class RowList {
 public:
  explicit RowList(std::string& out) : out_(out) { out_ += '['; }
  std::string& Next() {
    // The comma goes in front of every row but the first, so the caller must append exactly one
    // row per call.
    if (any_) out_ += ',';
    any_ = true;
    return out_;
  }
  void Finish() { out_ += ']'; }

 private:
  std::string& out_;
  bool any_ = false;
};

// Calls `visit(record, number)` for each record of a load document: a JSON array, an object
// with "resources", a single object, or NDJSON (read line by line, so that a big tenant never
// exists as one JSON tree). Stops at the first record `visit` refuses.
template <class Visitor>
bool ForEachRecord(std::string_view text, std::string& error, Visitor&& visit) {
  std::size_t first = text.find_first_not_of(" \t\r\n");
  // Blank text is zero records and a success, so a replacing Load of it leaves the tenant empty.
  if (first == std::string_view::npos) return true;
  std::size_t first_line_end = text.find('\n', first);
  // These three tests settle the common cases without a trial parse. With {"a":1} on the first
  // line and {"a":2} on the second, none holds and the first line parses by itself, so the text is
  // NDJSON. A first line of just { does not parse, so the whole text is taken as one object.
  bool one_document = text[first] == '[' || first_line_end == std::string_view::npos ||
                      text.find_first_not_of(" \t\r\n", first_line_end) == std::string_view::npos;
  // A first line that is not a whole document means a pretty-printed object, not NDJSON.
  if (!one_document) one_document = !json::accept(text.substr(first, first_line_end - first));
  if (one_document) {
    json whole = json::parse(text, nullptr, false);
    if (whole.is_discarded()) {
      error = "the tenant document is not JSON";
      return false;
    }
    if (whole.is_object() && whole.contains("resources") && whole["resources"].is_array()) {
      whole = std::move(whole["resources"]);
    }
    if (!whole.is_array()) return visit(whole, 1);
    for (std::size_t i = 0; i < whole.size(); ++i) {
      if (!visit(whole[i], i + 1)) return false;
    }
    return true;
  }
  std::size_t line_number = 0;
  while (!text.empty()) {
    // Blank lines are counted although they are skipped, so the number in a message matches the
    // input's line.
    ++line_number;
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? "" : text.substr(end + 1);
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    json record = json::parse(line, nullptr, false);
    // Earlier lines have been visited by now, so a visitor that stores records must be able to
    // undo them, as Load does.
    if (record.is_discarded()) {
      error = "line " + std::to_string(line_number) + " is not JSON";
      return false;
    }
    if (!visit(record, line_number)) return false;
  }
  return true;
}

// Null means the text was not given; a given but empty text is interned like any other.
const std::string* MaybeText(InternPool& pool, const std::optional<std::string>& text) {
  return text ? pool.Text(*text) : nullptr;
}

}  // namespace

// Where a query looks: the whole tenant, one source's set, or an explicit list of positions.
struct Tenant::Plan {
  enum class Kind { kAll, kSet, kList } kind = Kind::kAll;
  // Points into by_source or at a static empty set, so a plan may be used only under the lock it
  // was made under.
  const std::set<uint64_t>* set = nullptr;
  std::vector<uint64_t> list;  // ascending
  // The index alone decides every condition, so its size is the total.
  bool covered = false;
};

// Takes the first index that applies, in the order value, expired, source, and otherwise the whole
// tenant. A plan may name too many indicators but must not miss a match, because Query looks
// nowhere else.
Tenant::Plan Tenant::MakePlan(const Filter& filter, int64_t now) const {
  static const std::set<uint64_t> kNone;
  Plan plan;
  // The indexes hold whole texts; partial matches need a look at every indicator.
  if (filter.partial) {
    plan.covered = filter.conditions.empty();
    return plan;
  }
  if (const Condition* c = filter.Find(FilterField::kValue)) {
    plan.kind = Plan::Kind::kList;
    if (auto it = c_.by_value.find(c->literal); it != c_.by_value.end()) plan.list = it->second;
    std::sort(plan.list.begin(), plan.list.end());
    return plan;
  }
  if (const Condition* c = filter.Find(FilterField::kExpired); c != nullptr && c->expired) {
    plan.kind = Plan::Kind::kList;
    for (auto it = c_.by_expiration.begin(); it != c_.by_expiration.end() && it->first <= now;
         ++it) {
      plan.list.push_back(it->second);
    }
    // by_expiration runs by time, not by position: entries (50, 7) and (60, 3) with now at 100
    // give 7, 3, but the binary search in Visit needs 3, 7.
    std::sort(plan.list.begin(), plan.list.end());
    return plan;
  }
  if (const Condition* c = filter.Find(FilterField::kSource)) {
    plan.kind = Plan::Kind::kSet;
    auto it = c_.by_source.find(c->literal);
    plan.set = it == c_.by_source.end() ? &kNone : &it->second;
    // The set's size is the total only if every condition repeats this source. A condition on
    // another field or source can reject members, which then have to be counted one by one.
    plan.covered = std::all_of(filter.conditions.begin(), filter.conditions.end(), [&](auto& o) {
      return o.field == FilterField::kSource && o.literal == c->literal;
    });
    return plan;
  }
  plan.covered = filter.conditions.empty();
  return plan;
}

// Walks the candidates above after_seq in ascending order until the visitor returns false. Since
// after_seq itself is left out, the last position of one page starts the next: in a list 3, 7, 9
// with after_seq 7 the walk begins at 9. Passing 0 covers everything, as numbering starts at 1.
template <class Visitor>
void Tenant::Visit(const Plan& plan, uint64_t after_seq, Visitor&& visit) const {
  switch (plan.kind) {
    case Plan::Kind::kAll:
      for (auto it = c_.items.upper_bound(after_seq); it != c_.items.end(); ++it) {
        if (!visit(it->second)) return;
      }
      return;
    case Plan::Kind::kSet:
      for (auto it = plan.set->upper_bound(after_seq); it != plan.set->end(); ++it) {
        auto item = c_.items.find(*it);
        if (item != c_.items.end() && !visit(item->second)) return;
      }
      return;
    case Plan::Kind::kList:
      for (auto it = std::upper_bound(plan.list.begin(), plan.list.end(), after_seq);
           it != plan.list.end(); ++it) {
        auto item = c_.items.find(*it);
        if (item != c_.items.end() && !visit(item->second)) return;
      }
      return;
  }
}

QueryPage Tenant::Query(const Filter& filter, std::size_t limit, uint64_t after_seq, int64_t now,
                        std::string& resources) const {
  std::shared_lock lock(mutex_);
  Plan plan = MakePlan(filter, now);
  QueryPage page;
  if (plan.covered) {
    // MakePlan never marks a list as covered, so a covered plan that is not kAll has its set
    // pointer filled.
    page.total =
        static_cast<int64_t>(plan.kind == Plan::Kind::kAll ? c_.items.size() : plan.set->size());
  } else {
    // Counts from 0 and not from after_seq, so the total is the same on every page of an unchanged
    // tenant.
    Visit(plan, 0, [&](const Indicator& ind) {
      if (Matches(filter, ind, now)) ++page.total;
      return true;
    });
  }
  RowList rows(resources);
  // The visitor tests the limit only after adding a row, so without this guard a limit of 0 would
  // still give one row.
  if (limit > 0) {
    Visit(plan, after_seq, [&](const Indicator& ind) {
      if (Matches(filter, ind, now)) {
        AppendResourceJson(rows.Next(), ind, now);
        ++page.count;
        page.last_seq = ind.seq;
      }
      return page.count < limit;
    });
  }
  rows.Finish();
  return page;
}

// Makes an indicator from parsed fields without storing it. Given fields win; user, now and
// created_on fill the gaps. A record with created_on 500 and no modified_on gets 500 for both,
// whatever now is. Needs the writer lock, because it interns texts in the shared pool_.
Indicator Tenant::Build(const IndicatorFields& f, uint64_t seq, const std::string& user,
                        int64_t now) {
  Indicator ind;
  ind.seq = seq;
  std::string type = AsciiLower(f.type.value_or(""));
  ind.value = f.value.value_or("");
  ind.id = f.id && !f.id->empty() ? *f.id : MakeIndicatorId(seq, type, ind.value);
  ind.type = pool_.Text(type);
  ind.source = MaybeText(pool_, f.source);
  ind.action = MaybeText(pool_, f.action);
  ind.mobile_action = MaybeText(pool_, f.mobile_action);
  ind.severity = MaybeText(pool_, f.severity);
  ind.description = MaybeText(pool_, f.description);
  ind.metadata_filename = MaybeText(pool_, f.metadata_filename);
  ind.created_by = pool_.Text(f.created_by.value_or(user));
  ind.modified_by = pool_.Text(f.modified_by.value_or(user));
  if (f.platforms) ind.platforms = pool_.List(*f.platforms);
  if (f.host_groups) ind.host_groups = pool_.List(*f.host_groups);
  if (f.tags) ind.tags = pool_.List(*f.tags);
  ind.applied_globally = f.applied_globally;
  ind.expiration = f.expiration;
  ind.created_on = f.created_on.value_or(now);
  ind.modified_on = f.modified_on.value_or(ind.created_on);
  return ind;
}

void Tenant::Insert(Indicator indicator) {
  uint64_t seq = indicator.seq;
  auto [it, inserted] = c_.items.emplace(seq, std::move(indicator));
  const Indicator& ind = it->second;
  // The key is a view of the id inside the map node, not of the parameter, which is gone after
  // this call. Map nodes stay put when others are added or removed, so the view holds until Erase.
  c_.by_id.emplace(ind.id, seq);
  c_.by_value[AsciiLower(ind.value)].push_back(seq);
  c_.by_source[AsciiLower(ind.source != nullptr ? *ind.source : "")].insert(seq);
  if (ind.expiration) c_.by_expiration.emplace(*ind.expiration, seq);
  ++c_.type_counts[*ind.type];
}

// Undoes Insert index by index, using keys derived from the stored indicator. The node must go
// last, because ind and the by_id key both refer into it.
void Tenant::Erase(std::map<uint64_t, Indicator>::iterator it) {
  const Indicator& ind = it->second;
  uint64_t seq = ind.seq;
  c_.by_id.erase(ind.id);
  if (auto v = c_.by_value.find(AsciiLower(ind.value)); v != c_.by_value.end()) {
    std::erase(v->second, seq);
    if (v->second.empty()) c_.by_value.erase(v);
  }
  if (auto s = c_.by_source.find(AsciiLower(ind.source != nullptr ? *ind.source : ""));
      s != c_.by_source.end()) {
    s->second.erase(seq);
    if (s->second.empty()) c_.by_source.erase(s);
  }
  if (ind.expiration) c_.by_expiration.erase({*ind.expiration, seq});
  --c_.type_counts[*ind.type];
  c_.items.erase(it);
}

// Both arguments must be lower-cased already, like the index keys and stored types. One value can
// exist under several types, so each position filed under it is compared by type.
const Indicator* Tenant::FindByTypeAndValue(std::string_view lower_type,
                                            const std::string& lower_value) const {
  auto it = c_.by_value.find(lower_value);
  if (it == c_.by_value.end()) return nullptr;
  for (uint64_t seq : it->second) {
    const Indicator& ind = c_.items.at(seq);
    if (*ind.type == lower_type) return &ind;
  }
  return nullptr;
}

// Checks all elements, decides under the lock which to add, then inserts those and writes one row
// per element in request order. Apart from the total limit, a bad element does not hold back the
// good ones: they are created although the status is 400.
WriteOutcome Tenant::Create(const json& indicators, const std::string& user, int64_t now,
                            std::string& resources) {
  // What becomes of each element; its row is written once all are decided.
  struct Row {
    enum class Kind { kError, kWarning, kCreated } kind = Kind::kError;
    std::string field;
    std::string message;
    uint64_t seq = 0;
  };
  std::vector<Row> rows(indicators.size());
  bool any_error = false;
  // Reading and checking the elements needs no lock; what they meet in the tenant does. The
  // fields of a big batch take a lot of memory: this thread's earlier batches lend theirs.
  thread_local std::vector<std::optional<IndicatorFields>> checked;
  checked.clear();
  checked.resize(indicators.size());
  for (std::size_t i = 0; i < indicators.size(); ++i) {
    IndicatorFields fields;
    auto error = ReadFields(indicators[i], fields);
    if (!error) error = ValidateForCreate(fields, now);
    if (error) {
      rows[i].field = std::move(error->field);
      rows[i].message = std::move(error->message);
      any_error = true;
      continue;
    }
    checked[i] = std::move(fields);
  }
  std::unique_lock lock(mutex_);
  WriteOutcome outcome;
  outcome.status = 201;
  std::vector<std::pair<std::size_t, IndicatorFields>> accepted;
  std::set<std::string> batch_keys;
  std::map<std::string, int64_t> batch_counts;
  for (std::size_t i = 0; i < indicators.size(); ++i) {
    if (!checked[i]) continue;
    IndicatorFields& fields = *checked[i];
    std::string type = AsciiLower(*fields.type);
    std::string lower_value = AsciiLower(*fields.value);
    // Looks in the tenant first, then among this batch's earlier elements, which are not indexed
    // yet. The line break in the key keeps pairs such as "ab", "c" and "a", "bc" apart. A
    // duplicate does not change the status.
    if (FindByTypeAndValue(type, lower_value) != nullptr ||
        !batch_keys.insert(type + '\n' + lower_value).second) {
      rows[i].kind = Row::Kind::kWarning;
      rows[i].field = "value";
      rows[i].message =
          "Warning: Duplicate type: '" + type + "' and value: '" + *fields.value + "' combination.";
      continue;
    }
    if (auto limit = limits_.per_type.find(type); limit != limits_.per_type.end()) {
      // Elements accepted earlier in the batch are not in type_counts yet, so they are added here.
      // With a limit of 5 and 4 stored, the first new one passes (4 + 0) and the second is refused
      // (4 + 1).
      if (c_.type_counts[type] + batch_counts[type] >= limit->second) {
        rows[i].field = "type";
        rows[i].message = "Limit of " + std::to_string(limit->second) + " indicators of type " +
                          type + " has been reached";
        any_error = true;
        continue;
      }
    }
    ++batch_counts[type];
    accepted.emplace_back(i, std::move(fields));
  }
  // Refuses the whole batch before anything is inserted. Only accepted elements count: with a
  // total of 10 and 8 stored, two fit and three do not.
  if (static_cast<int64_t>(c_.items.size() + accepted.size()) > limits_.total) {
    outcome.status = 400;
    outcome.errors.push_back({{"code", 400},
                              {"message",
                               "Limit of 1 million indicators has been reached for this customer "
                               "(this simulated tenant allows " +
                                   std::to_string(limits_.total) + ")"}});
    resources += "[]";
    return outcome;
  }
  for (auto& [i, fields] : accepted) {
    // Build keeps these when they are set, as Load needs. Here they are dropped, so the id, times
    // and names cannot come from the request.
    fields.id.reset();
    fields.created_on.reset();
    fields.modified_on.reset();
    fields.created_by.reset();
    fields.modified_by.reset();
    uint64_t seq = c_.next_seq++;
    Insert(Build(fields, seq, user, now));
    rows[i].kind = Row::Kind::kCreated;
    rows[i].seq = seq;
  }
  RowList list(resources);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    if (row.kind == Row::Kind::kCreated) {
      AppendSuccessRowJson(list.Next(), i, c_.items.at(row.seq), now);
    } else {
      AppendMessageRowJson(
          list.Next(), i, ElementText(indicators[i], "value"), ElementText(indicators[i], "type"),
          row.kind == Row::Kind::kWarning ? "warning" : "error", row.field, row.message);
    }
  }
  list.Finish();
  if (any_error) outcome.status = 400;
  return outcome;
}

// Changes only what f carries and keeps the source and expiration indexes in step. Type, value and
// id are not touched, so the other indexes need no change.
void Tenant::ApplyUpdate(Indicator& ind, const IndicatorFields& f, const std::string& user,
                         int64_t now) {
  auto set_text = [&](const std::string*& target, const std::optional<std::string>& text) {
    // An empty text means no change here, while an empty metadata_filename below replaces the old
    // one.
    if (text && !text->empty()) target = pool_.Text(*text);
  };
  set_text(ind.action, f.action);
  set_text(ind.mobile_action, f.mobile_action);
  set_text(ind.severity, f.severity);
  set_text(ind.description, f.description);
  if (f.source && !f.source->empty()) {
    // The old key comes from the current source, so this removal must precede the assignment.
    c_.by_source[AsciiLower(ind.source != nullptr ? *ind.source : "")].erase(ind.seq);
    ind.source = pool_.Text(*f.source);
    c_.by_source[AsciiLower(*f.source)].insert(ind.seq);
  }
  if (f.metadata_filename) ind.metadata_filename = pool_.Text(*f.metadata_filename);
  if (f.platforms) ind.platforms = pool_.List(*f.platforms);
  if (f.host_groups) ind.host_groups = pool_.List(*f.host_groups);
  if (f.tags) ind.tags = pool_.List(*f.tags);
  if (f.applied_globally) ind.applied_globally = f.applied_globally;
  if (f.expiration) {
    // The entry contains the old time, so it has to go before the time is overwritten; otherwise
    // the indicator would still be listed under it.
    if (ind.expiration) c_.by_expiration.erase({*ind.expiration, ind.seq});
    ind.expiration = f.expiration;
    c_.by_expiration.emplace(*ind.expiration, ind.seq);
  }
  ind.modified_on = now;
  ind.modified_by = pool_.Text(user);
}

// Elements are applied in request order, and a failed one neither stops nor undoes the others. If
// an id appears twice, the second change lands on the first, and each row shows the state after
// its own step.
WriteOutcome Tenant::Update(const json& indicators, const std::string& user, int64_t now,
                            std::string& resources) {
  // Reading and checking the elements needs no lock. As in Create, the fields' memory is this
  // thread's from earlier batches.
  thread_local std::vector<IndicatorFields> fields;
  fields.clear();
  fields.resize(indicators.size());
  std::vector<std::optional<FieldError>> errors(indicators.size());
  for (std::size_t i = 0; i < indicators.size(); ++i) {
    errors[i] = ReadFields(indicators[i], fields[i]);
    if (!errors[i]) errors[i] = ValidateForUpdate(fields[i], now);
  }
  std::unique_lock lock(mutex_);
  WriteOutcome outcome;
  RowList rows(resources);
  for (std::size_t i = 0; i < indicators.size(); ++i) {
    auto& error = errors[i];
    auto found = error ? c_.by_id.end() : c_.by_id.find(*fields[i].id);
    if (!error && found == c_.by_id.end()) {
      error = FieldError{"id", "indicator with id '" + *fields[i].id + "' not found"};
    }
    if (error) {
      AppendErrorRow(rows.Next(), i, indicators[i], error->field, error->message);
      outcome.status = 400;
      continue;
    }
    Indicator& ind = c_.items.at(found->second);
    ApplyUpdate(ind, fields[i], user, now);
    AppendSuccessRowJson(rows.Next(), i, ind, now);
  }
  rows.Finish();
  return outcome;
}

// Erase takes the id out of by_id, so a repeated id is skipped the second time just like an
// unknown one.
std::vector<std::string> Tenant::Delete(const std::vector<std::string>& ids) {
  std::unique_lock lock(mutex_);
  std::vector<std::string> deleted;
  for (const auto& id : ids) {
    auto found = c_.by_id.find(id);
    if (found == c_.by_id.end()) continue;
    deleted.push_back(id);
    Erase(c_.items.find(found->second));
  }
  return deleted;
}

std::optional<std::size_t> Tenant::Load(std::string_view text, bool replace, int64_t now,
                                        std::string& error) {
  std::unique_lock lock(mutex_);
  // Records go straight into the tenant; a failure puts back what was there before.
  Contents saved;
  // The tenant is now empty and numbers from 1 again, so the new records' ids are compared only
  // with each other.
  if (replace) std::swap(c_, saved);
  uint64_t first_seq = c_.next_seq;
  std::size_t loaded = 0;
  bool ok = ForEachRecord(text, error, [&](const json& record, std::size_t number) {
    IndicatorFields fields;
    if (auto field_error = ReadFields(record, fields)) {
      error = "record " + std::to_string(number) + ": " + field_error->message;
      return false;
    }
    // Without this check Insert would store the record while by_id kept leading to the older one.
    if (fields.id && !fields.id->empty() && c_.by_id.contains(*fields.id)) {
      error = "record " + std::to_string(number) + ": id " + *fields.id + " is already taken";
      return false;
    }
    uint64_t seq = c_.next_seq++;
    // Passing the record's created_by as the user makes it fill a missing modified_by too.
    Insert(Build(fields, seq, fields.created_by.value_or("falcon-sim"), now));
    ++loaded;
    return true;
  });
  if (ok) return loaded;
  if (replace) {
    std::swap(c_, saved);
  } else {
    // The writer lock is held throughout, so every seq from first_seq on belongs to this load. If
    // first_seq is 5 and the third record fails, 6 and 5 are erased and numbering returns to 5.
    while (!c_.items.empty() && c_.items.rbegin()->first >= first_seq) {
      Erase(std::prev(c_.items.end()));
    }
    c_.next_seq = first_seq;
  }
  return std::nullopt;
}

// Holds the reader lock for the whole text, so the dump shows a single moment but writers wait for
// it. An empty tenant gives [] or, as NDJSON, an empty text.
std::string Tenant::Dump(bool ndjson, int64_t now) const {
  std::shared_lock lock(mutex_);
  std::string out = ndjson ? "" : "[";
  bool first = true;
  for (const auto& [seq, ind] : c_.items) {
    if (!ndjson && !first) out += ',';
    AppendResourceJson(out, ind, now);
    if (ndjson) out += '\n';
    first = false;
  }
  if (!ndjson) out += ']';
  return out;
}

std::size_t Tenant::Size() const {
  std::shared_lock lock(mutex_);
  return c_.items.size();
}

void Tenant::Clear() {
  std::unique_lock lock(mutex_);
  // Numbering starts at 1 again; limits_ and pool_ lie outside Contents and stay.
  c_ = Contents();
}

// Indicators already stored are not measured against the new limits. Create applies them from its
// next call on; Load does not consult them.
void Tenant::SetLimits(TenantLimits limits) {
  std::unique_lock lock(mutex_);
  limits_ = std::move(limits);
}

TenantLimits Tenant::Limits() const {
  std::shared_lock lock(mutex_);
  return limits_;
}

}  // namespace falcon_sim
