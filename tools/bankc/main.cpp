// vesk-bankc: compiles the factory bank source into the two embedded assets.
//
//   vesk-bankc SOURCE.bank FACTORY.csv TRIMS.txt
//
// Exit status 0 on success; 1 with one line on stderr naming the program and the
// parameter when the source is wrong (nothing is written then); 2 on usage or I/O errors.
#include "BankSource.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

namespace
{
bool writeFile(const std::string& path, const std::string& text)
{
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary);
        if (! out)
            return false;
        out << text;
        if (! out.good())
            return false;
    }
    return std::rename(temp.c_str(), path.c_str()) == 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::cerr << "usage: vesk-bankc SOURCE.bank FACTORY.csv TRIMS.txt\n";
        return 2;
    }

    std::ifstream in(argv[1], std::ios::binary);
    if (! in)
    {
        std::cerr << "vesk-bankc: cannot read " << argv[1] << "\n";
        return 2;
    }
    std::stringstream text;
    text << in.rdbuf();

    const auto result = Vesk::BankSource::parse(text.str());
    if (! result.error.empty())
    {
        std::cerr << argv[1] << ": " << result.error << "\n";
        return 1;
    }
    if (result.programs.empty())
    {
        std::cerr << argv[1] << ": no programs\n";
        return 1;
    }

    if (! writeFile(argv[2], Vesk::BankSource::bankText(result.programs))
        || ! writeFile(argv[3], Vesk::BankSource::trimsText(result.programs)))
    {
        std::cerr << "vesk-bankc: cannot write the assets\n";
        return 2;
    }
    return 0;
}
