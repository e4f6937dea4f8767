#!/usr/bin/env bash
# What `cmake --install` lays out for the colour light service, into a
# temporary prefix: every file docs/live.md names, the daemon finding its
# bundle there, and the template unit accepted by systemd-analyze verify for
# the instance of a sample sensor. The bus tests (test_colourd) then run the
# daemon and the policy installed here.
#   install_check.sh BUILD_FOLDER PREFIX
set -euo pipefail
build=$1 prefix=$2
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
status=0
for f in bin/vantish-colourd lib/vantish/libvantish_platform.so lib/vantish/Vantish.plugin/Vantish.so \
    lib/vantish/Vantish.plugin/Info.json lib/systemd/system/vantish-colour@.service \
    share/dbus-1/system.d/org.vantish.ColourLight1.conf share/dbus-1/interfaces/org.vantish.ColourLight1.xml \
    lib/sysusers.d/vantish-colour.conf etc/vantish/colour/README; do
    [ -e "$prefix/$f" ] || { echo "install_check: $prefix/$f is missing" >&2; status=1; }
done
[ $status -eq 0 ] || exit 1
"$prefix/bin/vantish-colourd" --help | grep -q 'org.vantish.ColourLight1' || { echo "install_check: --help" >&2; exit 1; }

# The unit as an instance for the sample sensor in the configuration folder.
mkdir -p "$prefix/etc/vantish/colour/iio-rgbc"
here=$(cd "$(dirname "$0")/../.." && pwd)
cp -r "$here/data/devices/iio-rgbc/." "$prefix/etc/vantish/colour/iio-rgbc/"
grep -q "^ExecStart=$prefix/bin/vantish-colourd --bus system --admin-group vantish $prefix/etc/vantish/colour/%i/device.json$" \
    "$prefix/lib/systemd/system/vantish-colour@.service" || { echo "install_check: ExecStart does not name the prefix" >&2; exit 1; }
if ! out=$(SYSTEMD_UNIT_PATH="$prefix/lib/systemd/system:" systemd-analyze verify --man=no vantish-colour@iio-rgbc.service 2>&1) ||
    [ -n "$out" ]; then
    echo "install_check: systemd-analyze verify: $out" >&2
    exit 1
fi
echo "install_check: laid out under $prefix; systemd-analyze accepts vantish-colour@iio-rgbc.service"
