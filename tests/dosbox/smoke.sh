#!/usr/bin/env bash
# Runs TORLEK.EXE under DOSBox, a DOS that nobody here wrote: the usage text,
# a rejected line, an error-code file, and the stop at a BIOS without a flash
# service. Usage: smoke.sh TORLEK.EXE DATA_DIR
set -euo pipefail
exe=$1
data=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/c" "$work/home"
cp "$exe" "$work/c/TORLEK.EXE"
printf 'ERROR_COMMAND_LINE = 7F\r\n' > "$work/c/CODES.TXT"

# One batch file; the exit status is read through an "if errorlevel" chain.
status_chain() {  # name
  local n=$1
  for v in 255 254 253 252 127 80 64 49 48 34 33 32 17 16 2 1; do
    echo "if errorlevel $v goto ${n}_$v"
  done
  echo "echo 0 > ${n}.RC"
  echo "goto ${n}_end"
  for v in 255 254 253 252 127 80 64 49 48 34 33 32 17 16 2 1; do
    echo ":${n}_$v"
    echo "echo $v > ${n}.RC"
    echo "goto ${n}_end"
  done
  echo ":${n}_end"
}
{
  echo "@echo off"
  echo "TORLEK.EXE > USAGE.OUT"; status_chain USAGE
  echo "TORLEK.EXE /? > HELPQ.OUT"; status_chain HELPQ
  echo "TORLEK.EXE /HX > BADLINE.OUT"; status_chain BADLINE
  echo "TORLEK.EXE /Q /HX > QUIET.OUT"; status_chain QUIET
  echo "TORLEK.EXE /UCODES.TXT /HX > CODES.OUT"; status_chain CODES
  echo "TORLEK.EXE NEW.ROM > NOASF.OUT"; status_chain NOASF
  echo "TORLEK.EXE SAVED.BIN /O > SAVE.OUT"; status_chain SAVE
} | sed 's/$/\r/' > "$work/c/RUN.BAT"
cat > "$work/dosbox.conf" <<CONF
[sdl]
output=surface
[cpu]
cycles=max
[autoexec]
mount c $work/c
c:
call RUN.BAT
exit
CONF
HOME="$work/home" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 120 \
  dosbox -conf "$work/dosbox.conf" -exit > "$work/dosbox.log" 2>&1 || true

fail=0
check() {  # name expected-file expected-status
  local name=$1 want=$2 rc=$3
  local got
  got=$(tr -d ' \r\n' < "$work/c/$name.RC" 2>/dev/null || echo missing)
  if [ "$got" != "$rc" ]; then
    echo "FAIL $name: status $got, expected $rc"; fail=1
  fi
  if ! cmp -s "$work/c/$name.OUT" "$want"; then
    echo "FAIL $name: output differs"; diff <(od -c "$want") <(od -c "$work/c/$name.OUT") | head -20; fail=1
  fi
  [ $fail -eq 0 ] && echo "ok   $name"
  return 0
}
crlf() { sed 's/$/\r/' ; }
crlf < "$data/usage.txt" > "$work/usage.exp"
printf 'ZENTRIAX Firmware Update Utility -  v1.08\r\n\r\nERROR: Unknown command /HX\r\n\r\n\r\n' > "$work/badline.exp"
printf '\r\nERROR: Unknown command /HX\r\n\r\n\r\n' > "$work/quiet.exp"
printf 'ZENTRIAX Firmware Update Utility -  v1.08\r\nASF Signature not found\r\n\r\nERROR: BIOS has no flash information available\r\n\r\n' > "$work/noasf.exp"
check USAGE "$work/usage.exp" 0
check HELPQ "$work/usage.exp" 0
check BADLINE "$work/badline.exp" 1
check QUIET "$work/quiet.exp" 1
check CODES "$work/badline.exp" 127
check NOASF "$work/noasf.exp" 253
check SAVE "$work/noasf.exp" 253
if [ $fail -ne 0 ]; then sed -n 1,40p "$work/dosbox.log"; exit 1; fi
