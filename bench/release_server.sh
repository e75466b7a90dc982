# Sourced by the benchmark scripts that drive the real server: sets `binary`
# to their first argument or, without one, builds the Release server in
# build-bench and points at it. Expects `root` to be the repository.
binary="${1:-}"
if [[ -z "${binary}" ]]; then
  build="${root}/build-bench"
  cmake -S "${root}" -B "${build}" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIDEWELL_BUILD_BENCH=ON \
    -DTIDEWELL_BUILD_TESTS=OFF > /dev/null
  ninja -C "${build}" tidewell > /dev/null
  binary="${build}/tidewell"
fi
