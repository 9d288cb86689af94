/*
 * Turns an XML text into a tree of XmlValue nodes and provides checks and cleaning for raw text.
 * parse_xml lets pugixml parse the text, requires exactly one root element, and hands it to
 * XmlBuilder. XmlBuilder converts each element recursively: attributes become "@name" entries,
 * child elements are keyed by name with repeats gathered into a list, and character data becomes
 * "#text". find, first, all and path walk the tree and treat a single value and a list alike.
 * original_offset maps a position in text cleaned by remove_control_and_percent back to the text
 * before cleaning.
 */
#include "dulo/io/XmlMapping.h"

#include <pugixml.hpp>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace dulo {

namespace {

const std::string& empty_string() {
  static const std::string empty;
  return empty;
}

bool is_xml_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Only the four blank characters XML defines are trimmed; other whitespace bytes stay.
std::string trimmed(std::string text) {
  std::size_t begin = 0;
  while (begin < text.size() && is_xml_blank(text[begin]))
    ++begin;
  std::size_t end = text.size();
  while (end > begin && is_xml_blank(text[end - 1]))
    --end;
  return text.substr(begin, end - begin);
}

bool is_removed(unsigned char c) {
  // Tab, newline and carriage return survive, as does every byte from 0x80 up, so UTF-8 sequences
  // are never cut apart.
  return c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) || c == 0x7F || c == '%';
}

std::size_t node_offset(const pugi::xml_node& node) {
  const std::ptrdiff_t offset = node.offset_debug();
  // pugixml reports a negative offset when it has none; such errors are placed at offset 0.
  return offset < 0 ? 0 : static_cast<std::size_t>(offset);
}

}  // namespace

// Builds the mapping of one element; the only code that assembles XmlValue from its parts.
class XmlBuilder {
 public:
  static XmlValue element(const pugi::xml_node& element, int depth) {
    // The depth check comes before any recursion, so a deeply nested document fails with an
    // XmlError instead of exhausting the stack.
    if (depth > kMaxXmlDepth)
      throw XmlError("elements nested deeper than " + std::to_string(kMaxXmlDepth) + " levels",
                     node_offset(element));
    XmlValue value;
    std::vector<XmlEntry>& entries = value.entries_;
    // Names point into the parsed document, which outlives this call.
    std::unordered_set<std::string_view> attribute_names;
    std::unordered_map<std::string_view, std::size_t> child_position;

    for (const pugi::xml_attribute& attribute : element.attributes()) {
      const std::string_view name = attribute.name();
      if (!attribute_names.insert(name).second)
        throw XmlError("not well-formed XML: attribute '" + std::string(name) +
                           "' given twice in element '" + element.name() + "'",
                       node_offset(element));
      entries.push_back({"@" + std::string(name), XmlValue::make_text(attribute.value())});
    }

    std::string text;
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
      switch (child.type()) {
        case pugi::node_element: {
          const std::string_view name = child.name();
          XmlValue converted = XmlBuilder::element(child, depth + 1);
          // Each name remembers the entry of its first occurrence, so repeats are gathered in
          // place: <a><b>1</b><c/><b>2</b></a> gives b as a list of "1" and "2", followed by c as
          // an empty value.
          const auto [it, added] = child_position.try_emplace(name, entries.size());
          if (added) {
            entries.push_back({std::string(name), std::move(converted)});
            break;
          }
          XmlValue& slot = entries[it->second].value;
          // The second occurrence turns the slot into a list holding the earlier value; later
          // occurrences are appended.
          if (!slot.is_list()) {
            XmlValue first = std::move(slot);
            slot = XmlValue();
            slot.kind_ = XmlValue::Kind::List;
            slot.items_.push_back(std::move(first));
          }
          slot.items_.push_back(std::move(converted));
          break;
        }
        case pugi::node_pcdata:
        case pugi::node_cdata:
          // Text pieces from both sides of child elements are joined before trimming, so " x <b/>
          // y " becomes "x  y" with the inner blanks kept.
          text += child.value();
          break;
        default:  // comments and processing instructions carry no data
          break;
      }
    }

    text = trimmed(std::move(text));
    // An element with no attributes or children is just its text, or Empty when that text is
    // blank; otherwise #text follows every attribute and child entry.
    if (entries.empty())
      return text.empty() ? XmlValue() : XmlValue::make_text(std::move(text));
    if (!text.empty())
      entries.push_back({"#text", XmlValue::make_text(std::move(text))});
    value.kind_ = XmlValue::Kind::Mapping;
    return value;
  }
};

XmlValue XmlValue::make_text(std::string text) {
  XmlValue v;
  v.kind_ = Kind::Text;
  v.text_ = std::move(text);
  return v;
}

XmlValue XmlValue::make_mapping(std::vector<XmlEntry> entries) {
  XmlValue v;
  v.kind_ = Kind::Mapping;
  v.entries_ = std::move(entries);
  return v;
}

XmlValue XmlValue::make_list(std::vector<XmlValue> items) {
  XmlValue v;
  v.kind_ = Kind::List;
  v.items_ = std::move(items);
  return v;
}

const std::string& XmlValue::text() const {
  return kind_ == Kind::Text ? text_ : empty_string();
}

const std::string& XmlValue::element_text() const {
  switch (kind_) {
    case Kind::Text:
      return text_;
    case Kind::Mapping:
      if (const XmlValue* t = find("#text"))
        return t->text();
      return empty_string();
    case Kind::List:
      return items_.empty() ? empty_string() : items_.front().element_text();
    case Kind::Empty:
      break;
  }
  return empty_string();
}

const XmlValue* XmlValue::find(std::string_view key) const {
  if (kind_ != Kind::Mapping)
    return nullptr;
  // Linear search returning the first match. Keys built by XmlBuilder are unique, because
  // attribute keys start with '@' and repeated child names share one entry.
  for (const XmlEntry& e : entries_)
    if (e.key == key)
      return &e.value;
  return nullptr;
}

const XmlValue* XmlValue::first(std::string_view key) const {
  const XmlValue* v = find(key);
  if (v && v->is_list())
    return v->items_.empty() ? nullptr : &v->items_.front();
  return v;
}

std::vector<const XmlValue*> XmlValue::all(std::string_view key) const {
  const XmlValue* v = find(key);
  if (!v)
    return {};
  // A single value comes back as a one-item list, so callers handle one occurrence and many the
  // same way.
  return v->as_list();
}

std::vector<const XmlValue*> XmlValue::as_list() const {
  std::vector<const XmlValue*> list;
  if (kind_ != Kind::List) {
    list.push_back(this);
    return list;
  }
  list.reserve(items_.size());
  for (const XmlValue& item : items_)
    list.push_back(&item);
  return list;
}

const XmlValue* XmlValue::path(std::initializer_list<std::string_view> keys) const {
  const XmlValue* v = this;
  for (std::string_view key : keys) {
    // Each step takes the first item of a list: on {"a": {"b": [x, y]}}, path({"a", "b"}) gives x,
    // and a missing key at any step gives nullptr.
    v = v->first(key);
    if (!v)
      return nullptr;
  }
  return v;
}

bool operator==(const XmlValue& a, const XmlValue& b) {
  return a.kind_ == b.kind_ && a.text_ == b.text_ && a.entries_ == b.entries_ &&
         a.items_ == b.items_;
}

XmlValue parse_xml(std::string text) {
  pugi::xml_document doc;
  // Parsed as a fragment so that text or a second element beside the root is seen and refused
  // rather than silently dropped; the document type is skipped and its entities never expanded.
  const pugi::xml_parse_result result = doc.load_buffer_inplace(
      text.data(), text.size(), pugi::parse_default | pugi::parse_fragment, pugi::encoding_utf8);
  if (!result)
    throw XmlError(std::string("not well-formed XML: ") + result.description(),
                   result.offset < 0 ? 0 : static_cast<std::size_t>(result.offset));

  pugi::xml_node root;
  for (pugi::xml_node node = doc.first_child(); node; node = node.next_sibling()) {
    if (node.type() == pugi::node_element) {
      if (root)
        throw XmlError("not well-formed XML: more than one root element", node_offset(node));
      root = node;
    } else if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
      // Blank text beside the root, such as a trailing newline, is allowed; comments and
      // processing instructions at this level are skipped.
      if (!trimmed(node.value()).empty())
        throw XmlError("not well-formed XML: text outside the root element", node_offset(node));
    }
  }
  if (!root)
    throw XmlError("not well-formed XML: no root element", 0);

  std::vector<XmlEntry> document;
  // The result is a one-entry mapping keyed by the root's name, with the root counted at depth 1.
  document.push_back({root.name(), XmlBuilder::element(root, 1)});
  return XmlValue::make_mapping(std::move(document));
}

std::size_t invalid_utf8_offset(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;  // allowed range of the second byte
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0)
        low = 0xA0;  // no overlong forms
      if (c == 0xED)
        high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0)
        low = 0x90;
      if (c == 0xF4)
        high = 0x8F;  // nothing above U+10FFFF
    } else {
      // Lead bytes 0x80-0xC1 and 0xF5-0xFF are rejected. That covers stray continuation bytes and
      // overlong two-byte starts.
      return i;
    }
    // The result is the offset of the first byte of the offending sequence, or npos for valid
    // text. A sequence cut off by the end counts as invalid: "\xE2\x82" gives 0.
    if (n - i < length)
      return i;
    // Example: "a\xE0\x80\x80" fails here at offset 1, since after 0xE0 the second byte must be at
    // least 0xA0.
    if (s[i + 1] < low || s[i + 1] > high)
      return i;
    for (std::size_t k = 2; k < length; ++k)
      if (s[i + k] < 0x80 || s[i + k] > 0xBF)
        return i;
    i += length;
  }
  return std::string_view::npos;
}

std::string remove_control_and_percent(std::string_view text) {
  std::string cleaned;
  cleaned.reserve(text.size());
  for (char c : text)
    if (!is_removed(static_cast<unsigned char>(c)))
      cleaned.push_back(c);
  return cleaned;
}

std::size_t original_offset(std::string_view original, std::size_t cleaned_offset) {
  std::size_t kept = 0;
  // Walks the original, counting kept bytes until the cleaned position is reached: for "a%b"
  // cleaned to "ab", cleaned offset 1 maps to 2. An offset at or past the cleaned end gives
  // original.size().
  for (std::size_t i = 0; i < original.size(); ++i) {
    if (is_removed(static_cast<unsigned char>(original[i])))
      continue;
    if (kept == cleaned_offset)
      return i;
    ++kept;
  }
  return original.size();
}

}  // namespace dulo
