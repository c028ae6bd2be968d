#pragma once
// FoCEstimator: frequency of change of one leaf. A two-state Kalman filter tracks the
// interval between significant changes and its drift; the estimate is 1 / interval.
#include <optional>

#include "kelvo/circuit/kalman.hpp"

namespace kelvo {

class FoCEstimator {
public:
    using Filter = KalmanFilter<2, 1>;

    explicit FoCEstimator(double seed);
    // Records a change at `timestamp` and returns the new frequency (0.0 on the first call).
    double update(double timestamp);

    std::optional<double> last_timestamp;
    Filter filter;
};

}  // namespace kelvo
