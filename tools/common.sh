# Sourced by the tools: the repository root, a UTF-8 locale and the build helper.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
# C.UTF-8 unless the locale in effect is UTF-8 (one named but not installed is not).
if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then
  export LANG=C.UTF-8
  unset LC_ALL LC_CTYPE
fi

# configure_and_build DIR [cmake options...] [-- targets...]: every target
# unless some are named.
configure_and_build() {
  local dir=$1 options=() targets=()
  shift
  while [ $# -gt 0 ] && [ "$1" != -- ]; do options+=("$1"); shift; done
  [ $# -eq 0 ] || { shift; targets=(--target "$@"); }
  cmake -S "$root" -B "$root/$dir" "${options[@]}" >/dev/null
  cmake --build "$root/$dir" -j"$jobs" "${targets[@]}"
}
