#pragma once
// A coordinate transformation into the Dymaxion net. It applies the transformation it wraps
// (from the source system to longitude and latitude in degrees) and then maps every point onto
// the unfolded icosahedron, where a triangle's edge has length 1.
#include "geodata/DymaxionIcosahedron.h"

#include <ogr_spatialref.h>

class DymaxOCT : public OGRCoordinateTransformation
{
public:
    // Takes ownership of the wrapped transformation. Without one the input is taken as
    // longitude and latitude in degrees.
    DymaxOCT(OGRCoordinateTransformation* wrapped, bool towardsPlane);
    ~DymaxOCT() override;
    DymaxOCT(const DymaxOCT&) = delete;
    DymaxOCT& operator=(const DymaxOCT&) = delete;

    // Those of the wrapped transformation; null without one.
    OGRSpatialReference* GetSourceCS() override;
    OGRSpatialReference* GetTargetCS() override;

    // Converts every point; z is changed only by the wrapped transformation. A point that fails
    // becomes (0, 0) and gets FALSE in success[]. With success[] given, TRUE when at least one
    // point was converted; without it, TRUE only when all were (a caller that cannot tell the
    // points apart must not take a partial result for a whole one).
    int Transform(int count, double* x, double* y, double* z, double* t, int* success) override;
    using OGRCoordinateTransformation::Transform;

    // The same as Transform with success[] (or null).
    int TransformEx(int count, double* x, double* y, double* z, int* success);

    OGRCoordinateTransformation* Clone() const override;
    // The net has no inverse mapping here: null.
    OGRCoordinateTransformation* GetInverse() const override;

    const DymaxionIcosahedron& Model() const { return m_model; }

private:
    OGRCoordinateTransformation* m_wrapped;
    bool m_towardsPlane;
    DymaxionIcosahedron m_model;
};
