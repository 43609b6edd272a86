# Whether this machine can run 32-bit x86 programs, which wine's 32-bit half (wine32:i386) needs to
# run 32-bit Windows programs. A kernel may be built or booted without 32-bit support (some virtual
# machines are): there, a 32-bit program fails with "Exec format error", and an installed wine32
# would break every wine command, 64-bit ones included. Sourced by deps.sh and test_windows.sh.
#
#   source scripts/lib/i386_support.sh
#   if kernel_runs_i386; then ...

# Writes out and runs the smallest 32-bit x86 Linux program there is: an ELF header, one program
# header and the code `xor ebx,ebx; xor eax,eax; inc eax; int 0x80` (exit(0)).
kernel_runs_i386() {
  local probe status=0
  probe=$(mktemp "${TMPDIR:-/tmp}/varnel-i386-probe.XXXXXX") || return 1
  printf '%b' \
    '\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00' \
    '\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00' \
    '\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00' \
    '\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08' \
    '\x00\x80\x04\x08\x5b\x00\x00\x00\x5b\x00\x00\x00\x05\x00\x00\x00' \
    '\x00\x10\x00\x00\x31\xdb\x31\xc0\x40\xcd\x80' >"$probe"
  chmod +x "$probe"
  "$probe" 2>/dev/null || status=$?
  rm -f "$probe"
  return $status
}
