#!/usr/bin/env bash
# check_format.sh SOURCE_DIR [CLANG_FORMAT]
#
# Checks that the tree keeps the house format and lists every file that does
# not, with the rule it breaks; exits 1 if there is any.
#   - C and C++ files (.c .cpp .h) are laid out as clang-format lays them out
#     with the tree's .clang-format (regions between "// clang-format off" and
#     "// clang-format on" are kept as written);
#   - every text file ends in a newline and has LF line ends and no trailing
#     whitespace (Markdown may end a line in blanks);
#   - C, C++, CMake and shell files have no tab characters.
# The files are the ones git tracks; without git (an exported tree), every
# file under the source folders. Binary files and the fixtures listed in
# `fixtures` below, whose bytes are what the player reads or writes, are
# skipped, as .editorconfig says.
set -uo pipefail

# An option (--help, or any other) is no folder, and neither is a name
# where no folder is: the usage answers both.
if [ $# -lt 1 ] || [ $# -gt 2 ] || [ -z "$1" ] || [ "${1#-}" != "$1" ] || [ ! -d "$1" ]; then
  echo "usage: tools/check_format.sh SOURCE_DIR [CLANG_FORMAT]" >&2
  echo "  lists every file of the tree at SOURCE_DIR that breaks the house format" >&2
  exit 2
fi
src="$1"
clang_format="${2:-clang-format}"
cd "$src" || exit 1

fixtures=(
  tests/e2e/carts/source.lua
  tests/e2e/config_golden.txt
  tests/engine/config_template.txt
)

files=()
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  while IFS= read -r -d '' f; do files+=("$f"); done < <(git ls-files -z)
else
  while IFS= read -r -d '' f; do files+=("${f#./}"); done < <(
    find . \( -path './build*' -o -path ./out -o -path ./.git \) -prune -o \
      -type f ! -name '*.swp' ! -name compile_commands.json -print0 | sort -z)
fi
if [ ${#files[@]} -eq 0 ]; then
  echo "no files found under $src"
  exit 1
fi

bad=()
report() { bad+=("$1: $2"); }

is_fixture() {
  local x
  for x in "${fixtures[@]}"; do [ "$1" = "$x" ] && return 0; done
  return 1
}

present=() cxx=()
for f in "${files[@]}"; do
  [ -f "$f" ] || continue  # deleted in the work tree but still in the index
  present+=("$f")
  case "$f" in
    *.c | *.cpp | *.h) cxx+=("$f") ;;
  esac
done
# The text files (not empty, not binary, not a fixture) are read by one
# process, which prints "NAME\0PROBLEM\0" for each rule a file breaks: a
# process for each file and rule took minutes on a busy machine.
if [ ${#present[@]} -gt 0 ]; then
  text=()
  while IFS= read -r -d '' f; do
    is_fixture "$f" || text+=("$f")
  done < <(printf '%s\0' "${present[@]}" | xargs -0 grep -lIZ '' --)
  while IFS= read -r -d '' f && IFS= read -r -d '' problem; do
    report "$f" "$problem"
  done < <([ ${#text[@]} -eq 0 ] || printf '%s\0' "${text[@]}" | perl -0 -ne '
    chomp(my $name = $_);
    open(my $in, "<:raw", $name) or next;
    my $all = do { local $/; <$in> };
    close $in;
    my $say = sub { print "$name\0$_[0]\0" };
    $say->("no newline at the end") unless $all =~ /\n\z/;
    $say->("CR line ends") if $all =~ /\r/;
    my @lines = split /\n/, $all, -1;
    my $first = sub {
      for my $i (0 .. $#lines) { return $i + 1 if $_[0]->($lines[$i]) }
      return 0;
    };
    if ($name !~ /\.md\z/) {
      my $at = $first->(sub { $_[0] =~ /[ \t]\z/ });
      $say->("trailing whitespace (first at line $at)") if $at;
    }
    my $shell = $name =~ m{(\.(c|cpp|h|cmake|sh)|(^|/)CMakeLists\.txt)\z} || $lines[0] =~ /^#!.*\b(ba)?sh\b/;
    if ($shell) {
      my $at = $first->(sub { $_[0] =~ /\t/ });
      $say->("tab characters (first at line $at)") if $at;
    }')
fi

if [ ${#cxx[@]} -gt 0 ]; then
  if ! command -v "$clang_format" >/dev/null 2>&1; then
    bad+=("clang-format not found (\"$clang_format\"): tools/setup.sh installs it")
  else
    # One run over every file; each file that differs gets one error line
    # "FILE:LINE:COLUMN: error: code should be clang-formatted".
    out="$("$clang_format" --dry-run --Werror --ferror-limit=1 "${cxx[@]}" 2>&1)"
    status=$?
    unformatted="$(printf '%s\n' "$out" |
      sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*$/\1/p' | sort -u)"
    if [ -n "$unformatted" ]; then
      while IFS= read -r f; do report "$f" "not as clang-format lays it out"; done <<<"$unformatted"
    elif [ $status -ne 0 ]; then
      bad+=("clang-format failed: $out")
    fi
  fi
fi

if [ ${#bad[@]} -gt 0 ]; then
  printf '%s\n' "${bad[@]}"
  echo "${#bad[@]} problem(s) in ${#files[@]} files"
  if printf '%s\n' "${bad[@]}" | grep -q 'not as clang-format lays it out'; then
    echo "$("$clang_format" --version | head -1); lay a file out with: $clang_format -i FILE"
  fi
  exit 1
fi
echo "${#files[@]} files in the house format (${#cxx[@]} C/C++ files checked with clang-format)"
