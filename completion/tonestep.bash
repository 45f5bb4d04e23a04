# bash completion for tonestep: its options, the names of the devices that `tonestep --list`
# shows after --device, SoundFont files after --soundfont, and the channels after --channel;
# a value is completed after the option's short or long name, a beginning of the long name as
# tonestep takes it, and in the --option=value form.

_tonestep()
{
    local cur prev words cword split
    # Device names hold colons ("client:port"), which bash would otherwise split words at; -s
    # takes --option=value apart into the option (prev) and the value (cur).
    _init_completion -s -n : || return

    local long_options='--list --device --soundfont --channel --bank --note --velocity --first --names --help
        --version'
    local option=$prev
    if [[ $option == --?* ]]; then
        local long named=()
        for long in $long_options; do
            [[ $long == "$option"* ]] && named+=("$long")
        done
        ((${#named[@]} == 1)) && option=${named[0]}
    fi

    case $option in
        -d | --device)
            local device
            COMPREPLY=()
            # "N: NAME [KIND]", and a mark after the default or chosen one.
            while IFS= read -r device; do
                [[ ${device,,} == "${cur,,}"* ]] && COMPREPLY+=("$device")
            done < <("${words[0]}" --list 2>/dev/null | sed -E 's/^[0-9]+: (.*) \[[^]]*\]( \((default|chosen)\))?$/\1/')
            __ltrim_colon_completions "$cur"
            # A name with spaces is one word.
            local i
            for i in "${!COMPREPLY[@]}"; do
                COMPREPLY[i]=$(printf '%q' "${COMPREPLY[i]}")
            done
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
        -b | --bank | -n | --note | -v | --velocity | -f | --first)
            return
            ;;
    esac
    # A flag given a value: tonestep takes none.
    $split && return

    COMPREPLY=($(compgen -W "-l -d -s -c -b -n -v -f -N -h -V $long_options" -- "$cur"))
} &&
    complete -F _tonestep tonestep
