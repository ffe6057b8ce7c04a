#!/usr/bin/env bash
# Runs one real-window test program under a virtual X display and a private D-Bus session,
# with HOME and the XDG folders in a fresh temporary folder, and a stand-in "system browser"
# (a desktop entry for http and https links that only writes each URL to $HOME/opened-urls),
# so no test can reach the user's files, a real browser or the network.
set -euo pipefail
root="$(mktemp -d "${TMPDIR:-/tmp}/veskar-gui.XXXXXX")"
# WebKit's helper processes may still be writing their caches for a moment after the test
# ends; a folder left behind must not fail the test.
cleanup() { rm -rf "$root" 2>/dev/null || { sleep 1; rm -rf "$root" 2>/dev/null; } || true; }
trap cleanup EXIT
export HOME="$root/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
export XDG_CACHE_HOME="$HOME/.cache" XDG_STATE_HOME="$HOME/.local/state"
export XDG_RUNTIME_DIR="$root/run"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
cat >"$HOME/record-url" <<'SH'
#!/bin/sh
printf '%s\n' "$1" >>"$HOME/opened-urls"
SH
chmod +x "$HOME/record-url"
cat >"$XDG_DATA_HOME/applications/veskar-test-browser.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Test browser
Exec=$HOME/record-url %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
NoDisplay=true
DESKTOP
cat >"$XDG_CONFIG_HOME/mimeapps.list" <<'LIST'
[Default Applications]
x-scheme-handler/http=veskar-test-browser.desktop
x-scheme-handler/https=veskar-test-browser.desktop
LIST
unset WAYLAND_DISPLAY
# A failing test must not leave a proxy setting of the caller's in force for the window.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
status=0
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$@" || status=$?
exit "$status"
