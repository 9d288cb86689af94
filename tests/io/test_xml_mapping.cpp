/*
 * Tests parse_xml, which turns XML text into a tree of XmlValue mappings, texts, lists and empty
 * values. Lookups work by key, by path and by list position. It also tests that malformed or too
 * deeply nested documents are refused with XmlError. Two text helpers are covered as well: the
 * UTF-8 check that reports the offset of the first bad sequence, and the removal of control
 * characters and percent signs with its map back to original offsets.
 */
#include "dulo/io/XmlMapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dulo {
namespace {

// Keys in the order the mapping stores them, so tests check placement as well as presence.
std::vector<std::string> keys_of(const XmlValue& v) {
  std::vector<std::string> keys;
  for (const XmlEntry& e : v.entries())
    keys.push_back(e.key);
  return keys;
}

// The declaration, the comment and the indentation between elements leave no entries. Attributes
// get an "@" prefix, so @Checked and the Checked child coexist. The second Command joins the first
// one's list, which stays at its first position, after File.
TEST(XmlMapping, ElementsBecomeMappingsTextsAndLists) {
  const XmlValue doc = parse_xml(
      "<?xml version=\"1.0\"?>\n"
      "<!-- written by hand -->\n"
      "<WinRiver>\n"
      "  <Transect Checked=\"1\">\n"
      "    <Checked>0</Checked>\n"
      "    <File TransectNmb=\"3\"> a.PD0 </File>\n"
      "    <Note/>\n"
      "    <Blank>\n    </Blank>\n"
      "    <Command>CR1</Command>\n"
      "    <File TransectNmb=\"4\"/>\n"
      "    <Command>&amp;R20</Command>\n"
      "    <Remark><![CDATA[a <raw> text]]></Remark>\n"
      "  </Transect>\n"
      "</WinRiver>\n");
  // path descends one key per step from the document, whose single key is the root element's name.
  const XmlValue* t = doc.path({"WinRiver", "Transect"});
  ASSERT_NE(nullptr, t);
  ASSERT_TRUE(t->is_mapping());
  // Attribute and child of the same name stay apart; repeated children form one list at the
  // place of the first.
  EXPECT_EQ((std::vector<std::string>{"@Checked", "Checked", "File", "Note", "Blank", "Command",
                                      "Remark"}),
            keys_of(*t));
  EXPECT_EQ("1", t->find("@Checked")->text());
  EXPECT_EQ("0", t->find("Checked")->text());

  const XmlValue* files = t->find("File");
  ASSERT_TRUE(files->is_list());
  ASSERT_EQ(2u, files->items().size());
  // With an attribute, the text is an entry of its own, stripped of blanks; without text there
  // is no such entry.
  EXPECT_EQ("a.PD0", files->items()[0].find("#text")->text());
  // element_text gives an element's text whether or not it has attributes, and "" when there is
  // none, as for the second File.
  EXPECT_EQ("a.PD0", files->items()[0].element_text());
  EXPECT_EQ("3", files->items()[0].find("@TransectNmb")->text());
  EXPECT_FALSE(files->items()[1].has("#text"));
  EXPECT_EQ("", files->items()[1].element_text());
  // first returns the address of the list's first item, not a copy.
  EXPECT_EQ(&files->items()[0], t->first("File"));

  // A self-closing element and one holding only whitespace both count as empty.
  EXPECT_TRUE(t->find("Note")->is_empty());
  EXPECT_TRUE(t->find("Blank")->is_empty());
  EXPECT_EQ("a <raw> text", t->find("Remark")->text());

  std::vector<std::string> commands;
  for (const XmlValue* c : t->all("Command"))
    commands.push_back(c->text());
  // &amp; is decoded to a single ampersand, and all yields the repeated children in document
  // order.
  EXPECT_EQ((std::vector<std::string>{"CR1", "&R20"}), commands);
}

// A single child is a plain mapping, not a list of one, yet all and as_list wrap it as a one-item
// list. A path step that is absent gives nullptr.
TEST(XmlMapping, OneChildIsASingleValueThatListHelpersStillTreatAsAList) {
  const XmlValue doc = parse_xml("<a><Transect><File>x.PD0</File></Transect></a>");
  const XmlValue* transect = doc.path({"a", "Transect"});
  ASSERT_NE(nullptr, transect);
  EXPECT_TRUE(transect->is_mapping());
  EXPECT_FALSE(doc.find("a")->find("Transect")->is_list());
  ASSERT_EQ(1u, doc.find("a")->all("Transect").size());
  EXPECT_EQ(transect, doc.find("a")->all("Transect").front());
  EXPECT_EQ(1u, transect->as_list().size());
  EXPECT_TRUE(doc.find("a")->all("Nothing").empty());
  EXPECT_EQ(nullptr, doc.path({"a", "Transect", "Configuration"}));
  // Keys are looked up only in mappings.
  EXPECT_EQ(nullptr, transect->find("File")->find("File"));
}

// Each bad text must raise XmlError whose message contains the given phrase. Only a substring is
// compared, so a message may add detail.
TEST(XmlMapping, RefusesWhatIsNotOneWellFormedDocument) {
  struct Case {
    std::string text;
    std::string problem;
  };
  const Case cases[] = {
      {"", "no root element"},
      {"   \n", "no root element"},
      {"<a>", "not well-formed"},
      {"<a><b></a>", "not well-formed"},
      {"<a x=\"1\" x=\"2\"/>", "attribute 'x' given twice"},
      {"<a/><b/>", "more than one root element"},
      {"<a/>trailing words", "text outside the root element"},
      {"lead <a/>", "text outside the root element"},
      {std::string(300, '<'), "not well-formed"},
  };
  // ADD_FAILURE, unlike FAIL, lets the loop go on to the remaining cases.
  for (const Case& c : cases) {
    try {
      parse_xml(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const XmlError& e) {
      EXPECT_NE(std::string::npos, std::string(e.what()).find(c.problem))
          << c.text << " -> " << e.what();
    }
  }
}

// 200000 nested elements must end in XmlError rather than a crash. Exactly kMaxXmlDepth levels
// must still parse, so the limit itself is allowed.
TEST(XmlMapping, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  std::string deep;
  for (int i = 0; i < 200000; ++i)
    deep += "<a>";
  for (int i = 0; i < 200000; ++i)
    deep += "</a>";
  EXPECT_THROW(parse_xml(deep), XmlError);

  std::string fine;
  for (int i = 0; i < kMaxXmlDepth; ++i)
    fine += "<a>";
  fine += "x";
  for (int i = 0; i < kMaxXmlDepth; ++i)
    fine += "</a>";
  EXPECT_NO_THROW(parse_xml(fine));
}

// invalid_utf8_offset returns the byte offset where the first invalid sequence starts, or npos. In
// "ab\xC4gerisee" the lead byte needs a continuation byte but is followed by g, so the offset is
// 2. A sequence cut off at the end is reported at its lead byte, 3 in "xyz\xE2\x82".
TEST(XmlMapping, Utf8Validation) {
  struct Case {
    std::string bytes;
    std::size_t offset;  // npos: valid
  };
  const std::size_t valid = std::string_view::npos;
  const Case cases[] = {
      {"plain ASCII\t\r\n", valid},
      {"\xC3\x84gerisee \xE2\x82\xAC \xF0\x9F\x8C\x8A", valid},  // Ä, euro sign, water wave
      {"ab\xC4gerisee", 2},                                      // Latin-1 Ä
      {"ab\x80", 2},                                             // lone continuation byte
      {"\xC0\x80", 0},                                           // overlong NUL
      {"x\xE0\x80\xAF", 1},                                      // overlong "/"
      {"x\xED\xA0\x80", 1},                                      // surrogate half
      {"xy\xF4\x90\x80\x80", 2},                                 // above U+10FFFF
      {"xyz\xE2\x82", 3},                                        // cut short at the end
      {"\xF5\x80\x80\x80", 0},
  };
  // The last case's lead byte \xF5 can never begin a UTF-8 sequence, as it would encode beyond
  // U+10FFFF.
  for (const Case& c : cases)
    EXPECT_EQ(c.offset, invalid_utf8_offset(c.bytes)) << c.bytes;
}

// Tab, newline and carriage return survive, while every other byte below 0x20, 0x7F and the
// percent sign go. Bytes from 0x80 up are kept, so UTF-8 letters pass whole.
TEST(XmlMapping, ControlCharactersAndPercentSignsAreRemoved) {
  std::string all;
  for (int c = 0; c < 0x80; ++c)
    all.push_back(static_cast<char>(c));
  std::string kept = "\t\n\r";
  for (int c = 0x20; c < 0x7F; ++c)
    if (c != '%')
      kept.push_back(static_cast<char>(c));
  EXPECT_EQ(kept, remove_control_and_percent(all));
  EXPECT_EQ("50 cloud", remove_control_and_percent("50% cloud"));
  EXPECT_EQ("\xC3\x84", remove_control_and_percent("\xC3\x84"));

  // Offsets in the cleaned text lead back to the same byte of the original.
  const std::string original =
      "a%\x01"
      "b%c";
  const std::string cleaned = remove_control_and_percent(original);
  ASSERT_EQ("abc", cleaned);
  // original_offset maps a cleaned index back: in "a%\x01b%c" the cleaned indices 0, 1 and 2 lead
  // to the original 0, 3 and 5.
  for (std::size_t i = 0; i < cleaned.size(); ++i)
    EXPECT_EQ(cleaned[i], original[original_offset(original, i)]);
}

}  // namespace
}  // namespace dulo
