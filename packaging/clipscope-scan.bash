# bash completion for clipscope-scan                      -*- shell-script -*-
#
# The options are read from the program's own --help, so that they are those
# of the scanner installed, never a copy that lags behind it.

_clipscope_scan()
{
    local cur prev words cword split
    _init_completion -s || return

    # The formats a folder gives, in any letter case.
    local audio='@([Ww][Aa][Vv]|[Ff][Ll][Aa][Cc]|[Aa][Pp][Ee]|[Ww][Vv]|[Aa][Ii][Ff]|[Aa][Ii][Ff][Ff]|[Mm]4[Aa])'

    # After "--" every word is a path.
    local i
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} == -- ]]; then
            _filedir "$audio"
            return
        fi
    done

    case $prev in
        --files-from | --files0-from)
            # Any file holds a list; "-" is standard input.
            _filedir
            return
            ;;
        --cache)
            # An SQLite database of any name, often *.db; a new name is fine.
            _filedir
            return
            ;;
        --html)
            _filedir '@([Hh][Tt][Mm][Ll]|[Hh][Tt][Mm])'
            return
            ;;
        -j | --jobs | --area-size)
            return
            ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        # Option lines of --help begin with two blanks and a dash; their
        # names are the words up to the description.
        local options
        options=$(LC_ALL=C "${words[0]}" --help 2>/dev/null |
            sed -n 's/^  \(-[^ ].*\)$/\1/p' | sed 's/\(  \|  *[a-z]\).*//' |
            grep -o -e '--\?[A-Za-z0-9][A-Za-z0-9-]*' | grep -v -x -e '--')
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi

    _filedir "$audio"
} &&
    complete -F _clipscope_scan clipscope-scan

# ex: filetype=sh
