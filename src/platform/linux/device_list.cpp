#include "platform/linux/device_list.h"

#include "platform/device_choice.h"
#include "printable_text.h"

namespace {

constexpr const char* BUILTIN_SYNTH_NAME = "built-in synthesizer";

// Routing ports that pass messages on to no sound of their own, and our own ports.
bool is_jack_instrument(const std::string& port_name)
{
    const std::string client = port_name.substr(0, port_name.find(':'));
    return port_name.find("Midi Through") == std::string::npos && client != OWN_CLIENT_NAME;
}

device_candidate alsa_candidate(const alsa_port& port)
{
    return device_candidate{device_kind::alsa_port, port.name(), port.role != alsa_port_role::other, port};
}

device_candidate jack_candidate(const std::string& port_name)
{
    return device_candidate{device_kind::jack_port, port_name, true, std::nullopt};
}

// What kind of device it is, as --list shows it in brackets; --device TEXT is looked for in it too.
std::string kind_label(const device_candidate& device)
{
    switch (device.kind) {
    case device_kind::alsa_port:
        return "ALSA sequencer";
    case device_kind::jack_port:
        return "JACK";
    case device_kind::builtin_synth:
        break;
    }
    return "";
}

bool device_matches(const device_candidate& device, const std::string& text)
{
    return name_contains(device.name, text) || name_contains(kind_label(device), text);
}

// Other programs name their ports as they like, control characters too: each name reaches the
// terminal only through printable.
std::string description(const device_candidate& device, const device_sources& sources, const std::string& route)
{
    if (device.kind != device_kind::builtin_synth)
        return printable(device.name) + " [" + kind_label(device) + "]";
    return device.name + " [SoundFont " + printable(sources.synth_soundfont) + ", " +
           (route.empty() ? "no audio output" : "plays through " + route) + "]";
}

bool same_address(const alsa_port& port, const snd_seq_addr_t& address)
{
    return port.address.client == address.client && port.address.port == address.port;
}

std::string refusal_of_nothing_found(const device_sources& sources, const device_request& request,
                                     std::optional<unsigned long> number, unsigned long devices_there)
{
    const std::optional<snd_seq_addr_t> address = number ? std::nullopt : request.alsa_address;
    if (!number) {
        for (const alsa_port& port : sources.alsa_ports) {
            const bool named = address ? same_address(port, *address) : name_contains(port.name(), request.text);
            if (port.role == alsa_port_role::passed_over && named)
                return printable(port.short_name()) + " is skipped: it " + port.why_passed_over +
                       "; see 'tonestep --list'";
        }
    }
    if (number && devices_there == 0)
        return "there is no device " + std::to_string(*number) +
               ", nor any other; connect an instrument, or install fluid-soundfont-gm";
    if (number)
        return "there is no MIDI output device " + std::to_string(*number) + "; 'tonestep --list' shows the " +
               std::to_string(devices_there) + " there " + (devices_there == 1 ? "is" : "are");
    if (!number && request.alsa_address_without_sequencer)
        return "no ALSA sequencer, so no port '" + printable(request.text) +
               "' (sudo modprobe snd-seq loads it); see 'tonestep --list'";
    if (address)
        return "there is no ALSA sequencer port " + std::to_string(address->client) + ":" +
               std::to_string(address->port) + "; 'tonestep --list' shows those there are";
    return "no MIDI output device matches '" + printable(request.text) + "'; 'tonestep --list' shows those there are";
}

}  // namespace

device_candidate builtin_synth_candidate()
{
    return device_candidate{device_kind::builtin_synth, BUILTIN_SYNTH_NAME, true, std::nullopt};
}

bool find_devices(const device_sources& sources, const std::function<bool(const device_candidate&)>& visit)
{
    // 1. The ALSA sequencer's ports that make sound of their own (synthesizers), then those that
    // lead to an instrument (a USB or hardware MIDI port), each in the sequencer's order.
    for (const alsa_port_role role : {alsa_port_role::synthesizer, alsa_port_role::hardware}) {
        for (const alsa_port& port : sources.alsa_ports) {
            if (port.role == role && visit(alsa_candidate(port)))
                return true;
        }
    }
    // 2. A running JACK server's MIDI input ports that are instruments, in the server's order.
    if (sources.jack_midi_inputs) {
        for (const std::string& name : sources.jack_midi_inputs()) {
            if (is_jack_instrument(name) && visit(jack_candidate(name)))
                return true;
        }
    }
    // 3. The built-in synthesizer, when it has a SoundFont to play.
    if (!sources.synth_soundfont.empty() && visit(builtin_synth_candidate()))
        return true;
    // 4. Other programs' ALSA ports, such as a MIDI monitor's: they can be chosen, but make no
    // sound of their own.
    for (const alsa_port& port : sources.alsa_ports) {
        if (port.role == alsa_port_role::other && visit(alsa_candidate(port)))
            return true;
    }
    return false;
}

bool find_default_device(const device_sources& sources,
                         const std::function<bool(const device_candidate&)>& try_to_open)
{
    bool opened = false;
    find_devices(sources, [&](const device_candidate& device) {
        if (!device.can_be_default)
            return true;  // none of those after it can be either
        opened = try_to_open(device);
        return opened;
    });
    return opened;
}

std::vector<std::string> list_devices(const device_sources& sources, const std::optional<device_candidate>& chosen,
                                      const std::function<std::string(const std::string& name)>& note_for)
{
    std::vector<std::string> lines;
    bool default_open = !chosen;
    find_devices(sources, [&](const device_candidate& device) {
        const std::string route = device.kind == device_kind::builtin_synth && sources.synth_audio_route
                                      ? sources.synth_audio_route()
                                      : std::string();
        const bool heard = device.can_be_default && (device.kind != device_kind::builtin_synth || !route.empty());
        const char* mark = "";
        if (chosen && device == *chosen) {
            mark = " (chosen)";
        } else if (default_open) {
            mark = heard ? " (default)" : "";
            default_open = false;
        }
        const std::string note = note_for && device.kind != device_kind::builtin_synth ? note_for(device.name) : "";
        lines.push_back(std::to_string(lines.size()) + ": " + description(device, sources, route) + mark +
                        (note.empty() ? "" : " " + note));
        return false;
    });
    return lines;
}

device_pick pick_device(const device_sources& sources, const device_request& request)
{
    const std::optional<unsigned long> number = device_number(request.text);
    const std::optional<snd_seq_addr_t> address = number ? std::nullopt : request.alsa_address;
    unsigned long index = 0;
    std::optional<device_candidate> found;
    find_devices(sources, [&](const device_candidate& device) {
        if (number)
            found = index == *number ? std::optional(device) : std::nullopt;
        else if (address ? device.alsa && same_address(*device.alsa, *address) : device_matches(device, request.text))
            found = device;
        ++index;
        return found.has_value();
    });
    if (!found)
        return {std::nullopt, refusal_of_nothing_found(sources, request, number, index)};
    if (request.soundfont_given && *found != builtin_synth_candidate())
        return {std::nullopt, "--device and --soundfont name two devices; give one. Try 'tonestep --help'."};
    return {found, ""};
}

std::string lasting_device_text(const device_sources& sources, const device_candidate& device, bool soundfont_given,
                                const std::function<std::optional<snd_seq_addr_t>(const std::string&)>& alsa_address_of)
{
    std::vector<std::string> texts = {device.name};
    if (device.alsa)
        texts = {device.alsa->client_name + ":" + device.alsa->port_name,
                 std::to_string(device.alsa->address.client) + ":" + std::to_string(device.alsa->address.port)};
    for (const std::string& text : texts) {
        // A mark prints its options as printable() makes them: a name it would change names
        // nothing when read back.
        if (text.empty() || device_number(text) || printable(text) != text)
            continue;
        const device_pick pick = pick_device(sources, {text, alsa_address_of(text), soundfont_given});
        if (pick.device && *pick.device == device)
            return text;
    }
    return "";
}
