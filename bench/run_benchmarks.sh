#!/usr/bin/env bash
# Benchmarks of gtpsearch: builds a Release tree, generates the inputs (cached
# in bench/inputs/, not versioned) and appends one result line per measurement
# to bench/results/<section>.txt.
#
#   bench/run_benchmarks.sh [SECTION...]      (default: every section)
#   bench/run_benchmarks.sh --list
#
# Environment:
#   BUILD_DIR          Release build directory (default: build/release)
#   JOBS               parallel build jobs (default: 4)
#   ENGINE_MAX_NODES   nodes scanned per engine measurement of 1000 species
#                      (default 200, spread evenly; 0 scans all ~2000 nodes,
#                      which takes several minutes)
#
# Every result line is the benchmark's own key=value line followed by
# date=, commit= (with -dirty when tracked files differ from it) and host=
# fields.  A new section is a function section_<name> plus an entry in
# SECTIONS.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build/release}
JOBS=${JOBS:-4}
INPUTS=$ROOT/bench/inputs
RESULTS=$ROOT/bench/results
SECTIONS=(engine)

log() { echo "[bench] $*" >&2; }

# ---- shared helpers ----------------------------------------------------------

build_release() {
    local target=$1
    log "building $target (Release) in $BUILD_DIR"
    cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$BUILD_DIR" --target "$target" -j "$JOBS" >/dev/null
}

# gen_input SPECIES TREES SEED [EXTRA gen_input.py OPTIONS...]: prints the
# path of the cached input (species tree first, then the gene trees).
gen_input() {
    local species=$1 trees=$2 seed=$3
    shift 3
    local tag
    tag=$(printf "%s" "$*" | tr -c 'A-Za-z0-9.,_-' '_')
    local file="$INPUTS/species${species}_trees${trees}_seed${seed}${tag:+_$tag}.txt"
    if [[ ! -s $file ]]; then
        mkdir -p "$INPUTS"
        log "generating $file"
        python3 "$ROOT/bench/gen_input.py" --species "$species" --trees "$trees" --seed "$seed" \
            --with-species --quiet "$@" --out "$file.tmp"
        mv "$file.tmp" "$file"
    fi
    echo "$file"
}

# record SECTION: appends standard input's lines, with run metadata, to the
# section's result file and echoes them.
record() {
    local out="$RESULTS/$1.txt"
    local commit line
    commit=$(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo none)
    # Uncommitted changes to tracked files make the commit only approximate.
    if [[ $commit != none ]] && ! git -C "$ROOT" diff --quiet HEAD 2>/dev/null; then commit+=-dirty; fi
    mkdir -p "$RESULTS"
    while IFS= read -r line; do
        echo "$line date=$(date -u +%Y-%m-%dT%H:%M:%SZ) commit=$commit host=$(hostname)" | tee -a "$out"
    done
}

# ---- sections ------------------------------------------------------------------

# One full neighbourhood scan of the SPR engine (every non-root node pruned and
# all its positions scored) for 1000 gene trees from a duplication-loss process
# on the true species tree, at 50, 200 and 1000 species.
section_engine() {
    build_release gtps_bench
    local bench="$BUILD_DIR/gtps_bench"
    local species
    for species in 50 200 1000; do
        local input
        input=$(gen_input "$species" 1000 1)
        local limit=()
        if [[ $species -ge 1000 && ${ENGINE_MAX_NODES:-200} -ne 0 ]]; then
            limit=(--max-nodes "${ENGINE_MAX_NODES:-200}")
        fi
        log "engine scan, $species species"
        "$bench" "${limit[@]}" "$input" | record engine
    done
}

# ---- main ------------------------------------------------------------------------

main() {
    if [[ ${1:-} == --list ]]; then
        printf '%s\n' "${SECTIONS[@]}"
        return
    fi
    local run=("$@")
    [[ ${#run[@]} -eq 0 ]] && run=("${SECTIONS[@]}")
    local s
    for s in "${run[@]}"; do
        if ! declare -F "section_$s" >/dev/null; then
            echo "unknown section: $s (known: ${SECTIONS[*]})" >&2
            exit 1
        fi
    done
    for s in "${run[@]}"; do
        "section_$s"
    done
}

main "$@"
