// SPDX-License-Identifier: MIT
#include "terrain/koBudgetSteer.h"

#include <algorithm>
#include <cmath>

koBudgetSteer::koBudgetSteer(double slope, double minSlope, double maxSlope, double maxStep, double hold,
                             double goal, double weak)
    : _startSlope(slope), _slope(slope), _minSlope(minSlope), _maxSlope(maxSlope), _maxLogStep(std::log(maxStep)),
      _hold(hold), _goal(goal), _weak(weak)
{
}

void koBudgetSteer::Reset()
{
    _slope = _startSlope;
    _havePrevious = false;
    _weakResponse = false;
    _haveClipped = false;
}

bool koBudgetSteer::Within(int count, int target, double share)
{
    return std::fabs((double)count - (double)target) <= share * (double)target;
}

double koBudgetSteer::Step(double value, int count, int target)
{
    const double sign = _startSlope < 0.0 ? -1.0 : 1.0;
    if (!(value > 0.0) || !std::isfinite(value) || target <= 0)
        return value;
    const double logValue = std::log(value);
    if (count <= 0)
    {
        // Nothing to measure a slope with: the largest step towards more.
        _havePrevious = false;
        return std::exp(logValue + sign * _maxLogStep);
    }
    const double logCount = std::log((double)count);
    // The slope seen between this frame and the last, when the value moved enough to tell; a
    // view that changed in between blurs it, so it is blended in and kept within its limits.
    if (_havePrevious && std::fabs(logValue - _previousLogValue) > 1e-3)
    {
        const double seen = sign * (logCount - _previousLogCount) / (logValue - _previousLogValue);
        _weakResponse = seen < _weak * std::fabs(_startSlope);
        const double size = std::min(_maxSlope, std::max(_minSlope, seen));
        _slope = sign * (0.5 * std::fabs(_slope) + 0.5 * size);
    }
    _havePrevious = true;
    _previousLogValue = logValue;
    _previousLogCount = logCount;
    if (Within(count, target, _goal))
        _haveClipped = false;
    if (Within(count, target, _hold) || (_weakResponse && Within(count, target, _goal)))
        return value;
    double step = (std::log((double)target) - logCount) / _slope;
    step = std::min(_maxLogStep, std::max(-_maxLogStep, step));
    double next = logValue + step;
    // Towards a value that overflowed the count, at most half the way there.
    if (_haveClipped)
    {
        const double half = 0.5 * (logValue + _clippedLogValue);
        if (sign * (_clippedLogValue - logValue) > 0.0 && sign * (next - half) > 0.0)
            next = half;
    }
    return std::exp(next);
}

double koBudgetSteer::StepFromClipped(double value)
{
    const double sign = _startSlope < 0.0 ? -1.0 : 1.0;
    // So far off, the view has changed too much for the slope learnt before to hold.
    Reset();
    if (!(value > 0.0) || !std::isfinite(value))
        return value;
    _haveClipped = true;
    _clippedLogValue = std::log(value);
    return std::exp(_clippedLogValue - sign * _maxLogStep);
}
