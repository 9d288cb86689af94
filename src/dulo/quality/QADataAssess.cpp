/*
 * Builds the full assessment by running each area's check once on the measurement, in a fixed
 * order.
 */
#include "dulo/quality/QAData.h"

namespace dulo {

QAData::QAData(const Measurement& meas) {
  transects_qa(meas);
  system_tst_qa(meas);
  compass_qa(meas);
  temperature_qa(meas);
  moving_bed_qa(meas);
  user_qa(meas);
  depths_qa(meas);
  boat_qa(meas);
  water_qa(meas);
  extrapolation_qa(meas);
  edges_qa(meas);
}

}  // namespace dulo
