// Writes seed inputs for the fuzz targets from the project's own writers:
//   vesk_fuzz_seeds OUT_FOLDER
// makes OUT_FOLDER/{state,patch,fxb,midi}/ with states, patches, banks and MIDI files.
#include "files/BankFile.h"
#include "files/PatchFile.h"

#include <juce_events/juce_events.h>

namespace
{
// Creates the target folder on demand, so callers need not prepare it. A file of the same name is
// replaced whole, and a second run renews the seeds in place.
void write(const juce::File& dir, const char* name, const juce::MemoryBlock& bytes)
{
    dir.createDirectory();
    dir.getChildFile(name).replaceWithData(bytes.getData(), bytes.getSize());
}

juce::MemoryBlock stateOf(VeskProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

// Mixes markup characters with a control character, a two-byte letter, a symbol beyond the 16-bit
// range and U+FFFE. XML 1.0 does not allow character 1 or U+FFFE, so neither can stand in such a
// document as it is.
juce::String awkwardName()
{
    return juce::String("A<b>&\"c\" ") + juce::String::charToString(1) + juce::String::charToString(0xE9)
         + juce::String::charToString(0x1F3B9) + juce::String::charToString(0xFFFE);
}

juce::MemoryBlock midiFile(bool smpte, bool twoTracks)
{
    juce::MidiFile file;
    // 25 frames of 40 ticks make 1000 ticks a second, so here a tick is one millisecond and the
    // tempo events do not change its length. In the other form 96 ticks are a quarter note.
    if (smpte)
        file.setSmpteTimeFormat(25, 40);
    else
        file.setTicksPerQuarterNote(96);

    juce::MidiMessageSequence conductor, notes;
    conductor.addEvent(juce::MidiMessage::tempoMetaEvent(500000), 0);
    // Tick 192 is two quarter notes in, so the tempo changes while notes are still being played.
    conductor.addEvent(juce::MidiMessage::tempoMetaEvent(400000), 192);
    int tick = 0;
    for (int note : { 48, 60, 64, 67, 72 })
    {
        notes.addEvent(juce::MidiMessage::noteOn(1 + note % 3, note, (juce::uint8) 100), tick);
        // Notes start 48 ticks apart but last 80, so neighbours overlap by 32 ticks. The last runs
        // from 192 to 272, before the controller event at 340.
        notes.addEvent(juce::MidiMessage::noteOff(1 + note % 3, note), tick + 80);
        tick += 48;
    }
    notes.addEvent(juce::MidiMessage::pitchWheel(1, 12000), 20);
    notes.addEvent(juce::MidiMessage::controllerEvent(1, 123, 0), tick + 100);
    notes.updateMatchedPairs();

    if (twoTracks)
    {
        file.addTrack(conductor);
        file.addTrack(notes);
    }
    else
    {
        // A type 0 file holds a single track, so the tempo events are merged into the notes and
        // put in time order.
        notes.addSequence(conductor, 0);
        notes.sort();
        file.addTrack(notes);
    }

    juce::MemoryOutputStream out;
    file.writeTo(out, twoTracks ? 1 : 0);
    return out.getMemoryBlock();
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: vesk_fuzz_seeds OUT_FOLDER\n");
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    // An absolute argument is taken as it is; a relative one is resolved against the working
    // directory.
    const juce::File out(juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]));

    {
        VeskProcessor p;
        write(out.getChildFile("state"), "fresh", stateOf(p));
        p.setCurrentProgram(9);
        p.changeProgramName(9, "Renamed");
        write(out.getChildFile("state"), "with-bank", stateOf(p));

        // A short bank with every kind of name the writer escapes.
        p.patches.removeRange(3, p.patches.size() - 3);
        p.patches.getReference(1).name = awkwardName();
        p.patches.getReference(2).values.resize(10);
        // Program 9 was current and the list now ends at 2, so a program inside the shortened list
        // is chosen before saving. It is also the one cut to ten values.
        p.setCurrentProgram(2);
        write(out.getChildFile("state"), "short-bank", stateOf(p));
    }

    {
        VeskProcessor p;
        write(out.getChildFile("patch"), "program-0.veskpatch", Vesk::writePatch(p.patches[0]));
        // A copy, so the new name goes into the written patch and the processor's list keeps its
        // own.
        auto patch = p.patches[77];
        patch.name = awkwardName();
        write(out.getChildFile("patch"), "awkward.veskpatch", Vesk::writePatch(patch));
    }

    {
        VeskProcessor p;
        write(out.getChildFile("fxb"), "factory.fxb", Vesk::writeBank(p.patches, 0));
        p.patches.removeRange(2, p.patches.size() - 2);
        p.patches.getReference(1).name = awkwardName();
        write(out.getChildFile("fxb"), "two.fxb", Vesk::writeBank(p.patches, 1));
    }

    write(out.getChildFile("midi"), "type1.mid", midiFile(false, true));
    write(out.getChildFile("midi"), "type0.mid", midiFile(false, false));
    write(out.getChildFile("midi"), "smpte.mid", midiFile(true, true));
    return 0;
}
