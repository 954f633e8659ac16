# Sourced by the benchmark scripts that keep their figures in
# bench/baseline.txt ("KEY VALUE" lines; '#' starts a comment line). The
# script puts its figures in the associative array `now` first.

# print_figures FILE KEY...: each figure of `now` named, beside its value in
# FILE and the change; a figure more than 10% above its baseline is marked
# "slower". Keys without a figure are skipped.
print_figures() {
  local file=$1 key value b
  shift
  local -A base=()
  if [ -f "$file" ]; then
    while read -r key value; do
      [[ -z "$key" || "$key" == \#* ]] || base[$key]=$value
    done <"$file"
  fi
  printf '%-22s %10s %10s %8s\n' figure now baseline change
  for key in "$@"; do
    [ -n "${now[$key]:-}" ] || continue
    b=${base[$key]:-}
    if [ -n "$b" ]; then
      awk -v k="$key" -v n="${now[$key]}" -v b="$b" 'BEGIN {
        c = (b > 0) ? (n / b - 1) * 100 : 0
        printf "%-22s %10s %10s %+7.1f%%%s\n", k, n, b, c, (c > 10) ? "  slower" : "" }'
    else
      printf '%-22s %10s %10s\n' "$key" "${now[$key]}" -
    fi
  done
}

# write_baseline FILE HEADER KEY...: FILE keeps every other benchmark's lines
# and gets HEADER and the named figures of `now` after them.
write_baseline() {
  local file=$1 header=$2 key
  shift 2
  local written
  written=$(mktemp) && [ -n "$written" ] || return 1
  {
    if [ -f "$file" ]; then
      awk -v h="$header" -v own="$*" '
        BEGIN { n = split(own, k, " "); for (i = 1; i <= n; i++) mine[k[i]] = 1 }
        $0 != h && !($1 in mine)' "$file"
    fi
    echo "$header"
    for key in "$@"; do
      if [ -n "${now[$key]:-}" ]; then echo "$key ${now[$key]}"; fi
    done
  } >"$written"
  cp "$written" "$file"
  rm -f "$written"
  echo "baseline written to $file"
}
