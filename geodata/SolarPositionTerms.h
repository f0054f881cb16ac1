// SPDX-License-Identifier: MIT
#pragma once
// The periodic-term tables of the sun position: the earth's heliocentric longitude (L0-L5),
// latitude (B0-B1) and radius vector (R0-R4) series, and the 63 nutation rows. They are compiled
// in (geodata/SolarPositionTerms.cpp is generated from data/solar-position-terms.txt by
// scripts/gen-solar-terms), so nothing is read at run time.

// One earth term: a * cos(b + c * millennium), millennium = Julian ephemeris millennium.
struct SolarEarthTerm
{
    double a, b, c;
};

struct SolarEarthSeries
{
    const SolarEarthTerm* terms;
    int count;
};

// One nutation row: multipliers of the five nutation arguments; delta psi = (psiA + psiB * century)
// * sin(sum), delta epsilon = (epsC + epsD * century) * cos(sum), in 0.0001 arc seconds.
struct SolarNutationTerm
{
    int y[5];
    double psiA, psiB, epsC, epsD;
};

constexpr int SolarNutationTermCount = 63;

extern const SolarEarthSeries SolarLongitudeSeries[6];
extern const SolarEarthSeries SolarLatitudeSeries[2];
extern const SolarEarthSeries SolarRadiusSeries[5];
extern const SolarNutationTerm SolarNutationTerms[SolarNutationTermCount];
