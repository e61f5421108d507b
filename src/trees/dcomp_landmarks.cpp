/*
 * Decides whether two landmark configurations are the same, differ only in placement, or differ in
 * shape. compare_configurations first looks for near equality, then has align_config_onto move the
 * second configuration onto the first and measures with config_distance what difference remains.
 * Distances and the fit use only the points observed in both configurations. Whether the fit may
 * also change size depends on the global setting realign_scaling.
 */
#include "trees/dcomp_landmarks.h"

#include <cmath>

#include "data/landmark_tables.h"
#include "landmarks/realignment.h"

namespace {

// The lengths are tested first, so configurations of unequal length can be passed in and their
// surplus points count as not shared.
bool both_observed(const std::vector<LandmarkPoint>& a, const std::vector<LandmarkPoint>& b, size_t p) {
  return p < a.size() && p < b.size() && point_observed(a[p]) && point_observed(b[p]);
}

// The eigenvector of the largest eigenvalue of a symmetric 4 x 4 matrix
// (Jacobi rotations).
void largest_eigenvector(double m[4][4], double out[4]) {
  double v[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  for (int sweep = 0; sweep < 60; ++sweep) {
    double off = 0.0;
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j) off += m[i][j] * m[i][j];
    if (off < 1e-30) break;
    for (int p = 0; p < 4; ++p)
      for (int q = p + 1; q < 4; ++q) {
        // An entry this small needs no rotation, and dividing by it could overflow.
        if (std::fabs(m[p][q]) < 1e-300) continue;
        const double theta = (m[q][q] - m[p][p]) / (2.0 * m[p][q]);
        // The smaller of the two possible tangents, which turns by at most 45 degrees. Equal
        // diagonal entries give theta = 0, t = 1 and c = s = 0.707.
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        for (int k = 0; k < 4; ++k) {
          const double mkp = m[k][p], mkq = m[k][q];
          m[k][p] = c * mkp - s * mkq;
          m[k][q] = s * mkp + c * mkq;
        }
        for (int k = 0; k < 4; ++k) {
          const double mpk = m[p][k], mqk = m[q][k];
          m[p][k] = c * mpk - s * mqk;
          m[q][k] = s * mpk + c * mqk;
        }
        for (int k = 0; k < 4; ++k) {
          const double vkp = v[k][p], vkq = v[k][q];
          v[k][p] = c * vkp - s * vkq;
          v[k][q] = s * vkp + c * vkq;
        }
      }
  }
  int best = 0;
  for (int i = 1; i < 4; ++i)
    if (m[i][i] > m[best][best]) best = i;
  for (int i = 0; i < 4; ++i) out[i] = v[i][best];
}

}  // namespace

// A plain sum of the point distances, not a mean: two shared points each displaced by (3, 4) give
// 10. Without shared points it is 0.
double config_distance(const std::vector<LandmarkPoint>& a, const std::vector<LandmarkPoint>& b, int dims) {
  double sum = 0.0;
  for (size_t p = 0; p < a.size() && p < b.size(); ++p) {
    if (!both_observed(a, b, p)) continue;
    const double dx = a[p].x - b[p].x, dy = a[p].y - b[p].y, dz = dims == 3 ? a[p].z - b[p].z : 0.0;
    sum += std::sqrt(dx * dx + dy * dy + dz * dz);
  }
  return sum;
}

std::vector<LandmarkPoint> align_config_onto(const std::vector<LandmarkPoint>& a, const std::vector<LandmarkPoint>& b,
                                             int dims) {
  // Starting from a copy of b leaves unobserved points as they are, and returns b unchanged if no
  // point is shared.
  std::vector<LandmarkPoint> out = b;
  double ca[3] = {0, 0, 0}, cb[3] = {0, 0, 0};
  int n = 0;
  for (size_t p = 0; p < b.size(); ++p) {
    if (!both_observed(a, b, p)) continue;
    ca[0] += a[p].x, ca[1] += a[p].y, ca[2] += a[p].z;
    cb[0] += b[p].x, cb[1] += b[p].y, cb[2] += b[p].z;
    ++n;
  }
  if (n == 0) return out;
  for (double& x : ca) x /= n;
  for (double& x : cb) x /= n;
  if (dims != 3) ca[2] = cb[2] = 0.0;
  // The rotation R that best carries the centred points of b onto those of a.
  double r[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double s[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  double size_b = 0.0;
  for (size_t p = 0; p < b.size(); ++p) {
    if (!both_observed(a, b, p)) continue;
    const double u[3] = {b[p].x - cb[0], b[p].y - cb[1], dims == 3 ? b[p].z - cb[2] : 0.0};
    const double w[3] = {a[p].x - ca[0], a[p].y - ca[1], dims == 3 ? a[p].z - ca[2] : 0.0};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) s[i][j] += u[i] * w[j];
    size_b += u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
  }
  if (dims != 3) {
    // The angle that best turns b towards a. A centred point (1, 0) that should land on (0, 1)
    // gives s[0][1] = 1 and so 90 degrees. If all sums are 0, as with one shared point, the angle
    // is 0 and only the shift remains.
    const double angle = std::atan2(s[0][1] - s[1][0], s[0][0] + s[1][1]);
    r[0][0] = std::cos(angle), r[0][1] = -std::sin(angle);
    r[1][0] = std::sin(angle), r[1][1] = std::cos(angle);
  } else {
    // Horn's quaternion: the largest eigenvector of the symmetric matrix of S.
    double m[4][4] = {
        {s[0][0] + s[1][1] + s[2][2], s[1][2] - s[2][1], s[2][0] - s[0][2], s[0][1] - s[1][0]},
        {s[1][2] - s[2][1], s[0][0] - s[1][1] - s[2][2], s[0][1] + s[1][0], s[2][0] + s[0][2]},
        {s[2][0] - s[0][2], s[0][1] + s[1][0], -s[0][0] + s[1][1] - s[2][2], s[1][2] + s[2][1]},
        {s[0][1] - s[1][0], s[2][0] + s[0][2], s[1][2] + s[2][1], -s[0][0] - s[1][1] + s[2][2]}};
    double q[4];
    largest_eigenvector(m, q);
    // The vector has unit length, so these formulas give a pure rotation without rescaling.
    const double q0 = q[0], qx = q[1], qy = q[2], qz = q[3];
    r[0][0] = q0 * q0 + qx * qx - qy * qy - qz * qz, r[0][1] = 2 * (qx * qy - q0 * qz), r[0][2] = 2 * (qx * qz + q0 * qy);
    r[1][0] = 2 * (qy * qx + q0 * qz), r[1][1] = q0 * q0 - qx * qx + qy * qy - qz * qz, r[1][2] = 2 * (qy * qz - q0 * qx);
    r[2][0] = 2 * (qz * qx - q0 * qy), r[2][1] = 2 * (qz * qy + q0 * qx), r[2][2] = q0 * q0 - qx * qx - qy * qy + qz * qz;
  }
  // The size factor, when the realignment may change sizes.
  double scale = 1.0;
  // The least-squares factor: if a is b at twice the size, dot is twice size_b and scale is 2. The
  // test on size_b avoids dividing by zero when b's shared points coincide.
  if (realign_scaling && size_b > 0) {
    double dot = 0.0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) dot += r[j][i] * s[i][j];
    scale = dot / size_b;
  }
  for (size_t p = 0; p < out.size(); ++p) {
    // Moves every observed point of b, including those not observed in a, which had no part in the
    // fit.
    if (!point_observed(out[p])) continue;
    const double u[3] = {b[p].x - cb[0], b[p].y - cb[1], dims == 3 ? b[p].z - cb[2] : 0.0};
    double v[3];
    for (int i = 0; i < 3; ++i) v[i] = scale * (r[i][0] * u[0] + r[i][1] * u[1] + r[i][2] * u[2]) + ca[i];
    out[p].x = v[0];
    out[p].y = v[1];
    out[p].z = dims == 3 ? v[2] : b[p].z;
  }
  return out;
}

// Returns 0 for equal, 1 if a difference remains after alignment and 2 if alignment removes it.
// Two points both shifted by (3, 4) have before = 10 and after near 0, giving 2. ratio and aligned
// are written only for results 1 and 2.
int compare_configurations(const std::vector<LandmarkPoint>& a, const std::vector<LandmarkPoint>& b, int dims,
                           std::vector<LandmarkPoint>* aligned, double* ratio) {
  bool equal = a.size() == b.size();
  for (size_t p = 0; equal && p < a.size(); ++p) {
    if (point_observed(a[p]) != point_observed(b[p])) equal = false;
    else if (point_observed(a[p]))
      equal = std::fabs(a[p].x - b[p].x) <= 0.0001 && std::fabs(a[p].y - b[p].y) <= 0.0001 &&
              (dims != 3 || std::fabs(a[p].z - b[p].z) <= 0.0001);
  }
  const double before = config_distance(a, b, dims);
  // The second test also gives 0 when the shared points nearly coincide but some point is observed
  // on one side only. It keeps before at 0.001 or more for the division below.
  if (equal || before < 0.001) return 0;
  std::vector<LandmarkPoint> moved = align_config_onto(a, b, dims);
  const double after = config_distance(a, moved, dims);
  if (ratio) *ratio = after / before;
  if (aligned) *aligned = moved;
  return after < 0.001 ? 2 : 1;
}
