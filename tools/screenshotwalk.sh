# The walk both screenshot tools take through the desktop program; sourced
# by tools/desktop-screenshots.sh and tools/windows-screenshots.sh.
#   prepare_program_folder DIR    settings with free ports (sets port, the first printer's; two
#                                 further printers on ports of their own) and an old log file
#   find_window TENTHS            waits for the main window (sets win), else fails with the log
#   shoot_pages PREFIX SECONDS    the four pages, a job on the way, then the balloon
#                                 SECONDS after minimizing; files PREFIX-<page>.png in $out
# The caller sets work (its log in $work/lintradesk.log, the capture queue's
# files under $work/cups/out) and out.

prepare_program_folder() {
  local dir=$1
  port=$(free_port)  # of tests/support/checks.sh, which the virtual desktop sources
  local second third
  second=$(free_port); third=$(free_port)
  while [ "$second" = "$port" ]; do second=$(free_port); done
  while [ "$third" = "$port" ] || [ "$third" = "$second" ]; do third=$(free_port); done
  printf '\xEF\xBB\xBF[setup]\r\nrawport=%s\r\nprinter=Kancelář\r\nautospustitchb=1\r\npospustenichb=0\r\n\r\n[port %s]\r\nprinter=lintra-raw\r\n\r\n[port %s]\r\nprinter=HP-sklad\r\nallow=192.168.1.0/24\r\n\r\n' \
    "$port" "$second" "$third" > "$dir/lintra.ini"
  printf '\xEF\xBB\xBF4.3.24 9:12:44 OK: [192.168.1.20] 51234 bytů na Kancelář\r\n4.3.24 9:40:02 Chyba: [192.168.1.31] tisk na HP-sklad\r\n' \
    > "$dir/lintra.log"
}

find_window() {
  local _
  win=""
  for _ in $(seq 1 "$1"); do
    win=$(xdotool search --onlyvisible --name '^lintradesk, ' 2>/dev/null | head -1) && [ -n "$win" ] && return 0
    sleep 0.1
  done
  echo "no lintradesk window" >&2
  cat "$work/lintradesk.log" >&2
  return 1
}

shoot_pages() {
  local prefix=$1 balloon=$2 _
  shot() { import -window root "$out/$prefix-$1.png"; echo "$out/$prefix-$1.png"; }
  shot nastaveni
  (exec 3<>"/dev/tcp/127.0.0.1/$port" && printf 'Hello from the network\r\n\f' >&3)
  for _ in $(seq 1 100); do ls "$work/cups/out/kancelar/"*.prn >/dev/null 2>&1 && break; sleep 0.1; done
  sleep 0.5
  xdotool windowactivate --sync "$win" key ctrl+Tab
  sleep 0.5
  shot log
  xdotool key ctrl+Tab
  sleep 0.5
  shot sluzba
  xdotool key ctrl+Tab
  sleep 0.5
  shot tiskarny
  xdotool key ctrl+Tab
  xdotool windowminimize "$win"
  sleep "$balloon"
  shot balloon
}
