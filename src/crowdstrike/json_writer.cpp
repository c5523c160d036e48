#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

#include "crowdstrike/json.h"
#include "json/date_time.h"
#include "json/put.h"
#include "json/string.h"

namespace zf::crowdstrike {
namespace {

namespace put = json::put;
using json::AppendJsonString;
using json::JsonStringBound;
using json::WriteJsonString;

void AppendBool(std::string& out, bool value) { out.append(value ? "true" : "false"); }

// An indicator's members are written into a buffer sized from the record, so that each member is
// a plain copy without the length checks of a growing string.
std::size_t TextBound(std::string_view text) { return JsonStringBound(text.size()); }

std::size_t ListBound(const std::optional<std::vector<std::string>>& list) {
  std::size_t n = 4;
  if (list) {
    for (const std::string& item : *list) n += TextBound(item) + 1;
  }
  return n;
}

// Member names, punctuation, numbers, booleans and the expiration take less than this.
constexpr std::size_t kIocFixedBound = 1024;

std::size_t IocBound(const IOCModel& v) {
  std::size_t n = kIocFixedBound;
  for (const std::string* text : {&v.action, &v.description, &v.mobile_action, &v.severity,
                                  &v.source, &v.type, &v.value, &v.id, &v.instruction_feeder}) {
    n += TextBound(*text);
  }
  if (v.metadata) n += TextBound(v.metadata->filename);
  for (const auto* text : {&v.created_on, &v.created_by, &v.modified_on, &v.modified_by}) {
    if (*text) n += TextBound(**text);
  }
  return n + ListBound(v.host_groups) + ListBound(v.platforms) + ListBound(v.tags);
}

char* PutOptBool(char* p, const std::optional<bool>& value) {
  return value ? put::Bool(p, *value) : put::Literal(p, "null");
}

char* PutList(char* p, const std::optional<std::vector<std::string>>& list) {
  if (!list) return put::Literal(p, "null");
  *p++ = '[';
  for (std::size_t i = 0; i < list->size(); ++i) {
    if (i > 0) *p++ = ',';
    p = WriteJsonString(p, (*list)[i]);
  }
  *p++ = ']';
  return p;
}

template <std::size_t N>
char* PutTextUnlessEmpty(char* p, const char (&member)[N], std::string_view text) {
  if (text.empty()) return p;
  return WriteJsonString(put::Literal(p, member), text);
}

template <std::size_t N>
char* PutOptText(char* p, const char (&member)[N], const std::optional<std::string>& text) {
  if (!text) return p;
  return WriteJsonString(put::Literal(p, member), *text);
}

template <std::size_t N>
char* PutOptBoolMember(char* p, const char (&member)[N], const std::optional<bool>& value) {
  if (!value) return p;
  return put::Bool(put::Literal(p, member), *value);
}

// The indicator's members, without braces. Inside a Resource (after its own members) the ones the
// Resource owns itself (id, deleted and the stamps) are left out.
char* PutIocMembers(char* p, const IOCModel& v, bool in_resource) {
  p = in_resource ? put::Literal(p, ",\"action\":") : put::Literal(p, "\"action\":");
  p = WriteJsonString(p, v.action);
  p = PutOptBool(put::Literal(p, ",\"applied_globally\":"), v.applied_globally);
  p = PutTextUnlessEmpty(p, ",\"description\":", v.description);
  if (v.expiration) {
    thread_local std::string expiration;
    expiration.clear();
    AppendExpiration(expiration, *v.expiration);
    p = put::Literal(p, ",\"expiration\":\"");
    std::memcpy(p, expiration.data(), expiration.size());
    p += expiration.size();
    *p++ = '"';
  }
  p = PutList(put::Literal(p, ",\"host_groups\":"), v.host_groups);
  if (v.metadata) {
    p = put::Literal(p, ",\"metadata\":{");
    if (!v.metadata->filename.empty()) {
      p = WriteJsonString(put::Literal(p, "\"filename\":"), v.metadata->filename);
    }
    *p++ = '}';
  }
  p = PutTextUnlessEmpty(p, ",\"mobile_action\":", v.mobile_action);
  p = PutList(put::Literal(p, ",\"platforms\":"), v.platforms);
  p = PutTextUnlessEmpty(p, ",\"severity\":", v.severity);
  p = PutTextUnlessEmpty(p, ",\"source\":", v.source);
  p = PutList(put::Literal(p, ",\"tags\":"), v.tags);
  p = PutTextUnlessEmpty(p, ",\"type\":", v.type);
  p = PutTextUnlessEmpty(p, ",\"value\":", v.value);
  if (!in_resource) p = PutTextUnlessEmpty(p, ",\"id\":", v.id);
  if (v.device_count != 0) {
    p = put::Literal(p, ",\"device_count\":");
    p = std::to_chars(p, p + 24, v.device_count).ptr;
  }
  p = PutOptBoolMember(p, ",\"expired\":", v.expired);
  if (!in_resource) p = PutOptBoolMember(p, ",\"deleted\":", v.deleted);
  p = PutOptBoolMember(p, ",\"from_parent\":", v.from_parent);
  if (!in_resource) {
    p = PutOptText(p, ",\"created_on\":", v.created_on);
    p = PutOptText(p, ",\"created_by\":", v.created_by);
    p = PutOptText(p, ",\"modified_on\":", v.modified_on);
    p = PutOptText(p, ",\"modified_by\":", v.modified_by);
  }
  return PutTextUnlessEmpty(p, ",\"instructionFeeder\":", v.instruction_feeder);
}

// Appends the indicator's members (see PutIocMembers) through this thread's buffer.
void AppendIocMembers(std::string& out, const IOCModel& v, bool in_resource) {
  thread_local std::unique_ptr<char[]> buffer;
  thread_local std::size_t capacity = 0;
  const std::size_t bound = IocBound(v);
  if (bound > capacity) {
    capacity = std::max(bound, 2 * capacity);
    buffer.reset(new char[capacity]);
  }
  const char* end = PutIocMembers(buffer.get(), v, in_resource);
  out.append(buffer.get(), static_cast<std::size_t>(end - buffer.get()));
}

void AppendStamp(std::string& out, std::string_view member, const DateTime& stamp) {
  out.append(member);
  out.push_back('"');
  AppendRfc3339(out, stamp);
  out.push_back('"');
}

}  // namespace

void AppendJson(std::string& out, const IOCModel& value) {
  out.push_back('{');
  AppendIocMembers(out, value, false);
  out.push_back('}');
}

void AppendJson(std::string& out, const IocCreateRequest& value) {
  out.push_back('{');
  if (!value.comment.empty()) {
    out.append("\"comment\":");
    AppendJsonString(out, value.comment);
    out.push_back(',');
  }
  out.append("\"indicators\":");
  if (!value.indicators) {
    out.append("null");
  } else {
    // A written indicator takes a few hundred bytes: one allocation for the whole body.
    out.reserve(out.size() + 2 + value.indicators->size() * 640);
    out.push_back('[');
    bool first = true;
    for (const IOCModel& ioc : *value.indicators) {
      if (!first) out.push_back(',');
      first = false;
      AppendJson(out, ioc);
    }
    out.push_back(']');
  }
  out.push_back('}');
}

void AppendJson(std::string& out, const Resource& value) {
  out.push_back('{');
  if (!value.id.empty()) {
    out.append("\"id\":");
    AppendJsonString(out, value.id);
    out.push_back(',');
  }
  out.append("\"deleted\":");
  AppendBool(out, value.deleted);
  AppendStamp(out, ",\"created_on\":", value.created_on);
  out.append(",\"created_by\":");
  AppendJsonString(out, value.created_by);
  AppendStamp(out, ",\"modified_on\":", value.modified_on);
  out.append(",\"modified_by\":");
  AppendJsonString(out, value.modified_by);
  AppendIocMembers(out, value.indicator, true);
  out.push_back('}');
}

}  // namespace zf::crowdstrike
