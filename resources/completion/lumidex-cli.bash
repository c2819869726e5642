# bash completion for lumidex-cli: its commands, their options, the categories
# and sort keys, files after --db and folders after --root and --exclude.
# bash-completion loads it the first time lumidex-cli is completed.

_lumidex_cli()
{
    local cur prev words cword split
    _init_completion -s || return

    # A value, whether typed as the next word or after '='.
    case $prev in
        --db)
            _filedir
            return
            ;;
        --root | --exclude)
            _filedir -d
            return
            ;;
        --category)
            COMPREPLY=($(compgen -W 'all documents programs images music archives' -- "$cur"))
            return
            ;;
        --sort)
            COMPREPLY=($(compgen -W 'name folder size modified' -- "$cur"))
            return
            ;;
        --limit)
            return
            ;;
    esac
    $split && return

    if ((cword == 1)); then
        COMPREPLY=($(compgen -W 'index search --help --version' -- "$cur"))
        return
    fi

    local options
    case ${words[1]} in
        index) options='--root --db --exclude --settings --help' ;;
        search) options='--category --db -0 --null --sort --reverse --limit -l --long --rank --help' ;;
        *) return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    elif [[ ${words[1]} == index ]]; then
        # More folders may follow --root; a query is not a file name.
        _filedir -d
    fi
} &&
    complete -F _lumidex_cli lumidex-cli
