// The built LV2 bundle as an LV2 host sees it: the host (like jalv or Ardour) knows a
// parameter's value only from the patch:Set messages the plug-in writes to its output, so
// every parameter must be reported after instantiation, after a program preset and after a
// state restore, with the value the plug-in holds (read back from its saved state).
//
// Runs the bundle through lilv with the LV2_PATH given by the environment.
#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Parameters and presets are named by this URI, a colon and an ID. run(), send() and
// choosePreset() build or strip that prefix, so it has to match the bundle exactly.
const char* const pluginUri = "https://vesk.invalid/plugins/vesk";
constexpr uint32_t blockSize = 256;
// In bytes. The atom buffers hold 64-bit words, so each gets an eighth of this as its element
// count, 16384.
constexpr size_t atomCapacity = 1 << 17;

// The host's URI table in both directions. LV2 reserves URID 0 for "no value", so the empty string
// fills index 0 and the first real URI gets 1. Hosts and features keep pointers to the table, so
// it must outlive them.
struct UridMap
{
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris { "" };

    LV2_URID map(const char* uri)
    {
        // The new ID is the list size before the push, which keeps each ID equal to its index in
        // `uris`. For a known URI emplace changes nothing and the stored ID is returned.
        auto [it, added] = ids.emplace(uri, (LV2_URID) uris.size());
        if (added)
            uris.push_back(uri);
        return it->second;
    }
    static LV2_URID mapFn(LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*>(h)->map(uri); }
    static const char* unmapFn(LV2_URID_Unmap_Handle h, LV2_URID id)
    {
        auto& self = *static_cast<UridMap*>(h);
        return id < self.uris.size() ? self.uris[id].c_str() : nullptr;
    }
};

// juce::MemoryBlock's base-64 form: "<size>.<chars>", six bits per character, low bit first.
std::vector<uint8_t> decodeJuceBase64(const std::string& text)
{
    static const std::string table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    // A dot is also a valid digit of the encoding, so the first one is the separator: the size in
    // front is decimal and holds none.
    const auto dot = text.find('.');
    if (dot == std::string::npos)
        return {};
    // Starts at zero because the loop below only sets bits. The length comes from the size prefix,
    // not from the number of characters.
    std::vector<uint8_t> out((size_t) std::stoul(text.substr(0, dot)), 0);
    size_t bit = 0;
    for (char c : text.substr(dot + 1))
    {
        const auto v = table.find(c);
        // The first character fills bits 0 to 5, the next 6 to 11, and so on. For "2.AB", A is 1
        // and sets bit 0, B is 2 and sets bit 7, giving the bytes 129 and 0. Padding bits past the
        // end are dropped, and a character outside the table takes up no bits.
        for (size_t b = 0; b < 6 && v != std::string::npos; ++b, ++bit)
            if ((v >> b & 1) != 0 && bit / 8 < out.size())
                out[bit / 8] |= (uint8_t) (1 << (bit % 8));
    }
    return out;
}

// A minimal LV2 host around one instance, which it owns; the world, plug-in description and URI
// table are borrowed. The instance is connected to buffers inside this object, so those must not
// be resized after construction. Check ok() before use. Each run() delivers what send() queued and
// collects the reports.
class Host
{
public:
    Host(LilvWorld* w, const LilvPlugin* p, UridMap& u) : world(w), plugin(p), urids(u)
    {
        mapFeatureData = { &urids, UridMap::mapFn };
        unmapFeatureData = { &urids, UridMap::unmapFn };
        maxBlock = (int32_t) blockSize;
        // The options point at the members maxBlock and minBlock, so the values stay readable
        // after the constructor. The all-zero entry ends the array.
        options = {
            { LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), urids.map(LV2_ATOM__Int), &maxBlock },
            { LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), urids.map(LV2_ATOM__Int), &minBlock },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        featureStore = { { LV2_URID__map, &mapFeatureData },
                         { LV2_URID__unmap, &unmapFeatureData },
                         { LV2_OPTIONS__options, options.data() },
                         { LV2_BUF_SIZE__boundedBlockLength, nullptr } };
        // Pointers are taken only once featureStore is complete, since growing it could move its
        // elements. LV2 expects the list to end with a null pointer.
        for (auto& f : featureStore)
            features.push_back(&f);
        features.push_back(nullptr);

        // On failure the constructor stops here: both atom port indexes stay -1, ok() is false and
        // the destructor has nothing to release.
        instance = lilv_plugin_instantiate(plugin, 48000.0, features.data());
        if (instance == nullptr)
            return;

        const uint32_t ports = lilv_plugin_get_num_ports(plugin);
        // Buffers are indexed by port number, so ports of another kind leave theirs unused. All
        // sizes are set before the loop connects ports, because the plug-in keeps the raw
        // addresses.
        audio.assign(ports, std::vector<float>(blockSize, 0.0f));
        controls.assign(ports, 0.0f);
        inBuffer.resize(atomCapacity / 8);
        outBuffer.resize(atomCapacity / 8);
        LilvNode* atomPort = lilv_new_uri(world, LV2_ATOM__AtomPort);
        LilvNode* audioPort = lilv_new_uri(world, LV2_CORE__AudioPort);
        LilvNode* input = lilv_new_uri(world, LV2_CORE__InputPort);
        for (uint32_t i = 0; i < ports; ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
            const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
            if (lilv_port_is_a(plugin, port, atomPort))
            {
                if (lilv_port_is_a(plugin, port, input))
                    inPort = i;
                else
                    outPort = i;
                lilv_instance_connect_port(instance, i, lilv_port_is_a(plugin, port, input) ? (void*) inBuffer.data() : (void*) outBuffer.data());
            }
            else if (lilv_port_is_a(plugin, port, audioPort))
                lilv_instance_connect_port(instance, i, audio[i].data());
            else
            {
                // Controls start at 0 except the one whose symbol is "enabled", which starts at 1.
                // The symbol index lets the state callbacks find a control by name.
                controls[i] = symbol == "enabled" ? 1.0f : 0.0f;
                controlIndex[symbol] = i;
                lilv_instance_connect_port(instance, i, &controls[i]);
            }
        }
        lilv_node_free(atomPort);
        lilv_node_free(audioPort);
        lilv_node_free(input);
        lilv_instance_activate(instance);
        // The first run() needs a valid, empty input sequence, not just zeroed memory.
        clearInput();
    }

    ~Host()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
        }
    }

    bool ok() const { return instance != nullptr && inPort >= 0 && outPort >= 0; }

    // One block; what the plug-in reported lands in `reported` (parameter ID -> value).
    void run()
    {
        // Before a run the output atom tells the plug-in how much room it has: the capacity less
        // the 8-byte atom header, 131064 bytes. The plug-in replaces this header with its own
        // sequence, so it is set again for each block.
        auto* out = reinterpret_cast<LV2_Atom_Sequence*>(outBuffer.data());
        out->atom.size = (uint32_t) (atomCapacity - sizeof(LV2_Atom));
        out->atom.type = urids.map(LV2_ATOM__Chunk);
        lilv_instance_run(instance, blockSize);
        // Emptied straight after the run, so a message from send() is delivered once and not
        // repeated in the next block.
        clearInput();

        const LV2_URID patchSet = urids.map(LV2_PATCH__Set), property = urids.map(LV2_PATCH__property),
                       value = urids.map(LV2_PATCH__value), object = urids.map(LV2_ATOM__Object),
                       atomFloat = urids.map(LV2_ATOM__Float), atomUrid = urids.map(LV2_ATOM__URID);
        const std::string prefix = std::string(pluginUri) + ":";
        LV2_ATOM_SEQUENCE_FOREACH(out, ev)
        {
            if (ev->body.type != object)
                continue;
            const auto* obj = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
            if (obj->body.otype != patchSet)
                continue;
            const LV2_Atom* key = nullptr;
            const LV2_Atom* val = nullptr;
            // A key that the object lacks leaves its pointer null. The test below therefore checks
            // presence before type, and skips messages that do not carry a URID property with a
            // float value.
            lv2_atom_object_get(obj, property, &key, value, &val, 0);
            if (key == nullptr || val == nullptr || key->type != atomUrid || val->type != atomFloat)
                continue;
            std::string uri = UridMap::unmapFn(&urids, reinterpret_cast<const LV2_Atom_URID*>(key)->body);
            // A match at position 0 means the URI starts with the prefix; the rest, such as
            // p00003492, is the key. A later report overwrites an earlier one, and entries stay
            // across blocks until a test clears them.
            if (uri.rfind(prefix, 0) == 0)
                reported[uri.substr(prefix.size())] = reinterpret_cast<const LV2_Atom_Float*>(val)->body;
        }
    }

    // A host write of one parameter, sent with the next block.
    void send(const std::string& id, float v)
    {
        // Writes from the start of the input buffer, so a second send() before the next run()
        // replaces the first instead of joining it.
        LV2_Atom_Forge forge;
        lv2_atom_forge_init(&forge, &mapFeatureData);
        lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(inBuffer.data()), atomCapacity);
        LV2_Atom_Forge_Frame seq, obj;
        lv2_atom_forge_sequence_head(&forge, &seq, 0);
        // Time 0 places the event on the first frame of the next block.
        lv2_atom_forge_frame_time(&forge, 0);
        lv2_atom_forge_object(&forge, &obj, 0, urids.map(LV2_PATCH__Set));
        lv2_atom_forge_key(&forge, urids.map(LV2_PATCH__property));
        lv2_atom_forge_urid(&forge, urids.map((std::string(pluginUri) + ":" + id).c_str()));
        lv2_atom_forge_key(&forge, urids.map(LV2_PATCH__value));
        lv2_atom_forge_float(&forge, v);
        // Frames close in reverse order of opening: the object first, then the sequence around it.
        lv2_atom_forge_pop(&forge, &obj);
        lv2_atom_forge_pop(&forge, &seq);
    }

    // The plug-in supplies its own state and portValue() the control values. The caller owns the
    // result and must free it with lilv_state_free().
    LilvState* save()
    {
        return lilv_state_new_from_instance(plugin, instance, &mapFeatureData, nullptr, nullptr, nullptr, nullptr,
                                            portValue, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());
    }

    void restore(const LilvState* state) { lilv_state_restore(state, instance, setPortValue, this, 0, features.data()); }

    // The parameter values inside a saved state: the plug-in's XML, its "PARAM" children.
    std::map<std::string, float> valuesIn(const LilvState* state)
    {
        // The state is written out as Turtle text, which lilv allocates and lilv_free() releases.
        // A null result becomes an empty string and so an empty map, which expectReported()
        // rejects by its size check.
        char* text = lilv_state_to_string(world, &mapFeatureData, &unmapFeatureData, state, "urn:vesk:test", nullptr);
        const std::string ttl = text != nullptr ? text : "";
        lilv_free(text);
        std::map<std::string, float> values;
        // Plain searches, not std::regex: its matcher recurses once per character and runs
        // out of stack on a state string of this size in instrumented builds.
        const auto quoted = [](const std::string& text, const std::string& before, size_t from, size_t& end) -> std::string
        {
            // Returns the text between `before` and the next double quote, and sets `end` just
            // past that quote. When either is missing the result is empty and `end` keeps its old
            // value.
            const auto start = text.find(before, from);
            if (start == std::string::npos)
                return {};
            const auto open = start + before.size();
            const auto close = text.find('"', open);
            if (close == std::string::npos)
                return {};
            end = close + 1;
            return text.substr(open, close - open);
        };
        size_t at = 0;
        const auto stateText = quoted(ttl, "StateString> \"", 0, at);
        if (stateText.empty())
            return values;
        const auto blob = decodeJuceBase64(stateText);
        const std::string xml(blob.begin(), blob.end());
        for (size_t from = 0;;)
        {
            size_t afterId = 0, afterValue = 0;
            const auto id = quoted(xml, "<PARAM id=\"", from, afterId);
            // afterId lies just past the ID's closing quote, so the eight characters there must
            // open the value attribute. The loop ends at the first entry of another shape, or when
            // none is left.
            if (id.empty() || xml.compare(afterId, 8, " value=\"") != 0)
                break;
            const auto value = quoted(xml, " value=\"", afterId, afterValue);
            values[id] = std::stof(value);
            // The search goes on behind this value, so each pass moves forward through the text.
            from = afterValue;
        }
        return values;
    }

    std::map<std::string, float> reported;

private:
    void clearInput()
    {
        auto* in = reinterpret_cast<LV2_Atom_Sequence*>(inBuffer.data());
        // An atom's size leaves out its own header, so an empty sequence counts just the 8 bytes
        // of its body. Unit 0 means that event times are in frames.
        in->atom.size = sizeof(LV2_Atom_Sequence_Body);
        in->atom.type = urids.map(LV2_ATOM__Sequence);
        in->body.unit = 0;
        in->body.pad = 0;
    }

    // Called by lilv while saving, once for a port symbol. An unknown symbol gives null; otherwise
    // the pointer leads into `controls`, so it is valid as long as this host.
    static const void* portValue(const char* symbol, void* self, uint32_t* size, uint32_t* type)
    {
        auto& host = *static_cast<Host*>(self);
        auto it = host.controlIndex.find(symbol);
        if (it == host.controlIndex.end())
            return nullptr;
        *size = sizeof(float);
        *type = host.urids.map(LV2_ATOM__Float);
        return &host.controls[it->second];
    }

    // The counterpart on restore. It writes into the float the port is connected to, so the
    // plug-in meets the new value at its next run. Unknown symbols and values that are not four
    // bytes long are ignored.
    static void setPortValue(const char* symbol, void* self, const void* value, uint32_t size, uint32_t)
    {
        auto& host = *static_cast<Host*>(self);
        auto it = host.controlIndex.find(symbol);
        if (it != host.controlIndex.end() && size == sizeof(float))
            std::memcpy(&host.controls[it->second], value, sizeof(float));
    }

    LilvWorld* world;
    const LilvPlugin* plugin;
    UridMap& urids;
    LV2_URID_Map mapFeatureData {};
    LV2_URID_Unmap unmapFeatureData {};
    int32_t maxBlock = 0, minBlock = 1;
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> featureStore;
    std::vector<const LV2_Feature*> features;
    LilvInstance* instance = nullptr;
    std::vector<std::vector<float>> audio;
    std::vector<float> controls;
    std::map<std::string, uint32_t> controlIndex;
    std::vector<uint64_t> inBuffer, outBuffer; // 64-bit aligned atom buffers
    // -1 means that no such port was found, which ok() reports as a failure.
    int inPort = -1, outPort = -1;
};

// The world and plug-in description are loaded once and shared by the suite, while each test gets
// a fresh URI table. That table is a fixture member, so it outlives the hosts made in a test body.
class Lv2Values : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        world = lilv_world_new();
        lilv_world_load_all(world);
        LilvNode* uri = lilv_new_uri(world, pluginUri);
        // The description belongs to the world and is not freed on its own; it is null when the
        // bundle is not found.
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
    }
    static void TearDownTestSuite() { lilv_world_free(world); }

    // A fatal failure here keeps the test body from running, so the tests can use `plugin` without
    // a null check.
    void SetUp() override { ASSERT_NE(plugin, nullptr) << "VESk not found on LV2_PATH"; }

    // Every parameter the saved state holds was reported to the host with its value.
    static void expectReported(Host& host, const std::map<std::string, float>& expected)
    {
        // Guards against a state that was parsed only in part: with an empty map the loop below
        // would pass without checking a thing.
        ASSERT_GT(expected.size(), 150u);
        for (const auto& [id, value] : expected)
        {
            auto it = host.reported.find(id);
            ASSERT_NE(it, host.reported.end()) << id << " never reported to the host";
            // The tolerance is 0.0001 up to a magnitude of 1 and grows in proportion above it: a
            // value of 1000 may differ by 0.1.
            EXPECT_NEAR(it->second, value, 1e-4f * std::max(1.0f, std::abs(value))) << id;
        }
    }

    static LilvWorld* world;
    static const LilvPlugin* plugin;
    UridMap urids;
};

LilvWorld* Lv2Values::world = nullptr;
const LilvPlugin* Lv2Values::plugin = nullptr;

// LV2 has no major version (the URI is one); a release has an even minor version above 0
// and an even micro version. Minor version 0 marks an experimental plug-in hosts should hide.
TEST_F(Lv2Values, DescribesAReleaseVersion)
{
    const auto version = [&](const char* property) {
        LilvNode* key = lilv_new_uri(world, property);
        LilvNodes* values = lilv_plugin_get_value(plugin, key);
        const LilvNode* value = values != nullptr ? lilv_nodes_get_first(values) : nullptr;
        // A missing or non-integer property gives -1, which fails the checks below. The number is
        // read before the nodes that own it are freed.
        const int v = value != nullptr && lilv_node_is_int(value) ? lilv_node_as_int(value) : -1;
        lilv_nodes_free(values);
        lilv_node_free(key);
        return v;
    };
    const int minor = version(LV2_CORE__minorVersion), micro = version(LV2_CORE__microVersion);
    EXPECT_GT(minor, 0);
    EXPECT_EQ(minor % 2, 0);
    EXPECT_GE(micro, 0);
    EXPECT_EQ(micro % 2, 0);
}

// A list parameter's labels sit at the values the plug-in takes and reports for it, the list
// indexes 0 to lv2:maximum, as a host that shows the labels expects.
TEST_F(Lv2Values, ListLabelsSitAtTheListIndexes)
{
    auto uri = [&](const char* u) { return lilv_new_uri(world, u); };
    LilvNode* writable = uri(LV2_PATCH__writable);
    LilvNode* scalePoint = uri(LV2_CORE__scalePoint);
    LilvNode* rdfValue = uri("http://www.w3.org/1999/02/22-rdf-syntax-ns#value");
    LilvNode* maximum = uri(LV2_CORE__maximum);
    LilvNodes* params = lilv_plugin_get_value(plugin, writable); // also loads the plug-in's data
    ASSERT_NE(params, nullptr);
    int lists = 0;
    LILV_FOREACH (nodes, i, params)
    {
        const LilvNode* param = lilv_nodes_get(params, i);
        LilvNodes* points = lilv_world_find_nodes(world, param, scalePoint, nullptr);
        // Parameters without scale points are not lists and are skipped.
        if (points != nullptr && lilv_nodes_size(points) > 0)
        {
            ++lists;
            LilvNode* max = lilv_world_get(world, param, maximum, nullptr);
            ASSERT_NE(max, nullptr);
            const double top = lilv_node_as_float(max);
            lilv_node_free(max);
            // One slot for each index from 0 to the maximum, so a maximum of 3 gives four.
            std::vector<bool> seen((size_t) top + 1, false);
            LILV_FOREACH (nodes, j, points)
            {
                LilvNode* v = lilv_world_get(world, lilv_nodes_get(points, j), rdfValue, nullptr);
                ASSERT_NE(v, nullptr);
                const double value = lilv_node_as_float(v);
                lilv_node_free(v);
                EXPECT_EQ(value, std::round(value)) << lilv_node_as_uri(param);
                // These two are fatal because the value becomes an index into `seen` next.
                ASSERT_GE(value, 0.0);
                ASSERT_LE(value, top) << lilv_node_as_uri(param);
                seen[(size_t) value] = true;
            }
            // Counts slots, not labels: with a maximum of 2, labels at 0, 1 and 1 fill two of
            // three slots and fail.
            EXPECT_EQ(std::count(seen.begin(), seen.end(), true), (long) seen.size())
                << lilv_node_as_uri(param) << ": a list index without a label";
        }
        lilv_nodes_free(points);
    }
    // Without this the test would pass if no list were found at all.
    EXPECT_GT(lists, 10);
    lilv_nodes_free(params);
    for (LilvNode* n : { writable, scalePoint, rdfValue, maximum })
        lilv_node_free(n);
}

// The program preset "Init 005" restored as a host loads a preset.
void choosePreset(LilvWorld* w, UridMap& u, Host& host)
{
    LV2_URID_Map map { &u, UridMap::mapFn };
    LilvNode* preset = lilv_new_uri(w, (std::string(pluginUri) + ":preset5").c_str());
    LilvState* state = lilv_state_new_from_world(w, &map, preset);
    lilv_node_free(preset);
    // A fatal failure leaves only this helper. The calling test goes on with the preset not
    // applied, but is already marked as failed.
    ASSERT_NE(state, nullptr);
    host.restore(state);
    lilv_state_free(state);
}

TEST_F(Lv2Values, HostSeesEveryValueAfterInstantiationPresetAndRestore)
{
    // `edited` had program 4 chosen and then Osc1Release (p00003492) set to 2.5 by the host.
    Host edited(world, plugin, urids);
    ASSERT_TRUE(edited.ok());
    choosePreset(world, urids, edited);
    // The preset gets a block of its own before the write, and the write needs the run after it to
    // reach the plug-in.
    edited.run();
    edited.send("p00003492", 2.5f);
    edited.run();

    struct Case
    {
        const char* what;
        std::function<void(Host&)> act; // empty: what the host saw from instantiation on
    };
    const Case cases[] = {
        { "after instantiation", {} },
        { "after a program preset", [&](Host& h) { choosePreset(world, urids, h); } },
        { "after a state restore",
          [&](Host& h) {
              LilvState* state = edited.save();
              ASSERT_NE(state, nullptr);
              h.restore(state);
              lilv_state_free(state);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new instance for each case, so reports from one cannot satisfy another.
        Host subject(world, plugin, urids);
        ASSERT_TRUE(subject.ok());
        if (c.act)
        {
            subject.run();
            // Forgets what was reported at the start, so only messages sent after the action
            // count. The first case skips this and keeps its reports from the first block on.
            subject.reported.clear();
            c.act(subject);
        }
        subject.run();
        subject.run(); // a change made between blocks is reported with the next block at the latest
        LilvState* state = subject.save();
        // The expected values come from the plug-in's own saved state, so the test needs no table
        // of defaults or preset contents.
        const auto held = subject.valuesIn(state);
        lilv_state_free(state);
        expectReported(subject, held);
    }

    LilvState* state = edited.save();
    // Shows that the restore case worked on an edited state. Had the write been lost, that case
    // would have compared the plain preset again. A missing ID makes at() throw, which also fails
    // the test.
    EXPECT_NEAR(edited.valuesIn(state).at("p00003492"), 2.5f, 1e-6f) << "the host's write arrived";
    lilv_state_free(state);
}
} // namespace
