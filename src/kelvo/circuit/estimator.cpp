#include "kelvo/circuit/estimator.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/core/errors.hpp"

namespace kelvo {

namespace {
FoCEstimator::Filter::StateMat transition(double dt) {
    FoCEstimator::Filter::StateMat f;
    f << 1.0, dt, 0.0, 1.0;
    return f;
}

FoCEstimator::Filter make_filter(double seed) {
    FoCEstimator::Filter::StateVec x;
    x << seed, 0.0;
    FoCEstimator::Filter::StateMat P, Q;
    P << 30.0, 0.0, 0.0, 100.0;
    Q << 0.05, 1.0, 1.0, 20.0;
    FoCEstimator::Filter::MeasMat H;
    H << 1.0, 0.0;
    FoCEstimator::Filter::MeasCov R;
    R << 0.05;
    return FoCEstimator::Filter(x, P, &transition, H, Q, R);
}
}  // namespace

FoCEstimator::FoCEstimator(double seed) : filter(make_filter(seed)) {}

double FoCEstimator::update(double t) {
    if (!last_timestamp) {
        last_timestamp = t;
        return 0.0;
    }
    const double dt = t - *last_timestamp;
    last_timestamp = t;
    FoCEstimator::Filter::MeasVec z;
    z << dt;
    // A jump the filter cannot take (its covariance overflows, e.g. after one timestamp near
    // 1e300) restarts the time base at t, as the first change did, and leaves the filter as it
    // was (a failed step changes nothing). Rejecting it instead would reject every later change
    // of the leaf as well, since each would be measured against the same unusable last
    // timestamp.
    try {
        filter.step(dt, z);
    } catch (const InternalError&) {
        return 0.0;
    }
    double& interval = filter.x[0];
    if (!std::isnan(interval)) interval = std::min(100.0, std::max(0.0001, interval));
    return 1.0 / interval;
}

}  // namespace kelvo
