#pragma once
// A generic dense linear Kalman filter with an N-entry state and an M-entry measurement:
// state x with covariance P, a transition matrix built from the elapsed time, measurement
// matrix H and noise covariances Q and R. Fixed sizes keep a step free of allocations.
#include <cmath>

#include <Eigen/Dense>

#include "kelvo/core/errors.hpp"

namespace kelvo {

template <int N, int M>
class KalmanFilter {
public:
    using StateVec = Eigen::Matrix<double, N, 1>;
    using MeasVec = Eigen::Matrix<double, M, 1>;
    using StateMat = Eigen::Matrix<double, N, N>;
    using MeasMat = Eigen::Matrix<double, M, N>;
    using MeasCov = Eigen::Matrix<double, M, M>;
    using GainMat = Eigen::Matrix<double, N, M>;
    using TransitionBuilder = StateMat (*)(double dt);

    KalmanFilter(const StateVec& x0, const StateMat& P0, TransitionBuilder transition_,
                 const MeasMat& H_, const StateMat& Q_, const MeasCov& R_)
        : x(x0), P(P0), transition(transition_), H(H_), Q(Q_), R(R_) {}

    // One predict-and-correct step for measurement z taken dt after the previous one. Fails
    // (InternalError) before changing the state when the residual covariance cannot be
    // inverted.
    void step(double dt, const MeasVec& z) {
        const StateMat F = transition(dt);
        const StateVec x_pred = F * x;
        const StateMat P_pred = F * P * F.transpose() + Q;
        const MeasVec y = z - H * x_pred;
        const MeasCov S = H * P_pred * H.transpose() + R;
        GainMat K;
        if constexpr (M == 1) {
            // A one-entry covariance is invertible when it is finite and not zero; its inverse
            // is 1 / s, exactly what the general inversion gives for it.
            const double s = S(0, 0);
            if (!std::isfinite(s) || s == 0.0)
                fail("Failed to invert Kalman residual covariance matrix");
            MeasCov inverse;
            inverse(0, 0) = 1.0 / s;
            K = P_pred * H.transpose() * inverse;
        } else {
            Eigen::FullPivLU<MeasCov> lu(S);
            if (!S.allFinite() || !lu.isInvertible())
                fail("Failed to invert Kalman residual covariance matrix");
            K = P_pred * H.transpose() * lu.inverse();
        }
        x = x_pred + K * y;
        P = P_pred - K * H * P_pred;
    }

    StateVec x;
    StateMat P;
    TransitionBuilder transition;
    MeasMat H;
    StateMat Q;
    MeasCov R;
};

}  // namespace kelvo
