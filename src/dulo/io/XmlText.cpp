/*
 * Keeps from a byte string only the well-formed UTF-8 sequences whose code points XML 1.0 allows,
 * decoding each sequence by hand and copying the accepted ones byte for byte.
 */
#include "dulo/io/XmlText.h"

namespace dulo {

std::string xml_safe_text(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
      length = 1;
      cp = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      cp = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      cp = lead & 0x07u;
    }
    bool valid = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0u) == 0x80u;
      cp = (cp << 6) | (next & 0x3Fu);
    }
    // Overlong forms and code points beyond Unicode are no UTF-8.
    if (valid && ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
      valid = false;
    if (!valid) {
      ++i;  // one byte dropped; the next may start a good sequence
      continue;
    }
    // Surrogates (U+D800 to U+DFFF), U+FFFE and U+FFFF fall in no range, so their whole three-byte
    // sequence is skipped, not just one byte.
    const bool xml_char = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                          (cp >= 0xE000 && cp <= 0xFFFD) || cp >= 0x10000;
    if (xml_char)
      kept.append(text.substr(i, length));
    i += length;
  }
  return kept;
}

}  // namespace dulo
