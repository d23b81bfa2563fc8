#!/usr/bin/env bash
# Checks the decoder object of TORLEK.EXE: in the program the decoder runs
# with its data segment switched to a segment of its own, so its object may
# hold no data of any kind (no .data, .bss or .rodata: no tables, strings or
# static variables), call nothing but the memory helpers the program provides,
# and contain no indirect jump (a jump table would live in the data segment).
# Indirect calls are the read and write callbacks.
set -euo pipefail
obj=${1:?usage: dos_object_check.sh OBJECT}
[ -f "$obj" ] || { echo "no object $obj (build TORLEK.EXE first)"; exit 1; }
fail=0
sections=$(readelf -S -W "$obj" | sed -n 's/^ *\[ *[0-9]*\] *//p' | awk '$1 ~ /^\./ {print $1" "$5}')
while read -r name size; do
  case "$name" in
    .data*|.bss*|.rodata*|.init_array*|.ctors*)
      if [ $((16#$size)) -ne 0 ]; then echo "data section $name ($((16#$size)) bytes)"; fail=1; fi ;;
  esac
done <<< "$sections"
undef=$(nm -u "$obj" | awk '{print $2}' | grep -v -E '^(memcpy|memmove|memset)$' || true)
if [ -n "$undef" ]; then echo "calls outside the decoder: $undef"; fail=1; fi
if objdump -d -M i8086 "$obj" | grep -E '\sjmp[lw]? +\*'; then echo "indirect jump (jump table?)"; fail=1; fi
[ $fail -eq 0 ] && echo "decoder object clean: $(size "$obj" | awk 'NR==2 {print $1}') bytes of code"
exit $fail
