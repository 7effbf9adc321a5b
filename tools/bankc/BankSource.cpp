/*
 * Turns the text source of a sound bank into programs and writes them out again as plain text
 * tables. parse reads line by line: a program line opens a new program filled with default values,
 * and the lines after it change that program until the next one opens. The first fault stops the
 * reading, and the result then holds a message with the line and no programs at all. bankText and
 * trimsText take the programs in the same order, so line n of one output belongs to line n of the
 * other.
 */
#include "BankSource.h"

#include "params/ParamDef.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

namespace Vesk::BankSource
{
namespace
{
// Removing \r as well lets files with Windows line ends be read by a loop that splits at \n only.
std::string trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Accepts the text only if all of it is one finite number: "12x" fails because reading stops at x,
// and "inf", "nan" or an overflowing 1e999 fail the last test. out may be changed even on failure.
bool readNumber(const std::string& text, double& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return end != nullptr && *end == '\0' && std::isfinite(out);
}

// Exact comparison, so upper and lower case matter; -1 means that no row has the name.
int rowByName(const std::string& name)
{
    for (int row = 0; row < numParams; ++row)
        if (name == paramDefs[row].name)
            return row;
    return -1;
}

// Lowest and highest value a row accepts: its range, or the span of its choice values.
void rowLimits(int row, double& low, double& high)
{
    const auto& def = paramDefs[row];
    if (def.choiceList == nullptr)
    {
        low = def.minValue;
        high = def.maxValue;
        return;
    }

    // Start values beyond any choice, so the first one found replaces both.
    low = 1e30;
    high = -1e30;
    std::stringstream list(def.choiceList);
    std::string token;
    int k = 0;
    while (std::getline(list, token, ','))
    {
        token = trim(token);
        if (token.empty())
            continue;
        const auto eq = token.find('=');
        // A choice without a number of its own counts by its position among the non-empty ones.
        // For "A,B=5,C" the values are 0, 5 and 2, which gives the limits 0 and 5.
        double v = k;
        if (eq != std::string::npos && eq > 0)
            v = std::atof(token.c_str() + eq + 1);
        low = std::min(low, v);
        high = std::max(high, v);
        ++k;
    }
}

// One value per parameter row, in row order, so that a row number can be used as the index.
std::vector<float> defaults()
{
    std::vector<float> values;
    for (int row = 0; row < numParams; ++row)
        values.push_back(paramDefs[row].defaultValue);
    return values;
}
} // namespace

bool isAuditionPhrase(const std::string& name)
{
    return name == "chord" || name == "melody" || name == "arp";
}

// Blank lines and lines that start with # are skipped. What comes after the keyword checks must
// have the form Name = value.
Result parse(const std::string& text)
{
    Result result;
    std::istringstream in(text);
    std::string line;
    int lineNumber = 0;
    std::set<int> seen;            // parameter rows of the current program
    std::set<std::string> seenWord; // its phrase and about lines

    // Clears the programs so that a caller can't use half a bank. The message is built before the
    // call, so it may still name the current program, which lives in that list.
    auto fail = [&](const std::string& message) {
        result.programs.clear();
        result.error = "line " + std::to_string(lineNumber) + ": " + message;
        return result;
    };

    while (std::getline(in, line))
    {
        ++lineNumber;
        const auto t = trim(line);
        if (t.empty() || t[0] == '#')
            continue;

        if (t.rfind("program ", 0) == 0)
        {
            Program p;
            p.name = trim(t.substr(8));
            p.line = lineNumber;
            p.values = defaults();
            if (p.name.empty())
                return fail("a program needs a name");
            // bankText separates its fields with commas, so a comma in a name would shift the
            // values after it.
            if (p.name.find(',') != std::string::npos)
                return fail("program '" + p.name + "': a name cannot hold a comma");
            if (p.name.size() > 24)
                return fail("program '" + p.name + "': a name has at most 24 characters");
            result.programs.push_back(p);
            // Repeats are judged within one program; the next may set the same parameters again.
            seen.clear();
            seenWord.clear();
            continue;
        }

        if (result.programs.empty())
            return fail("expected 'program <name>' before '" + t + "'");

        auto& program = result.programs.back();

        if (t.rfind("trim ", 0) == 0)
        {
            double v = 0;
            if (! readNumber(trim(t.substr(5)), v) || v < 0.05 || v > 50.0)
                return fail("program '" + program.name + "': trim must be a number from 0.05 to 50");
            // Line numbers start at 1, so a trimLine other than 0 shows that a trim was already
            // read.
            if (program.trimLine != 0)
                return fail("program '" + program.name + "': trim is given twice");
            program.trim = v;
            program.trimLine = lineNumber;
            continue;
        }

        // The word must stand alone or be followed by a blank, so a longer name that starts with
        // it still reaches the parameter lookup.
        if (t.rfind("phrase", 0) == 0 && (t.size() == 6 || t[6] == ' ' || t[6] == '\t'))
        {
            const auto phrase = trim(t.substr(6));
            if (! isAuditionPhrase(phrase))
                return fail("program '" + program.name + "': phrase must be chord, melody or arp, not '" + phrase + "'");
            if (! seenWord.insert("phrase").second)
                return fail("program '" + program.name + "': phrase is given twice");
            program.phrase = phrase;
            continue;
        }

        if (t.rfind("about", 0) == 0 && (t.size() == 5 || t[5] == ' ' || t[5] == '\t'))
        {
            const auto about = trim(t.substr(5));
            if (about.empty())
                return fail("program '" + program.name + "': about needs a one-line description");
            // size() counts bytes, so a character outside ASCII uses up more than one of the 80.
            if (about.size() > 80)
                return fail("program '" + program.name + "': about has at most 80 characters");
            if (! seenWord.insert("about").second)
                return fail("program '" + program.name + "': about is given twice");
            program.about = about;
            continue;
        }

        const auto eq = t.find('=');
        if (eq == std::string::npos)
            return fail("program '" + program.name + "': expected 'Name = value', got '" + t + "'");

        const auto name = trim(t.substr(0, eq));
        const int row = rowByName(name);
        if (row < 0)
            return fail("program '" + program.name + "': unknown parameter '" + name + "'");
        if (! seen.insert(row).second)
            return fail("program '" + program.name + "': parameter '" + name + "' is set twice");

        double v = 0, low = 0, high = 0;
        rowLimits(row, low, high);
        if (! readNumber(trim(t.substr(eq + 1)), v))
            return fail("program '" + program.name + "': parameter '" + name + "' needs a number");
        // Compared as double, before the value is narrowed to float; both limits are allowed.
        if (v < low || v > high)
        {
            char range[96];
            std::snprintf(range, sizeof range, " lies outside %g to %g", low, high);
            return fail("program '" + program.name + "': parameter '" + name + "' value " + trim(t.substr(eq + 1)) + range);
        }
        program.values[(size_t) row] = (float) v;
    }
    return result;
}

// Writes at most five decimals and drops those that say nothing: 0.5 becomes "0.5" and 3 becomes
// "3". The zeros of 100 are kept, because stripping stops at the decimal point.
std::string formatValue(float v)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.5f", (double) v);
    std::string s = buffer;
    if (s.find('.') != std::string::npos)
    {
        while (! s.empty() && s.back() == '0')
            s.pop_back();
        if (! s.empty() && s.back() == '.')
            s.pop_back();
    }
    // A small negative value such as -0.000001 rounds to "-0.00000" and would otherwise keep its
    // sign.
    if (s == "-0")
        s = "0";
    return s;
}

// One line per program: the name, then the values in row order, separated by commas and ended by
// \n.
std::string bankText(const std::vector<Program>& programs)
{
    std::string out;
    for (const auto& p : programs)
    {
        out += p.name;
        for (float v : p.values)
            out += "," + formatValue(v);
        out += "\n";
    }
    return out;
}

// One trim per line with three decimals, so 1 is written as "1.000". The lines end in \r\n, unlike
// those of bankText.
std::string trimsText(const std::vector<Program>& programs)
{
    std::string out;
    for (const auto& p : programs)
    {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.3f\r\n", p.trim);
        out += buffer;
    }
    return out;
}
} // namespace Vesk::BankSource
