#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

#include "crowdstrike/json.h"
#include "crowdstrike/json_put.h"

namespace zf::crowdstrike {
namespace {

void AppendBool(std::string& out, bool value) { out.append(value ? "true" : "false"); }

void AppendInt(std::string& out, std::int64_t value) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void AppendOptBool(std::string& out, const std::optional<bool>& value) {
  if (value) {
    AppendBool(out, *value);
  } else {
    out.append("null");
  }
}

void AppendStringList(std::string& out, const std::optional<std::vector<std::string>>& list) {
  if (!list) {
    out.append("null");
    return;
  }
  out.push_back('[');
  for (std::size_t i = 0; i < list->size(); ++i) {
    if (i > 0) out.push_back(',');
    AppendJsonString(out, (*list)[i]);
  }
  out.push_back(']');
}

// `,"key":` followed by the text, when the text is not empty.
void AppendTextUnlessEmpty(std::string& out, std::string_view member, std::string_view text) {
  if (text.empty()) return;
  out.append(member);
  AppendJsonString(out, text);
}

void AppendOptBoolMember(std::string& out, std::string_view member,
                         const std::optional<bool>& value) {
  if (!value) return;
  out.append(member);
  AppendBool(out, *value);
}

// The members of a Resource's indicator, after the Resource's own: those it owns itself (id,
// deleted and the stamps) are left out.
void AppendResourceIocMembers(std::string& out, const IOCModel& v) {
  out.append(",\"action\":");
  AppendJsonString(out, v.action);
  out.append(",\"applied_globally\":");
  AppendOptBool(out, v.applied_globally);
  AppendTextUnlessEmpty(out, ",\"description\":", v.description);
  if (v.expiration) {
    out.append(",\"expiration\":\"");
    AppendExpiration(out, *v.expiration);
    out.push_back('"');
  }
  out.append(",\"host_groups\":");
  AppendStringList(out, v.host_groups);
  if (v.metadata) {
    out.append(",\"metadata\":{");
    if (!v.metadata->filename.empty()) {
      out.append("\"filename\":");
      AppendJsonString(out, v.metadata->filename);
    }
    out.push_back('}');
  }
  AppendTextUnlessEmpty(out, ",\"mobile_action\":", v.mobile_action);
  out.append(",\"platforms\":");
  AppendStringList(out, v.platforms);
  AppendTextUnlessEmpty(out, ",\"severity\":", v.severity);
  AppendTextUnlessEmpty(out, ",\"source\":", v.source);
  out.append(",\"tags\":");
  AppendStringList(out, v.tags);
  AppendTextUnlessEmpty(out, ",\"type\":", v.type);
  AppendTextUnlessEmpty(out, ",\"value\":", v.value);
  if (v.device_count != 0) {
    out.append(",\"device_count\":");
    AppendInt(out, v.device_count);
  }
  AppendOptBoolMember(out, ",\"expired\":", v.expired);
  AppendOptBoolMember(out, ",\"from_parent\":", v.from_parent);
  AppendTextUnlessEmpty(out, ",\"instructionFeeder\":", v.instruction_feeder);
}

// One indicator on its own (a feed line, an element of a create or update body), written into a
// buffer sized from the record.
namespace put = json_put;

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

char* PutIoc(char* p, const IOCModel& v) {
  p = put::Literal(p, "{\"action\":");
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
  p = PutTextUnlessEmpty(p, ",\"id\":", v.id);
  if (v.device_count != 0) {
    p = put::Literal(p, ",\"device_count\":");
    p = std::to_chars(p, p + 24, v.device_count).ptr;
  }
  p = PutOptBoolMember(p, ",\"expired\":", v.expired);
  p = PutOptBoolMember(p, ",\"deleted\":", v.deleted);
  p = PutOptBoolMember(p, ",\"from_parent\":", v.from_parent);
  p = PutOptText(p, ",\"created_on\":", v.created_on);
  p = PutOptText(p, ",\"created_by\":", v.created_by);
  p = PutOptText(p, ",\"modified_on\":", v.modified_on);
  p = PutOptText(p, ",\"modified_by\":", v.modified_by);
  p = PutTextUnlessEmpty(p, ",\"instructionFeeder\":", v.instruction_feeder);
  *p++ = '}';
  return p;
}

void AppendStamp(std::string& out, std::string_view member, const DateTime& stamp) {
  out.append(member);
  out.push_back('"');
  AppendRfc3339(out, stamp);
  out.push_back('"');
}

}  // namespace

void AppendJson(std::string& out, const IOCModel& value) {
  thread_local std::unique_ptr<char[]> buffer;
  thread_local std::size_t capacity = 0;
  const std::size_t bound = IocBound(value);
  if (bound > capacity) {
    capacity = std::max(bound, 2 * capacity);
    buffer.reset(new char[capacity]);
  }
  const char* end = PutIoc(buffer.get(), value);
  out.append(buffer.get(), static_cast<std::size_t>(end - buffer.get()));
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
  AppendResourceIocMembers(out, value.indicator);
  out.push_back('}');
}

}  // namespace zf::crowdstrike
