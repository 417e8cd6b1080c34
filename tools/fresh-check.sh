#!/usr/bin/env bash
# Runs README's two commands on a really fresh Debian, 13 (trixie) and then 12 (bookworm): for each,
# a minimal root made with debootstrap in a temporary directory, with a copy of this checkout and
# no git. As root, the run
# command until the main window shows and the test command; then, in a second fresh root, the
# same as a user without sudo, who follows the install line the commands print; then the try-it
# command with one save that must reach its FTP server. Prints each command's time and exit
# status, and a summary at the end; exits non-zero if any step went wrong.
# Usage (as root): bash tools/fresh-check.sh [all|root|user|try] [SUITE...]
#   (default all, on trixie and bookworm; SUITE is a Debian code name, e.g. trixie)
#   try: only the user's run command and the try-it command, to look into the save quickly.
# FERNO_FRESH_SHOTS=DIR keeps screenshots of the try-it steps in DIR.
# Needs the network to Debian's archive (FERNO_FRESH_MIRROR, by default deb.debian.org) and
# about 8 GB free below FERNO_FRESH_DIR (default /var/tmp); one release's roots are removed
# before the next release's are made.
#
# Everything runs in a mount and PID namespace of its own: the roots' mounts exist only there
# and every process started in it ends with it, so Ctrl-C (or any end) leaves nothing mounted or
# running, and only then is the directory removed.
set -euo pipefail
source "$(dirname "$0")/setup.sh"

readonly DEFAULT_SUITES=(trixie bookworm)
readonly MIRROR=${FERNO_FRESH_MIRROR:-http://deb.debian.org/debian}
readonly USER_NAME=hanako
readonly MAIN_TITLE="Quillet - Ferno" HOSTS_TITLE="FTPホスト"
readonly WINDOW_WAIT_SECONDS=3600 UPLOAD_WAIT_SECONDS=60
readonly CHROOT_PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

phases=${1:-all}
case $phases in
all | root | user | try) ;;
*)
    echo "usage: $0 [all|root|user|try] [SUITE...]" >&2
    exit 2
    ;;
esac
shift $(($# > 0 ? 1 : 0))
suites=("$@")
[ "${#suites[@]}" -gt 0 ] || suites=("${DEFAULT_SUITES[@]}")
for suite in "${suites[@]}"; do
    [[ $suite =~ ^[a-z]+$ ]] || { echo "fresh-check: '$suite' is not a Debian code name" >&2; exit 2; }
done

if [ "$(id -u)" -ne 0 ]; then
    echo "fresh-check: debootstrap, chroot and mount need root; run it as root." >&2
    exit 1
fi

# ---- Outside the namespace: make the directory, run the rest inside, remove the directory.
if [ -z "${FERNO_FRESH_WORK:-}" ]; then
    ferno_install_packages "${FERNO_DEV_PACKAGES[@]}"
    work=$(mktemp -d "${FERNO_FRESH_DIR:-/var/tmp}/ferno-fresh.XXXXXXXX")
    inner=''
    finish() {
        local status=$?
        set +e
        trap '' INT TERM HUP
        if [ -n "$inner" ]; then
            # unshare ignores SIGTERM while it waits, and the shell inside defers its traps until
            # the command it runs returns; so the namespace's first process is killed. When it
            # ends, the kernel ends every other process of the namespace and drops its mounts.
            local pid
            for pid in $(cat "/proc/$inner/task/$inner/children" 2>/dev/null); do
                kill -KILL "$pid" 2>/dev/null
            done
            wait "$inner" 2>/dev/null
        fi
        # Nothing is mounted below it out here; --one-file-system keeps it so even if a mount
        # leaked.
        rm -rf --one-file-system -- "$work"
        echo "fresh-check: removed $work"
        exit "$status"
    }
    trap finish EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    trap 'exit 129' HUP
    unshare --mount --propagation private --pid --fork --kill-child \
        env FERNO_FRESH_WORK="$work" bash "$0" "$phases" "${suites[@]}" &
    inner=$!
    status=0
    wait "$inner" || status=$?
    inner=''
    exit "$status"
fi

# ---- Inside: this shell is the namespace's first process.
work=$FERNO_FRESH_WORK
summary=$work/summary
: >"$summary"
failures=0

# step NAME COMMAND...: runs it, prints and records its time and exit status; returns the status.
step() {
    local name=$1 start status=0 seconds
    shift
    echo
    echo "== $name"
    start=$(date +%s)
    "$@" || status=$?
    seconds=$(($(date +%s) - start))
    echo "-- $name: exit $status after $seconds s"
    printf '%-66s exit %3s  %6s s\n' "$suite: $name" "$status" "$seconds" >>"$summary"
    return "$status"
}

# note MESSAGE: a check that failed without a command of its own.
note_failure() {
    echo "FAIL: $*" >&2
    printf '%-66s FAIL\n' "$suite: $*" >>"$summary"
    failures=$((failures + 1))
}

# expect NAME WANTED COMMAND...: a step whose exit status must be WANTED.
expect() {
    local name=$1 wanted=$2 status=0
    shift 2
    step "$name" "$@" || status=$?
    [ "$status" -eq "$wanted" ] || note_failure "$name: exit $status, not $wanted"
}

# The commands as README writes them: its first code block, comments cut off, and the try-it
# command named in the text below it.
readme_commands() {
    sed -n '/^```sh$/,/^```$/p' "$FERNO_ROOT/README.md" | sed '1d;$d' | sed 's/[[:space:]]*#.*//' |
        sed '/^$/d' | head -n 2
}
mapfile -t commands < <(readme_commands)
run_command=${commands[0]:-}
test_command=${commands[1]:-}
try_command=$(grep -o '`bash tools/try-it.sh`' "$FERNO_ROOT/README.md" | head -n1 | tr -d '`')
if [ "$run_command" != "bash tools/run.sh" ] || [ "$test_command" != "bash tools/test.sh" ] ||
    [ -z "$try_command" ]; then
    echo "fresh-check: README's commands are not where expected: '$run_command' '$test_command' '$try_command'" >&2
    exit 1
fi

# A display of this machine's own, which the roots reach through the abstract socket Xvfb
# listens on (the network namespace is shared), so nothing is installed in them for it.
start_display() {
    Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
    local _
    for _ in $(seq 600); do [ -s "$work/display" ] && break; sleep 0.05; done
    [ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; return 1; }
    export DISPLAY=":$(head -n1 "$work/display")"
    for _ in $(seq 600); do xprop -root >/dev/null 2>&1 && break; sleep 0.05; done
    # A window manager gives the windows focus, so that keys reach them. On a loaded machine
    # openbox can come up late or, connecting too early, give up: wait, and start it again if so.
    local attempt wm
    for attempt in 1 2 3; do
        openbox --sm-disable >>"$work/openbox.log" 2>&1 &
        wm=$!
        for _ in $(seq 1200); do
            xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
            kill -0 "$wm" 2>/dev/null || break
            sleep 0.05
        done
        echo "openbox did not start (attempt $attempt)" >&2
    done
    cat "$work/openbox.log" >&2
    return 1
}

make_base() {
    debootstrap --variant=minbase "$suite" "$work/base" "$MIRROR" >"$work/debootstrap.log" 2>&1 ||
        { tail -n 30 "$work/debootstrap.log" >&2; return 1; }
}

# Unmounts and removes one release's roots, so that the next one has the room. A process a
# command left running in a root keeps its /dev busy: it is named and ended first, and a mount
# that stays busy is detached, so that the next release still runs.
remove_roots() {
    local root proc
    for root in "$work/as-root" "$work/as-user"; do
        [ -d "$root" ] || continue
        for proc in /proc/[0-9]*; do
            [ "$(readlink "$proc/root" 2>/dev/null)" = "$root" ] || continue
            echo "fresh-check: left running in $root: ${proc#/proc/} $(tr '\0' ' ' <"$proc/cmdline" 2>/dev/null)"
            kill -KILL "${proc#/proc/}" 2>/dev/null || true
        done
        umount -R "$root/dev" "$root/proc" "$root/sys" 2>/dev/null ||
            umount -R -l "$root/dev" "$root/proc" "$root/sys" 2>/dev/null || true
        rm -rf --one-file-system -- "$root" || note_failure "could not remove $root"
    done
    rm -rf -- "$work/base"
}

# The checkout as a user gets it from an archive: no .git, no build directories.
# copy_checkout ROOT DIR OWNER: DIR inside ROOT, owned by OWNER of ROOT's own user database.
copy_checkout() {
    local root=$1 target=$2 owner=$3
    mkdir -p "$root$target"
    tar -C "$FERNO_ROOT" --exclude=./.git --exclude='./build*' -cf - . | tar -C "$root$target" -xf -
    chroot "$root" chown -R "$owner" "$target"
}

prepare_root() {
    local root=$1
    cp -a "$work/base" "$root"
    mount -t proc proc "$root/proc"
    mount -t sysfs sysfs "$root/sys"
    mount --rbind /dev "$root/dev"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
}

# in_root ROOT USER COMMAND: COMMAND by bash in the checkout, as USER, with a clean environment.
in_root() {
    root_command "$@"
    "${command_line[@]}"
}

# in_root_background ROOT USER COMMAND: the same, started in the background; $! is then the
# command itself, because every step execs the next (and run.sh execs ferno in turn), so
# ending it ends the command. A backgrounded function would be a shell of its own instead.
in_root_background() {
    root_command "$@"
    "${command_line[@]}" &
}

# root_command ROOT USER COMMAND: sets command_line to what runs COMMAND.
root_command() {
    local root=$1 user=$2 command=$3 home=/root
    [ "$user" = root ] || home=/home/$user
    command_line=(chroot --userspec="$user:$user" "$root" /usr/bin/env -i HOME="$home" USER="$user"
        LOGNAME="$user" PATH="$CHROOT_PATH" LANG=C.UTF-8 TERM="${TERM:-dumb}" DISPLAY="$DISPLAY"
        /bin/bash -c "cd ~/ferno && exec $command")
}

window_of() {
    xdotool search --name "^$1\$" 2>/dev/null | head -n1
}

# run_until_window ROOT USER: the run command until its main window shows, then ends it.
run_until_window() {
    local root=$1 user=$2 pid _ window=''
    in_root_background "$root" "$user" "$run_command" >"$work/run-$user.log" 2>&1 </dev/null
    pid=$!
    for _ in $(seq $((WINDOW_WAIT_SECONDS * 2))); do
        window=$(window_of "$MAIN_TITLE")
        [ -n "$window" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.5
    done
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    tail -n 5 "$work/run-$user.log"
    if [ -z "$window" ]; then
        echo "no main window; the run command's output is above" >&2
        return 1
    fi
    echo "the main window showed: $window"
    # A window left open would be taken for the next command's.
    for _ in $(seq 40); do
        [ -z "$(window_of "$MAIN_TITLE")" ] && return 0
        sleep 0.25
    done
    echo "the main window stayed after the run command was ended" >&2
    return 1
}

# The install line a command printed for a user who is not root.
printed_line() {
    sed -n 's/^  \(su -c .*\|sudo .*\)$/\1/p' "$1" | tail -n1
}

# as_user_following_line ROOT NAME COMMAND: COMMAND as the user; if it stops at the install
# line, runs that line exactly (root needs no password for su) and COMMAND again.
as_user_following_line() {
    local root=$1 name=$2 command=$3 out=$work/$2.out line
    step "user: $command" in_root "$root" "$USER_NAME" "$command" </dev/null 2>&1 | tee "$out" |
        tail -n 40 || true
    line=$(printed_line "$out")
    if [ -z "$line" ]; then
        return 0
    fi
    echo "printed line: $line"
    case $line in
    "su -c "*) ;;
    *) note_failure "$name: the line for a user without sudo does not use su: $line" ;;
    esac
    step "root: the printed line" in_root_quietly "$root" "$work/$name-install.log" "$line" ||
        note_failure "$name: the printed line failed"
}

# in_root_quietly ROOT LOG LINE: LINE as root by sh, its output in LOG and its end shown.
in_root_quietly() {
    local status=0
    chroot "$1" /usr/bin/env -i PATH="$CHROOT_PATH" HOME=/root /bin/sh -c "$3" </dev/null >"$2" 2>&1 ||
        status=$?
    tail -n 3 "$2"
    return "$status"
}

# shot NAME: a screenshot of the display into FERNO_FRESH_SHOTS, if set.
shot() {
    [ -n "${FERNO_FRESH_SHOTS:-}" ] || return 0
    mkdir -p "$FERNO_FRESH_SHOTS"
    import -window root "$FERNO_FRESH_SHOTS/try-it-$1.png" 2>/dev/null || true
}

# The try-it command with one save: loads the demo profile and starts watching with the
# keyboard, appends a line to the demo page, and waits for the FTP server to hold it.
try_it_with_one_save() {
    local root=$1 out=$work/try-it.out pid _ site='' ftp='' main='' hosts stamp
    in_root_background "$root" "$USER_NAME" "$try_command" >"$out" 2>&1 </dev/null
    pid=$!
    for _ in $(seq 1200); do
        site=$(sed -n 's/^  Demo site: *\(\/[^ ]*\/\) .*/\1/p' "$out")
        ftp=$(sed -n 's/^Uploaded copies land in \(\/.*\/\)$/\1/p' "$out")
        main=$(window_of "$MAIN_TITLE")
        [ -n "$site" ] && [ -n "$ftp" ] && [ -n "$main" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.5
    done
    if [ -z "$main" ]; then
        cat "$out" >&2
        kill -TERM "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        echo "try-it showed no main window" >&2
        return 1
    fi
    local status=1
    shot start
    xdotool windowactivate --sync "$main" 2>/dev/null || true
    xdotool key --clearmodifiers alt+v
    for _ in $(seq 40); do hosts=$(window_of "$HOSTS_TITLE") && [ -n "$hosts" ] && break; sleep 0.25; done
    if [ -n "$hosts" ]; then
        # A double-click on the list's first row loads that profile and closes the dialog; the
        # row is at the same place on this display every time.
        xdotool windowactivate --sync "$hosts" 2>/dev/null || true
        shot profiles
        xdotool mousemove --window "$hosts" 40 22 click --repeat 2 --delay 80 1
        for _ in $(seq 40); do [ -z "$(window_of "$HOSTS_TITLE")" ] && break; sleep 0.25; done
        xdotool windowactivate --sync "$main" 2>/dev/null || true
        xdotool key --clearmodifiers alt+r
        shot watching
        # Watching takes the file's time when it starts, which the window does not show from
        # outside; a save two seconds later is a change on any file system's time resolution.
        sleep 2
        stamp="<!-- saved by fresh-check at $(date +%s.%N) -->"
        echo "$stamp" >>"$root$site/index.html"
        for _ in $(seq $((UPLOAD_WAIT_SECONDS * 4))); do
            if grep -qF -- "$stamp" "$root$ftp/index.html" 2>/dev/null; then
                status=0
                break
            fi
            sleep 0.25
        done
    else
        echo "the profile dialog did not open" >&2
    fi
    shot after
    kill -TERM "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    cat "$out"
    if [ "$status" -eq 0 ]; then
        echo "the save reached the FTP server: $ftp/index.html"
    else
        echo "the save did not reach $ftp/index.html within $UPLOAD_WAIT_SECONDS s" >&2
    fi
    return "$status"
}

root_phase() {
    local root=$work/as-root
    prepare_root "$root"
    copy_checkout "$root" /root/ferno root:root
    expect "root: $run_command (until the main window)" 0 run_until_window "$root" root
    expect "root: $test_command" 0 in_root "$root" root "$test_command" </dev/null
}

user_phase() {
    local root=$work/as-user
    prepare_root "$root"
    chroot "$root" useradd --create-home --shell /bin/bash "$USER_NAME"
    copy_checkout "$root" "/home/$USER_NAME/ferno" "$USER_NAME:$USER_NAME"
    if chroot "$root" sh -c 'command -v sudo' >/dev/null; then
        note_failure "the fresh root has sudo"
    fi
    as_user_following_line "$root" run "$run_command"
    expect "user: $run_command (until the main window)" 0 run_until_window "$root" "$USER_NAME"
    as_user_following_line "$root" test "$test_command"
    expect "user: $test_command" 0 in_root "$root" "$USER_NAME" "$test_command" </dev/null
    expect "user: $try_command (one save)" 0 try_it_with_one_save "$root"
}

try_phase() {
    local root=$work/as-user
    prepare_root "$root"
    chroot "$root" useradd --create-home --shell /bin/bash "$USER_NAME"
    copy_checkout "$root" "/home/$USER_NAME/ferno" "$USER_NAME:$USER_NAME"
    as_user_following_line "$root" run "$run_command"
    expect "user: $run_command (until the main window)" 0 run_until_window "$root" "$USER_NAME"
    as_user_following_line "$root" try "$try_command"
    expect "user: $try_command (one save)" 0 try_it_with_one_save "$root"
}

echo "fresh-check: $phases on ${suites[*]} in $work (nproc $(nproc))"
suite=display
expect "start a display" 0 start_display
for suite in "${suites[@]}"; do
    expect "debootstrap --variant=minbase $suite" 0 make_base
    if [ -d "$work/base/usr/bin" ]; then
        echo "fresh-check: $(sed -n 's/^PRETTY_NAME=//p' "$work/base/etc/os-release" | tr -d '"')"
        case $phases in
        all)
            root_phase
            user_phase
            ;;
        root) root_phase ;;
        user) user_phase ;;
        try) try_phase ;;
        esac
    fi
    remove_roots
done

echo
echo "== fresh-check summary ($phases on ${suites[*]}, nproc $(nproc))"
cat "$summary"
[ "$failures" -eq 0 ]
