#include "cakewalk_instruments.h"

#include "document_file.h"
#include "instrument_bounds.h"
#include "left_out_parts.h"
#include "printable_text.h"
#include "windows_1252_text.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <charconv>
#include <memory>
#include <optional>
#include <unordered_map>

namespace {

constexpr std::size_t LONGEST_LINE = 4096;
// Bounds on what a hostile file can make this reader hold, far past any real instrument's needs
// (vmpk's file has 64 lists, and bases one on another two deep). The instruments a file defines
// are its models, bounded by MOST_MODELS; their tones by MOST_TONES, their names by LONGEST_NAME.
constexpr std::size_t MOST_LISTS = 16384;
constexpr std::size_t DEEPEST_BASED_ON = 32;
constexpr std::size_t INSTRUMENTS_NAMED_IN_A_PROBLEM = 8;

// A bank number is MSB * 128 + LSB, each a 7-bit data byte.
constexpr int DATA_BYTE_VALUES = 128;
constexpr int BANK_COUNT = 16384;
constexpr int ANY_BANK = -1;  // Patch[*]: the list for banks named nowhere else; no Bank Select sent
constexpr int ANY_PROGRAM = -1;  // Drum[BANK,*]
// The Drum[] lines a file is read with, all its instruments together: one for each tone an
// instrument may be read with (MOST_TONES). vmpk's file has six.
constexpr std::size_t MOST_DRUM_MARKS = MOST_TONES;

// How the instrument selects a bank: BankSelMethod=0..3.
enum class bank_select { both = 0, msb_only = 1, lsb_only = 2, none = 3 };

constexpr std::string_view WHITESPACE = " \t";
const std::string_view UTF8_BYTE_ORDER_MARK = "\xEF\xBB\xBF";

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(WHITESPACE);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(WHITESPACE) - first + 1);
}

bool same_ignoring_case(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
               return lower(x) == lower(y);
           });
}

bool starts_with_ignoring_case(std::string_view text, std::string_view start)
{
    return text.size() >= start.size() && same_ignoring_case(text.substr(0, start.size()), start);
}

// A decimal number from `lowest` to `highest`, nothing else: no sign, no spaces, no hex.
std::optional<int> number_in(std::string_view text, int lowest, int highest)
{
    int value = 0;
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < lowest || value > highest)
        return std::nullopt;
    return value;
}

// A name from the file, quoted in a problem: long enough to find it again, short enough for a
// line, and for the tones cache to keep the warning it is part of.
constexpr std::size_t QUOTED_LENGTH_LIMIT = 60;

std::string in_quotes(std::string_view name)
{
    std::string quoted = "\"";
    if (name.size() > QUOTED_LENGTH_LIMIT)
        return quoted.append(printable(name.substr(0, QUOTED_LENGTH_LIMIT))).append("...\"");
    return quoted.append(printable(name)).append("\"");
}

// The lines of a text one by one, each without its end: CR LF, LF or CR.
class line_reader {
public:
    line_reader(std::string_view text, std::size_t first_number, std::size_t start = 0)
        : text_(text), at_(start), number_(first_number)
    {
    }

    // False at the end of the text.
    bool next(std::string_view& line, std::size_t& number)
    {
        if (at_ >= text_.size())
            return false;
        const auto end = std::min(text_.find_first_of("\r\n", at_), text_.size());
        line = text_.substr(at_, end - at_);
        number = number_++;
        at_ = end;
        if (at_ < text_.size())
            at_ += text_.compare(at_, 2, "\r\n") == 0 ? 2U : 1U;
        return true;
    }

    // Where the next line starts.
    std::size_t offset() const { return at_; }
    std::size_t next_number() const { return number_; }

private:
    std::string_view text_;
    std::size_t at_;
    std::size_t number_;
};

// Lines of the file, from `begin` up to `end`, that a list holds: re-read when the list is used,
// so that only the lists an instrument uses are ever held whole.
struct line_span {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t first_line = 0;
};

struct patch_list {
    std::string_view name;
    std::vector<line_span> bodies;  // a list may be opened again further on
    std::string_view based_on;
    std::size_t based_on_line = 0;
};

struct patch_assignment {
    int bank = ANY_BANK;
    std::string_view list;
    std::size_t line = 0;
};

// Drum[BANK,PROGRAM]=1: the patches it names are drum kits, which sound on the percussion
// channel; =0 takes that back. Either number may be *: every bank, every program.
struct drum_mark {
    int bank = ANY_BANK;
    int program = ANY_PROGRAM;
    bool drums = true;
};

struct instrument_definition {
    std::string_view name;
    bank_select method = bank_select::both;
    std::vector<patch_assignment> patches;
    std::vector<drum_mark> drum_marks;
};

// What a first reading of the whole file finds: where each list is, what each instrument says.
struct definitions {
    std::string_view text;
    bool utf8 = true;
    std::vector<patch_list> lists;
    std::unordered_map<std::string_view, std::size_t> list_at;
    std::vector<instrument_definition> instruments;
    std::unordered_map<std::string_view, std::size_t> instrument_at;
    // The instruments past the bounds, left out of the list.
    left_out_parts left_out;
};

std::string decoded(const definitions& found, std::string_view bytes)
{
    return found.utf8 ? std::string(bytes) : utf8_from_windows_1252(bytes);
}

std::string line_problem(std::size_t line, std::string_view what)
{
    return "line " + std::to_string(line) + ": " + std::string(what);
}

std::string too_long_name(std::size_t line, std::string_view name, std::size_t longest)
{
    return line_problem(line, "a name of " + std::to_string(name.size()) + " bytes is longer than " +
                                  std::to_string(longest));
}

class definitions_reader {
public:
    explicit definitions_reader(std::string_view text) { found_.text = text; }

    std::optional<definitions> read(std::string& problem)
    {
        const std::size_t start = found_.text.starts_with(UTF8_BYTE_ORDER_MARK) ? UTF8_BYTE_ORDER_MARK.size() : 0;
        found_.utf8 = is_utf8_text(found_.text.substr(start));
        line_reader lines(found_.text, 1, start);
        std::string_view line;
        std::size_t number = 0;
        std::size_t line_start = 0;
        while ((line_start = lines.offset()), lines.next(line, number)) {
            if (line.size() > LONGEST_LINE)
                return fail(problem, line_problem(number, "a line longer than " + std::to_string(LONGEST_LINE) +
                                                              " bytes, which no instrument file has"));
            if (line.find('\0') != std::string_view::npos)
                return fail(problem, line_problem(number, "a NUL byte, which no text file holds"));
            if (!read_line(trimmed(line), number, line_start, lines.offset(),
                           lines.next_number(), problem))
                return std::nullopt;
        }
        close_list(found_.text.size());
        return std::move(found_);
    }

private:
    enum class section { other, patch_names, instrument_definitions };

    static std::nullopt_t fail(std::string& problem, std::string what)
    {
        problem = std::move(what);
        return std::nullopt;
    }

    bool read_line(std::string_view line, std::size_t number, std::size_t start, std::size_t next_start,
                   std::size_t next_number, std::string& problem)
    {
        if (line.empty() || line.front() == ';')
            return true;
        if (line.front() == '.') {
            close_list(start);
            const auto name = trimmed(line.substr(1));
            section_ = same_ignoring_case(name, "Patch Names")              ? section::patch_names
                       : same_ignoring_case(name, "Instrument Definitions") ? section::instrument_definitions
                                                                            : section::other;
            instrument_ = nullptr;
            skipping_ = false;
            return true;
        }
        if (section_ == section::other)
            return true;
        if (line.front() == '[') {
            close_list(start);
            if (line.back() != ']') {
                problem = line_problem(number, "a '[' without its ']'");
                return false;
            }
            const auto name = trimmed(line.substr(1, line.size() - 2));
            if (name.empty()) {
                problem = line_problem(number, "[] names nothing");
                return false;
            }
            instrument_ = nullptr;
            skipping_ = false;
            return section_ == section::patch_names ? open_list(name, number, next_start, next_number, problem)
                                                    : open_instrument(name, number);
        }
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            problem = line_problem(number, "neither [NAME] nor KEY=VALUE");
            return false;
        }
        const auto key = trimmed(line.substr(0, equals));
        const auto value = trimmed(line.substr(equals + 1));
        return section_ == section::patch_names ? read_list_line(key, value, number, problem)
                                                : read_instrument_line(key, value, number, problem);
    }

    // The section a [NAME] opens is left out, and the lines under it with it: checked, not kept.
    template <typename Reason>
    void leave_out(document_part part, Reason reason)
    {
        found_.left_out.add(part, reason);
        skipping_ = true;
    }

    bool open_list(std::string_view name, std::size_t number, std::size_t body_start, std::size_t body_line,
                   std::string& problem)
    {
        auto [at, added] = found_.list_at.try_emplace(name, found_.lists.size());
        if (added) {
            if (found_.lists.size() == MOST_LISTS) {
                problem = line_problem(number, "more than " + std::to_string(MOST_LISTS) + " patch name lists");
                return false;
            }
            found_.lists.push_back(patch_list{name, {}, {}, 0});
        }
        list_ = &found_.lists[at->second];
        list_->bodies.push_back(line_span{body_start, body_start, body_line});
        return true;
    }

    void close_list(std::size_t end)
    {
        if (list_ != nullptr)
            list_->bodies.back().end = end;
        list_ = nullptr;
    }

    bool read_list_line(std::string_view key, std::string_view value, std::size_t number, std::string& problem)
    {
        if (list_ == nullptr && !skipping_) {
            problem = line_problem(number, "a program name outside any [list]");
            return false;
        }
        if (same_ignoring_case(key, "BasedOn")) {
            if (value.empty()) {
                problem = line_problem(number, "BasedOn= names no list");
                return false;
            }
            if (list_ != nullptr) {
                list_->based_on = value;
                list_->based_on_line = number;
            }
            return true;
        }
        if (!number_in(key, 0, PROGRAM_COUNT - 1)) {
            problem = line_problem(number, "a program number must be from 0 to 127");
            return false;
        }
        return true;
    }

    bool open_instrument(std::string_view name, std::size_t number)
    {
        // As it is listed: in UTF-8, which a name in Windows-1252 may take three times the bytes of.
        if (const std::string listed = decoded(found_, name); listed.size() > LONGEST_MODEL) {
            leave_out(document_part::instrument, [&] { return too_long_name(number, listed, LONGEST_MODEL); });
            return true;
        }
        const auto known = found_.instrument_at.find(name);
        if (known == found_.instrument_at.end() && found_.instruments.size() == MOST_MODELS) {
            leave_out(document_part::instrument, [&] {
                return line_problem(number, "more than " + std::to_string(MOST_MODELS) +
                                                " instruments, the most a file is read with");
            });
            return true;
        }
        if (known != found_.instrument_at.end()) {
            instrument_ = &found_.instruments[known->second];
            return true;
        }
        found_.instrument_at.emplace(name, found_.instruments.size());
        found_.instruments.push_back(instrument_definition{name, bank_select::both, {}, {}});
        instrument_ = &found_.instruments.back();
        return true;
    }

    bool read_instrument_line(std::string_view key, std::string_view value, std::size_t number,
                              std::string& problem)
    {
        const bool patch = starts_with_ignoring_case(key, "Patch[") && key.back() == ']';
        const bool method = same_ignoring_case(key, "BankSelMethod");
        if (starts_with_ignoring_case(key, "Drum[") && key.back() == ']')
            return read_drum_mark(key, value, number, problem);
        if (!patch && !method)
            return true;  // Key[], Control=, NRPN=, RPN=: nothing a tone stepper sends
        if (instrument_ == nullptr && !skipping_) {
            problem = line_problem(number, std::string(patch ? "Patch[]" : "BankSelMethod") +
                                               " outside any [instrument]");
            return false;
        }
        if (method) {
            const auto chosen = number_in(value, 0, 3);
            if (!chosen) {
                problem = line_problem(number, "BankSelMethod must be from 0 to 3");
                return false;
            }
            if (instrument_ != nullptr)
                instrument_->method = static_cast<bank_select>(*chosen);
            return true;
        }
        const auto bank_text = trimmed(key.substr(6, key.size() - 7));
        const auto bank = bank_text == "*" ? std::optional<int>(ANY_BANK) : number_in(bank_text, 0, BANK_COUNT - 1);
        if (!bank) {
            problem = line_problem(number, "a bank must be * or a number from 0 to 16383");
            return false;
        }
        if (value.empty()) {
            problem = line_problem(number, "Patch[] names no list");
            return false;
        }
        if (instrument_ != nullptr)
            instrument_->patches.push_back(patch_assignment{*bank, value, number});
        return true;
    }

    // Drum[BANK,PROGRAM]=0|1
    bool read_drum_mark(std::string_view key, std::string_view value, std::size_t number, std::string& problem)
    {
        if (instrument_ == nullptr && !skipping_) {
            problem = line_problem(number, "Drum[] outside any [instrument]");
            return false;
        }
        const auto inside = key.substr(5, key.size() - 6);
        const auto comma = inside.find(',');
        const auto bank_text = trimmed(inside.substr(0, comma));
        const auto program_text = comma == std::string_view::npos ? std::string_view() : trimmed(inside.substr(comma + 1));
        const auto bank = bank_text == "*" ? std::optional<int>(ANY_BANK) : number_in(bank_text, 0, BANK_COUNT - 1);
        const auto program =
            program_text == "*" ? std::optional<int>(ANY_PROGRAM) : number_in(program_text, 0, PROGRAM_COUNT - 1);
        const auto drums = number_in(value, 0, 1);
        if (!bank || !program || !drums) {
            problem = line_problem(number, "Drum[] must be Drum[BANK,PROGRAM]=0 or 1, each number or *");
            return false;
        }
        if (instrument_ == nullptr)
            return true;
        if (drum_marks_ == MOST_DRUM_MARKS) {
            problem = line_problem(number, "more than " + std::to_string(MOST_DRUM_MARKS) + " Drum[] lines");
            return false;
        }
        ++drum_marks_;
        instrument_->drum_marks.push_back(drum_mark{*bank, *program, *drums == 1});
        return true;
    }

    definitions found_;
    section section_ = section::other;
    patch_list* list_ = nullptr;
    instrument_definition* instrument_ = nullptr;
    bool skipping_ = false;  // under a [NAME] left out
    std::size_t drum_marks_ = 0;
};

// The names a list gives programs 0..127, its own over those of the lists it is based on.
struct program_names {
    std::bitset<PROGRAM_COUNT> named;
    std::array<std::string_view, PROGRAM_COUNT> names;
    std::array<std::size_t, PROGRAM_COUNT> lines{};  // where each name is
};

class list_resolver {
public:
    explicit list_resolver(const definitions& found) : found_(found) {}

    // Null, with the problem, where BasedOn leads nowhere, in a circle or too deep.
    const program_names* names_of(std::size_t list, std::string& problem)
    {
        std::vector<std::size_t> chain;
        program_names names;
        for (std::size_t at = list;;) {
            if (const auto known = resolved_.find(at); known != resolved_.end()) {
                names = *known->second;
                break;
            }
            chain.push_back(at);
            const patch_list& current = found_.lists[at];
            if (current.based_on.empty())
                break;
            const auto base = found_.list_at.find(current.based_on);
            if (base == found_.list_at.end()) {
                problem = line_problem(current.based_on_line,
                                       "BasedOn names the list " + in_quotes(decoded(found_, current.based_on)) +
                                           ", which the file does not have");
                return nullptr;
            }
            if (std::find(chain.begin(), chain.end(), base->second) != chain.end()) {
                problem = line_problem(current.based_on_line, "BasedOn leads in a circle back to the list " +
                                                                  in_quotes(decoded(found_, current.based_on)));
                return nullptr;
            }
            if (chain.size() == DEEPEST_BASED_ON) {
                problem = line_problem(current.based_on_line, "more than " + std::to_string(DEEPEST_BASED_ON) +
                                                                  " patch name lists, each based on the next");
                return nullptr;
            }
            at = base->second;
        }
        for (auto own = chain.rbegin(); own != chain.rend(); ++own) {
            add_own_names(found_.lists[*own], names);
            resolved_[*own] = std::make_unique<program_names>(names);
        }
        return resolved_[list].get();
    }

private:
    void add_own_names(const patch_list& list, program_names& names) const
    {
        for (const line_span& body : list.bodies) {
            line_reader lines(found_.text.substr(body.begin, body.end - body.begin), body.first_line);
            std::string_view line;
            std::size_t number = 0;
            while (lines.next(line, number)) {
                line = trimmed(line);
                const auto equals = line.find('=');
                if (line.empty() || line.front() == ';' || equals == std::string_view::npos)
                    continue;
                // The first reading let only BasedOn and program numbers through.
                if (const auto program = number_in(trimmed(line.substr(0, equals)), 0, PROGRAM_COUNT - 1)) {
                    const auto slot = static_cast<std::size_t>(*program);
                    names.named.set(slot);
                    names.names[slot] = trimmed(line.substr(equals + 1));
                    names.lines[slot] = number;
                }
            }
        }
    }

    const definitions& found_;
    std::unordered_map<std::size_t, std::unique_ptr<program_names>> resolved_;
};

// Which of an instrument's patches its Drum[] lines mark as drum kits: a line for the bank and
// program over one for the bank, over one for the program, over Drum[*,*]; of two for the same,
// the later. Looked up once a patch, whatever the number of lines.
class drum_patches {
public:
    explicit drum_patches(const std::vector<drum_mark>& marks)
    {
        for (const drum_mark& mark : marks) {
            if (mark.bank == ANY_BANK && mark.program == ANY_PROGRAM)
                every_patch_ = mark.drums;
            else if (mark.bank == ANY_BANK)
                program_[static_cast<std::size_t>(mark.program)] = mark.drums;
            else if (mark.program == ANY_PROGRAM)
                bank_[mark.bank] = mark.drums;
            else
                patch_[mark.bank * PROGRAM_COUNT + mark.program] = mark.drums;
        }
    }

    // Patch[*]'s tones are in no bank of their own: only the lines for every bank are theirs.
    bool drums(int bank, int program) const
    {
        if (bank != ANY_BANK) {
            if (const auto found = patch_.find(bank * PROGRAM_COUNT + program); found != patch_.end())
                return found->second;
            if (const auto found = bank_.find(bank); found != bank_.end())
                return found->second;
        }
        return program_[static_cast<std::size_t>(program)].value_or(every_patch_.value_or(false));
    }

private:
    std::unordered_map<int, bool> patch_;
    std::unordered_map<int, bool> bank_;
    std::array<std::optional<bool>, PROGRAM_COUNT> program_{};
    std::optional<bool> every_patch_;
};

named_tone tone_in(int bank, bank_select method, int program, std::string name)
{
    named_tone tone;
    tone.program = program;
    tone.name = std::move(name);
    if (bank == ANY_BANK)
        return tone;
    if (method == bank_select::both || method == bank_select::msb_only)
        tone.bank_msb = bank / DATA_BYTE_VALUES;
    if (method == bank_select::both || method == bank_select::lsb_only)
        tone.bank_lsb = bank % DATA_BYTE_VALUES;
    return tone;
}

// The instrument's tones, bank by bank. A bank whose list would take the instrument past
// MOST_TONES is left out whole, as is a patch whose name is past LONGEST_NAME, in `left_out`.
std::optional<tone_list> tones_of(const definitions& found, const instrument_definition& chosen,
                                  left_out_parts& left_out, std::string& problem)
{
    // A bank given a list twice keeps its first place, with the later list.
    std::vector<patch_assignment> banks;
    std::vector<int> bank_at(BANK_COUNT + 1, -1);
    for (const patch_assignment& assignment : chosen.patches) {
        int& at = bank_at[static_cast<std::size_t>(assignment.bank + 1)];
        if (at < 0) {
            at = static_cast<int>(banks.size());
            banks.push_back(assignment);
        } else {
            banks[static_cast<std::size_t>(at)] = assignment;
        }
    }

    list_resolver resolver(found);
    const drum_patches drum_kits(chosen.drum_marks);
    tone_list tones;
    std::string missing;
    for (const patch_assignment& assignment : banks) {
        const auto list = found.list_at.find(assignment.list);
        if (list == found.list_at.end()) {
            // Cakewalk's own files name a list that is not there for banks that hold nothing.
            if (missing.empty())
                missing = line_problem(assignment.line, "Patch[] names the list " +
                                                            in_quotes(decoded(found, assignment.list)) +
                                                            ", which the file does not have");
            continue;
        }
        const program_names* names = resolver.names_of(list->second, problem);
        if (names == nullptr)
            return std::nullopt;
        if (names->named.count() > MOST_TONES - tones.size()) {
            left_out.add(document_part::bank, [&] {
                return line_problem(assignment.line, "its list's " + std::to_string(names->named.count()) +
                                                         " patches would make more than " + std::to_string(MOST_TONES) +
                                                         " tones, the most an instrument is read with");
            });
            continue;
        }
        for (int program = 0; program < PROGRAM_COUNT; ++program) {
            const auto slot = static_cast<std::size_t>(program);
            if (!names->named.test(slot))
                continue;
            // As it is kept: in UTF-8, which a name in Windows-1252 may take three times the bytes of.
            std::string name = decoded(found, names->names[slot]);
            if (name.size() > LONGEST_NAME) {
                left_out.add(document_part::patch, [&] { return too_long_name(names->lines[slot], name, LONGEST_NAME); });
                continue;
            }
            tones.push_back(tone_in(assignment.bank, chosen.method, program, std::move(name)));
            if (drum_kits.drums(assignment.bank, program))
                tones.back().channel = PERCUSSION_CHANNEL;
        }
    }
    if (tones.empty()) {
        problem = !left_out.first().empty() ? left_out.first()
                  : missing.empty()         ? "the instrument " + in_quotes(decoded(found, chosen.name)) + " names no tones"
                                            : missing;
        return std::nullopt;
    }
    return tones;
}

std::string file_name_of(const std::string& path)
{
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "A, B, C and 4 more"
std::string some_names(const definitions& found)
{
    std::string names;
    const std::size_t shown = std::min(found.instruments.size(), INSTRUMENTS_NAMED_IN_A_PROBLEM);
    for (std::size_t at = 0; at < shown; ++at)
        names += (at == 0 ? "" : ", ") + printable(decoded(found, found.instruments[at].name));
    if (found.instruments.size() > shown)
        names += " and " + std::to_string(found.instruments.size() - shown) + " more";
    return names;
}

// The instrument `name` means: exactly its name, or else its only one ignoring case.
const instrument_definition* chosen_instrument(const definitions& found, const std::string& path,
                                               const std::string& name, std::string& problem)
{
    const std::size_t count = found.instruments.size();
    if (name.empty()) {
        if (count == 1)
            return &found.instruments.front();
        problem = "defines " + std::to_string(count) + " instruments (" + some_names(found) +
                  "); name one after the file and a colon: " + printable(file_name_of(path)) + ":NAME";
        return nullptr;
    }
    const instrument_definition* ignoring_case = nullptr;
    std::size_t ignoring_case_count = 0;
    for (const instrument_definition& candidate : found.instruments) {
        const std::string candidate_name = decoded(found, candidate.name);
        if (candidate_name == name)
            return &candidate;
        if (same_ignoring_case(candidate_name, name)) {
            ignoring_case = &candidate;
            ++ignoring_case_count;
        }
    }
    if (ignoring_case_count == 1)
        return ignoring_case;
    problem = ignoring_case_count > 1
                  ? "defines more than one instrument called " + in_quotes(name) + " but for case; name it exactly"
                  : "defines no instrument called " + in_quotes(name) + ", only " + some_names(found);
    return nullptr;
}

// The file's definitions; a file that defines no instrument is none, unless those it defines
// were all left out.
std::optional<definitions> definitions_in(std::string_view text, std::string& problem)
{
    auto found = definitions_reader(text).read(problem);
    if (found && found->instruments.empty() && !found->left_out.any()) {
        problem = "defines no instruments";
        return std::nullopt;
    }
    return found;
}

}  // namespace

std::optional<std::vector<instrument_entry>> read_cakewalk_entries(const std::string& path, std::string& problem)
{
    // Opened as every document is, without waiting on a named pipe put in its place since it
    // was looked at.
    const auto read = read_document_file(path, LARGEST_DOCUMENT, problem);
    if (!read)
        return std::nullopt;
    return parse_cakewalk_entries(read->text(), path, problem);
}

std::optional<std::vector<instrument_entry>> parse_cakewalk_entries(std::string_view text, const std::string& path,
                                                                    std::string& problem)
{
    const auto found = definitions_in(text, problem);
    if (!found)
        return std::nullopt;
    const shared_text file(path);
    std::vector<instrument_entry> entries;
    for (const instrument_definition& defined : found->instruments)
        entries.push_back(instrument_entry{{}, decoded(*found, defined.name), file});
    problem = found->left_out.summary();
    return entries;
}

std::optional<instrument> read_cakewalk_instrument(const std::string& path, const std::string& name,
                                                   std::string& problem)
{
    // Opened as every document is, without waiting on a named pipe put in its place since it
    // was looked at.
    const auto read = read_document_file(path, LARGEST_DOCUMENT, problem);
    if (!read)
        return std::nullopt;
    return parse_cakewalk_instrument(read->text(), path, name, problem);
}

std::optional<instrument> parse_cakewalk_instrument(std::string_view text, const std::string& path,
                                                    const std::string& name, std::string& problem)
{
    const auto found = definitions_in(text, problem);
    if (!found)
        return std::nullopt;
    if (found->instruments.empty()) {
        problem = found->left_out.first();  // every one it defines was left out
        return std::nullopt;
    }
    const instrument_definition* chosen = chosen_instrument(*found, path, name, problem);
    if (chosen == nullptr)
        return std::nullopt;
    left_out_parts left_out;
    auto tones = tones_of(*found, *chosen, left_out, problem);
    if (!tones)
        return std::nullopt;
    problem = left_out.summary();
    instrument result;
    result.model = decoded(*found, chosen->name);
    result.file = path;
    const auto shared = std::make_shared<const tone_list>(std::move(*tones));
    result.channel_tones.fill(shared);
    return result;
}
