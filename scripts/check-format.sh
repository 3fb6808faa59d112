#!/usr/bin/env bash
# Fails, naming the lines, when a C++ file of the project is not laid out as
# .clang-format says. `clang-format -i <file>` fixes one.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! git ls-files -z '*.cpp' '*.h' | xargs -0 -P "$(nproc)" -n 16 clang-format --dry-run --Werror; then
  echo "Some files are not formatted: run clang-format -i on them." >&2
  exit 1
fi
