// SPDX-License-Identifier: MIT
// Roof skeleton against CGAL's straight skeleton (Epick, create_interior_straight_skeleton_2) on
// four outline families: convex (random angles on a circle), concave (a random star), with holes
// (a square with star holes) and near-degenerate (a regular polygon; a rectangle with jittered
// collinear points), each at n = 4 to 10,000 points, all slopes 45 degrees. Each row prints our
// build plus completion time, CGAL's time on the same points, their ratio, and whether the faces
// agree. CGAL runs in a child process that is stopped after a cap (KO_SKELETON_CGAL_CAP seconds,
// default 60); a capped row is judged by the skeleton's own checks. A small timing program rather
// than Google Benchmark: the large rows run once.
//   skeleton_bench [max_n]
#include "tests/culture/SkeletonCheck.h"
#include "tests/culture/cgal/CgalSkeleton.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
typedef std::chrono::steady_clock Clock;

const double Slope = skeltest::Pi / 4;

ContourList Family(const std::string& f, int n)
{
    const uint32_t seed = 1000u + static_cast<uint32_t>(n);
    if (f == "convex")
        return {skeltest::MakeContour(skeltest::ConvexOutline(n, 50.0, seed), Slope)};
    if (f == "star")
        return {skeltest::MakeContour(skeltest::StarOutline(n, 50.0, seed), Slope)};
    if (f == "holes")
        return skeltest::SquareWithHoles(n, 100.0, Slope, seed);
    if (f == "regular")
        return {skeltest::MakeContour(skeltest::RegularOutline(n, 50.0), Slope)};
    return {skeltest::MakeContour(skeltest::JitteredRectangle(n, 100.0, 60.0, 0.01, seed), Slope)};
}

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Repeats small rows until a fifth of a second has passed; large ones run once.
template <typename Run>
double TimeOf(Run run)
{
    int runs = 0;
    const Clock::time_point start = Clock::now();
    do
    {
        run();
        ++runs;
    } while (Seconds(start) < 0.2);
    return Seconds(start) / runs;
}

struct CgalRow
{
    double seconds = -1.0; // -1: capped or failed
    char faces[160] = "";
};

// CGAL's time and the face comparison, computed in a child process stopped after 'cap' seconds.
CgalRow RunCgal(const ContourList& list, const std::vector<skeltest::Face>& ours, double cap)
{
    CgalRow row;
    int fd[2];
    if (pipe(fd) != 0)
        return row;
    const pid_t child = fork();
    if (child == 0)
    {
        close(fd[0]);
        CgalRow out;
        std::vector<cgalref::RefFace> ref;
        bool built = true;
        out.seconds = TimeOf([&] { built = cgalref::ReferenceFaces(list, ref); });
        std::string same = !built ? "CGAL built nothing" : ours.empty() ? "-" : cgalref::CompareFaces(list, ours, ref);
        std::snprintf(out.faces, sizeof out.faces, "%s", same.empty() ? "same" : same.c_str());
        const ssize_t written = write(fd[1], &out, sizeof out);
        _exit(written == static_cast<ssize_t>(sizeof out) ? 0 : 1);
    }
    close(fd[1]);
    if (child < 0)
    {
        close(fd[0]);
        return row;
    }
    pollfd p = {fd[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(cap * 1000)) > 0 && read(fd[0], &row, sizeof row) == static_cast<ssize_t>(sizeof row))
    {
        waitpid(child, nullptr, 0);
    }
    else
    {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        row = CgalRow();
        std::snprintf(row.faces, sizeof row.faces, "CGAL capped after %.0f s", cap);
    }
    close(fd[0]);
    return row;
}
} // namespace

int main(int argc, char** argv)
{
    const int maxN = argc > 1 ? std::atoi(argv[1]) : 10000;
    const char* capText = std::getenv("KO_SKELETON_CGAL_CAP");
    const double cap = capText ? std::atof(capText) : 60.0;
    // A refused row has the skeleton's log line just above it (the log copies to standard output).
    std::printf("%-9s %6s %12s %12s %8s  %s\n", "family", "n", "ours ms", "CGAL ms", "ratio", "faces");
    std::fflush(stdout);
    for (const char* family : {"convex", "star", "holes", "regular", "jittered"})
    {
        for (int n : {4, 10, 100, 1000, 3000, 10000})
        {
            if (n > maxN)
                continue;
            const ContourList input = Family(family, n);
            ContourList list = input;
            koStraightSkeleton sk;
            std::list<SkelArc> done;
            const double ours = TimeOf([&] {
                list = input;
                done.clear();
                if (!sk.BuildSkeleton(list).empty())
                    done = sk.CompleteWingedEdgeStructure(list);
            });
            const skeltest::CheckResult check = skeltest::CheckSkeleton(list, done, true);
            const std::vector<skeltest::Face> faces = check.Ok() ? check.faces : std::vector<skeltest::Face>();
            const CgalRow ref = RunCgal(list, faces, cap);
            std::string verdict = done.empty() ? "ours refused" : !check.Ok() ? "check: " + check.error : ref.faces;
            if (ref.seconds < 0 && check.Ok())
                verdict += "; our checks hold";
            char cgalMs[32], ratio[32];
            if (ref.seconds >= 0)
            {
                std::snprintf(cgalMs, sizeof cgalMs, "%.3f", ref.seconds * 1e3);
                std::snprintf(ratio, sizeof ratio, "%.3f", ours / ref.seconds);
            }
            else
            {
                std::snprintf(cgalMs, sizeof cgalMs, "> %.0f", cap * 1e3);
                std::snprintf(ratio, sizeof ratio, "< %.3f", ours / cap);
            }
            std::printf("%-9s %6d %12.3f %12s %8s  %s\n", family, n, ours * 1e3, cgalMs, ratio, verdict.c_str());
            std::fflush(stdout);
        }
    }
    return 0;
}
