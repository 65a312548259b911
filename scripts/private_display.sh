# A private X display for the scripts that need a desktop: Xvfb with one
# screen (1366 x 768 unless PRIVATE_DISPLAY_SIZE says otherwise) at 96 dpi on the first free display number (no TCP), and
# openbox on it; both are stopped by their pids.
#
#   source scripts/private_display.sh
#   start_private_display DIR [OPENBOX_CONFIG]   exports DISPLAY; the logs and
#                                                the display number go to DIR
#   stop_private_display                         ends what the start began
#
# Needs the packages xvfb, openbox and x11-utils.

private_display_pids=()

start_private_display() {
  local dir=$1 config=${2:-} fd _
  # Xvfb writes the display number it took once it accepts clients.
  exec {fd}>"$dir/x-display"
  Xvfb -displayfd "$fd" -screen 0 "${PRIVATE_DISPLAY_SIZE:-1366x768}x24" -nolisten tcp -s 0 -dpi 96 \
    >"$dir/xvfb.log" 2>&1 &
  private_display_pids+=($!)
  exec {fd}>&-
  for _ in $(seq 200); do grep -q '[0-9]' "$dir/x-display" && break; sleep 0.1; done
  if ! grep -q '[0-9]' "$dir/x-display"; then
    echo "Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    return 1
  fi
  export DISPLAY=":$(tr -dc '0-9' <"$dir/x-display")"
  openbox --sm-disable ${config:+--config-file "$config"} >"$dir/openbox.log" 2>&1 &
  private_display_pids+=($!)
  for _ in $(seq 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && return 0
    sleep 0.1
  done
  echo "openbox did not start on $DISPLAY:" >&2
  cat "$dir/openbox.log" >&2
  return 1
}

stop_private_display() {
  local i
  for ((i = ${#private_display_pids[@]} - 1; i >= 0; i--)); do
    kill "${private_display_pids[i]}" 2>/dev/null || true
    wait "${private_display_pids[i]}" 2>/dev/null || true
  done
  private_display_pids=()
}
