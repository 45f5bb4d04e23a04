# bash completion for tonestep: its options, the names of the devices that `tonestep --list`
# shows after --device, and SoundFont files after --soundfont.

_tonestep()
{
    local cur prev words cword
    # Device names hold colons ("client:port"), which bash would otherwise split words at.
    _init_completion -n : || return

    case $prev in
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
        -c | --channel | -b | --bank | -n | --note | -v | --velocity | -f | --first)
            return
            ;;
    esac

    COMPREPLY=($(compgen -W '--list --device --soundfont --channel --bank --note --velocity --first --names
        --help --version' -- "$cur"))
} &&
    complete -F _tonestep tonestep
