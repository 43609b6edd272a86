# Builds the Windows installer from staged files: wixl (msitools) on packaging/windows/varnel.wxs,
# then msibuild with what wixl has no element for (packaging/windows/msi_additions.sql). Sourced by
# scripts/package_windows.sh and by the installer's test (which also builds an older version).
#
#   source scripts/lib/windows_msi.sh
#   build_windows_msi SOURCE_DIR VERSION ARCH(x64|x86) STAGE_PARENT FOLDER OUT.msi
#
# wixl takes the files' paths relative only: it runs in STAGE_PARENT, FOLDER holding the files.
build_windows_msi() {
  local source=$1 version=$2 arch=$3 parent=$4 folder=$5 msi=$6
  (cd "$parent" && wixl -a "$arch" -D Version="$version" -D Arch="$arch" -D StageDir="$folder" \
    -o "$msi" "$source/packaging/windows/varnel.wxs") || return 1
  # The installer's registry searches read the view its components write: the 64-bit one for x64.
  local locator_type=2
  [[ $arch == x64 ]] && locator_type=18
  local queries=() line
  while IFS= read -r line; do
    [[ -z "$line" || "$line" == --* ]] && continue
    queries+=(-q "${line//@LOCATOR_TYPE@/$locator_type}")
  done <"$source/packaging/windows/msi_additions.sql"
  # The programs' versions in the File table, as their version resources have them, so that an
  # upgrade compares versions rather than dates.
  queries+=(-q "UPDATE \`File\` SET \`Version\` = '$version.0' WHERE \`File\` = 'VarnelExe' OR \`File\` = 'VarnelFlashExe' OR \`File\` = 'VarnelBundleExe'")
  msibuild "$msi" "${queries[@]}"
}
