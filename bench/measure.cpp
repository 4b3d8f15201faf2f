/*
 * Runs commands and the host as whole processes, takes medians over rounds, and prints each result
 * as a row of a Markdown table. A command that fails throws before its time is returned, so no
 * failed run enters a median. A missed target is only printed and does not stop the program.
 */
#include "measure.h"

#include "util/text.h"

#include <quor/process_runner.h>

#include <algorithm>
#include <chrono>
#include <iostream>

namespace bench {
namespace {

std::string Milliseconds(double seconds)
{
    return util::Format("%.1f ms", seconds * 1000);
}

} // namespace

void Require(bool succeeded, const std::string& complaint)
{
    if (!succeeded) {
        throw std::runtime_error(complaint);
    }
}

CommandRun TimeCommand(const test::Strings& argv)
{
    QUORUtils::ProcessRunner command(argv.front(), argv);
    const auto start = std::chrono::steady_clock::now();
    const int status = command.run(QUORUtils::ProcessRunner::Output::kCapture);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    // The clock has stopped by now, so building the message, which happens on success too, is not
    // timed.
    Require(status == 0, command.toString() + " gave " + std::to_string(status) + ": " +
                             command.getCapturedOutput() + command.getCapturedOutputErr());
    return {elapsed.count(), command.getCapturedOutput()};
}

Json::Value RunHost(const std::string& work, const std::string& argument)
{
    // The argument is passed even when empty, as the host insists on exactly two.
    const CommandRun run = TimeCommand({MEASURED_HOST, work, argument});
    Json::Value report = test::J(run.output);
    report["process_seconds"] = run.seconds;
    return report;
}

std::vector<double> Medians(int rounds, const std::vector<Contender>& contenders)
{
    for (const Contender& warmUp : contenders) {
        warmUp();
    }
    std::vector<std::vector<double>> samples(contenders.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < contenders.size(); ++i) {
            // One run of each contender per round, not all rounds of one in a row.
            samples[i].push_back(contenders[i]());
        }
    }
    std::vector<double> medians;
    for (std::vector<double>& times : samples) {
        std::ranges::sort(times);
        // Of 7 sorted times this takes the fourth; of an even number, the upper of the middle two.
        // There must be at least one round.
        medians.push_back(times[times.size() / 2]);
    }
    return medians;
}

void PrintHeading()
{
    std::cout << "| work | measured | reference | ratio | target | |\n|---|--:|---|--:|---|---|\n";
}

void PrintRow(const std::string& work, const std::string& measured, const std::string& reference,
              const std::string& ratio, const std::string& target, bool reached)
{
    const test::Strings cells = {work, measured, reference, ratio, target, reached ? "reached" : "MISSED"};
    // Flushed, so that finished rows are out even if later work throws.
    std::cout << "| " << util::Join(cells, " | ") << " |\n" << std::flush;
}

void PrintTimes(const std::string& work, double seconds, const std::string& reference,
                double referenceSeconds, double limit)
{
    const double ratio = seconds / referenceSeconds;
    // The unrounded ratio decides: 1.151 is shown as 1.15 and still misses a limit of 1.15.
    PrintRow(work, Milliseconds(seconds), reference + ": " + Milliseconds(referenceSeconds),
             util::Format("%.2f", ratio), util::Format("at most %g", limit), ratio <= limit);
}

void PrintPart(const std::string& work, double seconds, const std::string& reference, double referenceSeconds)
{
    const bool compared = !reference.empty();
    // Not through PrintRow, which would put a verdict in the last cell.
    const test::Strings cells = {work,
                                 Milliseconds(seconds),
                                 compared ? reference + ": " + Milliseconds(referenceSeconds) : "",
                                 compared ? util::Format("%.2f", seconds / referenceSeconds) : "",
                                 "",
                                 ""};
    std::cout << "| " << util::Join(cells, " | ") << " |\n" << std::flush;
}

void PrintPeak(const std::string& work, double mebibytes, double limit)
{
    // Exactly the limit counts as missed here, unlike in PrintTimes.
    PrintRow(work, util::Format("%.1f MiB", mebibytes), "", "", util::Format("under %g MiB", limit),
             mebibytes < limit);
}

} // namespace bench
