#pragma once
// SPDX-License-Identifier: MIT
// Steers one positive value, once per frame, so that a count which follows it roughly as a power
// (the triangles of a mesh refined by a resolution, the nodes of a tree split against a variance)
// stays within a tolerance of a target. The steps are taken in logarithms: a count that is 20%
// off asks for the same relative change of the value whether the value is 50 or 5e6, and the
// exponent, the slope d ln(count) / d ln(value), is learnt from the frames as they come.
//
// Within the hold band (a few percent) nothing changes. Between it and the goal band (the
// tolerance that counts) the value moves towards the target only while the count answers the
// value: where it hardly does (every triangle in view already drawn, say) the value stays, so
// that it does not drift far into a range that a change of view would then have to cross back
// frame by frame. Outside the goal band the value always moves, by at most the largest step.
class koBudgetSteer
{
public:
    // slope: the starting exponent, positive when the count grows with the value and negative
    // when it falls; its size is kept within [minSlope, maxSlope]. maxStep: the largest factor
    // of one step (above 1). hold, goal: the bands as shares of the target (hold <= goal).
    // weak: below this share of the starting slope's size the count is taken not to answer the
    // value (0: it always does).
    koBudgetSteer(double slope, double minSlope, double maxSlope, double maxStep, double hold, double goal,
                  double weak);

    // The value for the next frame, after a frame drawn with 'value' counted 'count' against
    // 'target'. A count of 0 or less takes the largest step towards more.
    double Step(double value, int count, int target);
    // The value for the next frame after a frame whose count was cut short by a limit of its
    // own (a full pool): the count says nothing but "too many", so the largest step towards
    // fewer; the slope starts anew (a view that fills the pool is not the view it was learnt in),
    // and until a frame lands within the goal band again the steps back towards this value go at
    // most half the way.
    double StepFromClipped(double value);
    // Forgets the frames seen (the slope goes back to its start).
    void Reset();

    double GetSlope() const { return _slope; }
    // Whether the count lies within the goal band of the target.
    bool WithinGoal(int count, int target) const { return Within(count, target, _goal); }

private:
    static bool Within(int count, int target, double share);

    double _startSlope;
    double _slope;
    double _minSlope;
    double _maxSlope;
    double _maxLogStep;
    double _hold;
    double _goal;
    double _weak;
    bool _havePrevious = false;
    bool _weakResponse = false;
    double _previousLogValue = 0.0;
    double _previousLogCount = 0.0;
    bool _haveClipped = false;
    double _clippedLogValue = 0.0;
};
