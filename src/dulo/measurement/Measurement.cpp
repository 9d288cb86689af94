/*
 * Small operations of a measurement. They give the indices of the checked transects and tell
 * whether any transect has an external heading. They compute every transect's discharge in
 * parallel into a fresh vector that replaces `discharge` only after all transects are done, and
 * they write the XML summary through write_xml_summary.
 */
#include "dulo/measurement/Measurement.h"

#include "dulo/io/XmlSummary.h"
#include "dulo/numeric/parallel.h"

namespace dulo {

std::vector<Index> Measurement::checked_transects(const Measurement& meas) {
  std::vector<Index> idx;
  for (std::size_t n = 0; n < meas.transects.size(); ++n)
    if (meas.transects[n].checked)
      idx.push_back(static_cast<Index>(n));
  return idx;
}

bool Measurement::h_external_valid(const Measurement& meas) {
  for (const TransectData& t : meas.transects)
    if (t.sensors.heading_deg.external)
      return true;
  return false;
}

void Measurement::compute_discharge() {
  // Each transect's discharge is its own: they are computed side by side.
  std::vector<QComp> q(transects.size());
  // Each task writes only its own slot q[n], and the vector is sized before the loop, so the tasks
  // touch separate elements.
  parallel_for(static_cast<Index>(transects.size()), [&](Index n) {
    q[static_cast<std::size_t>(n)].populate_data(transects[static_cast<std::size_t>(n)],
                                                 &mb_tests);
  });
  discharge = std::move(q);
}

void Measurement::xml_output(const std::string& version, const std::string& file_name) const {
  write_xml_summary(file_name, *this, version);
}

}  // namespace dulo
