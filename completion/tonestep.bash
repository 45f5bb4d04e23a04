# bash completion for tonestep: its options, the names of the devices that `tonestep --list`
# shows after --device, SoundFont files after --soundfont, the channels after --channel, the
# modes after --mode, the MIDI inputs that `tonestep --inputs` shows after --thru=, and after --instrument the instruments that `tonestep --instruments` finds,
# instrument documents, and the instruments in a Cakewalk file after its colon; a value is
# completed after the option's short or long name, a beginning of the long name as tonestep
# takes it, and in the --option=value form.

# Each reply as one word of the command line, spaces and all.
_tonestep_quote_replies()
{
    local i
    for i in "${!COMPREPLY[@]}"; do
        COMPREPLY[i]=$(printf '%q' "${COMPREPLY[i]}")
    done
}

# A name as -i compares it, its letters and digits in lower case ("SC-88 Pro" is "sc88pro"),
# put into the variable named second: a subshell for each of many instruments would be slow.
_tonestep_folded()
{
    local -n _tonestep_into=$2
    _tonestep_into=${1,,}
    _tonestep_into=${_tonestep_into//[^0123456789abcdefghijklmnopqrstuvwxyz]/}
}

_tonestep_instrument()
{
    COMPREPLY=()
    # "FILE.ins:NAME": the instruments the Cakewalk file defines, the lines in brackets of its
    # ".Instrument Definitions" section.
    if [[ $cur =~ ^(.*\.[iI][nN][sS]):(.*)$ ]]; then
        local typed_file=${BASH_REMATCH[1]} typed_name=${BASH_REMATCH[2]//\\/} name
        local file=${typed_file//\\/}
        file=${file#[\"\']}
        [[ $file == \~/* ]] && file=$HOME/${file#\~/}
        while IFS= read -r name; do
            [[ ${name,,} == "${typed_name,,}"* ]] && COMPREPLY+=("$typed_file:$name")
        done < <(tr -d '\r' <"$file" 2>/dev/null |
            sed -n '/^\.Instrument Definitions/,/^\.[^I]/ s/^\[\(.*\)\]$/\1/p')
        __ltrim_colon_completions "$cur"
        _tonestep_quote_replies
        return
    fi

    # An installed instrument by its maker and model, as --instruments lists them (maker, model,
    # file), whose model, or maker and model, begins with what was typed, without the
    # backslashes and the opening quote that keep it one word; compared as -i compares them, by
    # their letters and digits in any case ("sc-88pro" begins "SC-88 Pro"). A path is a document
    # of one's own, and so is a word no instrument begins.
    local typed=${cur//\\/}
    typed=${typed#[\"\']}
    local folded_typed
    _tonestep_folded "$typed" folded_typed
    # Something typed of which -i would compare nothing, such as "-", means no instrument.
    if [[ $typed != */* && $typed != [.~]* && ( -z $typed || -n $folded_typed ) ]]; then
        # read would run two tabs together, and a Cakewalk instrument has no maker.
        local line maker model name folded_model folded_maker
        while IFS= read -r line; do
            maker=${line%%$'\t'*}
            model=${line#*$'\t'}
            model=${model%%$'\t'*}
            name=${maker:+$maker }$model
            _tonestep_folded "$model" folded_model
            _tonestep_folded "$maker" folded_maker
            [[ $folded_model == "$folded_typed"* || $folded_maker$folded_model == "$folded_typed"* ]] &&
                COMPREPLY+=("$name")
        done < <("${words[0]}" --instruments 2>/dev/null)
        if ((${#COMPREPLY[@]})); then
            # Two documents may name the same model.
            mapfile -t COMPREPLY < <(printf '%s\n' "${COMPREPLY[@]}" | sort -u)
            __ltrim_colon_completions "$cur"
            _tonestep_quote_replies
            return
        fi
    fi
    _filedir '@(midnam|ins|MIDNAM|INS)'
}

_tonestep()
{
    local cur prev words cword split
    # Device names hold colons ("client:port"), which bash would otherwise split words at; -s
    # takes --option=value apart into the option (prev) and the value (cur).
    _init_completion -s -n : || return

    local long_options='--list --device --soundfont --channel --bank --note --velocity --first --names
        --instrument --instruments --all --mode --keys --every --thru --inputs --help --version'
    local option=$prev
    if [[ $option == --?* ]]; then
        local long named=()
        for long in $long_options; do
            [[ $long == "$option" ]] && named=("$long") && break
            [[ $long == "$option"* ]] && named+=("$long")
        done
        ((${#named[@]} == 1)) && option=${named[0]}
    fi

    case $option in
        -d | --device)
            local device
            COMPREPLY=()
            # "N: NAME [KIND]", and a mark after the default or chosen one, and the instrument
            # the name says it is.
            while IFS= read -r device; do
                [[ ${device,,} == "${cur,,}"* ]] && COMPREPLY+=("$device")
            done < <("${words[0]}" --list 2>/dev/null |
                sed -E 's/^[0-9]+: (.*) \[[^]]*\]( \((default|chosen)\))?( instrument: .*)?$/\1/')
            __ltrim_colon_completions "$cur"
            _tonestep_quote_replies
            return
            ;;
        -s | --soundfont)
            _filedir '@(sf2|sf3|SF2|SF3)'
            return
            ;;
        -c | --channel)
            COMPREPLY=($(compgen -W '{1..16}' -- "$cur"))
            return
            ;;
        -m | --mode)
            COMPREPLY=($(compgen -W 'gm gm2 gs xg' -- "$cur"))
            return
            ;;
        -i | --instrument)
            _tonestep_instrument
            return
            ;;
        # The input is optional, joined to the option: only --thru=INPUT is one to complete.
        --thru)
            if $split; then
                local input
                COMPREPLY=()
                # "N: NAME", the address in brackets where it is not the name, and a mark after
                # the default or chosen one.
                while IFS= read -r input; do
                    [[ ${input,,} == "${cur,,}"* ]] && COMPREPLY+=("$input")
                done < <("${words[0]}" --inputs 2>/dev/null |
                    sed -E -e 's/ \((default|chosen)\)$//' -e 's/ \[[^]]*\]$//' -e 's/^[0-9]+: //')
                __ltrim_colon_completions "$cur"
                _tonestep_quote_replies
                return
            fi
            ;;
        # Numbers, notes and seconds: nothing to offer.
        -b | --bank | -n | --note | -v | --velocity | -f | --first | -t | --every)
            return
            ;;
    esac
    # A flag given a value: tonestep takes none.
    $split && return

    COMPREPLY=($(compgen -W "-l -d -s -c -b -n -v -f -N -i -a -m -k -t -T -h -V $long_options" -- "$cur"))
} &&
    complete -F _tonestep tonestep
