#!/usr/bin/env bash
# Builds the Windows Installer package of one Windows build with wixl and msibuild (Debian's
# wixl and msitools), from packaging/windows/velt-server.wxs.
#
#   scripts/build-msi.sh i686|x86_64 DIST [OUT_DIR [VERSION]]
#
# DIST holds that architecture's velt-server.exe (scripts/build-windows.sh makes it and calls
# this script); the package is OUT_DIR/velt-server-<version>-<x86|x64>.msi (OUT_DIR defaults
# to DIST). The version is the Debian packages' own, VELT_PACKAGE_VERSION in
# cmake/packaging.cmake, unless given (the tests build an older package to upgrade from).
# Prints the package's path.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ $# -lt 2 ] || [ ! -f "$2/velt-server.exe" ]; then
  echo "usage: $0 i686|x86_64 DIST [OUT_DIR [VERSION]]  (DIST holds velt-server.exe)" >&2
  exit 2
fi
case "$1" in
  i686) arch=x86 ;;
  x86_64) arch=x64 ;;
  *)
    echo "$0: unknown architecture $1 (i686 or x86_64)" >&2
    exit 2
    ;;
esac
dist=$(cd "$2" && pwd)
out=${3:-$dist}
version=${4:-$(sed -n 's/^set(VELT_PACKAGE_VERSION "\([^"]*\)".*/\1/p' "$root/cmake/packaging.cmake")}
# Windows Installer compares versions of up to three numbers (255.255.65535); a Debian
# version with more in it has no equivalent.
if ! [[ $version =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)$ ]] || [ "${BASH_REMATCH[1]}" -gt 255 ] ||
  [ "${BASH_REMATCH[2]}" -gt 255 ] || [ "${BASH_REMATCH[3]}" -gt 65535 ]; then
  echo "$0: version [$version] is not major.minor.build within 255.255.65535" >&2
  exit 1
fi
for tool in wixl msibuild; do
  if ! command -v "$tool" >/dev/null; then
    echo "$0: $tool is missing (scripts/install-deps.sh installs wixl and msitools)" >&2
    exit 1
  fi
done

mkdir -p "$out"
msi=$(cd "$out" && pwd)/velt-server-$version-$arch.msi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# wixl finds sources by paths relative to where it runs.
(cd "$dist" && wixl -a "$arch" -D Arch="$arch" -D Version="$version" -D Dist=. \
  -o "$work/package.msi" "$root/packaging/windows/velt-server.wxs")

# What wixl 0.101 does not write, added to its tables:
# - the search for the ERP's component: the default value of zazude2.backend\CLSID, which a
#   RegistrySearch of wixl cannot name, in the registry view of the executable (the
#   64-bit view is type bit 16);
# - the condition of the component that starts the service, and its Transitive attribute
#   (64), so that a repair looks at the condition again;
# - Permanent (16) on the settings' component: a removal keeps them;
# - REG_EXPAND_SZ ("#%") for the event source's message file;
# - the description of the action ServiceLeftStopped (ActionText), its message in the wxs,
#   so that every install log, verbose or not, says why the service was not started;
# - the properties an unattended install takes, among SecureCustomProperties, so that they
#   reach the installation's server side also when it runs elevated for a user;
# - upgrades from the same version (IncludeMaximum, 512), so that a rebuilt package of the
#   same version replaces the installed one instead of going beside it.
# Attributes are whole values: 256 is the 64-bit component bit, 4 a registry key path.
if [ "$arch" = x64 ]; then view64=16 bits64=256; else view64=0 bits64=0; fi
upgrade_code=$(sed -n 's/.*UpgradeCode="\([^"]*\)".*/\1/p' "$root/packaging/windows/velt-server.wxs")
left_stopped=$(sed -n 's/.*Id="ServiceLeftStopped" Property="SERVICELEFTSTOPPED" Value="\([^"]*\)".*/\1/p' \
  "$root/packaging/windows/velt-server.wxs")
for text in "$upgrade_code" "$left_stopped"; do
  if [ -z "$text" ] || [[ $text == *"'"* ]]; then
    echo "$0: the upgrade code or ServiceLeftStopped's text is missing from the wxs, or quoted" >&2
    exit 1
  fi
done
q() { printf '%s' "$1" | sed 's/"/`/g'; }  # the queries below name tables and columns in "
msibuild "$work/package.msi" \
  -q "$(q "INSERT INTO \"RegLocator\" (\"Signature_\", \"Root\", \"Key\", \"Type\")
           VALUES ('ComponentClsid', 0, 'zazude2.backend\\CLSID', $((2 + view64)))")" \
  -q "$(q "INSERT INTO \"AppSearch\" (\"Property\", \"Signature_\")
           VALUES ('COMPONENTCLSID', 'ComponentClsid')")" \
  -q "$(q "UPDATE \"Component\" SET \"Condition\" = 'COMPONENTCLSID', \"Attributes\" = $((64 + bits64))
           WHERE \"Component\" = 'ServiceStart'")" \
  -q "$(q "UPDATE \"Component\" SET \"Attributes\" = $((4 + 16)) WHERE \"Component\" = 'Settings'")" \
  -q "$(q "UPDATE \"Registry\" SET \"Value\" = '#%%SystemRoot%\\System32\\EventCreate.exe'
           WHERE \"Name\" = 'EventMessageFile'")" \
  -q "$(q "UPDATE \"Property\"
           SET \"Value\" = 'WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED;APIHOST;APIPORT;ROOTFOLDER;V1FOLDERCIA;INSTALLDIR'
           WHERE \"Property\" = 'SecureCustomProperties'")" \
  -q "$(q "CREATE TABLE \"ActionText\" (\"Action\" CHAR(72) NOT NULL, \"Description\" LONGCHAR LOCALIZABLE,
           \"Template\" LONGCHAR LOCALIZABLE PRIMARY KEY \"Action\")")" \
  -q "$(q "INSERT INTO \"ActionText\" (\"Action\", \"Description\")
           VALUES ('ServiceLeftStopped', '$left_stopped')")" \
  -q "$(q "DELETE FROM \"Upgrade\" WHERE \"ActionProperty\" = 'WIX_UPGRADE_DETECTED'")" \
  -q "$(q "INSERT INTO \"Upgrade\" (\"UpgradeCode\", \"VersionMax\", \"Attributes\", \"ActionProperty\")
           VALUES ('{$upgrade_code}', '$version', $((1 + 512)), 'WIX_UPGRADE_DETECTED')")"
mv "$work/package.msi" "$msi"
echo "$msi"
