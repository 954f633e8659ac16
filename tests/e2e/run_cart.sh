#!/usr/bin/env bash
# run_cart.sh KIRNA HOME CART EXPECTED STATUS [OPTION...]: runs
# `KIRNA -home HOME -x NAME OPTION...` in the cart's folder (NAME is the cart's
# file name) with a fresh HOME, and fails unless it exits with STATUS and its
# standard output equals the file EXPECTED. With KIRNA_CART_CONFIG set in the
# environment, its text and a newline are the fresh HOME's config.txt.
if [ $# -lt 5 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ] || [ -z "$4" ] || [ -z "$5" ]; then
  echo "usage: run_cart.sh KIRNA HOME CART EXPECTED STATUS [OPTION...]" >&2
  exit 2
fi
kirna="$1" home="$2" cart="$3" expected="$4" want_status="$5"
shift 5
rm -rf -- "$home" && mkdir -p "$home" || exit 1
if [ -n "${KIRNA_CART_CONFIG:-}" ]; then
  printf '%s\n' "$KIRNA_CART_CONFIG" >"$home/config.txt" || exit 1
fi
out="$(mktemp)" && [ -n "$out" ] || exit 1
trap 'rm -f "$out"' EXIT
(cd "$(dirname "$cart")" &&
  env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$kirna" -home "$home" -x "$(basename "$cart")" "$@") >"$out"
status=$?
failed=0
if [ "$status" -ne "$want_status" ]; then
  echo "expected exit status $want_status, got $status"
  failed=1
fi
if ! diff -u "$expected" "$out"; then
  echo "standard output differs from $expected (- expected, + actual)"
  failed=1
fi
exit "$failed"
