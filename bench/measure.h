#pragma once

#include "support/files.h"

#include <functional>

// Work that fails throws, and so ends the benchmark without a figure.
namespace bench {

inline constexpr char kPackageCommand[] = "/usr/quor/bin/quorpkg";

void Require(bool succeeded, const std::string& complaint);

struct CommandRun {
    double seconds;
    std::string output;
};
/// Times a program from its start to its end, without a shell.
CommandRun TimeCommand(const test::Strings& argv);

/// The report of measured_host on one piece of work, with "process_seconds": its whole process from exec to
/// exit, as a command's are timed.
Json::Value RunHost(const std::string& work, const std::string& argument = "");

/// Does one run, checks its outcome, and gives the seconds that the work itself took.
using Contender = std::function<double()>;
/// The median of each contender. They take turns, so that a disturbance hits all alike, after a first round
/// that only warms the machine up.
std::vector<double> Medians(int rounds, const std::vector<Contender>& contenders);

void PrintHeading();
void PrintRow(const std::string& work, const std::string& measured, const std::string& reference,
              const std::string& ratio, const std::string& target, bool reached);
/// A row whose target is at most `limit` times the reference.
void PrintTimes(const std::string& work, double seconds, const std::string& reference,
                double referenceSeconds, double limit);
/// A row without a target: what the others are made of, or a comparison that only informs.
void PrintPart(const std::string& work, double seconds, const std::string& reference = "",
               double referenceSeconds = 0);
void PrintPeak(const std::string& work, double mebibytes, double limit);

// Each prints its rows, and leaves no package installed.
void MeasureLargeInstall();
void MeasureSmallInstall();
void MeasureListCommand();
void MeasureGrowth();
void MeasureGrowthWithScripts();
void MeasurePeakMemory();

} // namespace bench
