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
// A Reader lives on one thread for one document. Parsers come from a process-wide pool and go
// back to it when their document is done, so any number of threads may read at once.
//
// The pool is the one process-wide object not passed in, on purpose: documents are read deep
// inside every record reader, on every thread (run, import and statistics workers, token
// renewal), where no run object is in reach, and a pool only holds parsers that any read may
// reuse, nothing that differs between runs or that a test would need to see. Passing it through
// every reading call would widen every reader for no gain. It is never destroyed, so threads
// still reading at process exit never find it gone.
#pragma once

#include <simdjson.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "json/input.h"

namespace zf::json {

using simdjson::dom::element;
using simdjson::dom::element_type;

// The JSON member names of a record's fields, in field order, indexed by length so that a key
// is compared only with the names it could equal.
class FieldNames {
 public:
  // At most 64 names (a constant with more does not compile).
  explicit constexpr FieldNames(std::span<const std::string_view> names) : names_(names) {
    if (names.size() > 64) throw std::length_error("more than 64 field names");
    for (std::size_t i = 0; i < names.size(); ++i) {
      by_length_[Bucket(names[i].size())] |= std::uint64_t{1} << i;
      head_[i] = Head(names[i]);
    }
  }
  std::size_t size() const { return names_.size(); }
  std::string_view operator[](std::size_t index) const { return names_[index]; }
  // Index of the field `key` selects, or -1.
  int Match(std::string_view key) const;

 private:
  static constexpr std::size_t Bucket(std::size_t length) { return length < 31 ? length : 31; }
  // The first eight bytes of a text (fewer padded with zeros) as one number, byte k in bits
  // 8k to 8k+7.
  static constexpr std::uint64_t Head(std::string_view text) {
    std::uint64_t head = 0;
    for (std::size_t k = 0; k < text.size() && k < 8; ++k) {
      head |= std::uint64_t{static_cast<unsigned char>(text[k])} << (8 * k);
    }
    return head;
  }
  std::span<const std::string_view> names_;
  std::array<std::uint64_t, 32> by_length_{};  // bit i: field i has a name of that length
  std::array<std::uint64_t, 64> head_{};       // Head of every name
};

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
  // A text as a view into the document (valid while the document lives).
  void TextView(element v, std::string_view& out);

  // Checks `v` as the reader of that kind of field would, storing nothing: the same values
  // are accepted and the same mismatches recorded. Optional and plain fields check alike.
  enum class Kind { kText, kBool, kInt, kTextList };
  void Check(element v, Kind kind);

  // Walks the members of an object value, calling on_field(index, value) for every member
  // that selects a field of `record`. Null is left to the caller; other non-objects are a
  // mismatch against `go_type`.
  template <class OnField>
  void Object(element v, std::string_view record, const FieldNames& names, std::string_view go_type,
              OnField&& on_field) {
    if (v.type() != element_type::OBJECT) {
      if (v.type() != element_type::NULL_VALUE) Mismatch(v, go_type);
      return;
    }
    const simdjson::dom::object object = v.get_object().value_unsafe();
    for (auto [key, value] : object) {
      const int index = names.Match(key);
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
  // The same, but reads into the elements already in `out`, each first given the value T{} by
  // reset(T&) (which may keep its storage); elements left over are dropped.
  template <class T, class ReadElement, class ResetElement>
  void ListInPlace(element v, std::vector<T>& out, std::string_view go_type, ReadElement&& read,
                   ResetElement&& reset) {
    if (v.type() != element_type::ARRAY) {
      List(v, out, go_type, std::forward<ReadElement>(read));
      return;
    }
    const simdjson::dom::array array = v.get_array().value_unsafe();
    std::size_t n = 0;
    for (element item : array) {
      if (n < out.size()) {
        reset(out[n]);
      } else {
        out.emplace_back();
      }
      read(item, out[n]);
      ++n;
      if (aborted_) break;
    }
    out.resize(n);
  }

 private:
  std::optional<Error> error_;
  bool aborted_ = false;
  std::string_view record_;
  std::array<std::string_view, 8> path_{};
  std::size_t depth_ = 0;
};

struct PooledParser;

// One parsed document. Its elements (and the string views they give) stay valid while it
// lives; its parser goes back to the pool when it is destroyed.
class ParsedDocument {
 public:
  // Parses `json` (any bytes; padded internally unless its buffer has the room). Fails with the
  // syntax error, or "unexpected end of JSON input" for empty or blank text.
  static Result<ParsedDocument> Parse(Input json);
  element root() const { return root_; }

 private:
  struct ReturnParser {
    void operator()(PooledParser* parser) const;
  };
  std::unique_ptr<PooledParser, ReturnParser> parser_;
  element root_;
};

// Parses `json`; on a syntax error returns it; otherwise hands the root to
// read(reader, root) and returns the reader's outcome. A root that is null reads as nothing; a
// root of another type than object fails with
// "json: cannot unmarshal <kind> into Go value of type <go_type>".
template <class Read>
Status ReadDocument(const ParsedDocument& document, std::string_view go_type, Read&& read);

// The same on a document parsed for the call.
template <class Read>
Status ReadDocument(Input json, std::string_view go_type, Read&& read);

// JSON kind names used in error texts: string, number, bool, array, object, null.
std::string_view KindName(element v);

template <class Read>
Status ReadDocument(const ParsedDocument& document, std::string_view go_type, Read&& read) {
  const element root = document.root();
  if (root.type() == element_type::NULL_VALUE) return {};
  if (root.type() != element_type::OBJECT) {
    return Fail("json: cannot unmarshal " + std::string(KindName(root)) +
                " into Go value of type " + std::string(go_type));
  }
  Reader reader;
  read(reader, root);
  return reader.Finish();
}

template <class Read>
Status ReadDocument(Input json, std::string_view go_type, Read&& read) {
  Result<ParsedDocument> document = ParsedDocument::Parse(json);
  if (!document) return Fail(document.error());
  return ReadDocument(*document, go_type, std::forward<Read>(read));
}

}  // namespace zf::json
