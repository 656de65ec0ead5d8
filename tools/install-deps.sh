#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# With the argument "fuzz", also clang for the libFuzzer targets; with
# "slurm", also Slurm's daemons and clients and munge, for the one-node
# cluster that tools/slurm/start.sh starts with its own configuration.
# valgrind is for tests/memcheck.sh.
set -euo pipefail
need=()
if [ "${1:-}" = fuzz ]; then
  command -v clang++ >/dev/null 2>&1 || need+=(clang)
fi
if [ "${1:-}" = slurm ]; then
  for tool in slurmctld slurmd sinfo sbatch; do
    command -v $tool >/dev/null 2>&1 || { need+=(slurm-wlm); break; }
  done
  command -v munged >/dev/null 2>&1 || need+=(munge)
fi
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v make >/dev/null 2>&1 || need+=(make)
[ -e /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -e /usr/include/xxhash.h ] || need+=(libxxhash-dev)
[ -e /usr/include/zstd.h ] || need+=(libzstd-dev)
command -v pkg-config >/dev/null 2>&1 || need+=(pkg-config)
command -v valgrind >/dev/null 2>&1 || need+=(valgrind)
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}"
fi
