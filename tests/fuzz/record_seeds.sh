#!/usr/bin/env bash
# Records the interpreter's seeds from real programs (vim, less, top, dialog)
# as they write to a VT100 of 80 x 30, and what tput writes for every
# capability of vt100, vt102 and ansi; splits each recording into pieces of at
# most 4 KB, cut before an ESC, and keeps the first four in seeds/ansi/. Run by
# hand when the seeds are to be made again (it needs tmux, script, vim, less,
# top, dialog, infocmp, tput, python3); the build only reads the seeds
# committed.
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/seeds/ansi"
work="$(mktemp -d)"
trap 'tmux kill-session -t seeds 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
seq 1 400 | sed 's/^/line /' > numbers.txt
cp "$(dirname "$out")/../../../README.md" notes.md

# record NAME COMMAND KEY...: COMMAND in an 80 x 30 pane under TERM=vt100,
# its output kept by script(1), while the keys are typed ("sleep:S" waits).
record() {
  local name=$1 cmd=$2
  shift 2
  tmux new-session -d -s seeds -x 80 -y 30 -c "$work" "TERM=vt100 script -q -f -c '$cmd' $name.raw"
  sleep 1
  for k in "$@"; do
    case "$k" in
      sleep:*) sleep "${k#sleep:}" ;;
      *) tmux send-keys -t seeds "$k"; sleep 0.3 ;;
    esac
  done
  sleep 1
  tmux kill-session -t seeds 2>/dev/null || true
}

record vim "vim -u NONE -N notes.md" j j C-f C-f C-b /board Enter n G gg ':set number' Enter o 'new line typed' \
  Escape ':split' Enter C-w j dd u v j j '>' ':set nonumber' Enter ':q!' Enter ':q!' Enter
record less "less numbers.txt" Space Space b '/line 2' Enter n G g q
record top "sleep 60 & top -d 0.5 -p \$!" sleep:2 c sleep:1 q
record dialog "dialog --menu Choose 20 60 8 one First two Second three Third four Fourth; \
dialog --checklist Pick 20 60 8 a Alpha on b Beta off c Gamma off; dialog --gauge Progress 10 60 40 < /dev/null; \
dialog --msgbox Done 8 40" Down Down Up Enter Space Down Space Enter sleep:1 Enter

for t in vt100 vt102 ansi; do
  : > "tput-$t.tput"
  for cap in $(infocmp -1 "$t" | grep '=' | sed 's/^\s*//; s/=.*//'); do
    tput -T"$t" "$cap" 5 12 2>/dev/null >> "tput-$t.tput" || true
    printf x >> "tput-$t.tput"
  done
  cp "tput-$t.tput" "$out/tput-$t.ans"
done

python3 - "$out" <<'EOF'
import glob, os, sys
out = sys.argv[1]
for f in sorted(glob.glob('*.raw')):
    d = open(f, 'rb').read()
    if d.startswith(b'Script started'):
        d = d[d.index(b'\n') + 1:]
    end = d.rfind(b'\nScript done')
    if end >= 0:
        d = d[:end]
    pieces, start = [], 0
    while start < len(d):
        stop = min(len(d), start + 4096)
        if stop < len(d):
            cut = d.rfind(b'\x1b', start + 1, stop)
            if cut > start:
                stop = cut
        pieces.append(d[start:stop])
        start = stop
    for k, p in enumerate(pieces[:4]):
        open(f'{out}/{f[:-4]}-{k + 1}.ans', 'wb').write(p)
EOF
