// Building blocks of the JSON readers: the per-thread document parser, member matching and
// the readers of single values.
//
// Matching: a member key selects the field whose name equals it exactly, otherwise the first
// field whose name equals it without regard to case (ASCII letters, plus U+017F and U+212A,
// which fold onto "s" and "k"). Values: null leaves a plain field alone and clears an optional
// one; a value of the wrong JSON type leaves the field alone and is recorded as the read's
// error (the first such error wins) while reading goes on. A date-time that cannot be read
// stops the whole read.
//
// A Reader lives on one thread for one document; the parser behind ParseDocument is per thread,
// so any number of threads may read at once.
#pragma once

#include <simdjson.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace zf::crowdstrike::json_read {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Index of the field `key` selects among `names`, or -1.
int MatchField(std::string_view key, std::span<const std::string_view> names);

class Reader {
 public:
  // Notes the field being read, for error texts; Leave restores the previous state.
  struct Mark {
    std::string_view record;
    std::size_t depth;
  };
  Mark Enter(std::string_view record, std::string_view field);
  void Leave(Mark mark) {
    record_ = mark.record;
    depth_ = mark.depth;
  }

  // Records "json: cannot unmarshal <kind> into Go struct field <record>.<path> of type <type>".
  void Mismatch(element value, std::string_view go_type);
  // The text of such a mismatch, for callers that stop the read with it.
  Error MismatchError(element value, std::string_view go_type) const;
  // Stops the read with `error`.
  void Abort(Error error);
  bool aborted() const { return aborted_; }
  Status Finish() const;

  void Text(element v, std::string& out);
  void OptText(element v, std::optional<std::string>& out);
  void Bool(element v, bool& out);
  void OptBool(element v, std::optional<bool>& out);
  void Int(element v, std::int64_t& out);
  void OptInt(element v, std::optional<std::int64_t>& out);
  void Double(element v, double& out);
  void TextList(element v, std::vector<std::string>& out);
  void OptTextList(element v, std::optional<std::vector<std::string>>& out);

  // Walks the members of an object value, calling on_field(index, value) for every member
  // that selects a field of `record`. Null is left to the caller; other non-objects are a
  // mismatch against `go_type`.
  template <class OnField>
  void Object(element v, std::string_view record, std::span<const std::string_view> names,
              std::string_view go_type, OnField&& on_field) {
    if (v.type() != element_type::OBJECT) {
      if (v.type() != element_type::NULL_VALUE) Mismatch(v, go_type);
      return;
    }
    const simdjson::dom::object object = v.get_object().value_unsafe();
    for (auto [key, value] : object) {
      const int index = MatchField(key, names);
      if (index < 0) continue;
      const Mark mark = Enter(record, names[static_cast<std::size_t>(index)]);
      on_field(index, value);
      Leave(mark);
      if (aborted_) return;
    }
  }

  // Reads an array value element by element with read(element, T&). Null clears the list.
  template <class T, class ReadElement>
  void List(element v, std::vector<T>& out, std::string_view go_type, ReadElement&& read) {
    if (v.type() != element_type::ARRAY) {
      if (v.type() == element_type::NULL_VALUE) {
        out.clear();
      } else {
        Mismatch(v, go_type);
      }
      return;
    }
    const simdjson::dom::array array = v.get_array().value_unsafe();
    out.clear();
    out.reserve(array.size());
    for (element item : array) {
      read(item, out.emplace_back());
      if (aborted_) return;
    }
  }

 private:
  std::optional<Error> error_;
  bool aborted_ = false;
  std::string_view record_;
  std::array<std::string_view, 8> path_{};
  std::size_t depth_ = 0;
};

// Parses `json` (any bytes; padded internally) with this thread's parser. On a syntax error
// returns it; otherwise hands the root to read(reader, root) and returns the reader's outcome.
// A root that is null reads as nothing; a root of another type than object fails with
// "json: cannot unmarshal <kind> into Go value of type <go_type>".
template <class Read>
Status ReadDocument(std::string_view json, std::string_view go_type, Read&& read);

// The parsed root of `json`, valid until this thread parses again.
Result<element> ParseOnThisThread(std::string_view json);
// JSON kind names used in error texts: string, number, bool, array, object, null.
std::string_view KindName(element v);

template <class Read>
Status ReadDocument(std::string_view json, std::string_view go_type, Read&& read) {
  Result<element> root = ParseOnThisThread(json);
  if (!root) return Fail(root.error());
  if (root->type() == element_type::NULL_VALUE) return {};
  if (root->type() != element_type::OBJECT) {
    return Fail("json: cannot unmarshal " + std::string(KindName(*root)) +
                " into Go value of type " + std::string(go_type));
  }
  Reader reader;
  read(reader, *root);
  return reader.Finish();
}

}  // namespace zf::crowdstrike::json_read
