#pragma once
// A generic dense linear Kalman filter with an N-entry state and an M-entry measurement:
// state x with covariance P, a transition matrix built from the elapsed time, measurement
// matrix H and noise covariances Q and R. Fixed sizes keep a step free of allocations.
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

    // One predict-and-correct step for measurement z taken dt after the previous one.
    void step(double dt, const MeasVec& z) {
        const StateMat F = transition(dt);
        x_pred = F * x;
        P_pred = F * P * F.transpose() + Q;
        y = z - H * x_pred;
        S = H * P_pred * H.transpose() + R;
        Eigen::FullPivLU<MeasCov> lu(S);
        if (!S.allFinite() || !lu.isInvertible())
            fail("Failed to invert Kalman residual covariance matrix");
        K = P_pred * H.transpose() * lu.inverse();
        x = x_pred + K * y;
        P = P_pred - K * H * P_pred;
    }

    StateVec x;
    StateMat P;
    TransitionBuilder transition;
    MeasMat H;
    StateMat Q;
    MeasCov R;
    StateVec x_pred = StateVec::Zero();
    StateMat P_pred = StateMat::Zero();
    MeasVec y = MeasVec::Zero();
    MeasCov S = MeasCov::Zero();
    GainMat K = GainMat::Zero();
};

}  // namespace kelvo
