/*
 * Parses JSON with simdjson and moves its values into C++ fields. A document borrows a parser from
 * a process-wide pool, and the parsed tree lives in that parser until the document goes and the
 * parser returns. Text refused for its UTF-8, a string or a number is rewritten and parsed a
 * second time. The Reader then takes single elements, keeps the first type mismatch together with
 * the path to its field, and Finish reports it. In the scalar readers null is no mismatch: plain
 * targets keep their value and optional ones are emptied.
 */
#include "json/reader.h"

#include <fmt/format.h>

#include <bit>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "text/utf8.h"

namespace zf::json {

namespace utf8 = zf::text;

// A parser and its padded input buffer. Both keep their capacity between documents and grow
// geometrically, so a steady stream of similar documents allocates nothing.
struct PooledParser {
  simdjson::dom::parser parser;
  std::unique_ptr<char[]> buffer;
  std::size_t capacity = 0;

  // Returns a padded copy that lasts until the next call. Growing drops the old bytes, which no
  // one needs, as each call rewrites the buffer. With 1000 bytes held and 1100 needed, the new
  // buffer has 2000.
  const char* Pad(std::string_view json) {
    const std::size_t need = json.size() + simdjson::SIMDJSON_PADDING;
    if (need > capacity) {
      capacity = std::max(need, capacity * 2);
      buffer.reset(new char[capacity]);
    }
    std::memcpy(buffer.get(), json.data(), json.size());
    std::memset(buffer.get() + json.size(), 0, simdjson::SIMDJSON_PADDING);
    return buffer.get();
  }

  // The tree behind `root` is stored in this parser, so the next Parse call invalidates it.
  simdjson::error_code Parse(Input input, element& root) {
    const std::string_view json = input.text;
    if (json.size() > parser.capacity()) {
      // Room for twice the largest document so far: a slowly growing stream of pages does not
      // reallocate (and touch fresh memory) on every page.
      const std::size_t grown = std::max(json.size(), 2 * parser.capacity());
      // The cap keeps the doubling from asking for more than simdjson's largest document size.
      if (parser.allocate(std::min(grown, simdjson::SIMDJSON_MAXSIZE_BYTES)) != simdjson::SUCCESS) {
        return simdjson::MEMALLOC;
      }
    }
    const char* text =
        input.readable_after >= simdjson::SIMDJSON_PADDING ? json.data() : Pad(json);
    // The false tells simdjson not to make a padded copy of its own, so the line above must have
    // ensured the padding.
    return parser.parse(text, json.size(), false).get(root);
  }
};

namespace {

// The parsers of the process, shared by all threads: a parser taken for a document goes back
// when the document is done, so the number of parsers is the number of documents read at
// once, not the number of threads that ever read one.
class ParserPool {
 public:
  // The parser returned last is handed out first. A new one is built only after the lock is
  // released, so other threads do not wait for the allocation.
  std::unique_ptr<PooledParser> Take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        auto parser = std::move(idle_.back());
        idle_.pop_back();
        return parser;
      }
    }
    return std::make_unique<PooledParser>();
  }
  // The parser keeps its grown buffers while idle, and nothing here trims the list.
  void Give(std::unique_ptr<PooledParser> parser) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(parser));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<PooledParser>> idle_;
};

// The function-local static is initialised once, even if several threads make the first call
// together.
ParserPool& Pool() {
  // Never destroyed: threads still running at exit may be reading.
  static ParserPool* pool = new ParserPool;
  return *pool;
}

// The bounds test comes first, so a caller may probe near the end of the text.
bool IsHex4(std::string_view s, std::size_t i) {
  if (i + 4 > s.size()) return false;
  for (std::size_t k = i; k < i + 4; ++k) {
    if (!std::isxdigit(static_cast<unsigned char>(s[k]))) return false;
  }
  return true;
}

// Call this only after IsHex4 has accepted the same index: it checks neither the bounds nor the
// result of from_chars.
unsigned Hex4(std::string_view s, std::size_t i) {
  unsigned v = 0;
  std::from_chars(s.data() + i, s.data() + i + 4, v, 16);
  return v;
}

// Copies a string literal starting at text[i] (the opening quote); returns the index after it.
// Invalid UTF-8 becomes U+FFFD, and so does an escaped surrogate that is not part of a pair.
std::size_t RepairString(std::string_view text, std::size_t i, std::string& out) {
  // The opening quote is copied before the loop, which would otherwise take it for the closing
  // one.
  out.push_back(text[i++]);
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      out.push_back(c);
      return i + 1;
    }
    if (c == '\\' && i + 1 < text.size()) {
      if (text[i + 1] == 'u' && IsHex4(text, i + 2)) {
        const unsigned unit = Hex4(text, i + 2);
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        const bool paired = high && i + 12 <= text.size() && text[i + 6] == '\\' &&
                            text[i + 7] == 'u' && IsHex4(text, i + 8) &&
                            Hex4(text, i + 8) >= 0xDC00 && Hex4(text, i + 8) <= 0xDFFF;
        if (paired) {
          out.append(text.substr(i, 12));
          i += 12;
        } else if (high || low) {
          out.append("\\ufffd");
          i += 6;
        } else {
          out.append(text.substr(i, 6));
          i += 6;
        }
        continue;
      }
      // Both bytes go together, so an escaped quote does not end the string and the second of two
      // backslashes does not start another escape.
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    const utf8::Decoded d = utf8::DecodeRune(text, i);
    if (utf8::IsInvalid(d)) {
      out.append(utf8::kRuneErrorText);
    } else {
      out.append(text.data() + i, d.size);
    }
    i += d.size;
  }
  // No closing quote was found; the string stays open in the copy and the parser reports it.
  return i;
}

// Copies a number token starting at text[i]; returns the index after it. Integers beyond 64
// bits are written as the nearest double, so that they still read as numbers; numbers beyond
// the double range become strings, which no numeric field accepts.
std::size_t RepairNumber(std::string_view text, std::size_t i, std::string& out) {
  std::size_t end = i;
  bool integral = true;
  while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) ||
                               std::strchr("+-.eE", text[end]) != nullptr)) {
    if (std::strchr(".eE", text[end]) != nullptr) integral = false;
    ++end;
  }
  const std::string token(text.substr(i, end - i));
  char* parse_end = nullptr;
  errno = 0;
  const double value = std::strtod(token.c_str(), &parse_end);
  // ERANGE can also mean a value too close to zero, hence the test for infinity: 1e400 ends up in
  // quotes, while 1e-400 is copied as it stands.
  const bool overflow = errno == ERANGE && std::isinf(value);
  std::int64_t as_int = 0;
  std::uint64_t as_uint = 0;
  // Trying signed and then unsigned covers -2^63 to 2^64-1. from_chars is content with a leading
  // integer, so 1.5 passes as well; that is why `integral` is tested along with this flag.
  const bool fits_int =
      std::from_chars(token.data(), token.data() + token.size(), as_int).ec == std::errc() ||
      std::from_chars(token.data(), token.data() + token.size(), as_uint).ec == std::errc();
  // The scan above gathers characters loosely: 1-2 is one token, strtod stops at the second sign,
  // and the token is copied unchanged.
  if (parse_end != token.c_str() + token.size()) {
    out += token;  // not a number; the parser reports it
  } else if (overflow) {
    out += '"';
    out += token;
    out += '"';
  } else if (integral && !fits_int) {
    // 18446744073709551616, one past the unsigned range, is written as 1.8446744073709552e+19.
    out += fmt::format("{}", value);
  } else {
    out += token;
  }
  return end;
}

// Rewrites the few things that the parser refuses but the documents' producers accept, so
// that they read as those producers read them: invalid UTF-8 and unpaired surrogate escapes
// inside strings (U+FFFD), and numbers beyond 64 bits. Anything else is copied unchanged.
std::string RepairForParser(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    // RepairString consumes the whole literal, so digits inside a string never reach the number
    // branch.
    if (c == '"') {
      i = RepairString(text, i, out);
    } else if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
      i = RepairNumber(text, i, out);
    } else {
      const utf8::Decoded d = utf8::DecodeRune(text, i);
      // Invalid bytes outside strings are kept, so the second parse still refuses them.
      out.append(text.data() + i, d.size);
      i += d.size;
    }
  }
  return out;
}

// Other errors, such as a missing bracket, are not worth a second parse, as the rewriting does not
// touch them.
bool Repairable(simdjson::error_code error) {
  return error == simdjson::UTF8_ERROR || error == simdjson::STRING_ERROR ||
         error == simdjson::NUMBER_ERROR;
}

bool OnlyWhiteSpace(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Ignores ASCII case and also folds U+017F (long s) to s and U+212A (Kelvin sign) to k. Any other
// non-ASCII character in the key fails the match, so names are expected to be ASCII.
bool FoldEqualsAscii(std::string_view key, std::string_view name) {
  std::size_t k = 0;
  for (char n : name) {
    if (k >= key.size()) return false;
    const auto c = static_cast<unsigned char>(key[k]);
    const char lower_n = (n >= 'A' && n <= 'Z') ? static_cast<char>(n + 32) : n;
    if (c < 0x80) {
      const char lower_c =
          (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : static_cast<char>(c);
      if (lower_c != lower_n) return false;
      ++k;
      continue;
    }
    const utf8::Decoded d = utf8::DecodeRune(key, k);
    const bool folds = (d.rune == 0x017F && lower_n == 's') || (d.rune == 0x212A && lower_n == 'k');
    if (!folds) return false;
    k += d.size;
  }
  // A key that goes on after the name is used up does not match.
  return k == key.size();
}

}  // namespace

// Returns the index of the name that fits the key, or -1. Exact matches are sought first, among
// the names whose bits are set for the key's length; only then is each name compared without
// regard to case. An exact match thus wins over an earlier name that differs in case, and among
// inexact ones the lowest index wins.
int FieldNames::Match(std::string_view key) const {
  std::uint64_t same_length = by_length_[Bucket(key.size())];
  if (same_length != 0) {
    std::uint64_t head = 0;
    // The direct load must give the value that head_ holds for the same eight bytes, so it depends
    // on the byte order.
    if constexpr (std::endian::native == std::endian::little) {
      if (key.size() >= 8) {
        std::memcpy(&head, key.data(), 8);
      } else {
        head = Head(key);
      }
    } else {
      head = Head(key);
    }
    do {
      const auto i = static_cast<std::size_t>(std::countr_zero(same_length));
      const std::string_view name = names_[i];
      // The head settles keys of up to eight bytes; of an 11-byte key, three bytes are left for
      // memcmp. Lengths are compared before that, so memcmp stays within both texts.
      if (head_[i] == head && name.size() == key.size() &&
          (key.size() <= 8 || std::memcmp(name.data() + 8, key.data() + 8, key.size() - 8) == 0)) {
        return static_cast<int>(i);
      }
      // Clears the lowest set bit, moving on to the next candidate: 1100 becomes 1000 in binary.
      same_length &= same_length - 1;
    } while (same_length != 0);
  }
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (FoldEqualsAscii(key, names_[i])) return static_cast<int>(i);
  }
  return -1;
}

void ParsedDocument::ReturnParser::operator()(PooledParser* parser) const {
  // The parser is handed back, not freed, and may soon hold another document. Elements and views
  // taken from this document must not be used after it is gone.
  Pool().Give(std::unique_ptr<PooledParser>(parser));
}

Result<ParsedDocument> ParsedDocument::Parse(Input input) {
  const std::string_view json = input.text;
  ParsedDocument doc;
  // Take returns a pointer that would delete the parser; release moves it under the deleter that
  // gives it back to the pool. From here on failed parses return it too.
  doc.parser_.reset(Pool().Take().release());
  auto error = doc.parser_->Parse(input, doc.root_);
  if (Repairable(error)) {
    const std::string repaired = RepairForParser(json);
    // The same parser is used again and replaces the failed result. The tree holds its own copies
    // of the strings, so `repaired` may end with this block.
    error = doc.parser_->Parse(repaired, doc.root_);
  }
  if (error) {
    // This also covers an empty text, in which no other character is found either.
    if (OnlyWhiteSpace(json)) return Fail("unexpected end of JSON input");
    return Fail(fmt::format("invalid JSON: {}", simdjson::error_message(error)));
  }
  return doc;
}

// The three numeric types share one name, since the error text distinguishes JSON kinds, not
// storage.
std::string_view KindName(element v) {
  switch (v.type()) {
    case element_type::STRING:
      return "string";
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE:
      return "number";
    case element_type::BOOL:
      return "bool";
    case element_type::ARRAY:
      return "array";
    case element_type::OBJECT:
      return "object";
    case element_type::NULL_VALUE:
      return "null";
  }
  return "value";
}

// Steps into a field and returns the previous record and depth, from which the caller can restore
// them. Levels beyond the size of path_ are counted but not stored, so the depth stays right and
// only the reported path is cut short.
Reader::Mark Reader::Enter(std::string_view record, std::string_view field) {
  const Mark mark{record_, depth_};
  record_ = record;
  if (depth_ < path_.size()) path_[depth_] = field;
  ++depth_;
  return mark;
}

// Only the first mismatch is kept; later ones are dropped and the reading can go on.
void Reader::Mismatch(element value, std::string_view go_type) {
  if (!error_) error_ = MismatchError(value, go_type);
}

// A string met where an int64 belongs, in record A at path b.c, gives "cannot unmarshal string
// into Go struct field A.b.c of type int64". Doubles and unsigned values are shown too, as in
// "number 1.5"; an INT64 value is just "number".
Error Reader::MismatchError(element value, std::string_view go_type) const {
  std::string kind(KindName(value));
  if (value.type() == element_type::DOUBLE) {
    kind += fmt::format(" {}", value.get_double().value_unsafe());
  } else if (value.type() == element_type::UINT64) {
    kind += fmt::format(" {}", value.get_uint64().value_unsafe());
  }
  std::string path;
  for (std::size_t i = 0; i < std::min(depth_, path_.size()); ++i) {
    if (i > 0) path += '.';
    path += path_[i];
  }
  return Error(fmt::format("json: cannot unmarshal {} into Go struct field {}.{} of type {}", kind,
                           record_, path, go_type));
}

// Unlike Mismatch, this replaces an error that is already held.
void Reader::Abort(Error error) {
  aborted_ = true;
  error_ = std::move(error);
}

Status Reader::Finish() const {
  if (error_) return Fail(*error_);
  return {};
}

void Reader::Text(element v, std::string& out) {
  switch (v.type()) {
    case element_type::STRING:
      out.assign(v.get_string().value_unsafe());
      return;
    case element_type::NULL_VALUE:
      return;
    default:
      Mismatch(v, "string");
  }
}

void Reader::OptText(element v, std::optional<std::string>& out) {
  switch (v.type()) {
    case element_type::STRING:
      // Assigning to a string that is already there can reuse its buffer.
      if (out) {
        out->assign(v.get_string().value_unsafe());
      } else {
        out.emplace(v.get_string().value_unsafe());
      }
      return;
    case element_type::NULL_VALUE:
      out.reset();
      return;
    default:
      Mismatch(v, "string");
  }
}

void Reader::Bool(element v, bool& out) {
  if (v.type() == element_type::BOOL) {
    out = v.get_bool().value_unsafe();
  } else if (v.type() != element_type::NULL_VALUE) {
    Mismatch(v, "bool");
  }
}

void Reader::OptBool(element v, std::optional<bool>& out) {
  if (v.type() == element_type::BOOL) {
    out = v.get_bool().value_unsafe();
  } else if (v.type() == element_type::NULL_VALUE) {
    out.reset();
  } else {
    Mismatch(v, "bool");
  }
}

// Only what simdjson types as INT64 is taken. 9223372036854775808 arrives as UINT64 and 1.0 as
// DOUBLE, so both are mismatches.
void Reader::Int(element v, std::int64_t& out) {
  if (v.type() == element_type::INT64) {
    out = v.get_int64().value_unsafe();
  } else if (v.type() != element_type::NULL_VALUE) {
    Mismatch(v, "int64");
  }
}

void Reader::OptInt(element v, std::optional<std::int64_t>& out) {
  if (v.type() == element_type::INT64) {
    out = v.get_int64().value_unsafe();
  } else if (v.type() == element_type::NULL_VALUE) {
    out.reset();
  } else {
    Mismatch(v, "int64");
  }
}

void Reader::Double(element v, double& out) {
  switch (v.type()) {
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE:
      // get_double converts the integer types as well; beyond 2^53 the result may be rounded.
      out = v.get_double().value_unsafe();
      return;
    case element_type::NULL_VALUE:
      return;
    default:
      Mismatch(v, "float64");
  }
}

void Reader::TextList(element v, std::vector<std::string>& out) {
  List(v, out, "[]string", [this](element item, std::string& s) { Text(item, s); });
}

void Reader::OptTextList(element v, std::optional<std::vector<std::string>>& out) {
  if (v.type() == element_type::NULL_VALUE) {
    out.reset();
    return;
  }
  // The type is tested before the list is created, so a mismatch does not turn an empty optional
  // into an empty list.
  if (v.type() != element_type::ARRAY) {
    Mismatch(v, "[]string");
    return;
  }
  if (!out) out.emplace();
  TextList(v, *out);
}

// The view points into the parser's storage and is valid only as long as the document; use Text
// for a copy that outlives it.
void Reader::TextView(element v, std::string_view& out) {
  switch (v.type()) {
    case element_type::STRING:
      out = v.get_string().value_unsafe();
      return;
    case element_type::NULL_VALUE:
      return;
    default:
      Mismatch(v, "string");
  }
}

// Tests a value's type without storing it, with the same mismatch texts as the reading methods.
// Null passes for every kind, and so do null items in a text list.
void Reader::Check(element v, Kind kind) {
  const element_type type = v.type();
  if (type == element_type::NULL_VALUE) return;
  switch (kind) {
    case Kind::kText:
      if (type != element_type::STRING) Mismatch(v, "string");
      return;
    case Kind::kBool:
      if (type != element_type::BOOL) Mismatch(v, "bool");
      return;
    case Kind::kInt:
      if (type != element_type::INT64) Mismatch(v, "int64");
      return;
    case Kind::kTextList:
      if (type != element_type::ARRAY) {
        Mismatch(v, "[]string");
        return;
      }
      {
        const simdjson::dom::array array = v.get_array().value_unsafe();
        for (element item : array) Check(item, Kind::kText);
      }
      return;
  }
}

}  // namespace zf::json
