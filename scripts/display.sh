# Sourced by the scripts: gives the run a private Xvfb display when none is set, and
# `stop_private_display` ends it.
private_display_pid=""
if [ -z "${DISPLAY:-}" ]; then
  _fdfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$_fdfile" >/dev/null 2>&1 &
  private_display_pid=$!
  for _ in $(seq 1 100); do [ -s "$_fdfile" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$_fdfile")"
  rm -f "$_fdfile"
fi
stop_private_display() {
  if [ -n "$private_display_pid" ]; then kill "$private_display_pid" >/dev/null 2>&1 || true; fi
}
