// vesk-lv2ttl DSP_TTL MINOR MICRO
//
// Mends the LV2 description that the framework writes into the bundle (dsp.ttl), in place,
// after each build of the LV2 plug-in:
// - the version: the framework takes the last two parts of the product version, so 1.0.0
//   becomes lv2:minorVersion 0, which LV2 reserves for experimental plug-ins that hosts
//   should hide; MINOR and MICRO replace it;
// - the author's empty web and mail addresses, written as <>, which hosts read as the address
//   of the ttl file itself: left out;
// - the labels of list parameters: the framework writes each lv2:scalePoint's rdf:value as the
//   normalised value (0, 0.1, 0.2 ...) while the parameter's range, and every value the
//   plug-in reports, are the list index (0 to 10): a host would put "Saw" at 0.1. Each value
//   becomes its index, the normalised value times the parameter's lv2:maximum (their minimum
//   is 0).
// Exit status 0 when written, 1 when the file cannot be read or written.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

std::string trimmed(const std::string& s)
{
    const auto a = s.find_first_not_of(" \t");
    const auto b = s.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The number after `key` on a line such as "\tlv2:maximum 10\t ;".
bool numberAfter(const std::string& line, const std::string& key, double& value)
{
    const auto t = trimmed(line);
    if (! startsWith(t, key))
        return false;
    value = std::strtod(t.c_str() + key.size(), nullptr);
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: vesk-lv2ttl DSP_TTL MINOR MICRO\n");
        return 1;
    }
    std::ifstream in(argv[1]);
    if (! in)
    {
        std::fprintf(stderr, "vesk-lv2ttl: cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    in.close();

    std::ostringstream out;
    double maximum = 0.0;
    for (const auto& line : lines)
    {
        const auto t = trimmed(line);
        double v = 0.0;
        if (t == "foaf:homepage <> ;" || t == "foaf:mbox <> ;")
            continue;
        if (startsWith(t, "lv2:minorVersion "))
            out << "\tlv2:minorVersion " << argv[2] << " ;\n";
        else if (startsWith(t, "lv2:microVersion "))
            out << "\tlv2:microVersion " << argv[3] << " ;\n";
        else if (numberAfter(line, "rdf:value ", v))
            out << line.substr(0, line.find("rdf:value")) << "rdf:value " << std::lround(v * maximum) << " ;\n";
        else
        {
            if (numberAfter(line, "lv2:maximum ", v))
                maximum = v;
            out << line << "\n";
        }
    }

    std::ofstream file(argv[1], std::ios::trunc);
    file << out.str();
    if (! file)
    {
        std::fprintf(stderr, "vesk-lv2ttl: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
