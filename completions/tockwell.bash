# bash completion for tockwell                                 -*- shell-script -*-
#
# Completes the commands, subcommands and options of tockwell, and the names of the jobs installed
# under ${XDG_CONFIG_HOME:-$HOME/.config}/tockwell/jobs. It never runs tockwell and never opens a
# file inside a job directory: the ping URL stays where it is.

# Prints the installed job names, one per line. A job is a real directory (not a link) whose name
# the job commands accept; hidden entries such as the crontab lock never are.
_tockwell_job_names()
{
    local base=${XDG_CONFIG_HOME-}
    if [[ -z $base ]]; then
        [[ -n ${HOME-} ]] || return 0
        base=$HOME/.config
    fi
    # The program refuses a relative configuration directory, so there is nothing to offer.
    [[ $base == /* ]] || return 0
    (
        shopt -s nullglob
        shopt -u failglob dotglob
        local path name
        for path in "$base/tockwell/jobs"/*; do
            name=${path##*/}
            [[ -d $path && ! -L $path ]] || continue
            [[ $name =~ ^[a-zA-Z0-9][a-zA-Z0-9_-]{0,63}$ ]] && printf '%s\n' "$name"
        done
    )
}

# Sets COMPREPLY to the words of $1 that begin with $cur. The words are fixed texts or checked job
# names, matched by prefix without any shell expansion of their own.
_tockwell_offer()
{
    local word list
    read -rd '' -a list <<<"$1"
    COMPREPLY=()
    for word in "${list[@]}"; do
        [[ $word == "$cur"* ]] && COMPREPLY+=("$word")
    done
    # An option that ends in "=" takes its value in the same word.
    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace
    return 0
}

# Completes the wrapped command whose first word follows the "--" at index $1 of words: as its own
# command line, with the completions of that command.
_tockwell_wrapped_command()
{
    # words joins the pieces that bash split at "=" and ":"; COMP_WORDS keeps them apart, so find
    # the COMP_WORDS index of that "--" by consuming the pieces of every word before it.
    local separator=$1 k j=0 joined
    for ((k = 0; k < separator; k++)); do
        joined=
        while [[ $joined != "${words[k]}" ]] && ((j < ${#COMP_WORDS[@]})); do
            joined+=${COMP_WORDS[j]}
            ((j++))
        done
    done
    _command_offset $((j + 1))
}

_tockwell_run()
{
    local i
    for ((i = 2; i < cword; i++)); do
        if [[ ${words[i]} == -- ]]; then
            _tockwell_wrapped_command "$i"
            return
        fi
    done
    if [[ ${split-} == true ]]; then
        [[ $prev == --protocol ]] && _tockwell_offer 'native cronitor'
        return
    fi
    local options='--protocol= --message= --json= --'
    ((cword == 2)) && options+=' --help'
    _tockwell_offer "$options"
}

_tockwell_log()
{
    [[ ${split-} == true ]] && return
    case $cword in
        2) _tockwell_offer '--run-id --help' ;;
        4) [[ ${words[2]} == --run-id ]] && _tockwell_offer '--text --json' ;;
    esac
}

_tockwell_job_install()
{
    local i separator=
    for ((i = 3; i < cword; i++)); do
        if [[ ${words[i]} == -- ]]; then
            separator=$i
            break
        fi
    done
    if [[ -n $separator ]]; then
        # The job executable must be an absolute path; its arguments are the job's own.
        if ((cword == separator + 1)); then
            _filedir
        else
            _tockwell_wrapped_command "$separator"
        fi
        return
    fi
    # Options are whole words: "--scheduler=cron" is not one of them.
    [[ ${split-} == true ]] && return

    # Every option but --url-stdin takes the next word as its value, whatever it looks like.
    local pending=
    for ((i = 3; i < cword; i++)); do
        if [[ -n $pending ]]; then
            pending=
            continue
        fi
        case ${words[i]} in
            --name | --scheduler | --schedule | --url-file | --context | --namespace | --image | \
                --client-image | --pull-secret | --timezone | --pod-security | --run-as-user)
                pending=${words[i]}
                ;;
        esac
    done
    case $pending in
        --scheduler) _tockwell_offer 'cron systemd kubernetes' ;;
        --pod-security) _tockwell_offer 'restricted baseline' ;;
        --url-file) _filedir ;;
        ?*) ;;
        *)
            local options='--name --scheduler --schedule --url-stdin --url-file --context
                --namespace --image --client-image --pull-secret --timezone --pod-security
                --run-as-user --'
            ((cword == 3)) && options+=' --help'
            _tockwell_offer "$options"
            ;;
    esac
}

_tockwell_job()
{
    [[ ${split-} == true && ${words[2]} != install ]] && return
    if ((cword == 2)); then
        if [[ $cur == -* ]]; then
            _tockwell_offer '--help'
        else
            _tockwell_offer 'install list status remove'
        fi
        return
    fi
    case ${words[2]} in
        install) _tockwell_job_install ;;
        status | remove) ((cword == 3)) && _tockwell_offer "$(_tockwell_job_names)" ;;
    esac
}

_tockwell_status()
{
    [[ ${split-} == true ]] && return
    if ((cword == 2)); then
        if [[ $cur == -* ]]; then
            _tockwell_offer '--help'
        else
            _tockwell_offer 'list describe pause resume'
        fi
        return
    fi
    local i pending=
    for ((i = 3; i < cword; i++)); do
        if [[ -n $pending ]]; then
            pending=
        elif [[ ${words[i]} == --page || ${words[i]} == --for || ${words[i]} == --reason ]]; then
            pending=${words[i]}
        fi
    done
    # Values, and the page or component itself, are the user's own words.
    [[ -n $pending ]] && return
    case ${words[2]} in
        list) _tockwell_offer '--json' ;;
        describe | resume) _tockwell_offer '--page --json' ;;
        pause) _tockwell_offer '--page --for --reason --json' ;;
    esac
}

_tockwell()
{
    local cur prev words cword split
    _init_completion -s || return

    if ((cword == 1)); then
        if [[ $cur == -* ]]; then
            _tockwell_offer '--help --version'
        else
            _tockwell_offer 'run log job status version help'
        fi
        return
    fi
    case ${words[1]} in
        run) _tockwell_run ;;
        log) _tockwell_log ;;
        job) _tockwell_job ;;
        status) _tockwell_status ;;
        help) ((cword == 2)) && [[ ${split-} != true ]] && _tockwell_offer 'run log job status' ;;
    esac
} &&
    complete -F _tockwell tockwell

# ex: filetype=sh
