/*
 * Parses JSON text into TJsonValue trees within size, depth and value-count limits, and writes
 * strings back as JSON literals. ReadJson refuses oversized text and then hands the text to a
 * TJsonReader. That reader is a recursive-descent parser whose one cursor walks the text once.
 * ReadValue dispatches on the first character to the object, array, string, literal or number
 * reader, and those call back into ReadValue for nested values. Every reader returns false at the
 * first fault, the whole parse is abandoned, and a partly filled value is never returned.
 * Utf8Length is shared: the reader rejects bad UTF-8 with it and JsonQuote replaces bad UTF-8 with
 * it.
 */
#include "shell/Json.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace velmora {

namespace {

// The length of the valid UTF-8 sequence at text[at], or 0.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
  // Indexes are relative to at; callers pass an at below text.size(), and the length check below
  // keeps the continuation bytes in range.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char first = byte(0);
  std::size_t length = 0;
  uint32_t code = 0;
  if (first < 0x80)
    return 1;
  // Lead bytes C0 and C1 could only start an overlong two-byte form, and F5..FF would exceed
  // U+10FFFF, so they fall to the else branch and give 0.
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
    code = first & 0x1F;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    code = first & 0x0F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    code = first & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, so nothing past the end is read.
  if (text.size() - at < length)
    return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80)
      return 0;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  // Three- and four-byte forms must need their length: E0 80 80 decodes to 0, which fits in one
  // byte, so it is rejected. Surrogates D800..DFFF are not characters in UTF-8.
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  return overlong || surrogate || code > 0x10FFFF ? 0 : length;
}

// Holds the cursor over one text and the running value count; one reader serves one ReadDocument
// call.
class TJsonReader {
public:
  TJsonReader(std::string_view text, const TJsonLimits &limits) : text_(text), limits_(limits) {}

  // Succeeds only when one value fills the text apart from the blanks around it; "1 2" fails at
  // the check that the cursor reached the end.
  bool ReadDocument(TJsonValue &value) {
    SkipBlanks();
    if (!ReadValue(value, 0))
      return false;
    SkipBlanks();
    return at_ == text_.size();
  }

private:
  bool ReadValue(TJsonValue &value, int depth) {
    // The count grows before the value is read, so with the default MaxValues of 4096 the 4097th
    // value anywhere fails. The root is depth 0, so with MaxDepth 16 a value inside 17 nested
    // containers is refused, which bounds the recursion.
    if (depth > limits_.MaxDepth || ++values_ > limits_.MaxValues || at_ >= text_.size())
      return false;
    switch (text_[at_]) {
    case '{':
      return ReadObject(value, depth);
    case '[':
      return ReadArray(value, depth);
    case '"':
      value.Kind = TJsonValue::TKind::String;
      return ReadString(value.String);
    case 't':
      value.Kind = TJsonValue::TKind::Bool;
      value.Bool = true;
      return Literal("true");
    case 'f':
      value.Kind = TJsonValue::TKind::Bool;
      // Bool keeps its default false.
      return Literal("false");
    case 'n':
      value.Kind = TJsonValue::TKind::Null;
      return Literal("null");
    default:
      // Anything else is tried as a number, and ReadNumber rejects whatever does not fit the
      // grammar.
      value.Kind = TJsonValue::TKind::Number;
      return ReadNumber(value.Number);
    }
  }

  bool ReadObject(TJsonValue &value, int depth) {
    value.Kind = TJsonValue::TKind::Object;
    // Steps over the '{' that ReadValue already saw.
    ++at_;
    SkipBlanks();
    if (Take('}'))
      return true;
    for (;;) {
      SkipBlanks();
      std::string name;
      if (at_ >= text_.size() || text_[at_] != '"' || !ReadString(name))
        return false;
      // A repeated name rejects the whole document rather than choosing one of the values.
      if (value.Member(name) != nullptr)
        return false;
      SkipBlanks();
      if (!Take(':'))
        return false;
      SkipBlanks();
      // The member is appended before its value is read so the recursion fills it in place; its
      // Name is set beside the value it holds.
      value.Members.emplace_back();
      value.Members.back().Name = std::move(name);
      if (!ReadValue(value.Members.back(), depth + 1))
        return false;
      SkipBlanks();
      // A comma must be followed by another member, so a trailing comma fails when no opening
      // quote comes next.
      if (Take('}'))
        return true;
      if (!Take(','))
        return false;
    }
  }

  bool ReadArray(TJsonValue &value, int depth) {
    value.Kind = TJsonValue::TKind::Array;
    ++at_;
    SkipBlanks();
    if (Take(']'))
      return true;
    for (;;) {
      SkipBlanks();
      value.Items.emplace_back();
      if (!ReadValue(value.Items.back(), depth + 1))
        return false;
      SkipBlanks();
      // A trailing comma fails too, because ']' is not a value and ReadValue's number path refuses
      // it.
      if (Take(']'))
        return true;
      if (!Take(','))
        return false;
    }
  }

  // Reads exactly four hex digits into code. The cursor passes each digit, which does no harm on
  // failure because the parse stops.
  bool ReadHex4(uint32_t &code) {
    if (text_.size() - at_ < 4)
      return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      code <<= 4;
      if (c >= '0' && c <= '9')
        code |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        code |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        code |= static_cast<uint32_t>(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }

  // Encodes one code point, at most U+10FFFF, as UTF-8; for example U+00E9 gives C3 A9.
  static void AppendUtf8(std::string &out, uint32_t code) {
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  bool ReadEscape(std::string &out) {
    if (at_ >= text_.size())
      return false;
    const char c = text_[at_++];
    switch (c) {
    case '"':
    case '\\':
    case '/':
      out.push_back(c);
      return true;
    case 'b':
      out.push_back('\b');
      return true;
    case 'f':
      out.push_back('\f');
      return true;
    case 'n':
      out.push_back('\n');
      return true;
    case 'r':
      out.push_back('\r');
      return true;
    case 't':
      out.push_back('\t');
      return true;
    case 'u':
      break;
    default:
      return false;
    }
    uint32_t code = 0;
    // A low surrogate with no high one before it is refused.
    if (!ReadHex4(code) || (code >= 0xDC00 && code <= 0xDFFF))
      return false;
    // A high surrogate must be followed at once by an escaped low one: D83D DE00 combine to
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (code >= 0xD800 && code <= 0xDBFF) {
      uint32_t low = 0;
      if (!Take('\\') || !Take('u') || !ReadHex4(low) || low < 0xDC00 || low > 0xDFFF)
        return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    AppendUtf8(out, code);
    return true;
  }

  bool ReadString(std::string &out) {
    ++at_; // the opening quote
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"')
        return true;
      // JSON strings may not hold raw bytes below 0x20; they must be escaped.
      if (static_cast<unsigned char>(c) < 0x20)
        return false;
      if (c == '\\') {
        if (!ReadEscape(out))
          return false;
        continue;
      }
      // Text must be UTF-8: a stray byte would not survive being written back.
      const std::size_t length = Utf8Length(text_, at_ - 1);
      if (length == 0)
        return false;
      // The whole sequence is copied and the cursor moves past its remaining bytes, since at_
      // already passed the first one.
      out.append(text_.substr(at_ - 1, length));
      at_ += length - 1;
    }
    // The text ended before the closing quote.
    return false;
  }

  bool ReadNumber(double &number) {
    // The grammar first (from_chars would take "inf", a leading "+" or "01").
    const std::size_t start = at_;
    // Matches the JSON number grammar by moving the cursor: an optional minus, then a single 0 or
    // a run of digits. "01" stops after the 0, and the caller then fails on the leftover 1.
    Take('-');
    if (!Take('0') && !Digits())
      return false;
    if (Take('.') && !Digits())
      return false;
    if (Take('e') || Take('E')) {
      if (!Take('+'))
        Take('-');
      if (!Digits())
        return false;
    }
    // from_chars must consume exactly the matched span; a value too large for a double, such as
    // 1e999, fails here.
    const auto [end, error] = std::from_chars(text_.data() + start, text_.data() + at_, number);
    return error == std::errc() && end == text_.data() + at_ && std::isfinite(number);
  }

  bool Digits() {
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
      ++at_;
    return at_ > start;
  }

  // substr clamps at the end of the text, so a text ending in "tru" compares unequal instead of
  // being read past.
  bool Literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word)
      return false;
    at_ += word.size();
    return true;
  }

  bool Take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  // Only the four JSON white-space characters count as blanks.
  void SkipBlanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }

  std::string_view text_;
  // The limits are held by reference, so they must outlive the reader; ReadJson's scope keeps them
  // alive long enough.
  const TJsonLimits &limits_;
  std::size_t at_ = 0;
  // Values begun so far in the whole document, compared with MaxValues.
  std::size_t values_ = 0;
};

} // namespace

// Searches in written order. ReadObject calls it while the object is still being built to find
// duplicate names.
const TJsonValue *TJsonValue::Member(std::string_view name) const {
  for (const TJsonValue &member : Members)
    if (member.Name == name)
      return &member;
  return nullptr;
}

const std::string *TJsonValue::StringMember(std::string_view name) const {
  const TJsonValue *member = Member(name);
  return member != nullptr && member->Kind == TKind::String ? &member->String : nullptr;
}

std::optional<TJsonValue> ReadJson(std::string_view text, const TJsonLimits &limits) {
  // Oversized text is refused before any parsing starts.
  if (text.size() > limits.MaxBytes)
    return std::nullopt;
  TJsonValue value;
  TJsonReader reader(text, limits);
  if (!reader.ReadDocument(value))
    return std::nullopt;
  return value;
}

std::string JsonQuote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  // Walks the text byte by byte, but copies a valid multi-byte sequence whole and jumps past it
  // with continue.
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else if (const std::size_t length = Utf8Length(text, at); length == 0) {
      out += "\\ufffd";
    } else {
      out.append(text.substr(at, length));
      at += length;
      continue;
    }
    ++at;
  }
  out.push_back('"');
  return out;
}

} // namespace velmora
