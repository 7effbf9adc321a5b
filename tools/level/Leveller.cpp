#include "Leveller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Vesk::Bank
{
double referenceLufs(const Program& program0, const PlaySpec& play)
{
    return renderProgram(program0.patch, "chord", play).lufs;
}

std::string trimText(double trim)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", trim);
    return buffer;
}

namespace
{
double clampTrim(double trim)
{
    return std::clamp(trim, lowestTrim, highestTrim);
}

double rounded(double trim)
{
    return clampTrim(std::round(trim * 1000.0) / 1000.0);
}
} // namespace

Levelled levelProgram(const Program& program, double target, const PlaySpec& play)
{
    Levelled result;
    result.index = program.index;
    result.trimBefore = program.patch.trim;

    auto trial = program;
    const auto measure = [&](double trim) {
        trial.patch.trim = (float) trim;
        ++result.renders;
        const auto take = auditionTake(trial, play);
        return std::pair { take.lufs, take.truePeakDb };
    };

    double trim = program.patch.trim;
    double lufs = measure(trim).first;
    result.lufsBefore = lufs;

    // Loudness against the trim, both in dB: 1 dB per dB while the output stage is linear,
    // less once it saturates.
    double slope = 1.0, lastTrim = trim, lastLufs = lufs;
    for (int step = 0; step < 12 && ! (std::abs(lufs - target) <= levelPrecision); ++step)
    {
        // Below the meter's gate nothing is measured yet: 40 dB up and measure again.
        const double next = clampTrim(std::isfinite(lufs) ? trim * std::pow(10.0, (target - lufs) / slope / 20.0) : trim * 100.0);
        if (next == trim)
            break; // at a limit of the range
        lastTrim = trim;
        lastLufs = lufs;
        trim = next;
        lufs = measure(trim).first;
        const double dTrim = 20.0 * std::log10(trim / lastTrim);
        if (std::abs(dTrim) > 0.01 && std::isfinite(lufs) && std::isfinite(lastLufs))
            slope = std::clamp((lufs - lastLufs) / dTrim, 0.2, 1.5);
    }

    // Three decimals: try the rounded trim and, when that lands off, its neighbours.
    double best = rounded(trim);
    auto [bestLufs, bestPeak] = measure(best);
    for (double candidate : { best - 0.001, best + 0.001 })
    {
        if (! (std::abs(bestLufs - target) > 0.05) || ! std::isfinite(bestLufs))
            break;
        const double c = rounded(candidate);
        if (c == best)
            continue;
        const auto [l, tp] = measure(c);
        if (std::abs(l - target) < std::abs(bestLufs - target))
        {
            best = c;
            bestLufs = l;
            bestPeak = tp;
        }
    }

    result.trim = best;
    result.lufsAfter = bestLufs;
    result.truePeak = bestPeak;
    return result;
}

std::string withTrims(const std::string& sourceText, const std::vector<BankSource::Program>& programs,
                      const std::map<int, double>& trims)
{
    // Line number -> replacement, and line number -> line to add after it.
    std::map<int, std::string> replace, addAfter;
    for (const auto& [index, trim] : trims)
    {
        if (index < 0 || (size_t) index >= programs.size())
            continue;
        const auto& p = programs[(size_t) index];
        if (p.trimLine > 0)
            replace[p.trimLine] = "trim " + trimText(trim);
        else
            addAfter[p.line] = "trim " + trimText(trim);
    }

    std::string out;
    size_t pos = 0;
    for (int line = 1; pos < sourceText.size(); ++line)
    {
        const auto end = sourceText.find('\n', pos);
        const auto next = end == std::string::npos ? sourceText.size() : end + 1;
        std::string text = sourceText.substr(pos, next - pos);
        // The line's own ending (LF, CR LF or none at the end of the file).
        std::string ending;
        while (! text.empty() && (text.back() == '\n' || text.back() == '\r'))
        {
            ending.insert(ending.begin(), text.back());
            text.pop_back();
        }

        if (const auto r = replace.find(line); r != replace.end())
        {
            const auto indent = text.substr(0, text.find_first_not_of(" \t"));
            out += indent + r->second + ending;
        }
        else
        {
            out += text + ending;
        }

        if (const auto a = addAfter.find(line); a != addAfter.end())
            out += (ending.empty() ? std::string("\n") : std::string()) + a->second + (ending.empty() ? "" : ending);
        pos = next;
    }
    return out;
}
} // namespace Vesk::Bank
