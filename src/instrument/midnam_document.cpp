#include "midnam_document.h"

#include "document_file.h"
#include "instrument_bounds.h"
#include "left_out_parts.h"
#include "printable_text.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <memory>
#include <pugixml.hpp>
#include <unordered_map>
#include <utility>

namespace {

constexpr int HIGHEST_DATA_BYTE = 127;
constexpr int BANK_SELECT_MSB = 0;
constexpr int BANK_SELECT_LSB = 32;
// A name from the document, quoted in a problem: long enough to find it again, short enough
// for one line.
constexpr std::size_t QUOTED_LENGTH_LIMIT = 60;

// What is wrong with the document, carried out of the depths of the reading to its one line.
struct midnam_fault {
    std::string text;
};

[[noreturn]] void fail(std::string text)
{
    throw midnam_fault{std::move(text)};
}

std::string quoted(std::string_view text)
{
    std::string in_quotes = "'";
    if (text.size() > QUOTED_LENGTH_LIMIT)
        return in_quotes.append(printable(text.substr(0, QUOTED_LENGTH_LIMIT))).append("...'");
    return in_quotes.append(printable(text)).append("'");
}

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view SPACE = " \t\r\n";
    const auto first = text.find_first_not_of(SPACE);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(SPACE) - first + 1);
}

// `where` says which part of the document is being read, for the problem's line.
pugi::xml_attribute required(pugi::xml_node node, const char* attribute, const std::string& where)
{
    const pugi::xml_attribute found = node.attribute(attribute);
    if (!found)
        fail((where.empty() ? std::string() : where + ": ") + "a " + node.name() + " has no " + attribute);
    return found;
}

int number_in(pugi::xml_attribute attribute, int lowest, int highest, const char* range, const std::string& where)
{
    const std::string_view text = trimmed(attribute.value());
    const std::string prefix = (where.empty() ? std::string() : where + ": ") + "a " + attribute.name() + " of ";
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || end != text.data() + text.size() || (error != std::errc() && error != std::errc::result_out_of_range))
        fail(prefix + quoted(attribute.value()) + " is not a number");
    if (error == std::errc::result_out_of_range || value < lowest || value > highest)
        fail(prefix + std::string(text.substr(0, QUOTED_LENGTH_LIMIT)) + " is not " + range);
    return value;
}

int data_byte(pugi::xml_attribute attribute, const std::string& where)
{
    return number_in(attribute, 0, HIGHEST_DATA_BYTE, "a MIDI data byte (0..127)", where);
}

// The text of a document, parsed where it lies when it is a buffer of the reader's own (a file
// read: copying half a megabyte costs a start more than parsing it), copied when it is not.
struct document_source {
    std::string_view text;
    char* own_buffer = nullptr;
};

// The document's root, once it is known to be well-formed XML and a MIDNAM document.
pugi::xml_node parsed_root(document_source source, pugi::xml_document& document)
{
    // Without parse_doctype pugixml would skip a DOCTYPE unseen; kept, its declarations can be
    // refused. pugixml never expands the entities a DOCTYPE declares, but a document that declares
    // its own has no honest reason to.
    constexpr unsigned int OPTIONS = pugi::parse_default | pugi::parse_doctype;
    const pugi::xml_parse_result result =
        source.own_buffer != nullptr ? document.load_buffer_inplace(source.own_buffer, source.text.size(), OPTIONS)
                                     : document.load_buffer(source.text.data(), source.text.size(), OPTIONS);
    if (!result)
        fail("not well-formed XML at byte " + std::to_string(result.offset) + ": " + result.description());
    for (const pugi::xml_node node : document.children()) {
        if (node.type() == pugi::node_doctype && std::string_view(node.value()).find('[') != std::string_view::npos)
            fail("its DOCTYPE declares entities or elements of its own, which are not read");
    }
    const pugi::xml_node root = document.document_element();
    if (std::string_view(root.name()) != "MIDINameDocument")
        fail("not a MIDNAM document: its root element is " + quoted(root.name()) + ", not MIDINameDocument");
    return root;
}

void require_device_names(pugi::xml_node root)
{
    if (root.child("MasterDeviceNames"))
        return;
    if (root.child("ExtendingDeviceNames"))
        fail("only ExtendingDeviceNames: it adds names to other documents' instruments and describes none of its own");
    fail("no MasterDeviceNames element: it describes no instrument");
}

// "a Model 'XYZ...' of 300 bytes is longer than 255"
std::string longer_than(std::string_view what, std::string_view text, std::size_t longest)
{
    return std::string(what) + " " + quoted(text) + " of " + std::to_string(text.size()) + " bytes is longer than " +
           std::to_string(longest);
}

// Each model the document lists, with its device and maker, as far as the bounds go: a device
// whose maker's name is past its bound is left out, as is a model whose name is, and each model
// past the document's most. `visit(device, maker, model)` returns false to stop. The entries and
// the instrument asked for are both found this way, so that every model listed can be read.
template <typename Visit>
void visit_models(pugi::xml_node root, left_out_parts& left_out, Visit visit)
{
    require_device_names(root);
    std::size_t listed = 0;
    for (const pugi::xml_node device : root.children("MasterDeviceNames")) {
        const pugi::xml_node maker_node = device.child("Manufacturer");
        if (!maker_node)
            fail("a MasterDeviceNames has no Manufacturer");
        if (!device.child("Model"))
            fail("a MasterDeviceNames has no Model");
        const std::string_view maker = trimmed(maker_node.child_value());
        if (maker.size() > LONGEST_MAKER) {
            left_out.add(document_part::device, [&] { return longer_than("a Manufacturer", maker, LONGEST_MAKER); });
            continue;
        }
        for (const pugi::xml_node model_node : device.children("Model")) {
            const std::string_view model = trimmed(model_node.child_value());
            if (model.size() > LONGEST_MODEL) {
                left_out.add(document_part::model, [&] { return longer_than("a Model", model, LONGEST_MODEL); });
                continue;
            }
            if (listed == MOST_MODELS) {
                left_out.add(document_part::model, [] {
                    return "more than " + std::to_string(MOST_MODELS) + " models, the most a document is read with";
                });
                continue;
            }
            ++listed;
            if (!visit(device, maker, model))
                return;
        }
    }
}

std::vector<instrument_entry> entries_of(pugi::xml_node root, const std::string& path, left_out_parts& left_out)
{
    const shared_text file(path);
    std::vector<instrument_entry> entries;
    // A device's models share its maker's name.
    pugi::xml_node maker_of;
    shared_text maker;
    visit_models(root, left_out, [&](pugi::xml_node device, std::string_view device_maker, std::string_view model) {
        if (device != maker_of) {
            maker_of = device;
            maker = shared_text(device_maker);
        }
        entries.push_back({maker, std::string(model), file});
        return true;
    });
    return entries;
}

struct bank_select {
    int msb = -1;
    int lsb = -1;
};

// Only controllers 0 and 32 select a bank: a document may give a bank another controller
// (Ardour's MIDI.midnam gives its drums 120, All Sound Off), which is checked and never sent as one.
void read_bank_select(pugi::xml_node commands, bank_select& select, const std::string& where)
{
    for (const pugi::xml_node change : commands.children("ControlChange")) {
        const int control = data_byte(required(change, "Control", where), where);
        const int value = data_byte(required(change, "Value", where), where);
        if (control == BANK_SELECT_MSB)
            select.msb = value;
        else if (control == BANK_SELECT_LSB)
            select.lsb = value;
    }
}

// What cannot be read below the device (a channel's assignment, a bank, a patch) is left out, so
// that one faulty patch of a thousand does not cost the other 999. Runs `reading`; a fault in it
// leaves that part out, and false is returned.
template <typename Reading>
bool attempt(left_out_parts& left_out, document_part part, Reading reading)
{
    try {
        reading();
        return true;
    } catch (midnam_fault& fault) {
        left_out.add(part, [&] { return std::move(fault.text); });
        return false;
    }
}

// The name sets and patch lists of a device, by their names: a document of many banks, each
// naming a list, or many channels, each naming a set, costs one look each, not a walk of the
// device each. As the device holds them: the first of a name counts.
class device_parts {
public:
    explicit device_parts(pugi::xml_node device) : device_(device)
    {
        for (const pugi::xml_node child : device.children()) {
            const std::string_view kind = child.name();
            if (kind == "ChannelNameSet")
                sets_.try_emplace(child.attribute("Name").value(), child);
            else if (kind == "PatchNameList")
                lists_.try_emplace(child.attribute("Name").value(), child);
        }
    }
    pugi::xml_node device() const { return device_; }
    pugi::xml_node name_set(std::string_view name) const { return found(sets_, name); }
    pugi::xml_node patch_list(std::string_view name) const { return found(lists_, name); }

    // How many patches a list holds, counted once however many banks use it.
    std::size_t patches_in(pugi::xml_node list)
    {
        const auto [known, added] = patch_counts_.try_emplace(list.hash_value(), 0);
        if (added) {
            for ([[maybe_unused]] const pugi::xml_node patch : list.children("Patch"))
                ++known->second;
        }
        return known->second;
    }

private:
    using by_name = std::unordered_map<std::string_view, pugi::xml_node>;
    static pugi::xml_node found(const by_name& nodes, std::string_view name)
    {
        const auto at = nodes.find(name);
        return at == nodes.end() ? pugi::xml_node() : at->second;
    }

    pugi::xml_node device_;
    by_name sets_;
    by_name lists_;
    std::unordered_map<std::size_t, std::size_t> patch_counts_;
};

// The tones an instrument is read with so far, all its channels together, against MOST_TONES.
struct tone_budget {
    std::size_t used = 0;
};

named_tone tone_of(pugi::xml_node patch, const bank_select& bank, const std::string& list_where)
{
    const pugi::xml_attribute name = patch.attribute("Name");
    if (!name)
        fail("a Patch in " + list_where + " has no Name");
    const std::string where = "Patch " + quoted(name.value()) + " in " + list_where;
    if (const std::size_t length = std::strlen(name.value()); length > LONGEST_NAME)
        fail(where + ": its Name of " + std::to_string(length) + " bytes is longer than " +
             std::to_string(LONGEST_NAME));

    bank_select select = bank;
    const pugi::xml_node commands = patch.child("PatchMIDICommands");
    read_bank_select(commands, select, where);

    named_tone tone;
    tone.bank_msb = select.msb;
    tone.bank_lsb = select.lsb;
    tone.name = name.value();
    if (const pugi::xml_node program = commands.child("ProgramChange"))
        tone.program = data_byte(required(program, "Number", where), where);
    else if (const pugi::xml_attribute attribute = patch.attribute("ProgramChange"))
        tone.program = data_byte(attribute, where);
    else
        fail(where + " has no ProgramChange");
    return tone;
}

// The patches of one bank, with the bank's own commands under them. A bank whose patches would
// take the instrument past MOST_TONES is left out before any of them is read: a list that a
// thousand banks use is counted, never copied a thousand times over.
void read_bank(pugi::xml_node bank, device_parts& parts, const std::string& set_name, tone_list& tones,
               tone_budget& budget, left_out_parts& left_out)
{
    const std::string bank_where = "PatchBank " + quoted(bank.attribute("Name").value());
    bank_select select;
    read_bank_select(bank.child("MIDICommands"), select, bank_where);

    pugi::xml_node list = bank.child("PatchNameList");
    std::string list_where = bank_where;
    if (!list) {
        const pugi::xml_node uses = bank.child("UsesPatchNameList");
        if (!uses)
            return;  // a bank the document names no patch in
        const char* list_name = required(uses, "Name", bank_where).value();
        list = parts.patch_list(list_name);
        if (!list)
            fail("ChannelNameSet " + quoted(set_name) + " names PatchNameList " + quoted(list_name) +
                 ", which the document does not have");
        list_where = "PatchNameList " + quoted(list_name);
    }
    const std::size_t patches = parts.patches_in(list);
    if (patches > MOST_TONES - budget.used) {
        left_out.add(document_part::bank, [&] {
            return bank_where + ": its " + std::to_string(patches) + " patches would make more than " +
                   std::to_string(MOST_TONES) + " tones, the most an instrument is read with";
        });
        return;
    }
    budget.used += patches;
    for (const pugi::xml_node patch : list.children("Patch"))
        attempt(left_out, document_part::patch, [&] { tones.push_back(tone_of(patch, select, list_where)); });
}

tone_list tones_of(pugi::xml_node name_set, device_parts& parts, tone_budget& budget, left_out_parts& left_out)
{
    const std::string set_name = name_set.attribute("Name").value();
    tone_list tones;
    for (const pugi::xml_node bank : name_set.children("PatchBank"))
        attempt(left_out, document_part::bank, [&] { read_bank(bank, parts, set_name, tones, budget, left_out); });
    return tones;
}

using channel_name_sets = std::array<pugi::xml_node, CHANNEL_COUNT>;

std::size_t channel_index(pugi::xml_node node, const std::string& where)
{
    const int channel =
        number_in(required(node, "Channel", where), 1, static_cast<int>(CHANNEL_COUNT), "a MIDI channel (1..16)", where);
    return static_cast<std::size_t>(channel - 1);
}

pugi::xml_node device_mode(pugi::xml_node device)
{
    if (const pugi::xml_node chosen = device.find_child_by_attribute("CustomDeviceMode", "Name", "Default"))
        return chosen;
    return device.child("CustomDeviceMode");
}

void assign(pugi::xml_node assignment, const device_parts& parts, const std::string& where, channel_name_sets& sets)
{
    const std::size_t channel = channel_index(assignment, where);
    const char* set_name = required(assignment, "NameSet", where).value();
    if (*set_name == '\0') {
        sets[channel] = {};  // as the MT-32's channel 1: nothing named there
        return;
    }
    const pugi::xml_node set = parts.name_set(set_name);
    if (!set)
        fail(where + " assigns ChannelNameSet " + quoted(set_name) + ", which the document does not have");
    sets[channel] = set;
}

void make_available(pugi::xml_node available, pugi::xml_node set, const std::string& where, channel_name_sets& sets)
{
    const std::size_t channel = channel_index(available, where);
    const std::string_view is = required(available, "Available", where).value();
    if (is != "true" && is != "false")
        fail(where + ": an Available of " + quoted(is) + " is neither true nor false");
    if (is == "true" && !sets[channel])
        sets[channel] = set;
}

// Which name set each channel uses: as the device's mode assigns them, or, where no mode does,
// as each set says it is available.
channel_name_sets name_sets_of(const device_parts& parts, left_out_parts& left_out)
{
    const pugi::xml_node device = parts.device();
    channel_name_sets sets;
    const pugi::xml_node mode = device_mode(device);
    if (const pugi::xml_node assignments = mode.child("ChannelNameSetAssignments")) {
        const std::string where = "CustomDeviceMode " + quoted(mode.attribute("Name").value());
        for (const pugi::xml_node assignment : assignments.children("ChannelNameSetAssign"))
            attempt(left_out, document_part::channel_assignment, [&] { assign(assignment, parts, where, sets); });
        return sets;
    }
    for (const pugi::xml_node set : device.children("ChannelNameSet")) {
        const std::string where = "ChannelNameSet " + quoted(set.attribute("Name").value());
        const pugi::xml_node availability = set.child("AvailableForChannels");
        if (!availability) {
            // A set that does not say where it is available is taken to be available everywhere
            // that no set before it is.
            for (pugi::xml_node& channel_set : sets)
                channel_set = channel_set ? channel_set : set;
            continue;
        }
        for (const pugi::xml_node available : availability.children("AvailableChannel"))
            attempt(left_out, document_part::channel_assignment,
                    [&] { make_available(available, set, where, sets); });
    }
    return sets;
}

// The device of the model asked for (empty: the first listed), as the entries list it.
pugi::xml_node device_with_model(pugi::xml_node root, const std::string& model, instrument& result)
{
    // Models left out of the list are no part of what is read: only when the one asked for is
    // among them is their reason told.
    left_out_parts not_listed;
    pugi::xml_node found;
    visit_models(root, not_listed, [&](pugi::xml_node device, std::string_view maker, std::string_view candidate) {
        if (!model.empty() && candidate != model)
            return true;
        found = device;
        result.maker = maker;
        result.model = candidate;
        return false;
    });
    if (!found)
        fail(model.empty() && not_listed.any() ? not_listed.first() : "no Model " + quoted(model) + " in the document");
    return found;
}

instrument instrument_of(pugi::xml_node root, const std::string& path, const std::string& model,
                         left_out_parts& left_out)
{
    instrument result;
    device_parts parts(device_with_model(root, model, result));
    result.file = path;

    const channel_name_sets sets = name_sets_of(parts, left_out);
    tone_budget budget;
    // Read once per set, however many channels share it.
    std::vector<std::pair<pugi::xml_node, std::shared_ptr<const tone_list>>> read_sets;
    bool names_a_tone = false;
    for (std::size_t channel = 0; channel < CHANNEL_COUNT; ++channel) {
        if (!sets[channel])
            continue;
        auto known = std::find_if(read_sets.begin(), read_sets.end(),
                                  [&](const auto& read) { return read.first == sets[channel]; });
        if (known == read_sets.end()) {
            read_sets.emplace_back(sets[channel], std::make_shared<const tone_list>(
                                                      tones_of(sets[channel], parts, budget, left_out)));
            known = std::prev(read_sets.end());
        }
        result.channel_tones[channel] = known->second;
        names_a_tone = names_a_tone || !known->second->empty();
    }
    if (!names_a_tone)
        fail(left_out.first().empty() ? "it names no tone on any channel" : left_out.first());
    return result;
}

template <typename Result, typename Reading>
std::optional<Result> reported(std::string& problem, Reading reading)
{
    try {
        return reading();
    } catch (const midnam_fault& fault) {
        problem = fault.text;
        return std::nullopt;
    }
}

std::optional<std::vector<instrument_entry>> entries_in(document_source source, const std::string& path,
                                                       std::string& problem)
{
    left_out_parts left_out;
    auto read = reported<std::vector<instrument_entry>>(problem, [&] {
        pugi::xml_document document;
        return entries_of(parsed_root(source, document), path, left_out);
    });
    if (read)
        problem = left_out.summary();
    return read;
}

std::optional<instrument> instrument_in(document_source source, const std::string& path, const std::string& model,
                                        std::string& problem)
{
    left_out_parts left_out;
    auto read = reported<instrument>(problem, [&] {
        pugi::xml_document document;
        return instrument_of(parsed_root(source, document), path, model, left_out);
    });
    if (read)
        problem = left_out.summary();
    return read;
}

}  // namespace

std::optional<std::vector<instrument_entry>> parse_midnam_entries(std::string_view text, const std::string& path,
                                                                  std::string& problem)
{
    return entries_in({text}, path, problem);
}

std::optional<instrument> parse_midnam_instrument(std::string_view text, const std::string& path,
                                                  const std::string& model, std::string& problem)
{
    return instrument_in({text}, path, model, problem);
}

std::optional<std::vector<instrument_entry>> read_midnam_entries(const std::string& path, std::string& problem)
{
    std::optional<document_bytes> read = read_document_file(path, LARGEST_DOCUMENT, problem);
    return read ? entries_in({read->text(), read->data()}, path, problem) : std::nullopt;
}

std::optional<instrument> read_midnam_instrument(const std::string& path, const std::string& model,
                                                 std::string& problem)
{
    std::optional<document_bytes> read = read_document_file(path, LARGEST_DOCUMENT, problem);
    return read ? instrument_in({read->text(), read->data()}, path, model, problem) : std::nullopt;
}
