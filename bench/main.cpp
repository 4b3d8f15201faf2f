/*
 * Runs the benchmark groups named on the command line, or all of them without arguments, and
 * prints their rows as one table.
 */
#include "measure.h"

#include <algorithm>
#include <iostream>

namespace {

struct Group {
    std::string_view name;
    void (*measure)();
};

constexpr Group kGroups[] = {
    {"large", bench::MeasureLargeInstall},        {"small", bench::MeasureSmallInstall},
    {"list", bench::MeasureListCommand},          {"growth", bench::MeasureGrowth},
    {"scripts", bench::MeasureGrowthWithScripts}, {"memory", bench::MeasurePeakMemory},
};

} // namespace

int main(int argc, char** argv)
try {
    bench::Require(test::Exists("/.qvx-sandbox"), "this program is for scripts/bench");
    const test::Strings wanted(argv + 1, argv + argc);
    for (const std::string& name : wanted) {
        // All names are checked before any group runs, so a misspelt one costs no measuring.
        bench::Require(std::ranges::count(kGroups, name, &Group::name) > 0, "there is no group " + name);
    }

    bench::PrintHeading();
    // The table sets the order, so `memory large` runs large first, and a repeated name runs once.
    for (const Group& group : kGroups) {
        if (wanted.empty() || std::ranges::count(wanted, group.name) > 0) {
            group.measure();
        }
    }
    return EXIT_SUCCESS;
} catch (const std::exception& error) {
    std::cerr << "benchmark: " << error.what() << '\n';
    return EXIT_FAILURE;
}
