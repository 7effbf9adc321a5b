// A host reloading a session may select the remembered program right after restoring the
// saved state; that must not wipe the edits the state holds. A selection the user makes
// afterwards still gives the program back.
#include "ProcessorFixture.h"

#include <functional>

namespace
{
constexpr int program = 4;
constexpr int release = Vesk::Role::Osc1Release; // table row 7, 0..10

class ReloadSelection : public ProcessorTest
{
public: // the case table's steps drive the fixture
    using ProcessorTest::proc;

    // A saved session: `program` chosen, then Osc1Release edited to 2.5 (or left).
    juce::MemoryBlock session(bool edited)
    {
        VeskProcessor saved;
        saved.setCurrentProgram(program);
        if (edited)
        {
            auto& p = *saved.state.getParameter(Vesk::paramId(release));
            p.setValueNotifyingHost(p.convertTo0to1(2.5f));
        }
        juce::MemoryBlock block;
        saved.getStateInformation(block);
        return block;
    }

    void restore(const juce::MemoryBlock& block) { proc->setStateInformation(block.getData(), (int) block.getSize()); }

    void processOneBlock()
    {
        proc->prepareToPlay(48000.0, 64);
        juce::AudioBuffer<float> buffer(2, 64);
        juce::MidiBuffer midi;
        proc->processBlock(buffer, midi);
    }
};

TEST_F(ReloadSelection, KeepsRestoredEditsOnlyAgainstTheHostsReselection)
{
    const float factory = proc->patches[program].values[(size_t) release];
    ASSERT_NE(factory, 2.5f);

    struct Case
    {
        const char* what;
        bool edited;                               // the session holds an edit
        std::function<void(ReloadSelection&)> act; // what follows the restore
        float expected;                            // Osc1Release afterwards; < 0: the factory value
    };
    const Case cases[] = {
        { "host selects the restored program", true, [](auto& t) { t.proc->setCurrentProgram(program); }, 2.5f },
        { "user re-picks it once blocks ran", true,
          [](auto& t) {
              t.processOneBlock();
              t.proc->setCurrentProgram(program);
          },
          -1.0f },
        { "another program, then back", true,
          [](auto& t) {
              t.proc->setCurrentProgram(program + 1);
              t.proc->setCurrentProgram(program);
          },
          -1.0f },
        { "selected twice: the second is meant", true,
          [](auto& t) {
              t.proc->setCurrentProgram(program);
              t.proc->setCurrentProgram(program);
          },
          -1.0f },
        { "a patch loaded into the program", true,
          [](auto& t) {
              t.proc->patches.getReference(program).values[(size_t) release] = 4.0f;
              t.proc->setCurrentProgram(program);
          },
          4.0f },
        { "a session without edits", false, [](auto& t) { t.proc->setCurrentProgram(program); }, -1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        proc = std::make_unique<VeskProcessor>();
        restore(session(c.edited));
        proc->programChanged.store(false);
        c.act(*this);
        EXPECT_EQ(proc->getCurrentProgram(), program);
        EXPECT_FLOAT_EQ(live(release), c.expected < 0.0f ? factory : c.expected);
    }
}
} // namespace
