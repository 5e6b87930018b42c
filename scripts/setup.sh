# Shared set-up of scripts/example and scripts/test: system packages, the
# interpreter, and a CMake + Ninja build. Source it; it defines PY and build().
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

PACKAGES="g++ cmake ninja-build pkg-config libopenblas-serial-dev libfftw3-dev zlib1g-dev libbz2-dev libgmp-dev libgtest-dev ${TEST_PACKAGES:-}"

# apt-get ARGS...: as root or through sudo. While another package manager holds its lock (a
# fresh machine's boot-time upgrades, say), waits for it, saying so, for up to ten minutes.
apt_get() {
    local sudo="" out status waited=0
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    while true; do
        status=0
        out=$($sudo env DEBIAN_FRONTEND=noninteractive apt-get "$@" 2>&1) || status=$?
        if [ "$status" -eq 0 ] || ! grep -qE "Could not get lock|Unable to acquire|Unable to lock" <<<"$out"; then
            [ "$status" -eq 0 ] || printf '%s\n' "$out" >&2
            return "$status"
        fi
        if [ "$waited" -ge 600 ]; then
            printf '%s\n' "$out" >&2
            echo "error: the package manager's lock was held for ten minutes" >&2
            return "$status"
        fi
        [ "$waited" -gt 0 ] || echo "waiting for the package manager's lock (another apt-get or dpkg is running)..."
        sleep 5
        waited=$((waited + 5))
    done
}

# PACKAGES that are not installed yet, installed.
install_packages() {
    local missing=()
    for p in $PACKAGES; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "installing: ${missing[*]}"
        apt_get update -qq
        apt_get install -y -qq "${missing[@]}"
    fi
}

# $PYTHON if set; else the newest runnable CPython >= 3.13 (pyenv's, when pyenv is there).
find_python() {
    if [ -n "${PYTHON:-}" ]; then
        PY="$PYTHON"
    else
        PY=""
        if command -v pyenv >/dev/null 2>&1; then
            local v
            v=$(pyenv versions --bare 2>/dev/null | grep -E '^3\.(1[3-9]|[2-9][0-9])(\.[0-9]+)?t?$' | sort -V | tail -1 || true)
            if [ -n "$v" ]; then
                PY="$(PYENV_VERSION="$v" pyenv which python 2>/dev/null || true)"
            fi
        fi
        if [ -z "$PY" ]; then
            for c in python3.15 python3.14 python3.13t python3.13 python3; do
                if command -v "$c" >/dev/null 2>&1; then PY="$(command -v "$c")"; break; fi
            done
        fi
    fi
    if [ -z "$PY" ] || ! "$PY" -c 'import sys; assert sys.version_info >= (3, 13)' 2>/dev/null; then
        echo "error: no runnable CPython >= 3.13 found (set PYTHON)" >&2
        exit 1
    fi
    export PY
}

# build DIR [extra cmake args...]: quiet unless it fails, when its log is shown.
build() {
    local dir="$1"; shift
    mkdir -p "$ROOT/$dir"
    local log="$ROOT/$dir/build.log"
    if ! { cmake -S "$ROOT" -B "$ROOT/$dir" -G Ninja -DPython3_EXECUTABLE="$PY" "$@" &&
           cmake --build "$ROOT/$dir" -j "$(nproc)"; } >"$log" 2>&1; then
        cat "$log" >&2
        echo "error: the build in $dir failed (log: $log)" >&2
        exit 1
    fi
}

install_packages
find_python
