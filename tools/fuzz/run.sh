#!/usr/bin/env bash
# Runs the fuzz preset's fuzzers (build/fuzz; cmake --build --preset fuzz first).
#   tools/fuzz/run.sh replay                      each fuzzer over its kept inputs, once each (CI)
#   tools/fuzz/run.sh fuzz <seconds> <work-dir> [<swf folder>]
#                                                 fuzzes every target at once for that long (two jobs for the
#                                                 SWF parser and the bitmaps, one for the others), seeded
#                                                 with its kept inputs, fuzz_seeds' seeds and the SWF folder;
#                                                 finds go to <work-dir>/<target>/artifacts
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bin="$root/build/fuzz/tools/fuzz"

# target, kept-input folder, fork jobs, longest input
targets=(
  "swf_parser tests/engine/swf/fuzz_corpus 2 32768"
  "shape_tessellator tests/engine/swf/fuzz_corpus_shape_tessellator 1 16384"
  "swf_bitmap tests/engine/swf/fuzz_corpus_swf_bitmap 2 65536"
  "screen_video tests/engine/media/fuzz_corpus_screen_video 1 16384"
)

case "${1:-}" in
replay)
  for entry in "${targets[@]}"; do
    read -r name kept _ _ <<<"$entry"
    inputs=()
    for file in "$root/$kept"/*; do
      [ "$(basename "$file")" = README ] || inputs+=("$file")
    done
    echo "[fuzz] ${name}: ${#inputs[@]} kept inputs"
    "$bin/${name}_fuzzer" -timeout=30 -rss_limit_mb=3072 "${inputs[@]}" >/dev/null 2>"$root/build/fuzz/${name}_replay.log" || {
      tail -n 40 "$root/build/fuzz/${name}_replay.log"
      exit 1
    }
  done
  ;;
fuzz)
  seconds="$2"
  work="$3"
  swf_folder="${4:-}"
  mkdir -p "$work"
  "$bin/fuzz_seeds" "$work/seeds" ${swf_folder:+"$swf_folder"}
  mkdir -p "$work/seeds/swf_parser"
  pids=()
  for entry in "${targets[@]}"; do
    read -r name kept jobs max_len <<<"$entry"
    mkdir -p "$work/$name/corpus" "$work/$name/artifacts"
    seeds=("$root/$kept" "$work/seeds/$name")
    if [ "$name" = swf_parser ] && [ -n "$swf_folder" ]; then seeds+=("$swf_folder"); fi
    (cd "$work/$name" && exec "$bin/${name}_fuzzer" -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 \
      -ignore_ooms=1 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=3072 -max_len="$max_len" \
      -artifact_prefix="$work/$name/artifacts/" corpus "${seeds[@]}" >log.txt 2>&1) &
    pids+=("$!")
  done
  wait "${pids[@]}"
  for entry in "${targets[@]}"; do
    read -r name _ _ _ <<<"$entry"
    echo "[fuzz] ${name}: $(grep -E '^#[0-9]+' "$work/$name/log.txt" | tail -n 1)"
    ls "$work/$name/artifacts"
  done
  ;;
*)
  sed -n '2,8p' "${BASH_SOURCE[0]}"
  exit 2
  ;;
esac
