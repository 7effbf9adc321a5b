#include "BankDocs.h"
#include "Fixed.h"

#include "Leveller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace Vesk::Bank
{
namespace
{
// Markdown table cells hold no bar.
std::string cell(std::string s)
{
    for (size_t at = s.find('|'); at != std::string::npos; at = s.find('|', at + 2))
        s.replace(at, 1, "\\|");
    return s;
}

// Categories in bank order with their programs' count.
std::vector<std::pair<std::string, int>> categoriesInOrder(const Bank& bank)
{
    std::vector<std::pair<std::string, int>> order;
    for (const auto& p : bank.programs)
    {
        const auto found = std::find_if(order.begin(), order.end(), [&p](const auto& e) { return e.first == p.category; });
        if (found == order.end())
            order.emplace_back(p.category, 1);
        else
            ++found->second;
    }
    return order;
}

// One colour per category, far apart in hue and lightness.
juce::Colour categoryColour(size_t k)
{
    static const juce::uint32 palette[] { 0xff1f77b4, 0xffff7f0e, 0xff2ca02c, 0xffd62728, 0xff9467bd, 0xff8c564b, 0xffe377c2,
                                          0xff7f7f7f, 0xffbcbd22, 0xff17becf, 0xff393b79, 0xffad494a, 0xff637939, 0xffce6dbd,
                                          0xff843c39, 0xff3182bd };
    return juce::Colour(palette[k % std::size(palette)]);
}

juce::Font font(float height, bool bold = false)
{
    // Liberation Sans by name, as the skin tool draws its pictures.
    return juce::Font("Liberation Sans", bold ? "Bold" : "Regular", height);
}

struct Axis
{
    double low, high;
    bool logarithmic;
    std::vector<double> ticks;
    std::string unit;

    double fraction(double v) const
    {
        v = std::clamp(v, low, high);
        return logarithmic ? std::log(v / low) / std::log(high / low) : (v - low) / (high - low);
    }
};

std::string tickText(double v, const std::string& unit)
{
    if (unit == "Hz" && v >= 1000.0)
        return fixed(v / 1000.0, v < 10000.0 && std::fmod(v, 1000.0) != 0.0 ? 1 : 0) + " kHz";
    if (unit == "ms" && v >= 1000.0)
        return fixed(v / 1000.0, 0) + " s";
    return fixed(v, 0) + " " + unit;
}

void drawPanel(juce::Graphics& g, juce::Rectangle<float> area, const Bank& bank, const std::map<std::string, size_t>& colourOf,
               const Axis& x, const Axis& y, const std::string& title, const std::string& yName,
               double (*yOf)(const Profile&))
{
    g.setColour(juce::Colours::black);
    g.setFont(font(17.0f, true));
    g.drawText(title, area.removeFromTop(28.0f), juce::Justification::centred);

    auto plot = area.withTrimmedLeft(70.0f).withTrimmedBottom(50.0f).withTrimmedRight(10.0f);
    g.setColour(juce::Colour(0xfff4f4f4));
    g.fillRect(plot);

    g.setFont(font(12.0f));
    for (double t : x.ticks)
    {
        const float px = plot.getX() + (float) x.fraction(t) * plot.getWidth();
        g.setColour(juce::Colour(0xffdddddd));
        g.drawVerticalLine((int) px, plot.getY(), plot.getBottom());
        g.setColour(juce::Colours::black);
        g.drawText(tickText(t, x.unit), juce::Rectangle<float>(px - 40.0f, plot.getBottom() + 4.0f, 80.0f, 16.0f),
                   juce::Justification::centred);
    }
    for (double t : y.ticks)
    {
        const float py = plot.getBottom() - (float) y.fraction(t) * plot.getHeight();
        g.setColour(juce::Colour(0xffdddddd));
        g.drawHorizontalLine((int) py, plot.getX(), plot.getRight());
        g.setColour(juce::Colours::black);
        g.drawText(tickText(t, y.unit), juce::Rectangle<float>(plot.getX() - 68.0f, py - 8.0f, 62.0f, 16.0f),
                   juce::Justification::centredRight);
    }
    g.setColour(juce::Colours::black);
    g.drawRect(plot, 1.0f);
    g.setFont(font(14.0f));
    g.drawText("brightness: spectral centroid of the held chord", juce::Rectangle<float>(plot.getX(), plot.getBottom() + 24.0f, plot.getWidth(), 20.0f),
               juce::Justification::centred);
    {
        juce::Graphics::ScopedSaveState saved(g);
        const auto centre = juce::Point<float>(area.getX() + 12.0f, plot.getCentreY());
        g.addTransform(juce::AffineTransform::rotation(-juce::MathConstants<float>::halfPi, centre.x, centre.y));
        g.drawText(yName, juce::Rectangle<float>(centre.x - 200.0f, centre.y - 10.0f, 400.0f, 20.0f), juce::Justification::centred);
    }

    g.setFont(font(11.0f));
    for (size_t i = 0; i < bank.programs.size(); ++i)
    {
        const auto& f = bank.profiles[i];
        const float px = plot.getX() + (float) x.fraction(f.centroidHz) * plot.getWidth();
        const float py = plot.getBottom() - (float) y.fraction(yOf(f)) * plot.getHeight();
        const auto colour = categoryColour(colourOf.at(bank.programs[i].category));
        g.setColour(colour);
        g.fillEllipse(px - 5.0f, py - 5.0f, 10.0f, 10.0f);
        g.setColour(colour.darker(0.6f));
        g.drawText(juce::String(bank.programs[i].index), juce::Rectangle<float>(px + 5.0f, py - 13.0f, 30.0f, 12.0f),
                   juce::Justification::centredLeft);
    }
}

double attackMs(const Profile& f)
{
    return 1000.0 * f.attack;
}

double decayDb(const Profile& f)
{
    return f.decayDb;
}
} // namespace

std::string listingMarkdown(const Bank& bank)
{
    std::string s;
    s += "# The factory bank\n\n";
    s += "Generated by `vesk-level --docs docs` from `assets/bank/factory.bank`: do not edit by hand.\n\n";
    s += std::to_string(bank.programs.size()) + " programs in " + std::to_string(categoriesInOrder(bank).size())
         + " categories. Every program is levelled so that its audition phrase (the chord for polyphonic programs, "
           "the melody for mono ones, the arpeggio phrase for arpeggiated ones) plays at the loudness of program 0 "
           "on the chord, "
         + fixed(bank.reference, 1) + " LUFS (ITU-R BS.1770-4, measured at 48 kHz with `--seed 1`).\n\n";
    s += "![Every program by brightness against attack time and against how far a held note falls in 3 s, "
         "coloured by category](factory-bank.png)\n\n";

    s += "| category | programs |\n|---|---|\n";
    int first = 0;
    for (const auto& [category, count] : categoriesInOrder(bank))
    {
        s += "| " + cell(category) + " | " + std::to_string(first) + (count > 1 ? "–" + std::to_string(first + count - 1) : "") + " |\n";
        first += count;
    }

    s += "\n| # | name | category | engines | phrase | LUFS | trim | sound |\n|---|---|---|---|---|---|---|---|\n";
    for (size_t i = 0; i < bank.programs.size(); ++i)
    {
        const auto& p = bank.programs[i];
        const auto& f = bank.profiles[i];
        s += "| " + std::to_string(p.index) + " | " + cell(p.name) + " | " + cell(p.category) + " | " + f.traits.engines() + " | "
             + p.phrase + " | " + fixed(f.auditionLufs, 1) + " | " + trimText(p.patch.trim) + " | " + cell(p.about) + " |\n";
    }
    return s;
}

juce::Image bankPicture(const Bank& bank)
{
    constexpr int width = 1800, height = 860;
    juce::Image image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    g.fillAll(juce::Colours::white);

    const auto order = categoriesInOrder(bank);
    std::map<std::string, size_t> colourOf;
    for (size_t k = 0; k < order.size(); ++k)
        colourOf[order[k].first] = k;

    auto area = juce::Rectangle<float>(0.0f, 0.0f, (float) width, (float) height).reduced(16.0f);
    g.setColour(juce::Colours::black);
    g.setFont(font(22.0f, true));
    g.drawText("VESk factory bank: " + juce::String((int) bank.programs.size()) + " programs by brightness and envelope",
               area.removeFromTop(34.0f), juce::Justification::centredLeft);

    // Legend on the right: one colour per category, with its program range.
    auto legend = area.removeFromRight(190.0f).withTrimmedTop(40.0f);
    g.setFont(font(15.0f));
    int first = 0;
    for (size_t k = 0; k < order.size(); ++k)
    {
        auto row = legend.removeFromTop(26.0f);
        g.setColour(categoryColour(k));
        g.fillEllipse(row.getX() + 4.0f, row.getCentreY() - 6.0f, 12.0f, 12.0f);
        g.setColour(juce::Colours::black);
        const int count = order[k].second;
        g.drawText(juce::String(order[k].first) + "  " + juce::String(first) + (count > 1 ? "-" + juce::String(first + count - 1) : juce::String()),
                   row.withTrimmedLeft(24.0f), juce::Justification::centredLeft);
        first += count;
    }

    const Axis brightness { 100.0, 8000.0, true, { 100, 200, 500, 1000, 2000, 5000 }, "Hz" };
    const Axis attack { 2.0, 3000.0, true, { 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000 }, "ms" };
    const Axis decay { 0.0, 100.0, false, { 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100 }, "dB" };

    const float half = area.getWidth() / 2.0f;
    drawPanel(g, area.removeFromLeft(half).reduced(6.0f), bank, colourOf, brightness, attack,
              "attack: time to within 3 dB of the held chord's peak", "attack (log scale)", attackMs);
    drawPanel(g, area.reduced(6.0f), bank, colourOf, brightness, decay, "decay: fall of a held C4 after 3 s",
              "fall after 3 s (dB)", decayDb);
    return image;
}

bool writeDocs(const Bank& bank, const juce::File& folder, std::string& error)
{
    if (! folder.isDirectory() && ! folder.createDirectory())
    {
        error = "cannot make the folder " + folder.getFullPathName().toStdString();
        return false;
    }

    const auto listing = listingMarkdown(bank);
    const auto md = folder.getChildFile("factory-bank.md");
    if (! md.replaceWithData(listing.data(), listing.size()))
    {
        error = "cannot write " + md.getFullPathName().toStdString();
        return false;
    }

    juce::MemoryOutputStream png;
    juce::PNGImageFormat format;
    const auto pictureFile = folder.getChildFile("factory-bank.png");
    if (! format.writeImageToStream(bankPicture(bank), png) || ! pictureFile.replaceWithData(png.getData(), png.getDataSize()))
    {
        error = "cannot write " + pictureFile.getFullPathName().toStdString();
        return false;
    }
    return true;
}
} // namespace Vesk::Bank
