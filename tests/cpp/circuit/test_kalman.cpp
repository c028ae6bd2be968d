// The Kalman filter against closed forms.
#include <doctest/doctest.h>

#include <cmath>

#include "kelvo/circuit/kalman.hpp"
#include "kelvo/core/errors.hpp"

using namespace kelvo;

namespace {
Eigen::Matrix<double, 1, 1> one(double v) { return Eigen::Matrix<double, 1, 1>::Constant(v); }
Eigen::Matrix<double, 1, 1> still(double) { return one(1.0); }
}  // namespace

TEST_CASE("a constant observed with noise: the scalar filter follows the closed-form recursion") {
    // x' = x, z = x + v: gain k = p / (p + r), then p = (1 - k) p, with p growing by q.
    const double q = 0.01, r = 0.5;
    KalmanFilter<1, 1> filter(one(0.0), one(1.0), still, one(1.0), one(q), one(r));
    double x = 0.0, p = 1.0;
    const double measurements[] = {1.0, 0.8, 1.3, 0.9, 1.1, 1.0, 0.95};
    for (double z : measurements) {
        filter.step(0.1, one(z));
        const double predicted = p + q;
        const double k = predicted / (predicted + r);
        x = x + k * (z - x);
        p = (1 - k) * predicted;
        CHECK(filter.x(0) == doctest::Approx(x).epsilon(1e-12));
        CHECK(filter.P(0, 0) == doctest::Approx(p).epsilon(1e-12));
    }
}

TEST_CASE("a residual covariance that cannot be inverted fails the step") {
    KalmanFilter<1, 1> filter(one(0.0), one(0.0), still, one(1.0), one(0.0), one(0.0));
    CHECK_THROWS_WITH_AS(filter.step(0.1, one(1.0)),
                         "Failed to invert Kalman residual covariance matrix", InternalError);
}
