# Sourced by the scripts: gives the run a private Xvfb display when none is set, and
# `stop_private_display` ends it.
private_display_pid=""
if [ -z "${DISPLAY:-}" ]; then
  # Xvfb writes its display number once it accepts clients: the read ends then, or at end of
  # file when Xvfb ends first. The limit only ends a start that hangs.
  _fddir=$(mktemp -d)
  mkfifo "$_fddir/displayfd"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$_fddir/displayfd" >/dev/null 2>&1 &
  private_display_pid=$!
  _display=""
  read -r -t 300 _display <"$_fddir/displayfd" || true
  rm -rf "$_fddir"
  if [ -z "$_display" ]; then
    echo "display: Xvfb gave no display number" >&2
    kill "$private_display_pid" >/dev/null 2>&1 || true
    exit 1
  fi
  export DISPLAY=":$_display"
fi
stop_private_display() {
  if [ -n "$private_display_pid" ]; then kill "$private_display_pid" >/dev/null 2>&1 || true; fi
}
