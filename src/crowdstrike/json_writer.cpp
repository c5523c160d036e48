#include <charconv>

#include "crowdstrike/json.h"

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

void AppendOptText(std::string& out, std::string_view member,
                   const std::optional<std::string>& text) {
  if (!text) return;
  out.append(member);
  AppendJsonString(out, *text);
}

void AppendOptBoolMember(std::string& out, std::string_view member,
                         const std::optional<bool>& value) {
  if (!value) return;
  out.append(member);
  AppendBool(out, *value);
}

// The indicator's members after the opening brace. Inside a Resource the members that the
// Resource owns itself (id, deleted and the stamps) are left out.
void AppendIocMembers(std::string& out, const IOCModel& v, bool in_resource) {
  out.append(in_resource ? ",\"action\":" : "\"action\":");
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
  if (!in_resource) AppendTextUnlessEmpty(out, ",\"id\":", v.id);
  if (v.device_count != 0) {
    out.append(",\"device_count\":");
    AppendInt(out, v.device_count);
  }
  AppendOptBoolMember(out, ",\"expired\":", v.expired);
  if (!in_resource) AppendOptBoolMember(out, ",\"deleted\":", v.deleted);
  AppendOptBoolMember(out, ",\"from_parent\":", v.from_parent);
  if (!in_resource) {
    AppendOptText(out, ",\"created_on\":", v.created_on);
    AppendOptText(out, ",\"created_by\":", v.created_by);
    AppendOptText(out, ",\"modified_on\":", v.modified_on);
    AppendOptText(out, ",\"modified_by\":", v.modified_by);
  }
  AppendTextUnlessEmpty(out, ",\"instructionFeeder\":", v.instruction_feeder);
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
