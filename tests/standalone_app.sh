# Shared by the end-to-end tests of the standalone app (source it after script_test.sh, with
# `app` and `probe` set): a private X server of a laptop's size without a window manager, the app
# started on it with a home and data folder of its own (whatever it saves lands in `dir`, never
# in the user's folders), and the helpers that wait for it, find its window and turn the
# layout's design pixels into window pixels. PROBE is corvane_standalone_probe
# (tests/standalone/Probe.cpp): the scripts never copy a number from the code.
readonly screen_w=1440 screen_h=800 # a laptop screen: the panel opens below 100 %
readonly wait_s=60                  # generous for a loaded machine or a sanitizer build

xvfb_pid="" app_pid="" window=""
stop() { # pid: SIGTERM, then SIGKILL when it lingers
    [ -n "$1" ] || return 0
    kill "$1" 2>/dev/null || return 0
    for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
    kill -9 "$1" 2>/dev/null
}
cleanup() {
    stop "$app_pid"
    stop "$xvfb_pid"
    rm -rf "$dir"
}
trap cleanup EXIT

die() {
    echo "FAIL: $*"
    if [ -s "$dir/app.log" ]; then
        echo "--- the app's output:"
        tail -n 20 "$dir/app.log"
    fi
    echo "0 passed, 1 failed"
    exit 1
}

# Polls `$@` every 0.1 s until it succeeds; false after wait_s.
wait_for() {
    local end=$((SECONDS + wait_s))
    until "$@"; do
        [ $SECONDS -lt $end ] || return 1
        if [ -n "$app_pid" ] && ! kill -0 "$app_pid" 2>/dev/null; then
            die "the app exited early"
        fi
        sleep 0.1
    done
}

command -v xdotool >/dev/null || die "xdotool is missing (scripts/install-deps installs it)"
command -v Xvfb >/dev/null || die "Xvfb is missing (scripts/install-deps installs it)"
[ -x "$app" ] || die "no standalone app at $app"

# A private X server: the app gets a screen of a known size without a window manager, and a
# user's own display (when there is one) never sees the pointer move. Xvfb picks a free display
# number itself and writes it to fd 3.
start_screen() {
    Xvfb -displayfd 3 -screen 0 "${screen_w}x${screen_h}x24" -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
    xvfb_pid=$!
    display_written() { [ -s "$dir/display" ]; }
    wait_for display_written || die "Xvfb did not start: $(cat "$dir/xvfb.log")"
    export DISPLAY=":$(head -n 1 "$dir/display")"
    mkdir -p "$dir/home" "$dir/data" "$dir/config"
    export HOME="$dir/home" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config"
    unset XDG_CURRENT_DESKTOP DBUS_SESSION_BUS_ADDRESS
}

# Starts the app and waits for its window; sets window, editor_w, editor_h, scale, border, top.
start_app() {
    read -r editor_w editor_h scale < <("$probe" editor-size "$screen_w" "$screen_h") || die "no editor size"
    "$app" >"$dir/app.log" 2>&1 &
    app_pid=$!
    window_shown() { window=$(xdotool search --onlyvisible --name '^Corvane$' 2>/dev/null | head -n 1) && [ -n "$window" ]; }
    wait_for window_shown || die "no window named Corvane appeared within ${wait_s} s"

    # The window is the editor inside the app's own frame: an equal border left, right and
    # below, and above it that border plus the title bar.
    eval "$(xdotool getwindowgeometry --shell "$window")" # WIDTH, HEIGHT
    border=$(((WIDTH - editor_w) / 2))
    top=$((HEIGHT - editor_h - border))
    [ $((WIDTH - editor_w)) -ge 0 ] && [ $((WIDTH - editor_w)) -le 40 ] && [ $top -ge $border ] && [ $top -le 80 ] \
        || die "the window is ${WIDTH}x${HEIGHT}: it does not frame an editor of ${editor_w}x${editor_h}"
}

stop_app() {
    stop "$app_pid"
    app_pid=""
}

# Design pixels to window pixels.
at() { # probe layout arguments -> "x y" in the window
    local x y
    read -r x y < <("$probe" layout "$@") || return 1
    awk -v x="$x" -v y="$y" -v k="$scale" -v l="$border" -v t="$top" \
        'BEGIN { printf "%d %d\n", l + x * k + 0.5, t + y * k + 0.5 }'
}
click() { # probe layout arguments
    local x y
    read -r x y < <(at "$@") || die "the probe knows no $*"
    xdotool mousemove --window "$window" "$x" "$y" click 1 || die "xdotool could not click $* at $x,$y"
    sleep 0.4 # keeps two clicks from making a double-click
}

# After the SAVE key: waits for the "Save preset" dialog to take the keys, types the name and
# presses Return; then waits for the preset file of that name and sets `file` to it.
save_preset_named() {
    dialog_shown() { dialog=$(xdotool search --onlyvisible --name '^Save preset$' 2>/dev/null | head -n 1) && [ -n "$dialog" ]; }
    wait_for dialog_shown || die "the SAVE key did not open the \"Save preset\" dialog"
    # Keys go where the X focus is; the dialog takes it when it opens, and the app hands the
    # keys to the name field when it sees the focus arrive, before any key typed after it.
    dialog_focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$dialog" ]; }
    wait_for dialog_focused || die "the \"Save preset\" dialog never took the keyboard focus"
    xdotool type --delay 40 "$1" || die "xdotool could not type"
    xdotool key Return || die "xdotool could not press Return"

    file="$XDG_DATA_HOME/Marlith/Corvane/Presets/$1.corvane"
    preset_written() { [ -s "$file" ]; }
    if ! wait_for preset_written; then
        die "no preset file $file; the preset folder holds: $(ls -A "$XDG_DATA_HOME/Marlith/Corvane/Presets" 2>/dev/null)"
    fi
}
