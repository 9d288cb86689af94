#pragma once
// The XML summary written beside a saved measurement for other systems: site, quality
// assurance (tests made before and during the measurement, quality messages), instrument,
// processing settings, one element per checked transect with its discharge, edges, sensors and
// other properties, and the channel summary (mean discharges, uncertainty, statistics).
//
// Every leaf carries its value as text and a `type` attribute ("char", "double", "integer" or
// "boolean"); physical values also carry `unitsCode`. Numbers are fixed-point in the C locale,
// NaN as "nan", infinities as "inf" and "-inf". Texts lose what XML 1.0 cannot hold (control
// characters, bytes that are no UTF-8); the rest is escaped. The document is indented with one
// tab per level and points to the stylesheet "DuloStylesheet.xsl".

#include <string>

namespace dulo {

class Measurement;

// The summary document of `m` as UTF-8 text. `version` is the program's version text ("Dulo
// 4.16"); `dulo_filename` names the saved measurement (without extension) in the root element.
// Never throws for odd or incomplete measurements: what cannot be computed is written "nan" or
// left empty.
std::string xml_summary(const Measurement& m, const std::string& version,
                        const std::string& dulo_filename);

// Writes the summary of `m` to `file`, replacing a file of that name without ever leaving half
// a file. The measurement is named by the base name of `file` less its last four characters
// (".xml"). Throws FileError naming `file` when it cannot be written.
void write_xml_summary(const std::string& file, const Measurement& m, const std::string& version);

}  // namespace dulo
