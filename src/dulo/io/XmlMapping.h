#pragma once
// XML documents as nested mappings, the form in which the instrument programs' XML files
// (WinRiver II's measurement file above all) are read:
//  - an element becomes a mapping of its attributes and child elements in document order;
//    an attribute is keyed "@" + its name, a child element by its name, so the two never
//    collide;
//  - an element's text is its value when it has neither attributes nor children; otherwise it
//    is the entry "#text" of its mapping (absent when there is no text);
//  - an element with neither attributes, children nor text is empty;
//  - several children of the same name become one list, in document order; a single child is
//    a single value, never a list of one (`all` and `as_list` treat both alike).
// Element texts are stripped of surrounding blanks, so an element holding only a line break is
// empty; attribute values are kept as written.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dulo {

struct XmlEntry;

class XmlValue {
 public:
  enum class Kind : std::uint8_t { Empty, Text, Mapping, List };

  XmlValue() = default;
  static XmlValue make_text(std::string text);
  static XmlValue make_mapping(std::vector<XmlEntry> entries);
  static XmlValue make_list(std::vector<XmlValue> items);

  Kind kind() const { return kind_; }
  bool is_empty() const { return kind_ == Kind::Empty; }
  bool is_text() const { return kind_ == Kind::Text; }
  bool is_mapping() const { return kind_ == Kind::Mapping; }
  bool is_list() const { return kind_ == Kind::List; }

  // The text of a text value; "" for every other kind.
  const std::string& text() const;
  // The text an element carries: its value when it is a text, its "#text" entry when it is a
  // mapping, the first item's when it is a list; "" when there is none.
  const std::string& element_text() const;

  // The entries of a mapping, the items of a list; nothing for other kinds.
  const std::vector<XmlEntry>& entries() const { return entries_; }
  const std::vector<XmlValue>& items() const { return items_; }

  // The entry `key` of a mapping (a single value or a list), or nullptr when this is no
  // mapping or has no such entry.
  const XmlValue* find(std::string_view key) const;
  bool has(std::string_view key) const { return find(key) != nullptr; }
  // The first (or only) value under `key`: for the places where one element is expected.
  const XmlValue* first(std::string_view key) const;
  // Every value under `key`: none when absent, the one value, or each item of a list.
  std::vector<const XmlValue*> all(std::string_view key) const;
  // This value as a list: the items of a list, else this value alone.
  std::vector<const XmlValue*> as_list() const;
  // Follows `keys` through nested mappings, taking the first value wherever a list is met;
  // nullptr when a step is missing.
  const XmlValue* path(std::initializer_list<std::string_view> keys) const;

  friend bool operator==(const XmlValue& a, const XmlValue& b);

 private:
  friend class XmlBuilder;

  Kind kind_ = Kind::Empty;
  std::string text_;
  std::vector<XmlEntry> entries_;
  std::vector<XmlValue> items_;
};

struct XmlEntry {
  std::string key;
  XmlValue value;
  friend bool operator==(const XmlEntry& a, const XmlEntry& b) = default;
};

// A text that is not well-formed XML, or too deeply nested to be a real instrument file.
// `offset` is the byte offset in the parsed text where the problem was found.
class XmlError : public std::runtime_error {
 public:
  XmlError(const std::string& problem, std::size_t offset)
      : std::runtime_error(problem), offset_(offset) {}
  std::size_t offset() const { return offset_; }

 private:
  std::size_t offset_;
};

// Elements nested deeper than this are refused (real files nest a handful of levels).
inline constexpr int kMaxXmlDepth = 256;

// Parses a UTF-8 XML document into a mapping with one entry: the root element under its name.
// The document must have exactly one root element and no text outside it; comments,
// processing instructions and the document type are ignored, and entities of a document type
// are never expanded. Throws XmlError.
XmlValue parse_xml(std::string text);

// Offset of the first byte that breaks UTF-8 (overlong forms, surrogates and code points
// above U+10FFFF included), or std::string_view::npos when the whole text is valid.
std::size_t invalid_utf8_offset(std::string_view text);

// The text without the control characters 0x00-0x08, 0x0B, 0x0C, 0x0E-0x1F, 0x7F and without
// any "%" (tab, line feed and carriage return stay). WinRiver II writes stray control bytes
// into remarks, and percent signs in free text, both of which must not reach the parser.
std::string remove_control_and_percent(std::string_view text);

// Offset in `original` of the byte that became offset `cleaned_offset` of
// remove_control_and_percent(original): for pointing at a parse error in the file itself.
std::size_t original_offset(std::string_view original, std::size_t cleaned_offset);

}  // namespace dulo
