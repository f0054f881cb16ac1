// Normal maps of the terrain kit's tile sets.
#include "lodkit/pnmsample.h"

#include "lodkit/minierror.h"

#include <cmath>

namespace
{
const char kSource[] = "pnmsample";

// Column or row of the left/upper sample and the fraction towards the next.
void Locate(double f, int n, int* i0, double* frac)
{
    int i = static_cast<int>(std::floor(f));
    double r = f - i;
    if (i >= n - 1)
    {
        i = n - 2;
        r = 1.0;
    }
    *i0 = i;
    *frac = r;
}
} // namespace

void merge_normal_map(unsigned char* rgb, int width, int height, const unsigned char* normals,
                      int normal_width, int normal_height)
{
    if (width < 2 || height < 2 || normal_width < 2 || normal_height < 2)
        report_error(kSource, __LINE__);
    for (int j = 0; j < height; ++j)
    {
        const double fy = double(j) * (normal_height - 1) / (height - 1);
        int y0;
        double ry;
        Locate(fy, normal_height, &y0, &ry);
        for (int i = 0; i < width; ++i)
        {
            const double fx = double(normal_width - 1) * i / (width - 1);
            int x0;
            double rx;
            Locate(fx, normal_width, &x0, &rx);
            unsigned char* p = rgb + 3 * (size_t(i) + size_t(j) * width);
            p[2] = static_cast<unsigned char>(std::floor(0.3 * p[0] + 0.2 * p[2] + 0.5 * (p[1] + 1)));
            for (int c = 0; c < 2; ++c)
            {
                auto at = [&](int x, int y) {
                    return double(normals[3 * (size_t(x) + size_t(y) * normal_width) + c]);
                };
                const double top = at(x0, y0) * (1 - rx) + at(x0 + 1, y0) * rx;
                const double bottom = at(x0, y0 + 1) * (1 - rx) + at(x0 + 1, y0 + 1) * rx;
                p[c] = static_cast<unsigned char>(std::floor(top * (1 - ry) + bottom * ry + 0.5));
            }
        }
    }
}
