#pragma once
// Texts bound for an XML 1.0 document. Instrument files, test outputs and user comments can
// carry bytes that no XML file may hold; the writers pass every text through here first and
// let the XML library escape what remains ("<", "&", ...).

#include <string>
#include <string_view>

namespace dulo {

// `text` with what XML 1.0 cannot carry left out: bytes that are no UTF-8 (stray continuation
// bytes, truncated or overlong sequences, code points beyond U+10FFFF), and the code points
// outside XML's characters (control characters other than tab, line feed and carriage return,
// surrogates, U+FFFE and U+FFFF). Everything else is kept byte for byte.
std::string xml_safe_text(std::string_view text);

}  // namespace dulo
