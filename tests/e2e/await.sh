# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the end-to-end scripts, which define fail.
# Waits up to 30 s for a condition.
await() {
  for _ in $(seq 300); do
    if eval "$1"; then return 0; fi
    sleep 0.1
  done
  fail "timed out waiting for: $1"
}
