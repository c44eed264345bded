#!/usr/bin/env bash
# isa.sh - instructions beyond baseline x86-64 in a built library lie only in the builds chosen by processor features
# (BMI1/BMI2 in the fast decoding stretch's BMI2 build, carry-less multiply in the folding CRC-32, AVX2 encoded carry-less
# multiply in its wide build), and each holds them.
#   isa.sh LIBRARY [OBJDUMP]
set -euo pipefail
lib=$1 objdump=${2:-objdump}
dis=$("$objdump" -d --no-show-raw-insn "$lib")

# One line per function and kind of instruction beyond baseline x86-64: "function kind count". GNU objdump names
# the instructions without an operand size, llvm-objdump with one (shlxq).
# tzcnt is left out: compilers emit it (as rep bsf) for any processor, which runs it as bsf.
found=$(awk '
  /^[0-9a-f]+ <.*>:$/ { fn = substr($2, 2, length($2) - 3); next }
  {
    n = split($0, f, "\t"); if (n < 2) next
    split(f[2], o, " "); m = o[1]
    if (m ~ /^(shlx|shrx|sarx|bzhi|pdep|pext|mulx|rorx|andn|blsr|blsi|blsmsk|bextr|lzcnt)[lq]?$/) k = "bmi"
    else if (m ~ /^pclmul/) k = "clmul"
    else if (m ~ /^v/ || f[2] ~ /%[yz]mm/) k = "avx"
    else if (m ~ /^(popcnt|movbe|crc32[bwlq]?|pshufb|palignr|ptest|pblend|blendv|pmov[sz]x|pinsr[bdq]|pextr[bdq]|pmulld|pmaxu[dw]|pminu[dw]|pcmp[ei]str|pcmpgtq|pcmpeqq|round[sp][sd]|insertps|extractps|lddqu|movddup|haddp|hsubp|addsubp)/) k = "sse3+"
    else next
    c[fn " " k]++
  }
  END { for (x in c) print x, c[x] }' <<<"$dis" | LC_ALL=C sort)
echo "$found"

fail=0
while read -r fn kind count; do
  [ -n "$fn" ] || continue
  case "$fn:$kind" in
  *fastcodes_bmi2*:bmi | *fastdirect_bmi2*:bmi) ;;
  *crcfold256*:avx) ;;
  *crcfold*:clmul) ;;
  *)
    echo "FAIL: $fn holds $count $kind instructions, which a processor without them cannot run"
    fail=1
    ;;
  esac
done <<<"$found"
for want in "fastcodes_bmi2.* bmi" "crcfold.* clmul" "crcfold256.* avx"; do
  grep -q "$want" <<<"$found" || {
    echo "FAIL: no function matching '$want' instructions: the build for those features was not made"
    fail=1
  }
done
exit $fail
