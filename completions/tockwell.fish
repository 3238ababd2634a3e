# fish completion for tockwell
#
# Completes the commands, subcommands and options of tockwell, and the names of the jobs installed
# under ${XDG_CONFIG_HOME:-$HOME/.config}/tockwell/jobs. It never runs tockwell and never opens a
# file inside a job directory: the ping URL stays where it is.

# Prints the installed job names. A job is a real directory (not a link) whose name the job
# commands accept; hidden entries such as the crontab lock never are.
function __tockwell_job_names
    set -l base $XDG_CONFIG_HOME
    if test -z "$base"
        test -n "$HOME"; or return
        set base $HOME/.config
    end
    # The program refuses a relative configuration directory, so there is nothing to offer.
    string match -q -- '/*' $base; or return
    for dir in $base/tockwell/jobs/*
        test -d $dir; and not test -L $dir; or continue
        set -l name (path basename -- $dir)
        string match -rq -- '^[a-zA-Z0-9][a-zA-Z0-9_-]{0,63}$' $name
        and printf '%s\tinstalled job\n' $name
    end
end

# Completes the wrapped command that begins at token $first: as its own command line, with the
# completions of that command.
function __tockwell_wrapped_command --argument-names first
    set -l tokens (commandline -opc)
    set -l line (string escape -- $tokens[$first..-1]) (commandline -ct)
    complete --do-complete=(string join ' ' -- $line)
end

function __tockwell_run --argument-names n cur
    set -l tokens (commandline -opc)
    for i in (seq 3 $n)
        if test "$tokens[$i]" = --
            __tockwell_wrapped_command (math $i + 1)
            return
        end
    end
    switch $cur
        case '--protocol=*'
            printf '%s\t%s\n' --protocol=native "the service's native check-ins (default)" \
                --protocol=cronitor 'Cronitor-style check-ins'
        case '--message=*' '--json=*'
        case '*'
            printf '%s\t%s\n' --protocol= 'check-in protocol, native or cronitor' \
                --message= 'plain-text event message sent after the start' \
                --json= 'JSON event message sent after the start' \
                -- 'end of options; the command follows'
            test $n -eq 2; and printf '%s\t%s\n' --help 'show the run help'
    end
end

function __tockwell_log --argument-names n
    set -l tokens (commandline -opc)
    switch $n
        case 2
            printf '%s\t%s\n' --run-id 'the run to add the message to' --help 'show the log help'
        case 4
            test "$tokens[3]" = --run-id
            and printf '%s\t%s\n' --text 'a plain-text message' \
                --json 'a JSON string or non-empty object'
    end
end

function __tockwell_job_install --argument-names n cur
    set -l tokens (commandline -opc)
    for i in (seq 4 $n)
        if test "$tokens[$i]" = --
            # The job executable must be an absolute path; its arguments are the job's own.
            if test $n -eq $i
                __fish_complete_path $cur
            else
                __tockwell_wrapped_command (math $i + 1)
            end
            return
        end
    end

    # Every option but --url-stdin takes the next word as its value, whatever it looks like.
    set -l pending
    for i in (seq 4 $n)
        if test -n "$pending"
            set pending
            continue
        end
        switch $tokens[$i]
            case --name --scheduler --schedule --url-file --context --namespace --image \
                --client-image --pull-secret --timezone --pod-security --run-as-user
                set pending $tokens[$i]
        end
    end
    switch "$pending"
        case --scheduler
            printf '%s\t%s\n' cron "the user's crontab" systemd 'a systemd user timer' \
                kubernetes 'a Secret and a CronJob applied through kubectl'
        case --pod-security
            printf '%s\t%s\n' restricted 'non-root, no privilege escalation (default)' \
                baseline 'for an image that needs root or a capability'
        case --url-file
            __fish_complete_path $cur
        case ''
            printf '%s\t%s\n' --name 'local identifier of the job' \
                --scheduler 'cron, systemd or kubernetes' \
                --schedule 'five-field cron schedule, or systemd OnCalendar value' \
                --url-stdin 'read the ping URL from standard input' \
                --url-file 'copy the ping URL from a private file' \
                --context 'kubectl context (Kubernetes)' \
                --namespace 'namespace (Kubernetes)' \
                --image 'image that contains the job executable (Kubernetes)' \
                --client-image 'image of this client (Kubernetes)' \
                --pull-secret 'image pull Secret (Kubernetes)' \
                --timezone 'CronJob time zone, default UTC (Kubernetes)' \
                --pod-security 'restricted or baseline (Kubernetes)' \
                --run-as-user 'numeric user of the job container (Kubernetes)' \
                -- 'end of options; the job executable follows'
            test $n -eq 3; and printf '%s\t%s\n' --help 'show the job help'
    end
end

function __tockwell_job --argument-names n cur
    set -l tokens (commandline -opc)
    if test $n -eq 2
        if string match -q -- '-*' $cur
            printf '%s\t%s\n' --help 'show the job help'
        else
            printf '%s\t%s\n' install 'install or update a scheduled job' \
                list 'list the installed jobs' status 'check that a job is scheduled' \
                remove 'remove a job and its files'
        end
        return
    end
    switch $tokens[3]
        case install
            __tockwell_job_install $n $cur
        case status remove
            test $n -eq 3; and __tockwell_job_names
    end
end

function __tockwell_status --argument-names n cur
    set -l tokens (commandline -opc)
    if test $n -eq 2
        if string match -q -- '-*' $cur
            printf '%s\t%s\n' --help 'show the status help'
        else
            printf '%s\t%s\n' list 'list the status pages' describe 'show a page or a component' \
                pause 'start planned maintenance' resume 'end planned maintenance'
        end
        return
    end
    set -l pending
    for i in (seq 4 $n)
        if test -n "$pending"
            set pending
        else if contains -- $tokens[$i] --page --for --reason
            set pending $tokens[$i]
        end
    end
    # Values, and the page or component itself, are the user's own words.
    test -n "$pending"; and return
    set -l page --page 'the page the component belongs to'
    switch $tokens[3]
        case list
            printf '%s\t%s\n' --json 'print the result as JSON'
        case describe resume
            printf '%s\t%s\n' --json 'print the result as JSON' $page
        case pause
            printf '%s\t%s\n' --json 'print the result as JSON' $page \
                --for 'how long, 1m through 24h (default 30m)' --reason 'free text'
    end
end

function __tockwell_complete
    set -l tokens (commandline -opc)
    set -l cur (commandline -ct)
    # The word being completed is word n + 1; the program name is word 1.
    set -l n (count $tokens)
    if test $n -eq 1
        if string match -q -- '-*' $cur
            printf '%s\t%s\n' --help 'show help' --version 'show the client version'
        else
            printf '%s\t%s\n' run 'report start and completion around a command' \
                log 'append an event message to an existing run' \
                job 'install, update, list, or remove a scheduled job' \
                status 'manage status pages and planned maintenance' \
                version 'show the client version' help 'show help'
        end
        return
    end
    switch $tokens[2]
        case run
            __tockwell_run $n $cur
        case log
            __tockwell_log $n
        case job
            __tockwell_job $n $cur
        case status
            __tockwell_status $n $cur
        case help
            test $n -eq 2; and printf '%s\n' run log job status
    end
end

complete -c tockwell -f -a '(__tockwell_complete)'
