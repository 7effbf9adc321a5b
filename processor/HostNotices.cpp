#include "PluginProcessor.h"

// What the plug-in wrappers tell their hosts about parameter values, beyond the change
// notices that setValueNotifyingHost sends by itself.
//
// LV2: the framework's wrapper sends a host a parameter's value only when the parameter
// changes, and answers no request for the current values, so a host that never saw a
// change shows nothing (or 0) for every parameter. The processor therefore announces every
// value through the wrapper's change path after instantiation, after a state restore and
// after a program change.
//
// VST3: when a host selects a program from its own thread (not the framework's message
// thread) the wrapper queues the program's values and sends them to the host with the next
// processed block. A state restore right after the selection (a host reloading a session
// selects the remembered program, then restores the saved state) is kept from the host
// while it runs, so the queued program values still go out afterwards and the host writes
// them back over the restored edits. The first host call from such a thread after the
// restore republishes the restored values, which replaces the queued ones. Every VST3 host
// makes such a call before processing: the controller's setComponentState, which follows
// the component's setState, asks for the current program.

namespace
{
bool onMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm == nullptr || mm->isThisTheMessageThread();
}
} // namespace

void VeskProcessor::announceParameters()
{
    for (auto* p : getParameters())
        p->sendValueChangedMessageToListeners(p->getValue());
}

void VeskProcessor::announceToLv2Host()
{
    if (wrapperType == wrapperType_LV2)
        announceParameters();
}

// Around a session reload hosts select the program they remember, some before restoring
// the state (traced in Ardour's VST3 host), some after it. A restored state whose values
// differ from its program's carries edits, and a selection of that same, unchanged program
// before the next processed block is such a host's reload, not a request to revert: it keeps
// the restored values. A re-pick once blocks have run reverts to the program, as a preset list
// does, and so does any selection after the program itself was changed (a patch loaded into it).
bool VeskProcessor::isReloadReselection(int index)
{
    if (! reloadGuard.exchange(false))
        return false;
    return index == currentProgram.load() && patches.getReference(index).values == reloadGuardValues;
}

void VeskProcessor::stateRestored()
{
    Patch live;
    captureCurrent(live);
    const auto& program = patches.getReference(currentProgram.load());
    bool edited = program.values.size() != live.values.size();
    for (size_t i = 0; ! edited && i < live.values.size(); ++i)
        edited = std::abs(live.values[i] - program.values[i]) > 1.0e-4f * juce::jmax(1.0f, std::abs(program.values[i]));
    reloadGuardValues = program.values;
    reloadGuard.store(edited);

    announceToLv2Host();
    if (wrapperType == wrapperType_VST3 && ! onMessageThread())
        republishPending.store(true);
}

int VeskProcessor::getCurrentProgram()
{
    if (republishPending.load() && ! onMessageThread() && republishPending.exchange(false))
        announceParameters();
    return currentProgram.load();
}
