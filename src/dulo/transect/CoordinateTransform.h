#pragma once
// Coordinate transformations shared by bottom-track and water-track velocities: the rotation from
// instrument to earth coordinates, and beam velocities to instrument velocities with the 3-beam
// solutions.

#include "dulo/numeric/arrays.h"

#include <Eigen/Core>

#include <string_view>

namespace dulo {

// Rank of a coordinate system: "Beam" 1, "Inst" 2, "Ship" 3, "Earth" 4; 0 when unknown.
int coordinate_rank(std::string_view sys);

// The text without leading and trailing blanks.
std::string_view trim_blanks(std::string_view s);

// Value of ensemble i of a sensor series: a series of one value applies to every ensemble, a
// series that is too short or absent gives NaN.
double sensor_value(const ArrayXd& data, Index i);

// Rotation from instrument to earth coordinates for heading h, pitch p and roll r (degrees).
Eigen::Matrix3d instrument_to_earth(double h, double p, double r);

// Instrument velocities (x, y, z, error) of four beam velocities through the beam-to-instrument
// matrix t. With exactly one beam missing, the three others give x, y and z on the assumption
// that the error velocity is zero, and the error velocity is unknown; `riverray` selects the
// RiverRay's solution for its paired beams. Two or more missing beams give NaN.
Eigen::Vector4d beam_to_instrument(const Eigen::Matrix4d& t, const Eigen::Vector4d& b,
                                   bool riverray);

}  // namespace dulo
