// SPDX-License-Identifier: MIT
// Set-up, extents, interpolation and the shared ray march of the height-field interfaces.
#include "geodata/koHeightField.h"

#include <cmath>

// Keeps a terrain's rectangle in earth and world coordinates and answers where points and rays
// stand relative to its ground. Initialisation stores the earth rectangle, configures the
// converter and derives the world rectangle from both; the grid set-up then divides that into post
// spacings, so the order matters. The ray march takes its step from these spacings and its limits
// from the world rectangle. Ground heights come from HeightAtWorldPoint and HeightAtGridPoint.
void koHeightField::ApplyEarthExtents(const DRect2& extents)
{
    _earthExtents = extents;
}

void koHeightField::GetHeightRange(float& minimum, float& maximum) const
{
    minimum = _minHeight;
    maximum = _maxHeight;
}

// --------------------------------------------------------------------------- koHeightField3d

void koHeightField3d::ApplyEarthExtents(const DRect2& extents)
{
    _earthExtents = extents;
    // The origin must move before the world extents are derived, since DeriveWorldExtents converts
    // through it.
    _converter.PlaceOrigin(DPoint2(extents.left, extents.bottom));
    DeriveWorldExtents();
}

// Gives 1 above the ground, 0 on or below it and -1 where no height is found, so the result is not
// a plain true or false.
int koHeightField3d::SideOfGround(const FPoint3& p) const
{
    float ground;
    if (!HeightAtWorldPoint(p, ground, false, 0, nullptr))
        return -1;
    return ground < p.y ? 1 : 0;
}

bool koHeightField3d::EarthToGroundPoint(const DPoint2& earth, FPoint3& world, int cultureFlags,
                                         bool trueElevation) const
{
    FPoint3 p;
    _converter.EarthToGround(earth, p.x, p.z);
    float altitude = 0.0f;
    bool ok = HeightAtWorldPoint(p, altitude, trueElevation, cultureFlags, nullptr);
    p.y = altitude;
    // Written even when the lookup fails; callers must test the result before relying on the
    // height.
    world = p;
    return ok;
}

void koHeightField3d::DeriveWorldExtents()
{
    _converter.EarthXYToGround(_earthExtents.left, _earthExtents.bottom, _worldExtents.left,
                               _worldExtents.bottom);
    _converter.EarthXYToGround(_earthExtents.right, _earthExtents.top, _worldExtents.right, _worldExtents.top);
    const float dx = _worldExtents.right - _worldExtents.left;
    const float dz = _worldExtents.top - _worldExtents.bottom;
    // A horizontal distance, without heights. The sign of dz does not matter once squared.
    _worldDiagonal = std::sqrt(dx * dx + dz * dz);
}

void koHeightField3d::InitExtents(int units, const DRect2& earthExtents, float minHeight, float maxHeight)
{
    _earthExtents = earthExtents;
    _minHeight = minHeight;
    _maxHeight = maxHeight;
    _converter.Configure(units, earthExtents);
    DeriveWorldExtents();
}

// ----------------------------------------------------------------------- koHeightFieldGrid3d

void koHeightFieldGrid3d::InitGrid(int units, const DRect2& earthExtents, float minHeight, float maxHeight,
                                   int columns, int rows)
{
    InitExtents(units, earthExtents, minHeight, maxHeight);
    _columns = columns;
    _rows = rows;
    // Fewer than two posts along an axis have no spacing; the steps stay 0 there.
    _worldStepX = columns > 1 ? (_worldExtents.right - _worldExtents.left) / (columns - 1) : 0.0f;
    // World z grows from top to bottom, so the negation makes the step positive, as IntersectRay
    // requires. Steps count gaps, not posts: 11 rows over 100 units give 10.
    _worldStepZ = rows > 1 ? -(_worldExtents.top - _worldExtents.bottom) / (rows - 1) : 0.0f;
    _earthStepX = columns > 1 ? (earthExtents.right - earthExtents.left) / (columns - 1) : 0.0;
    _earthStepY = rows > 1 ? (earthExtents.top - earthExtents.bottom) / (rows - 1) : 0.0;
}

void koHeightFieldGrid3d::ApplyEarthExtents(const DRect2& extents)
{
    koHeightField3d::ApplyEarthExtents(extents);
    _earthStepX = _columns > 1 ? (extents.right - extents.left) / (_columns - 1) : 0.0;
    _earthStepY = _rows > 1 ? (extents.top - extents.bottom) / (_rows - 1) : 0.0;
}

// Takes a fractional column and row, not earth or world coordinates. Blends the four surrounding
// posts when all have data, else takes the nearest one that has.
float koHeightFieldGrid3d::InterpolateGridHeight(double x, double y) const
{
    // Written so that NaN positions also fall outside.
    if (!(x >= 0.0 && x <= _columns - 1 && y >= 0.0 && y <= _rows - 1))
        return kNoData;
    int i = (int)x;
    int j = (int)y;
    double fx = x - i;
    double fy = y - j;
    // On the last column i + 1 would leave the grid, so the previous cell is used at its far edge:
    // with 5 columns, x = 4 becomes i = 3, fx = 1. Rows work likewise.
    if (i == _columns - 1)
    {
        i -= 1;
        fx = 1.0;
    }
    if (j == _rows - 1)
    {
        j -= 1;
        fy = 1.0;
    }
    const float h[4] = {HeightAtGridPoint(i, j, false), HeightAtGridPoint(i + 1, j, false),
                        HeightAtGridPoint(i, j + 1, false), HeightAtGridPoint(i + 1, j + 1, false)};
    int valid = 0;
    for (float v : h)
        if (v != kNoData)
            ++valid;
    // Bilinear blend: heights 10, 20, 30, 60 at fx = fy = 0.5 give 10 + 5 + 0.5 * (20 + 0.5 * 20)
    // = 30.
    if (valid == 4)
        return (float)(h[0] + fx * (h[1] - h[0]) + fy * ((h[2] - h[0]) + fx * (h[0] - h[1] - h[2] + h[3])));
    if (valid == 0)
        return kNoData;
    // Nearest corner with data; a corner without data counts 3.0, more than any real distance.
    const double d[4] = {fx * fx + fy * fy, (1 - fx) * (1 - fx) + fy * fy, fx * fx + (1 - fy) * (1 - fy),
                         (1 - fx) * (1 - fx) + (1 - fy) * (1 - fy)};
    int best = -1;
    double bestDistance = 0.0;
    for (int k = 0; k < 4; ++k)
    {
        const double dk = h[k] != kNoData ? d[k] : 3.0;
        // The strict comparison lets the lower index win a tie.
        if (best < 0 || dk < bestDistance)
        {
            best = k;
            bestDistance = dk;
        }
    }
    return h[best];
}

// Finds where a ray first passes from above the ground to on or below it, by marching in even
// horizontal steps and then bisecting. The origin may lie outside the extents, and the length of
// direction does not affect the step.
bool koHeightFieldGrid3d::IntersectRay(const FPoint3& origin, const FPoint3& direction, FPoint3& hit) const
{
    if (!std::isfinite(direction.x) || !std::isfinite(direction.y) || !std::isfinite(direction.z) ||
        !std::isfinite(origin.x) || !std::isfinite(origin.y) || !std::isfinite(origin.z))
        return false;

    float ground0 = 0.0f;
    const bool haveGround0 = HeightAtWorldPoint(origin, ground0, false, 0, nullptr);
    const float length = std::sqrt(direction.x * direction.x + direction.z * direction.z);

    // A vertical ray has no horizontal length to divide by, so the ground at the origin decides
    // alone. An upward ray hits only from below it, any other only from above.
    if (std::fabs(length) < 1e-6f)
    {
        hit = FPoint3(origin.x, ground0, origin.z);
        if (!haveGround0)
            return false;
        return direction.y > 0 ? origin.y < ground0 : origin.y > ground0;
    }
    if (haveGround0 && origin.y < ground0)
        return false;

    // A grid that is not set up would never advance.
    if (!(_worldStepX > 0.0f) || !(_worldStepZ > 0.0f))
        return false;
    // The smaller spacing keeps a step from exceeding one cell on either axis.
    const float step = _worldStepX <= _worldStepZ ? _worldStepX : _worldStepZ;
    // Scaled by horizontal length: direction (3, -1, 4) with step 10 gives (6, -2, 8).
    const FPoint3 delta = direction * (step / length);
    const FRect2& we = _worldExtents;

    // Start at the last whole step before the ray enters the extents (the samples stay those of
    // a march from the origin), so that a far origin costs nothing; a ray that never enters
    // misses at once.
    double tEnter = 0.0, tLeave = 1e300;
    const double o[2] = {origin.x, origin.z};
    const double dv[2] = {delta.x, delta.z};
    // The top edge is the low z bound, because world z grows towards the bottom.
    const double lo[2] = {we.left, we.top};
    const double hi[2] = {we.right, we.bottom};
    for (int a = 0; a < 2; ++a)
    {
        // With no movement on this axis the division is impossible; the origin is either between
        // the bounds throughout or never.
        if (dv[a] == 0.0)
        {
            if (o[a] < lo[a] || o[a] > hi[a])
                return false;
            continue;
        }
        double t0 = (lo[a] - o[a]) / dv[a];
        double t1 = (hi[a] - o[a]) / dv[a];
        if (t0 > t1)
        {
            double t = t0;
            t0 = t1;
            t1 = t;
        }
        if (t0 > tEnter)
            tEnter = t0;
        if (t1 < tLeave)
            tLeave = t1;
    }
    // Also catches extents wholly behind the origin, where tLeave is negative and tEnter still 0.
    if (tEnter > tLeave)
        return false;
    // For tEnter = 7.3 the march starts at step 6, leaving a sample before the entry to serve as
    // previous.
    double first = std::floor(tEnter) - 1.0;
    if (first < 0.0)
        first = 0.0;

    FPoint3 p = first > 0.0 ? FPoint3((float)(origin.x + first * delta.x), (float)(origin.y + first * delta.y),
                                      (float)(origin.z + first * delta.z))
                            : origin;
    FPoint3 previous = p;
    // A crossing counts only after a sample above the ground; a ray whose first sample with a
    // height is on or below it misses.
    bool above = false;
    // Every step advances one cell horizontally; the bound only guards against steps that
    // float rounding turns into no movement at all.
    const double maxSteps = (tLeave - first) + 4.0;
    bool crossed = false;
    for (double n = 0.0; n <= maxSteps; n += 1.0)
    {
        // Ends the march only when moving away from the extents, so samples ahead of the entry
        // pass.
        if ((p.x < we.left && delta.x < 0) || (p.x > we.right && delta.x > 0) || (p.z < we.top && delta.z < 0) ||
            (p.z > we.bottom && delta.z > 0))
            return false;
        float g;
        if (HeightAtWorldPoint(p, g, false, 0, nullptr))
        {
            if (p.y > g)
                above = true;
            else if (above)
            {
                crossed = true;
                break;
            }
            else
                return false;
        }
        // Trails p by one step, so at a crossing the two enclose the hit.
        previous = p;
        p = p + delta;
    }
    if (!crossed)
        return false;

    // Ten halvings narrow the step to 1/1024, about 0.01 for a step of 10. A midpoint without a
    // height leaves both ends as they are.
    FPoint3 a = previous, b = p;
    for (int k = 0; k < 10; ++k)
    {
        FPoint3 m = (a + b) * 0.5f;
        float g;
        if (HeightAtWorldPoint(m, g, false, 0, nullptr))
        {
            if (m.y > g)
                a = m;
            else
                b = m;
        }
    }
    FPoint3 m = (a + b) * 0.5f;
    float g;
    // Puts the hit exactly on the ground; without a height there, the midpoint's own y stays and
    // the hit still counts.
    if (HeightAtWorldPoint(m, g, false, 0, nullptr))
        m.y = g;
    hit = m;
    return true;
}
